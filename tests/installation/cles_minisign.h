// A passwordless minisign key pair made by the reference tool at run time, in
// its own scratch folder, and signatures it makes: what a studio signing with
// `minisign -S -t …` serves.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "installation/banc.h"
#include "socle/minisign.h"

namespace ls::test {

// Runs a program from its argument list, standard output discarded; gives its
// exit status (-1 when it could not start or did not exit).
int executer(const std::vector<std::string>& argv);

std::string en_base64(std::string_view octets);

class ClesMinisign {
 public:
  ClesMinisign();
  const fs::path& publique() const { return publique_; }
  const fs::path& secrete() const { return secrete_; }
  // Base64 of the public-key file, as the build setting holds it.
  std::string base64() const;
  minisign::ClePublique cle() const;
  // The .minisig text of `contenu` with this trusted comment; `ancienne`: the legacy "Ed" form (minisign -l).
  std::string signer(std::string_view contenu, std::string_view commentaire, bool ancienne = false) const;

 private:
  DossierTemp dossier_;
  fs::path publique_, secrete_;
};

}  // namespace ls::test
