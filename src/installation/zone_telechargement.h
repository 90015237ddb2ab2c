// The staging area "telechargement" below the game root, and what it keeps
// from one attempt (or one run of the launcher) to the next.
//
//   telechargement/partiels/<sha256>-<taille>             a file being obtained: the bytes
//                                                          received so far, in order
//   telechargement/partiels/<sha256>-<taille>.validateur  the server's validator of those
//                                                          bytes (ETag, else Last-Modified),
//                                                          for files of a megabyte or more
//   telechargement/verifies/<manifest path>               verified files, laid out as
//                                                          "fichiers" is (the installation
//                                                          renames them, or the whole folder)
//
// An entry is named after what the manifest expects of the file, not after
// its path, so a transfer that broke is taken up again by any later attempt
// that still wants those bytes, under whatever path. Nothing here is trusted:
// a kept entry is hashed again before more bytes are added to it, and the
// whole file's SHA-256 decides before anything is installed, so an entry
// left damaged by a crash or changed on disk costs a download, never a
// wrong file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "installation/comparaison.h"

namespace ls {

class ZoneTelechargement {
 public:
  explicit ZoneTelechargement(std::filesystem::path racine);  // the game root

  const std::filesystem::path& dossier() const { return dossier_; }
  std::filesystem::path partiels() const { return dossier_ / "partiels"; }
  std::filesystem::path verifies() const { return dossier_ / "verifies"; }

  // "<sha256>-<taille>"; a digest that is not 64 lowercase hexadecimal
  // characters (it can never match) gets a name of its own that cannot leave the folder.
  static std::string cle(const ATelecharger& fichier);
  std::filesystem::path partiel(const ATelecharger& fichier) const;
  std::filesystem::path validateur(const ATelecharger& fichier) const;
  // Whether a download of this file from its first byte writes the
  // server's validator beside its entry: files of a megabyte or more.
  static bool avec_validateur(const ATelecharger& fichier);

  // At the start of the download phase: verified files left by an attempt
  // that failed later go back under their names (`liste` gives what each
  // path must now hold), then every entry that `liste` does not want is
  // removed. Gives the bytes each kept entry holds, by key (`cle`): what
  // the attempt will not have to fetch again, known without a look per file.
  // Errors are ignored: at worst a file is downloaded again.
  std::unordered_map<std::string, uint64_t> ranger(const std::vector<ATelecharger>& liste) const;

  // The validator kept beside an entry, when there is one.
  std::optional<std::string> lire_validateur(const ATelecharger& fichier) const;

 private:
  std::filesystem::path dossier_;
};

}  // namespace ls
