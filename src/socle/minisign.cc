/*
 * Reads minisign public keys and signatures and checks a message against them with libsodium. The
 * text of a minisign file, usually itself wrapped in Base64, is split into lines, and its Base64
 * lines are unpacked into fixed-size fields. verifier then compares the key ids, checks the
 * signature over the message, and last the global signature over that signature and the trusted
 * comment. Parsing proves nothing by itself: the comment may be relied on only once verifier has
 * succeeded.
 */
#include "socle/minisign.h"

#include <sodium.h>

#include <cstring>
#include <format>
#include <vector>

#include "socle/encodage.h"

namespace ls::minisign {

namespace {

constexpr std::string_view kPrefixeConfiance = "trusted comment: ";

// The file's lines, without their line ends ("\n" or "\r\n").
std::vector<std::string_view> lignes(std::string_view texte) {
  // The views point into `texte`, which must outlive them.
  std::vector<std::string_view> sortie;
  while (!texte.empty()) {
    size_t fin = texte.find('\n');
    std::string_view ligne = texte.substr(0, fin);
    if (ligne.ends_with('\r')) ligne.remove_suffix(1);
    sortie.push_back(ligne);
    // Without a line feed the rest is the last line; a final line feed adds no empty one, so
    // "a\nb\n" gives two lines.
    texte.remove_prefix(fin == std::string_view::npos ? texte.size() : fin + 1);
  }
  return sortie;
}

// A Base64 line of the file that must hold exactly `taille` bytes.
template <size_t N>
Resultat<std::array<unsigned char, N>> ligne_binaire(std::string_view ligne) {
  auto octets = base64(ligne);
  if (!octets || octets->size() != N) return echec(std::string(kEncodageInvalide));
  std::array<unsigned char, N> sortie{};
  std::memcpy(sortie.data(), octets->data(), N);
  return sortie;
}

enum class Fichier { Cle, Signature };

Resultat<std::string> texte_du_fichier(std::string_view base64_texte, Fichier fichier) {
  LS_ESSAYER(octets, base64(base64_texte));
  if (encodage::utf8_valide(octets)) return octets;
  // The usual mistake is to publish the Base64 of something else than the
  // file minisign wrote (the raw key, or the signature bytes alone).
  if (fichier == Fichier::Cle) {
    return echec(
        std::format("la clé publique « {} » ne se décode pas en texte : il faut le contenu du fichier de "
                    "clé publique minisign, encodé en Base64",
                    base64_texte));
  }
  return echec(
      std::format("la signature « {} » ne se décode pas en texte : il faut le contenu du fichier .sig créé "
                  "lors de la signature de l'archive, encodé en Base64",
                  base64_texte));
}

bool sodium_pret() {
  // sodium_init gives 1 when the library is already initialised, so only a negative result is a
  // failure. It runs once, and its outcome holds for the whole process.
  static const bool pret = sodium_init() >= 0;
  return pret;
}

}  // namespace

Resultat<std::string> base64(std::string_view texte) {
  // Four characters give three bytes, and the extra three cover a partial group: 10 characters get
  // 2 × 3 + 3 = 9 bytes of room.
  std::string sortie(texte.size() / 4 * 3 + 3, '\0');
  size_t longueur = 0;
  const char* fin = nullptr;
  int r = sodium_base642bin(reinterpret_cast<unsigned char*>(sortie.data()), sortie.size(), texte.data(), texte.size(),
                            nullptr, &longueur, &fin, sodium_base64_VARIANT_ORIGINAL);
  // Given an end pointer, libsodium can stop at an unexpected character and still return 0, so the
  // end is compared too. For "AAAA*" it stops at position 4, counted from zero, and the error
  // names the "*".
  if (r != 0 || fin != texte.data() + texte.size()) {
    size_t position = fin ? static_cast<size_t>(fin - texte.data()) : 0;
    if (position < texte.size()) {
      return echec(
          std::format("Base64 invalide : caractère « {} » inattendu à la position {}", texte[position], position));
    }
    return echec("Base64 invalide : longueur ou remplissage incorrect");
  }
  sortie.resize(longueur);
  return sortie;
}

Resultat<ClePublique> lire_cle_publique(std::string_view base64_texte) {
  LS_ESSAYER(texte, texte_du_fichier(base64_texte, Fichier::Cle));
  auto l = lignes(texte);
  // The first line is a free comment and is skipped unread; lines after the second are ignored.
  if (l.size() < 2) return echec(std::string(kEncodageInvalide));
  LS_ESSAYER(octets, ligne_binaire<42>(l[1]));
  ClePublique cle;
  // The 42 bytes are 2 of algorithm, 8 of key id and 32 of key. The algorithm is kept as read here
  // and checked in verifier.
  std::memcpy(cle.algorithme.data(), octets.data(), 2);
  std::memcpy(cle.id.data(), octets.data() + 2, 8);
  std::memcpy(cle.cle.data(), octets.data() + 10, 32);
  return cle;
}

Resultat<Signature> lire_signature(std::string_view base64_texte) {
  LS_ESSAYER(texte, texte_du_fichier(base64_texte, Fichier::Signature));
  return analyser_signature(texte);
}

Resultat<Signature> analyser_signature(std::string_view texte) {
  auto l = lignes(texte);
  if (l.size() < 4 || !l[2].starts_with(kPrefixeConfiance)) return echec(std::string(kEncodageInvalide));
  LS_ESSAYER(octets, ligne_binaire<74>(l[1]));
  LS_ESSAYER(globale, ligne_binaire<64>(l[3]));
  Signature s;
  // The case of the second letter tells what was signed: "Ed" the message itself, "ED" its Blake2b
  // hash. The remaining 72 of the 74 bytes are the key id and the signature.
  if (octets[0] == 'E' && octets[1] == 'd') {
    s.condense = Condense::Aucun;
  } else if (octets[0] == 'E' && octets[1] == 'D') {
    s.condense = Condense::Blake2b;
  } else {
    return echec(std::string(kAlgorithmeInconnu));
  }
  std::memcpy(s.id.data(), octets.data() + 2, 8);
  std::memcpy(s.signature.data(), octets.data() + 10, 64);
  // The global signature covers the comment without its prefix, so only the text after it is kept.
  s.commentaire = std::string(l[2].substr(kPrefixeConfiance.size()));
  s.globale = globale;
  return s;
}

Resultat<void> verifier(const ClePublique& cle, const Signature& signature, std::string_view message) {
  // The id is only a label: a match proves nothing, but a mismatch gives a clearer failure than a
  // bad signature would.
  if (cle.id != signature.id) return echec(std::string(kAutreCle));
  // Both signature forms are Ed25519; a key of any other kind cannot check them.
  if (cle.algorithme[0] != 'E' || cle.algorithme[1] != 'd') return echec(std::string(kAlgorithmeInattendu));
  if (!sodium_pret()) return echec("libsodium n'a pas pu s'initialiser");

  std::array<unsigned char, 64> condense{};
  const auto* signe = reinterpret_cast<const unsigned char*>(message.data());
  size_t taille = message.size();
  if (signature.condense == Condense::Blake2b) {
    crypto_generichash(condense.data(), condense.size(), signe, taille, nullptr, 0);
    // From here the 64-byte hash stands in for the message, so one check below serves both forms.
    signe = condense.data();
    taille = condense.size();
  }
  if (crypto_sign_verify_detached(signature.signature.data(), signe, taille, cle.cle.data()) != 0) {
    return echec(std::string(kVerificationEchouee));
  }
  // The global signature binds the trusted comment (and its version field) to this signature.
  std::string global(reinterpret_cast<const char*>(signature.signature.data()), signature.signature.size());
  // The order must be the one minisign signed, signature bytes first and comment after: a 20-byte
  // comment makes 84 bytes.
  global += signature.commentaire;
  if (crypto_sign_verify_detached(signature.globale.data(), reinterpret_cast<const unsigned char*>(global.data()),
                                  global.size(), cle.cle.data()) != 0) {
    return echec(std::string(kVerificationEchouee));
  }
  return {};
}

}  // namespace ls::minisign
