// Replacing a launcher directory on real directories, with a system whose
// exchange, moves, devices and administrator step can be made to fail.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <format>
#include <functional>
#include <map>

#include "commun/disque_temoin.h"
#include "commun/tmpfs.h"
#include "plateforme/privilege.h"
#include "commun/dossier_temp.h"
#include "maj/aide.h"
#include "maj/remplacement.h"

namespace ls::maj {
namespace {

namespace fs = std::filesystem;
using test::EntreeTar;
using Type = EntreeTar::Type;

// The real system, with hooks: a hook that gives a value replaces the call.
class FauxSysteme : public Systeme {
 public:
  // Left empty, the real temporary folder is used.
  fs::path temporaire;
  // Without a value, dossier_personnel() fails rather than falling back to the real home, so no
  // test can leave a launcher there.
  std::optional<fs::path> maison;
  // Hooks get the call's own arguments, so a test can fail one particular move and return nullopt
  // to let the others reach the disk.
  std::function<std::optional<std::error_code>(const fs::path&, const fs::path&)> sur_echange, sur_deplacement;
  std::function<std::optional<Resultat<dev_t>>(const fs::path&)> sur_peripherique;
  std::function<std::optional<std::error_code>(const fs::path&)> sur_creation;
  std::function<Resultat<void>(const std::string&)> administrateur;
  std::vector<std::pair<fs::path, fs::path>> echanges, deplacements;
  std::vector<std::string> commandes;
  // Not owned. A test that sets it must clear it before the witness is destroyed.
  test::DisqueTemoin* temoin = nullptr;  // when set, the moves go into its sequence too

  Resultat<dev_t> peripherique(const fs::path& p) override {
    if (sur_peripherique) {
      // Two levels of result: an empty optional means the hook has no opinion, while a filled one
      // may itself hold an error, which is returned as it is.
      if (auto r = sur_peripherique(p)) return *r;
    }
    return Systeme::peripherique(p);
  }
  std::error_code creer_dossier_unique(const fs::path& dans, std::string_view prefixe, fs::path& cree) override {
    if (sur_creation) {
      if (auto e = sur_creation(dans)) return *e;
    }
    return Systeme::creer_dossier_unique(dans, prefixe, cree);
  }
  fs::path dossier_temporaire() override { return temporaire.empty() ? Systeme::dossier_temporaire() : temporaire; }
  Resultat<fs::path> dossier_personnel() override {
    if (maison) return *maison;
    return echec("pas de dossier personnel");
  }
  std::error_code echanger(const fs::path& a, const fs::path& b) override {
    // Recorded before the hook is asked, so the list holds attempts, refused ones included. An
    // empty list therefore proves that no exchange was even tried. deplacer() keeps its list the
    // same way.
    echanges.emplace_back(a, b);
    if (temoin) temoin->noter({test::DisqueTemoin::Appel::Autre, a, b});
    if (sur_echange) {
      if (auto e = sur_echange(a, b)) return *e;
    }
    return Systeme::echanger(a, b);
  }
  std::error_code deplacer(const fs::path& de, const fs::path& vers) override {
    deplacements.emplace_back(de, vers);
    if (temoin) temoin->noter({test::DisqueTemoin::Appel::Autre, de, vers});
    if (sur_deplacement) {
      if (auto e = sur_deplacement(de, vers)) return *e;
    }
    return Systeme::deplacer(de, vers);
  }
  // Unlike the other overrides, this one has no path to the real system: without a handler it
  // fails, so a test that reaches the administrator unexpectedly gets an error instead of a
  // password dialog.
  Resultat<void> executer_en_administrateur(const std::string& commande) override {
    commandes.push_back(commande);
    if (temoin) temoin->noter({test::DisqueTemoin::Appel::Autre, "administrateur", {}});
    if (administrateur) return administrateur(commande);
    return echec("pas d'administrateur dans les tests");
  }
};

// The generic category gives the system's own wording, such as "Input/output error", which the
// expected messages rely on.
std::error_code erreur(std::errc e) { return std::make_error_code(e); }

// The staging folder named on the administrator command's first line, "e='…'; …".
fs::path etape_de(const std::string& commande) {
  // The +3 skips e=' and the path runs to the next quote. A path that itself contains a quote
  // would be cut short, so this suits the plain folder names of the tests that call it.
  const size_t debut = commande.find("e='") + 3;
  return commande.substr(debut, commande.find('\'', debut) - debut);
}

// Runs the administrator command with the ordinary shell (the tests run as
// root already): the command itself is what is under test.
Resultat<void> shell_direct(const std::string& commande) {
  // env simply runs the arguments it is given, so it can sit where the elevation tool would be
  // without changing any rights.
  return plateforme::executer_en_administrateur(commande, "/usr/bin/env");
}

// Two separate folders: racine_ holds the installed launcher and travail_ plays the temporary
// folder, so leftovers can be looked for in each. bundle_ is built from racine_ and must stay
// declared after it.
class Installation : public ::testing::Test {
 protected:
  test::DossierTemp racine_{"installation"};
  test::DossierTemp travail_{"travail"};
  fs::path bundle_ = racine_ / "Le Long Sillage";
  FauxSysteme s_;
  // The archive lacks "ancien-seul" and adds "nouveau-seul", which lets est_nouveau() tell a
  // replaced folder from one where new files were merely copied over old ones. It also carries the
  // marker, without which the install is refused.
  const std::string archive_ = test::tar_gz({
      {"long-sillage-launcher/", Type::Dossier, "", "", 0755},
      {"long-sillage-launcher/long-sillage", Type::Fichier, "nouveau", "", 0755},
      {"long-sillage-launcher/nouveau-seul", Type::Fichier, "n"},
      {"long-sillage-launcher/.lanceur-long-sillage", Type::Fichier},
  });

  void SetUp() override {
    s_.temporaire = travail_.chemin();
    installer_ancien(bundle_);
  }
  // Also used to put the old launcher back between two cases. It overwrites the files it knows but
  // deletes nothing, so after a successful update the caller must remove "nouveau-seul" itself, or
  // est_ancien() would be false.
  static void installer_ancien(const fs::path& bundle) {
    fs::create_directories(bundle);
    test::ecrire_fichier(bundle / "long-sillage", "ancien");
    test::ecrire_fichier(bundle / "ancien-seul", "a");
    test::ecrire_fichier(bundle / kMarqueur, "");
  }
  static bool est_nouveau(const fs::path& d) {
    return test::lire_fichier(d / "long-sillage") == "nouveau" && fs::exists(d / "nouveau-seul") &&
           !fs::exists(d / "ancien-seul");
  }
  // Checks the content and both distinctive files, so a half-replaced folder is neither old nor
  // new. The marker is left out, which lets the marker tests use this check too.
  static bool est_ancien(const fs::path& d) {
    return test::lire_fichier(d / "long-sillage") == "ancien" && fs::exists(d / "ancien-seul") &&
           !fs::exists(d / "nouveau-seul");
  }
  // No working directory is left behind.
  void verifier_propre() const {
    EXPECT_TRUE(fs::is_empty(travail_.chemin()));
    for (const auto& e : fs::directory_iterator(racine_.chemin())) {
      EXPECT_FALSE(e.path().filename().string().starts_with(".lanceur-maj")) << e.path();
    }
  }
};

TEST_F(Installation, EchangeLesDossiersEnUneFois) {
  auto r = installer_bundle(bundle_, archive_, s_);
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(est_nouveau(bundle_));
  EXPECT_EQ(fs::status(bundle_).permissions(), fs::perms(0755));
  // One exchange and no move: at no time is the bundle's path empty. The new launcher comes from a
  // folder directly under the temporary one, and after the exchange the old launcher is there and
  // is cleaned up with it.
  ASSERT_EQ(s_.echanges.size(), 1u);
  EXPECT_EQ(s_.echanges[0].first.parent_path(), travail_.chemin());
  EXPECT_TRUE(s_.deplacements.empty());
  EXPECT_TRUE(s_.commandes.empty());
  verifier_propre();
}

TEST_F(Installation, SansEchangePossibleDeplaceLAncienPuisLeNouveau) {
  // EINVAL is how Linux reports a file system that cannot exchange two paths. It is not a refusal
  // of rights, so the fallback is two ordinary moves and not the administrator.
  s_.sur_echange = [](auto&, auto&) { return erreur(std::errc::invalid_argument); };
  auto r = installer_bundle(bundle_, archive_, s_);
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(est_nouveau(bundle_));
  ASSERT_EQ(s_.deplacements.size(), 2u);
  // Order matters: the old launcher has to leave the path first, for "current_app" in a working
  // folder, before the new one can take it.
  EXPECT_EQ(s_.deplacements[0].first, bundle_);
  EXPECT_EQ(s_.deplacements[0].second.filename(), "current_app");
  EXPECT_EQ(s_.deplacements[1].second, bundle_);
  verifier_propre();
}

TEST_F(Installation, UnDeuxiemeDeplacementManqueRemetLAncienEnPlace) {
  s_.sur_echange = [](auto&, auto&) { return erreur(std::errc::invalid_argument); };
  s_.sur_deplacement = [this](const fs::path& de, const fs::path& vers) -> std::optional<std::error_code> {
    // Fails the arrival of the new launcher only. The way back starts from "current_app" and also
    // ends at bundle_, so without the second condition the restoration would fail too.
    if (vers == bundle_ && de.filename() != "current_app") return erreur(std::errc::io_error);
    return std::nullopt;
  };
  auto r = installer_bundle(bundle_, archive_, s_);
  ASSERT_FALSE(r);
  // The error reported is that of the failed move, not a remark on the restoration, which
  // succeeded.
  EXPECT_EQ(r.error(), std::format("« {} » : Input/output error", bundle_.string()));
  EXPECT_TRUE(est_ancien(bundle_));
  verifier_propre();
}

// Three refuges are tried in turn when the old launcher cannot return: a sibling of the bundle,
// the home directory, then the working folder where it already is. Each stage below starts by
// occupying the name used by the one before, and the message must always give the actual place.
TEST_F(Installation, LAncienQuiNePeutRevenirEstMisDeCote) {
  test::DossierTemp maison("maison");
  s_.maison = maison.chemin();
  s_.sur_echange = [](auto&, auto&) { return erreur(std::errc::invalid_argument); };
  s_.sur_deplacement = [this](const fs::path&, const fs::path& vers) -> std::optional<std::error_code> {
    if (vers == bundle_) return erreur(std::errc::io_error);  // neither the new one nor the old one gets back
    return std::nullopt;
  };
  const fs::path a_cote = racine_ / "Le Long Sillage (previous version)";
  const fs::path chez_soi = maison / "Le Long Sillage (previous version)";
  const std::string texte = "failed to install the update and to restore the previous app, which was left at ";

  auto r = installer_bundle(bundle_, archive_, s_);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), texte + a_cote.string());
  EXPECT_TRUE(est_ancien(a_cote));
  EXPECT_FALSE(fs::exists(bundle_));
  verifier_propre();

  // That name is taken now: the home directory is next.
  fs::rename(a_cote, bundle_);
  // An empty folder is the telling case: a plain rename() of a directory may replace an empty one,
  // so the name has to be checked for existence beforehand.
  fs::create_directory(a_cote);
  r = installer_bundle(bundle_, archive_, s_);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), texte + chez_soi.string());
  EXPECT_TRUE(est_ancien(chez_soi));

  // Both taken: it stays in its working directory, which is kept.
  fs::rename(chez_soi, bundle_);
  fs::create_directory(chez_soi);
  r = installer_bundle(bundle_, archive_, s_);
  ASSERT_FALSE(r);
  ASSERT_TRUE(r.error().starts_with(texte + travail_.chemin().string()));
  // The message ends with the path, so everything from the temporary folder's name onward is the
  // place where the launcher was left.
  fs::path reste = r.error().substr(r.error().find(travail_.chemin().string()));
  EXPECT_EQ(reste.filename(), "current_app");
  EXPECT_TRUE(est_ancien(reste));
}

TEST_F(Installation, UnRefusDePermissionPasseParLAdministrateur) {
  // A name that would run commands if it reached the shell unquoted.
  const fs::path hostile = racine_ / "l'anceur $(touch PIEGE) `touch PIEGE2`;\nrm -rf x *";
  fs::rename(bundle_, hostile);
  // EPERM on the exchange leads straight to the administrator; the other tests do the same with
  // EACCES.
  s_.sur_echange = [](auto&, auto&) { return erreur(std::errc::operation_not_permitted); };
  s_.administrateur = shell_direct;
  auto r = installer_bundle(hostile, archive_, s_);
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(est_nouveau(hostile));
  ASSERT_EQ(s_.commandes.size(), 1u);
  // Both kinds of command substitution would create their file in the current directory, hence the
  // relative paths. The name also holds a quote, a semicolon and a newline, so that quoting has to
  // withstand more than spaces.
  EXPECT_FALSE(fs::exists("PIEGE"));
  EXPECT_FALSE(fs::exists("PIEGE2"));
  EXPECT_FALSE(fs::exists(racine_ / "PIEGE"));
  verifier_propre();
}

// The exchange is unsupported, then moving the old launcher away is refused. Nothing has changed
// place yet, so the whole replacement can still be handed to the administrator's command.
TEST_F(Installation, UnRefusSurLePremierDeplacementPasseAussiParLAdministrateur) {
  s_.sur_echange = [](auto&, auto&) { return erreur(std::errc::invalid_argument); };
  s_.sur_deplacement = [this](const fs::path& de, const fs::path&) -> std::optional<std::error_code> {
    if (de == bundle_) return erreur(std::errc::permission_denied);
    return std::nullopt;
  };
  s_.administrateur = shell_direct;
  auto r = installer_bundle(bundle_, archive_, s_);
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(est_nouveau(bundle_));
  EXPECT_EQ(s_.commandes.size(), 1u);
  verifier_propre();
}

TEST_F(Installation, AdministrateurAnnuleOuEnEchecLaisseLAncien) {
  s_.sur_echange = [](auto&, auto&) { return erreur(std::errc::permission_denied); };
  struct Cas {
    const char* nom;
    std::function<Resultat<void>(const std::string&)> administrateur;
    const char* raison;
  };
  // The first two go through the real exit code handling: 126 reads as a dismissed dialog and 127
  // as a refusal, while another code is reported with its number. All three must leave the bundle
  // in place and add the same assurance to the message.
  const Cas cas[] = {
      {"annulé", [](const std::string&) { return plateforme::executer_en_administrateur("exit 126", "/usr/bin/env"); },
       "demande d'autorisation administrateur annulée"},
      {"refusé", [](const std::string&) { return plateforme::executer_en_administrateur("exit 127", "/usr/bin/env"); },
       "autorisation administrateur refusée"},
      {"commande en échec", [](const std::string&) { return shell_direct("exit 1"); },
       "la commande d'administration a échoué (code 1)"},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.nom);
    s_.administrateur = c.administrateur;
    auto r = installer_bundle(bundle_, archive_, s_);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), std::format("Failed to move the new app into place : {} ; le launcher installé n'a pas changé",
                                     c.raison));
    EXPECT_TRUE(est_ancien(bundle_));
    verifier_propre();
  }

  // The command moved the old one into its staging folder and could not bring it back.
  s_.administrateur = [this](const std::string& commande) -> Resultat<void> {
    // The fake does not run the command, so it makes the staging folder itself and leaves the old
    // launcher under "courant". After a failure the installer has to look there, since the
    // bundle's path is now empty, and then set the launcher aside under the usual name.
    const fs::path etape = etape_de(commande);
    fs::create_directory(etape);
    fs::rename(bundle_, etape / "courant");
    return echec("échec");
  };
  auto r = installer_bundle(bundle_, archive_, s_);
  ASSERT_FALSE(r);
  const fs::path a_cote = racine_ / "Le Long Sillage (previous version)";
  EXPECT_EQ(r.error(),
            "failed to install the update and to restore the previous app, which was left at " + a_cote.string());
  EXPECT_TRUE(est_ancien(a_cote));
}

TEST_F(Installation, LaCommandeAdministrateurEchangeSinonDeplace) {
  // The unpacked launcher comes from another folder (the user's temporary one).
  const fs::path n = travail_ / "n 'x'", c = racine_ / "c $HOME";
  installer_ancien(n);
  test::ecrire_fichier(n / "long-sillage", "nouveau");
  // An installed launcher that belongs to another account than the one updating it.
  ASSERT_EQ(chown(bundle_.c_str(), 4321, 4321), 0);
  const auto commande = plateforme::commande_remplacement(n, bundle_, c);
  EXPECT_NE(commande.find(plateforme::mot_shell(bundle_.string())), std::string::npos);
  auto r = shell_direct(commande);
  ASSERT_TRUE(r) << r.error() << "\n" << commande;
  EXPECT_EQ(test::lire_fichier(bundle_ / "long-sillage"), "nouveau");
  struct stat st {};
  ASSERT_EQ(stat((bundle_ / "long-sillage").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 4321u);
  EXPECT_EQ(st.st_gid, 4321u);
  // The command clears both its source and its staging folder, so the caller has neither to remove
  // after a success.
  EXPECT_FALSE(fs::exists(n));
  EXPECT_FALSE(fs::exists(c));
}

TEST_F(Installation, LeNouveauEstSurLeDisqueAvantDePrendreLaPlace) {
  using Appel = test::DisqueTemoin::Appel;
  // The exchange; the two moves; the administrator's command.
  const std::pair<std::string, std::function<void()>> cas[] = {
      {"échange", [] {}},
      {"déplacements", [this] { s_.sur_echange = [](auto&, auto&) { return erreur(std::errc::invalid_argument); }; }},
      {"administrateur",
       [this] {
         s_.sur_echange = [](auto&, auto&) { return erreur(std::errc::permission_denied); };
         s_.administrateur = shell_direct;
       }},
  };
  for (const auto& [nom, preparer] : cas) {
    SCOPED_TRACE(nom);
    preparer();
    test::DisqueTemoin temoin;
    s_.temoin = &temoin;
    std::optional<Resultat<void>> r;
    {
      // The witness stands in for the disk during the install alone; the block ends before the
      // checks. The result is an optional so that it can be declared outside and filled inside.
      DisqueRemplace remplace(temoin);
      r = installer_bundle(bundle_, archive_, s_);
    }
    // The witness dies with this iteration, and the ASSERT below may leave the test early, so the
    // pointer is cleared first.
    s_.temoin = nullptr;
    ASSERT_TRUE(*r) << r->error();
    EXPECT_TRUE(est_nouveau(bundle_));
    auto t = temoin.traces();
    SCOPED_TRACE(test::decrire(t));
    // Moves and the command, in order; the last one puts the new launcher in place.
    std::vector<size_t> mouvements;
    for (size_t i = 0; i < t.size(); ++i) {
      // FauxSysteme notes exchanges, moves and the administrator's command all as Autre, which
      // puts them in one sequence with the flushes.
      if (t[i].appel == Appel::Autre) mouvements.push_back(i);
    }
    ASSERT_FALSE(mouvements.empty());
    // The whole unpacked tree flushed before the first move; the bundle's folder after the last.
    std::optional<size_t> syncfs;
    // Stops at the first move: a flush after it would be too late, since a power cut could then
    // leave the new name pointing at files whose content was not written.
    for (size_t i = 0; i < mouvements.front(); ++i) {
      if (t[i].appel == Appel::Volume && t[i].chemin.filename().string().starts_with(".lanceur-maj-nouveau"))
        syncfs = i;
    }
    EXPECT_TRUE(syncfs) << "échangé sans syncfs du nouveau";
    // The rename itself is an entry in the parent folder, so that folder has to be flushed after
    // the last move for the change to survive a crash.
    EXPECT_TRUE(test::DisqueTemoin::chercher(t, Appel::Dossier, bundle_.parent_path(), mouvements.back() + 1));
    installer_ancien(bundle_);
    fs::remove(bundle_ / "nouveau-seul");
  }
}

TEST_F(Installation, UneArchiveHostileNeDeplaceRien) {
  // An absolute path, a climb through "..", and a link pointing outside. Each follows a harmless
  // entry, so the refusal may come once unpacking has begun, and verifier_propre() then checks
  // that nothing of it remains.
  const std::vector<std::vector<EntreeTar>> archives = {
      {{"l/a", Type::Fichier, "a"}, {"/tmp/evade", Type::Fichier, "x"}},
      {{"l/a", Type::Fichier, "a"}, {"l/../evade", Type::Fichier, "x"}},
      {{"l/a", Type::Fichier, "a"}, {"l/dehors", Type::Lien, "", "../../.."}},
  };
  for (const auto& entrees : archives) {
    SCOPED_TRACE(entrees.back().chemin);
    auto r = installer_bundle(bundle_, test::tar_gz(entrees), s_);
    ASSERT_FALSE(r);
    EXPECT_TRUE(est_ancien(bundle_));
    EXPECT_TRUE(s_.echanges.empty());
    EXPECT_TRUE(s_.deplacements.empty());
    verifier_propre();
  }
  std::vector<EntreeTar> trop;
  // The <= is deliberate: it makes 100001 entries, one more than the limit in the message.
  for (size_t i = 0; i <= 100'000; ++i) trop.push_back({"l/f" + std::to_string(i), Type::Fichier});
  auto r = installer_bundle(bundle_, test::tar_gz(trop), s_);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "archive refusée : plus de 100000 entrées");
  EXPECT_TRUE(est_ancien(bundle_));
  EXPECT_TRUE(s_.echanges.empty());
  verifier_propre();
}

// The exchange and the moves need both paths on one device. The temporary folder is first given
// another device number, so the working folder must go beside the bundle. Then every path except
// the bundle is elsewhere, and the install is refused. Last, with real devices again, a missing
// bundle is reported by its path.
TEST_F(Installation, ChoisitUnDossierDeTravailSurLeVolumeDuBundle) {
  const dev_t volume = *Systeme().peripherique(bundle_);
  s_.sur_peripherique = [&](const fs::path& p) -> std::optional<Resultat<dev_t>> {
    if (p == travail_.chemin()) return static_cast<dev_t>(volume + 1);
    return std::nullopt;
  };
  auto r = installer_bundle(bundle_, archive_, s_);
  ASSERT_TRUE(r) << r.error();
  ASSERT_EQ(s_.echanges.size(), 1u);
  EXPECT_EQ(s_.echanges[0].first.parent_path(), racine_.chemin());
  verifier_propre();

  s_.sur_peripherique = [&](const fs::path& p) -> std::optional<Resultat<dev_t>> {
    if (p == bundle_) return volume;
    return static_cast<dev_t>(volume + 1);
  };
  r = installer_bundle(bundle_, archive_, s_);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "temp directory is not on the same mount point as the app");

  s_.sur_peripherique = nullptr;
  r = installer_bundle(racine_ / "absent", archive_, s_);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), std::format("« {} » : No such file or directory", (racine_ / "absent").string()));
}

// The same choice with real mounts, when the sandbox allows mounting a tmpfs.
TEST_F(Installation, SurUnAutreVolumeReel) {
  const fs::path volume = racine_ / "volume";
  fs::create_directory(volume);
  if (mount("tmpfs", volume.c_str(), "tmpfs", 0, "size=16m") != 0) GTEST_SKIP() << "mount tmpfs impossible ici";
  struct Demontage {
    fs::path p;
    // A lazy unmount succeeds even if something still holds the mount. As a local object it runs
    // before the fixture's folders are destroyed, so their removal does not meet a mounted volume.
    ~Demontage() { umount2(p.c_str(), MNT_DETACH); }
  } demontage{volume};

  const fs::path bundle = volume / "lanceur";
  installer_ancien(bundle);
  Systeme reel;  // the system's temporary directory is on another device
  auto r = installer_bundle(bundle, archive_, reel);
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(est_nouveau(bundle));
  for (const auto& e : fs::directory_iterator(volume)) EXPECT_EQ(e.path(), bundle);

  // A bundle that is a mount point of its own: no working directory shares its device.
  const fs::path monte = racine_ / "monte";
  fs::create_directory(monte);
  ASSERT_EQ(mount("tmpfs", monte.c_str(), "tmpfs", 0, "size=16m"), 0);
  Demontage d2{monte};
  installer_ancien(monte);
  // The bundle's parent is on the volume above the mount, and so is any folder created beside it:
  // nothing there could be renamed into place.
  r = installer_bundle(monte, archive_, reel);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "temp directory is not on the same mount point as the app");
  EXPECT_TRUE(est_ancien(monte));
}

// The new launcher does not fit where it is unpacked: the old one stays,
// the partial unpacking goes, and the text says what is missing where.
TEST_F(Installation, UnDisquePleinLaisseLAncien) {
  const fs::path volume = racine_ / "volume";
  fs::create_directory(volume);
  test::Tmpfs tmpfs;
  if (auto raison = test::Tmpfs::monter(tmpfs, volume, size_t{1} << 20)) GTEST_SKIP() << *raison;
  const fs::path bundle = volume / "lanceur", travail = volume / "travail";
  installer_ancien(bundle);
  fs::create_directory(travail);
  s_.temporaire = travail;
  // The 2 MiB file of a single repeated letter compresses to very little, so the archive looks
  // small and the 1 MiB volume fills up only during unpacking. The small files come first, which
  // leaves something partial to clean up.
  const std::string trop_gros = test::tar_gz({
      {"long-sillage-launcher/", Type::Dossier, "", "", 0755},
      {"long-sillage-launcher/long-sillage", Type::Fichier, "nouveau", "", 0755},
      {"long-sillage-launcher/donnees.pak", Type::Fichier, std::string(size_t{2} << 20, 'd')},
  });
  auto r = installer_bundle(bundle, trop_gros, s_);
  ASSERT_FALSE(r);
  // The folder named is the one where unpacking ran out of room, not the bundle.
  EXPECT_EQ(r.error(), texte_manque_de_place(travail));
  EXPECT_TRUE(est_ancien(bundle));
  EXPECT_TRUE(fs::is_empty(travail)) << "le déballage partiel reste";
  EXPECT_TRUE(s_.echanges.empty());
  EXPECT_TRUE(s_.deplacements.empty());
}

TEST_F(Installation, SansMarqueurRienNEstRemplace) {
  // A launcher kept among other files (in ~/bin, say): that folder is not its own.
  fs::remove(bundle_ / kMarqueur);
  auto r = installer_bundle(bundle_, archive_, s_);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), std::format("Le launcher n'est pas dans son propre dossier d'installation (« {} » ne contient "
                                   "pas le fichier .lanceur-long-sillage) : mise à jour automatique impossible.",
                                   bundle_.string()));
  EXPECT_TRUE(est_ancien(bundle_));
  EXPECT_TRUE(s_.echanges.empty());
  verifier_propre();
  // A folder of that name is no marker.
  fs::create_directory(bundle_ / kMarqueur);
  // Existence is not enough: the marker must be a file.
  EXPECT_FALSE(installer_bundle(bundle_, archive_, s_));
  fs::remove(bundle_ / kMarqueur);

  // An archive without the marker would install a launcher that could never update again.
  test::ecrire_fichier(bundle_ / kMarqueur, "");
  // The installed launcher has its marker again, so the refusal can come from the archive alone,
  // and it comes before any exchange or move.
  r = installer_bundle(bundle_,
                       test::tar_gz({{"long-sillage-launcher/", Type::Dossier, "", "", 0755},
                                     {"long-sillage-launcher/long-sillage", Type::Fichier, "nouveau", "", 0755}}),
                       s_);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(),
            "archive de mise à jour refusée : elle ne contient pas le fichier .lanceur-long-sillage à sa "
            "racine (le launcher installé ne pourrait plus se mettre à jour)");
  EXPECT_TRUE(est_ancien(bundle_));
  EXPECT_TRUE(s_.echanges.empty());
  EXPECT_TRUE(s_.deplacements.empty());
  verifier_propre();
}

// The temporary folder on another file system and the bundle's parent closed
// to this user (a launcher under /opt): the archive is unpacked in the
// temporary folder and the administrator's command stages it beside the bundle.
TEST_F(Installation, SansDroitsACoteDuBundleLAdministrateurPrepareSurPlace) {
  const dev_t volume = *Systeme().peripherique(bundle_);
  s_.sur_peripherique = [&](const fs::path& p) -> std::optional<Resultat<dev_t>> {
    if (p == travail_.chemin()) return static_cast<dev_t>(volume + 1);
    return std::nullopt;
  };
  s_.administrateur = shell_direct;
  // A null text marks the case that must succeed. Lack of rights can be solved by the
  // administrator; a read-only file system cannot, since root could not write there either, so no
  // password is asked for.
  const std::pair<std::errc, const char*> refus[] = {
      {std::errc::permission_denied, nullptr},
      {std::errc::read_only_file_system, "est en lecture seule : mise à jour automatique impossible."},
  };
  for (const auto& [e, texte] : refus) {
    SCOPED_TRACE(std::make_error_code(e).message());
    s_.sur_creation = [&, e](const fs::path& dans) -> std::optional<std::error_code> {
      // Refuses new folders beside the bundle only. The temporary folder still accepts them, which
      // leaves a place to unpack.
      if (dans == racine_.chemin()) return erreur(e);
      return std::nullopt;
    };
    s_.commandes.clear();
    auto r = installer_bundle(bundle_, archive_, s_);
    if (texte) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), std::format("Le dossier du launcher (« {} ») {} Le launcher installé reste tel quel.",
                                       bundle_.string(), texte));
      EXPECT_TRUE(est_ancien(bundle_));
      EXPECT_TRUE(s_.commandes.empty());
    } else {
      ASSERT_TRUE(r) << r.error();
      EXPECT_TRUE(est_nouveau(bundle_));
      ASSERT_EQ(s_.commandes.size(), 1u);
      // The staging folder is beside the bundle and therefore on its volume, so the final swap is
      // still a rename. The user's own exchange is not attempted, as the unpacked files are on the
      // other device.
      EXPECT_EQ(etape_de(s_.commandes[0]).parent_path(), racine_.chemin());
      EXPECT_TRUE(s_.echanges.empty());
      // Puts the old launcher back for the next case, which expects to find it untouched.
      installer_ancien(bundle_);
      fs::remove(bundle_ / "nouveau-seul");
    }
    verifier_propre();
  }
}

// A launcher on a file system mounted read-only: refused before anything is
// unpacked, with a text that says so; the launcher stays as it was.
TEST_F(Installation, UnVolumeEnLectureSeuleEstDitTel) {
  const fs::path volume = racine_ / "volume";
  fs::create_directory(volume);
  test::Tmpfs tmpfs;
  if (auto raison = test::Tmpfs::monter(tmpfs, volume, size_t{1} << 20)) GTEST_SKIP() << *raison;
  const fs::path bundle = volume / "lanceur";
  installer_ancien(bundle);
  // The launcher has to be written before this remount, as nothing can be created on the volume
  // afterwards. With MS_REMOUNT the source and the type are ignored, hence the null pointers.
  ASSERT_EQ(mount(nullptr, volume.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0) << std::strerror(errno);
  auto r = installer_bundle(bundle, archive_, s_);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), std::format("Le dossier du launcher (« {} ») est en lecture seule : mise à jour automatique "
                                   "impossible. Le launcher installé reste tel quel.",
                                   bundle.string()));
  EXPECT_TRUE(est_ancien(bundle));
  // No command was issued: the user is not asked for a password that could not help.
  EXPECT_TRUE(s_.commandes.empty());
  verifier_propre();
}

// Only ".app" is treated as an extension. In "lanceur-0.1" the ".1" belongs to the name; splitting
// at the last dot would give "lanceur-0 (previous version).1".
TEST(NomVersionPrecedente, InsereAvantLExtensionApp) {
  EXPECT_EQ(nom_version_precedente("/opt/lanceur"), "lanceur (previous version)");
  EXPECT_EQ(nom_version_precedente("/Applications/Le Long Sillage.app"), "Le Long Sillage (previous version).app");
  EXPECT_EQ(nom_version_precedente("/opt/lanceur-0.1"), "lanceur-0.1 (previous version)");
}

}  // namespace
}  // namespace ls::maj
