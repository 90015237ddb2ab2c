/*
 * Drives the minisign command-line tool to create a key pair and sign content, so that tests check
 * signatures made by the reference tool. Each ClesMinisign generates its keys in its constructor
 * and keeps them in its own temporary folder, where signer also puts its working files. Failures
 * of the tool are thrown as exceptions.
 */
#include "installation/cles_minisign.h"

#include <fcntl.h>
#include <sodium.h>
#include <spawn.h>
#include <sys/wait.h>

#include <stdexcept>

extern char** environ;

namespace ls::test {

int executer(const std::vector<std::string>& argv) {
  // posix_spawnp wants mutable char pointers, so the arguments are copied and the copy must stay
  // alive until the call returns.
  std::vector<std::string> copie = argv;
  std::vector<char*> args;
  for (auto& a : copie) args.push_back(a.data());
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  // The program is looked up in PATH, and a failure comes back as the return value, not through
  // errno.
  int e = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (e != 0) return -1;
  int statut = 0;
  waitpid(pid, &statut, 0);
  return WIFEXITED(statut) ? WEXITSTATUS(statut) : -1;
}

std::string en_base64(std::string_view octets) {
  // The computed length includes the terminating NUL: 3 bytes encode to 4 characters, so 5 are
  // reserved and the last is cut off below.
  std::string sortie(sodium_base64_encoded_len(octets.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(sortie.data(), sortie.size(), reinterpret_cast<const unsigned char*>(octets.data()), octets.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  sortie.resize(sortie.size() - 1);  // the terminating NUL
  return sortie;
}

// Both paths derive from dossier_, which is declared before them and so is already built. The -W
// option makes a key without a password, so the tool does not stop to ask for one.
ClesMinisign::ClesMinisign() : publique_(dossier_.chemin() / "studio.pub"), secrete_(dossier_.chemin() / "studio.key") {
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

std::string ClesMinisign::signer(std::string_view contenu, std::string_view commentaire, bool ancienne) const {
  // The names are fixed, so each call overwrites the previous files; two calls at once on the same
  // object would mix their contents.
  auto fichier = dossier_.chemin() / "a-signer", sig = dossier_.chemin() / "a-signer.minisig";
  ecrire_fichier(fichier, contenu);
  std::vector<std::string> argv = {"minisign",       "-S", "-W",         "-s", secrete_.string(),       "-m",
                                   fichier.string(), "-x", sig.string(), "-t", std::string(commentaire)};
  if (ancienne) argv.push_back("-l");
  if (executer(argv) != 0) throw std::runtime_error("minisign -S a échoué");
  return lire_fichier(sig);
}

}  // namespace ls::test
