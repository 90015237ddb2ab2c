/*
 * Runs the minisign tool to create a key pair in a scratch folder and to sign given contents, then
 * hands back the files it wrote as text, base64 or a parsed key. A failed run throws, so a test
 * does not go on without its key or signature.
 */
#include "commun/cles_minisign.h"

#include <sodium.h>

#include <stdexcept>

namespace ls::test {

std::string en_base64(std::string_view octets) {
  // The length counts the terminating NUL: three bytes give four characters, so 5 here and 4 after
  // the resize.
  std::string sortie(sodium_base64_encoded_len(octets.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(sortie.data(), sortie.size(), reinterpret_cast<const unsigned char*>(octets.data()), octets.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  sortie.resize(sortie.size() - 1);  // the terminating NUL
  return sortie;
}

ClesMinisign::ClesMinisign() : publique_(dossier_ / "studio.pub"), secrete_(dossier_ / "studio.key") {
  // -W makes a key without a password, so no run stops at a prompt.
  if (executer({"minisign", "-G", "-W", "-p", publique_.string(), "-s", secrete_.string()}) != 0) {
    throw std::runtime_error("minisign -G a échoué");
  }
}

std::string ClesMinisign::base64() const { return en_base64(lire_fichier(publique_)); }

minisign::ClePublique ClesMinisign::cle() const {
  auto cle = minisign::lire_cle_publique(base64());
  if (!cle) throw std::runtime_error(cle.error());
  return *cle;
}

std::string ClesMinisign::signer(std::string_view contenu, std::string_view commentaire, FormeSignature forme) const {
  // The same two names serve each call, so calls on one object must not overlap.
  auto fichier = dossier_ / "a-signer", sig = dossier_ / "a-signer.minisig";
  ecrire_fichier(fichier, contenu);
  std::vector<std::string> argv = {"minisign",       "-S", "-W",         "-s", secrete_.string(),       "-m",
                                   fichier.string(), "-x", sig.string(), "-t", std::string(commentaire)};
  if (forme == FormeSignature::Ancienne) argv.push_back("-l");
  if (executer(argv) != 0) throw std::runtime_error("minisign -S a échoué");
  return lire_fichier(sig);
}

std::string ClesMinisign::signer_base64(std::string_view contenu, std::string_view commentaire,
                                        FormeSignature forme) const {
  return en_base64(signer(contenu, commentaire, forme));
}

}  // namespace ls::test
