// maj-sans-droits <dossier du launcher> <archive> <fd commande> <fd réponse>
//
// Replaces a launcher folder as a user without rights over it would, with
// the real system calls and the temporary folder of TMPDIR. The step that
// needs administrator rights is handed over the two descriptors to the test,
// which plays the elevation tool (as root). Status 0 when replaced, 1 with
// the failure text on standard error.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "maj/remplacement.h"

namespace {

bool ecrire_tout(int fd, const void* octets, size_t n) {
  const char* p = static_cast<const char*>(octets);
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w <= 0) return false;
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

bool lire_tout(int fd, void* octets, size_t n) {
  char* p = static_cast<char*>(octets);
  while (n > 0) {
    ssize_t r = ::read(fd, p, n);
    if (r <= 0) return false;
    p += r;
    n -= static_cast<size_t>(r);
  }
  return true;
}

// Each message: its length on 8 bytes, then its bytes. An empty answer is a success.
class Relais : public ls::maj::Systeme {
 public:
  Relais(int commande, int reponse) : commande_(commande), reponse_(reponse) {}
  ls::Resultat<void> executer_en_administrateur(const std::string& commande) override {
    uint64_t n = commande.size();
    if (!ecrire_tout(commande_, &n, sizeof n) || !ecrire_tout(commande_, commande.data(), commande.size())) {
      return ls::echec("relais vers l'administrateur rompu");
    }
    if (!lire_tout(reponse_, &n, sizeof n)) return ls::echec("relais vers l'administrateur rompu");
    std::string texte(n, '\0');
    if (!lire_tout(reponse_, texte.data(), n)) return ls::echec("relais vers l'administrateur rompu");
    if (texte.empty()) return {};
    return ls::echec(std::move(texte));
  }

 private:
  int commande_, reponse_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fputs("usage : maj-sans-droits <dossier du launcher> <archive> <fd commande> <fd réponse>\n", stderr);
    return 2;
  }
  std::ifstream f(argv[2], std::ios::binary);
  std::ostringstream archive;
  archive << f.rdbuf();
  Relais relais(std::atoi(argv[3]), std::atoi(argv[4]));
  auto r = ls::maj::installer_bundle(argv[1], archive.str(), relais);
  if (!r) {
    std::fputs(r.error().c_str(), stderr);
    return 1;
  }
  return 0;
}
