#include "maj/aide.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sodium.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace ls::test {

DossierTemp::DossierTemp(std::string_view prefixe) {
  std::string modele = (fs::temp_directory_path() / (std::string(prefixe) + "-XXXXXX")).string();
  if (!mkdtemp(modele.data())) throw std::runtime_error("mkdtemp");
  chemin_ = modele;
}

DossierTemp::~DossierTemp() {
  std::error_code ec;
  fs::remove_all(chemin_, ec);
}

std::string lire_fichier(const fs::path& chemin) {
  std::ifstream f(chemin, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

void ecrire_fichier(const fs::path& chemin, std::string_view contenu) {
  std::ofstream f(chemin, std::ios::binary | std::ios::trunc);
  f.write(contenu.data(), static_cast<std::streamsize>(contenu.size()));
}

int lancer(const std::vector<std::string>& argv) {
  std::vector<std::string> copie = argv;
  std::vector<char*> args;
  for (auto& a : copie) args.push_back(a.data());
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  int e = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (e != 0) return -1;
  int statut = 0;
  waitpid(pid, &statut, 0);
  return WIFEXITED(statut) ? WEXITSTATUS(statut) : -1;
}

std::string en_base64(std::string_view octets) {
  std::string sortie(sodium_base64_encoded_len(octets.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(sortie.data(), sortie.size(), reinterpret_cast<const unsigned char*>(octets.data()), octets.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  sortie.resize(sortie.size() - 1);  // the terminating NUL
  return sortie;
}

Cles::Cles() {
  auto pub = dossier_ / "cle.pub", sec = dossier_ / "cle.sec";
  if (lancer({"minisign", "-G", "-W", "-p", pub.string(), "-s", sec.string()}) != 0) {
    throw std::runtime_error("minisign -G a échoué");
  }
  pubkey_ = en_base64(lire_fichier(pub));
}

std::string Cles::signer(std::string_view contenu, std::string_view commentaire, FormeSignature forme) const {
  auto fichier = dossier_ / "a-signer", sig = dossier_ / "a-signer.minisig";
  ecrire_fichier(fichier, contenu);
  std::vector<std::string> argv = {"minisign",       "-S", "-W",         "-s", (dossier_ / "cle.sec").string(), "-m",
                                   fichier.string(), "-x", sig.string(), "-t", std::string(commentaire)};
  if (forme == FormeSignature::Ancienne) argv.push_back("-l");
  if (lancer(argv) != 0) throw std::runtime_error("minisign -S a échoué");
  return en_base64(lire_fichier(sig));
}

std::string tar_gz(const std::vector<EntreeTar>& entrees) {
  std::string sortie;
  archive* a = archive_write_new();
  archive_write_set_format_pax_restricted(a);
  archive_write_add_filter_gzip(a);
  archive_write_set_bytes_in_last_block(a, 1);
  auto ecrire = [](archive*, void* s, const void* octets, size_t n) -> la_ssize_t {
    static_cast<std::string*>(s)->append(static_cast<const char*>(octets), n);
    return static_cast<la_ssize_t>(n);
  };
  if (archive_write_open(a, &sortie, nullptr, ecrire, nullptr) != ARCHIVE_OK) {
    throw std::runtime_error("archive_write_open");
  }
  for (const auto& en : entrees) {
    archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, en.chemin.c_str());
    archive_entry_set_perm(e, static_cast<mode_t>(en.mode));
    switch (en.type) {
      case EntreeTar::Type::Fichier:
        archive_entry_set_filetype(e, AE_IFREG);
        archive_entry_set_size(e, static_cast<la_int64_t>(en.contenu.size()));
        break;
      case EntreeTar::Type::Dossier: archive_entry_set_filetype(e, AE_IFDIR); break;
      case EntreeTar::Type::Lien:
        archive_entry_set_filetype(e, AE_IFLNK);
        archive_entry_set_symlink(e, en.cible.c_str());
        break;
      case EntreeTar::Type::LienDur:
        archive_entry_set_filetype(e, AE_IFREG);
        archive_entry_set_hardlink(e, en.cible.c_str());
        break;
      case EntreeTar::Type::Fifo: archive_entry_set_filetype(e, AE_IFIFO); break;
    }
    archive_write_header(a, e);
    if (!en.contenu.empty()) archive_write_data(a, en.contenu.data(), en.contenu.size());
    archive_entry_free(e);
  }
  archive_write_close(a);
  archive_write_free(a);
  return sortie;
}

}  // namespace ls::test
