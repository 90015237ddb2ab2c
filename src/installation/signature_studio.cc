/*
 * Turns the text of a minisign secret-key file into a usable key, and signs messages with it in
 * minisign's signature format. Reading decodes the second line of the file, removes the password's
 * scrypt stream if there is one, then accepts the key only after its checksum and its public half
 * agree with the rest. Signing takes such a key and makes two signatures, the second covering the
 * first. Decoded key bytes, the password and the scrypt stream sit in buffers wiped on scope exit.
 */
#include "installation/signature_studio.h"

#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <format>

#include "installation/installe.h"

namespace ls {
namespace {

// The decoded key line: algorithm "Ed", key derivation "Sc" (scrypt) or two
// zero bytes (none), checksum "B2" (BLAKE2b-256), the scrypt salt and limits,
// then the key number, the secret key and the checksum, which the password's
// scrypt stream covers.
constexpr size_t kEntete = 2 + 2 + 2 + 32 + 8 + 8;
// Key number at 0, secret key at 8, checksum at 72: 104 bytes, which follow the 54 of the header,
// so a decoded key line is exactly 158 bytes.
constexpr size_t kChiffre = 8 + 64 + 32;

// Little-endian whatever the host: starting from the last byte, each step shifts the earlier ones
// up, so 01 02 followed by six zeros gives 0x0201, or 513.
uint64_t lire_le64(const unsigned char* p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

// The length libsodium gives counts a terminating NUL: 74 bytes need 101, of which 100 are text.
std::string base64(const unsigned char* octets, size_t taille) {
  std::string sortie(sodium_base64_encoded_len(taille, sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(sortie.data(), sortie.size(), octets, taille, sodium_base64_VARIANT_ORIGINAL);
  sortie.resize(sortie.size() - 1);  // the terminating NUL
  return sortie;
}

// Wipes a buffer holding key material when it goes.
struct Secret {
  std::string octets;
  ~Secret() { sodium_memzero(octets.data(), octets.size()); }
};

}  // namespace

CleSecrete::~CleSecrete() { sodium_memzero(secrete.data(), secrete.size()); }

minisign::ClePublique CleSecrete::publique() const {
  minisign::ClePublique p;
  p.algorithme = {'E', 'd'};
  p.id = id;
  // The last 32 of the 64 bytes are the public key, so nothing has to be computed.
  std::copy(secrete.begin() + 32, secrete.end(), p.cle.begin());
  return p;
}

Resultat<CleSecrete> lire_cle_secrete(std::string_view texte, const MotDePasse& mot_de_passe) {
  // A repeated call returns 1, not an error, so only a negative result is a failure.
  if (sodium_init() < 0) return echec("libsodium n'a pas pu s'initialiser");
  auto invalide = [] { return echec("clé secrète minisign illisible (ce n'est pas un fichier créé par minisign -G)"); };
  size_t fin = texte.find('\n');
  if (fin == std::string_view::npos) return invalide();
  // The first line is a free comment, skipped unread; whatever follows the key line is ignored
  // too.
  std::string_view ligne = texte.substr(fin + 1);
  ligne = ligne.substr(0, ligne.find('\n'));
  if (ligne.ends_with('\r')) ligne.remove_suffix(1);
  Secret octets;
  auto decode = minisign::base64(ligne);
  if (!decode || decode->size() != kEntete + kChiffre) return invalide();
  octets.octets = std::move(*decode);
  auto* o = reinterpret_cast<unsigned char*>(octets.octets.data());
  if (std::memcmp(o, "Ed", 2) != 0 || std::memcmp(o + 4, "B2", 2) != 0) return invalide();

  unsigned char* chiffre = o + kEntete;
  bool chiffree = std::memcmp(o + 2, "Sc", 2) == 0;
  if (chiffree) {
    LS_ESSAYER(mot, mot_de_passe());
    Secret garde{std::move(mot)};
    Secret flux;
    flux.octets.resize(kChiffre);
    auto* f = reinterpret_cast<unsigned char*>(flux.octets.data());
    // The salt fills bytes 6 to 37, then come the two scrypt limits, 8 bytes each, up to the end
    // of the header at 54.
    uint64_t ops = lire_le64(o + 38), memoire = lire_le64(o + 46);
    if (crypto_pwhash_scryptsalsa208sha256(f, kChiffre, garde.octets.data(), garde.octets.size(), o + 6, ops,
                                           static_cast<size_t>(memoire)) != 0) {
      return echec("dérivation du mot de passe impossible (mémoire insuffisante ?)");
    }
    // XOR with the same stream undoes the encryption in place. It succeeds with any password; a
    // wrong one just leaves noise for the checksum below to catch.
    for (size_t i = 0; i < kChiffre; ++i) chiffre[i] ^= f[i];
  } else if (o[2] != 0 || o[3] != 0) {
    return invalide();
  }

  CleSecrete cle;
  std::memcpy(cle.id.data(), chiffre, 8);
  std::memcpy(cle.secrete.data(), chiffre + 8, 64);
  const unsigned char* somme = chiffre + 72;
  // minisign leaves the checksum of an unencrypted key at zero; an encrypted
  // one always has it, and a wrong password shows there.
  bool sans_somme = !chiffree && std::all_of(somme, somme + 32, [](unsigned char c) { return c == 0; });
  if (!sans_somme) {
    unsigned char attendue[32];
    crypto_generichash_state etat;
    crypto_generichash_init(&etat, nullptr, 0, sizeof attendue);
    // The checksum covers the algorithm bytes, the key number and the decrypted secret key, in
    // that order, so it can only be computed after the XOR.
    crypto_generichash_update(&etat, o, 2);
    crypto_generichash_update(&etat, cle.id.data(), cle.id.size());
    crypto_generichash_update(&etat, cle.secrete.data(), cle.secrete.size());
    crypto_generichash_final(&etat, attendue, sizeof attendue);
    if (sodium_memcmp(attendue, somme, sizeof attendue) != 0) {
      return echec(chiffree ? "mot de passe de la clé secrète incorrect" : "clé secrète minisign abîmée");
    }
  }
  // The public half must follow from the seed, or every signature would be refused later.
  unsigned char publique[32], secrete[64];
  crypto_sign_seed_keypair(publique, secrete, cle.secrete.data());
  // The derived pair repeats the secret key on the stack, and only its public half is needed.
  sodium_memzero(secrete, sizeof secrete);
  if (std::memcmp(publique, cle.secrete.data() + 32, 32) != 0) return echec("clé secrète minisign abîmée");
  return cle;
}

Resultat<CleSecrete> lire_cle_secrete_fichier(const std::filesystem::path& chemin, const MotDePasse& mot_de_passe) {
  auto texte = lire_petit_fichier(chemin);
  if (!texte) return echec(std::format("clé secrète illisible : {}", chemin.string()));
  Secret garde{std::move(*texte)};
  auto cle = lire_cle_secrete(garde.octets, mot_de_passe);
  if (!cle) return echec(std::format("{} : {}", chemin.string(), cle.error()));
  return cle;
}

std::string signer_minisign(const CleSecrete& cle, std::string_view message, std::string_view commentaire_confiance,
                            std::string_view commentaire_libre) {
  unsigned char condense[crypto_generichash_BYTES_MAX];
  crypto_generichash(condense, sizeof condense, reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                     nullptr, 0);
  unsigned char ligne[2 + 8 + crypto_sign_BYTES];
  // Capital "ED" says that the signature is over the 64-byte hash; the key itself carries "Ed".
  std::memcpy(ligne, "ED", 2);
  std::memcpy(ligne + 2, cle.id.data(), 8);
  crypto_sign_detached(ligne + 10, nullptr, condense, sizeof condense, cle.secrete.data());

  // The global signature covers the 64 raw signature bytes followed by the trusted comment,
  // without its "trusted comment: " label, so changing either one breaks it. The free comment is
  // not covered.
  std::string global(reinterpret_cast<const char*>(ligne + 10), crypto_sign_BYTES);
  global += commentaire_confiance;
  unsigned char globale[crypto_sign_BYTES];
  crypto_sign_detached(globale, nullptr, reinterpret_cast<const unsigned char*>(global.data()), global.size(),
                       cle.secrete.data());
  return std::format("untrusted comment: {}\n{}\ntrusted comment: {}\n{}\n", commentaire_libre,
                     base64(ligne, sizeof ligne), commentaire_confiance, base64(globale, sizeof globale));
}

}  // namespace ls
