// Minisign key pairs made by the reference tool at run time (never a
// committed key), in a scratch folder of their own, and the signatures it
// makes: what the studio signs with `minisign -S -t …`.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "commun/dossier_temp.h"
#include "commun/processus.h"
#include "socle/minisign.h"

namespace ls::test {

std::string en_base64(std::string_view octets);

enum class FormeSignature {
  Condensee,  // "ED": the current minisign default
  Ancienne,   // "Ed": minisign -l
};

// A passwordless key pair.
class ClesMinisign {
 public:
  ClesMinisign();
  const fs::path& publique() const { return publique_; }
  const fs::path& secrete() const { return secrete_; }
  // Base64 of the public-key file, as the build settings and the launcher's settings hold it.
  std::string base64() const;
  minisign::ClePublique cle() const;
  // The .minisig text of `contenu` with this trusted comment.
  std::string signer(std::string_view contenu, std::string_view commentaire,
                     FormeSignature forme = FormeSignature::Condensee) const;
  // The same in base64, as the launcher's update feed carries it.
  std::string signer_base64(std::string_view contenu, std::string_view commentaire,
                            FormeSignature forme = FormeSignature::Condensee) const;

 private:
  DossierTemp dossier_{"ls-cles"};
  fs::path publique_, secrete_;
};

}  // namespace ls::test
