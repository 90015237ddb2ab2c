// coupures-lanceur <dossier du lanceur> <archive>
//
// The replacement step of the self-update alone: the verified archive (a
// gzip tar read from a file) replaces the launcher directory, by the real
// system calls, with TMPDIR as the working place when it is on the same
// device. The crash trials start it and kill it. Status 0 when replaced,
// 1 with the failure on standard error.
#include <cstdio>
#include <fstream>
#include <sstream>

#include "maj/remplacement.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fputs("usage : coupures-lanceur <dossier du lanceur> <archive>\n", stderr);
    return 2;
  }
  std::ifstream f(argv[2], std::ios::binary);
  if (!f) {
    std::fprintf(stderr, "archive illisible : %s\n", argv[2]);
    return 1;
  }
  std::ostringstream archive;
  archive << f.rdbuf();
  auto r = ls::maj::installer_bundle(argv[1], archive.str(), ls::maj::systeme_reel());
  if (!r) {
    std::fprintf(stderr, "%s\n", r.error().c_str());
    return 1;
  }
  return 0;
}
