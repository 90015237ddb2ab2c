// A launcher installed where its user may not write (under /opt, owned by
// root), with the temporary folder on a file system of its own (a tmpfs):
// the self-update runs as an ordinary user, the administrator's step as root
// through the test, which plays the elevation tool. Needs root; elsewhere
// the test says why it is skipped.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <format>
#include <string>
#include <vector>

#include "commun/tmpfs.h"
#include "plateforme/privilege.h"
#include "commun/dossier_temp.h"
#include "maj/aide.h"
#include "maj/remplacement.h"

extern char** environ;

namespace ls::maj {
namespace {

namespace fs = std::filesystem;
using test::EntreeTar;
using Type = EntreeTar::Type;

constexpr uid_t kPersonne = 65534;  // "nobody"

struct Issue {
  int statut = -1;
  std::string erreur;                  // the helper's standard error
  std::vector<std::string> commandes;  // asked of the administrator
};

// What a program prints, run as root.
std::string sortie_de(const fs::path& programme) {
  std::string sortie;
  if (FILE* f = popen(programme.c_str(), "r")) {
    char tampon[256];
    size_t n;
    while ((n = fread(tampon, 1, sizeof tampon, f)) > 0) sortie.append(tampon, n);
    pclose(f);
  }
  return sortie;
}

class SansDroits : public ::testing::Test {
 protected:
  test::DossierTemp opt_{"opt"};
  test::DossierTemp point_{"tmp-a-part"};
  test::Tmpfs tmpfs_;
  fs::path bundle_ = opt_ / "long-sillage-launcher";
  fs::path tmp_;

  void SetUp() override {
    if (::geteuid() != 0)
      GTEST_SKIP()
          << "jouer un utilisateur sans droits et monter un tmpfs demande root (la CI lance les tests en root)";
    if (auto raison = test::Tmpfs::monter(tmpfs_, point_.chemin(), size_t{16} << 20)) GTEST_SKIP() << *raison;
    tmp_ = point_.chemin();
    fs::permissions(tmp_, fs::perms(01777));
    // /opt: root's, readable by all, writable by root only.
    fs::permissions(opt_.chemin(), fs::perms(0755));
    fs::create_directory(bundle_);
    fs::permissions(bundle_, fs::perms(0755));
    test::ecrire_fichier(bundle_ / "long-sillage-launcher", "#!/bin/sh\necho ancien\n");
    fs::permissions(bundle_ / "long-sillage-launcher", fs::perms(0755));
    test::ecrire_fichier(bundle_ / "donnees", "a");
    test::ecrire_fichier(bundle_ / kMarqueur, "");
    // The helper runs from the tmpfs: the build tree may be closed to other users.
    fs::copy_file(LS_MAJ_SANS_DROITS, tmp_ / "maj-sans-droits");
    fs::permissions(tmp_ / "maj-sans-droits", fs::perms(0755));
    test::ecrire_fichier(
        tmp_ / "archive.tar.gz",
        test::tar_gz({{"l/", Type::Dossier, "", "", 0755},
                      {"l/long-sillage-launcher", Type::Fichier, "#!/bin/sh\necho nouveau\n", "", 0755},
                      {"l/nouveau-seul", Type::Fichier, "n"},
                      {"l/.lanceur-long-sillage", Type::Fichier}}));
    fs::permissions(tmp_ / "archive.tar.gz", fs::perms(0644));
  }

  // Runs the replacement as "nobody", TMPDIR on the tmpfs; each command it
  // asks the administrator to run goes through `elevateur`, as root.
  Issue remplacer(const fs::path& elevateur) {
    int commande[2], reponse[2], erreur[2];
    EXPECT_EQ(pipe2(commande, O_CLOEXEC), 0);
    EXPECT_EQ(pipe2(reponse, O_CLOEXEC), 0);
    EXPECT_EQ(pipe2(erreur, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, commande[1], 3);
    posix_spawn_file_actions_adddup2(&actions, reponse[0], 4);
    posix_spawn_file_actions_adddup2(&actions, erreur[1], 2);
    std::vector<std::string> argv = {"/usr/bin/setpriv",
                                     std::format("--reuid={}", kPersonne),
                                     std::format("--regid={}", kPersonne),
                                     "--clear-groups",
                                     (tmp_ / "maj-sans-droits").string(),
                                     bundle_.string(),
                                     (tmp_ / "archive.tar.gz").string(),
                                     "3",
                                     "4"};
    std::vector<std::string> env = {"TMPDIR=" + tmp_.string(), "PATH=/usr/bin:/bin", "HOME=/nonexistent"};
    std::vector<char*> a, e;
    for (auto& x : argv) a.push_back(x.data());
    a.push_back(nullptr);
    for (auto& x : env) e.push_back(x.data());
    e.push_back(nullptr);
    pid_t pid = 0;
    int lance = posix_spawn(&pid, a[0], &actions, nullptr, a.data(), e.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(commande[1]);
    ::close(reponse[0]);
    ::close(erreur[1]);
    Issue issue;
    if (lance != 0) {
      ADD_FAILURE() << "setpriv : " << std::strerror(lance);
      return issue;
    }
    // Each request: its length on 8 bytes, then the command; the answer the same way, empty for success.
    uint64_t n = 0;
    while (::read(commande[0], &n, sizeof n) == static_cast<ssize_t>(sizeof n)) {
      std::string texte(n, '\0');
      size_t lu = 0;
      while (lu < n) {
        ssize_t r = ::read(commande[0], texte.data() + lu, n - lu);
        if (r <= 0) break;
        lu += static_cast<size_t>(r);
      }
      issue.commandes.push_back(texte);
      auto r = plateforme::executer_en_administrateur(texte, elevateur);
      std::string rendu = r ? "" : r.error();
      uint64_t m = rendu.size();
      EXPECT_EQ(::write(reponse[1], &m, sizeof m), static_cast<ssize_t>(sizeof m));
      EXPECT_EQ(::write(reponse[1], rendu.data(), m), static_cast<ssize_t>(m));
    }
    ::close(commande[0]);
    ::close(reponse[1]);
    char tampon[512];
    ssize_t r;
    while ((r = ::read(erreur[0], tampon, sizeof tampon)) > 0) issue.erreur.append(tampon, static_cast<size_t>(r));
    ::close(erreur[0]);
    int statut = 0;
    waitpid(pid, &statut, 0);
    issue.statut = WIFEXITED(statut) ? WEXITSTATUS(statut) : -1;
    return issue;
  }

  // Nothing of the update's working folders is left, on either file system.
  void verifier_propre() const {
    for (const auto& e : fs::directory_iterator(opt_.chemin())) EXPECT_EQ(e.path(), bundle_);
    for (const auto& e : fs::directory_iterator(tmp_)) {
      EXPECT_FALSE(e.path().filename().string().starts_with(".lanceur-maj")) << e.path();
    }
  }
};

TEST_F(SansDroits, LAdministrateurInstalleDepuisUnTmpSurUnAutreVolume) {
  struct stat st_bundle {
  }, st_tmp{};
  ASSERT_EQ(stat(bundle_.c_str(), &st_bundle), 0);
  ASSERT_EQ(stat(tmp_.c_str(), &st_tmp), 0);
  ASSERT_NE(st_bundle.st_dev, st_tmp.st_dev);

  // "/usr/bin/env" stands in for pkexec once the password is given.
  auto issue = remplacer("/usr/bin/env");
  ASSERT_EQ(issue.statut, 0) << issue.erreur;
  ASSERT_EQ(issue.commandes.size(), 1u);
  EXPECT_EQ(sortie_de(bundle_ / "long-sillage-launcher"), "nouveau\n");
  EXPECT_TRUE(fs::exists(bundle_ / "nouveau-seul"));
  EXPECT_FALSE(fs::exists(bundle_ / "donnees"));
  // Unpacked by "nobody", the files now belong to the installation's owner.
  struct stat st {};
  ASSERT_EQ(stat((bundle_ / "long-sillage-launcher").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 0u);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  verifier_propre();
}

TEST_F(SansDroits, UnMotDePasseRefuseLaisseLeLanceurQuiDemarreEncore) {
  // pkexec's codes when the dialog is dismissed (126) or the user not authorised (127).
  const std::pair<int, const char*> cas[] = {
      {126, "demande d'autorisation administrateur annulée"},
      {127, "autorisation administrateur refusée"},
  };
  for (const auto& [code, raison] : cas) {
    SCOPED_TRACE(code);
    const fs::path elevateur = tmp_ / std::format("pkexec-{}", code);
    test::ecrire_fichier(elevateur, std::format("#!/bin/sh\nexit {}\n", code));
    fs::permissions(elevateur, fs::perms(0755));
    auto issue = remplacer(elevateur);
    EXPECT_EQ(issue.statut, 1);
    EXPECT_EQ(issue.erreur,
              std::format("Failed to move the new app into place : {} ; le launcher installé n'a pas changé", raison));
    EXPECT_EQ(sortie_de(bundle_ / "long-sillage-launcher"), "ancien\n");
    EXPECT_EQ(test::lire_fichier(bundle_ / "donnees"), "a");
    EXPECT_FALSE(fs::exists(bundle_ / "nouveau-seul"));
    verifier_propre();
  }
}

}  // namespace
}  // namespace ls::maj
