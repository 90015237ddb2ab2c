// Signed game publications: the update loop with a publication key, against a
// game server on 127.0.0.1 serving signatures made by the reference minisign.
#include "installation/publication_signee.h"

#include <gtest/gtest.h>

#include <format>
#include <functional>
#include <thread>

#include "installation/banc.h"
#include "commun/cles_minisign.h"
#include "commun/horloge_fausse.h"
#include "installation/maj_jeu.h"
#include "installation/verrou.h"

namespace ls {
namespace {

namespace fs = std::filesystem;
using Arbre = std::map<std::string, std::string>;

// Both files sit at the top level, so an installed folder compares equal to this map directly,
// with no folder entries ending in "/" to remove first.
const Arbre kArbreSigne = {{"index.html", "<html>b7</html>"}, {"jeu.js", "console.log(7)"}};
// An expiry far enough ahead that the date decides nothing in the cases that test something else.
constexpr std::string_view kLoin = "2999-01-01T00:00:00Z";

// Defaults the expiry to kLoin, so a case spells out a date only when the date is what it tests.
std::string commentaire(std::string_view build, uint64_t serie, std::string_view expire = kLoin) {
  return commentaire_signe(build, serie, expire);
}

// Replaces the first `avant` of `texte` by `apres`.
std::string remplacer(std::string texte, std::string_view avant, std::string_view apres) {
  auto position = texte.find(avant);
  // A tampering case that found nothing to change would not test tampering. std::string::replace
  // would also throw at npos, but with a message that says nothing about the cause.
  if (position == std::string::npos) throw std::runtime_error("texte à remplacer absent");
  return texte.replace(position, avant.size(), apres);
}

// Every test starts with a launcher that holds the studio's key and a server publishing b7, signed
// by that key with series 3. Tests then change one side: what is served, through servir(), or the
// launcher's state. The key pairs are static, so the tests of the suite share them.
class PublicationSignee : public test::AvecServeurJeu {
 protected:
  static inline test::ClesMinisign* studio_ = nullptr;
  static inline test::ClesMinisign* autre_ = nullptr;
  // Two unrelated pairs: the launcher is given only the public key of studio_, so a signature by
  // autre_ is well formed but made with the wrong key.
  static void SetUpTestSuite() {
    studio_ = new test::ClesMinisign();
    autre_ = new test::ClesMinisign();
  }
  static void TearDownTestSuite() {
    delete studio_;
    delete autre_;
  }

  void SetUp() override {
    etat->cle_publication = studio_->cle();
    // The lambda signs whatever manifest text it is handed, so the signature matches the served
    // bytes without the test knowing them. studio_ is static and needs no capture.
    servir("b7", kArbreSigne, [](const std::string& m) { return studio_->signer(m, commentaire("b7", 3)); });
  }

  // Publishes a build by swapping its identifier, files and signer together under the server's
  // lock, so a request cannot see half of the change. The version and the manifest always get the
  // same build here. A null `signature` means that no signature is served, which the launcher sees
  // as a 404.
  void servir(const std::string& build, const Arbre& fichiers,
              std::function<std::string(const std::string&)> signature) {
    std::lock_guard g(serveur.verrou());
    serveur.build_version = serveur.build_manifeste = build;
    serveur.fichiers = fichiers;
    serveur.signature = std::move(signature);
  }

  // Returns the raw text rather than the parsed number, so tests pin the exact bytes on disk;
  // nullopt means that no series was ever recorded, which differs from an empty file.
  std::optional<std::string> serie_enregistree() {
    if (!fs::exists(racine / "serie.json")) return std::nullopt;
    return test::lire_fichier(racine / "serie.json");
  }
};

// Runs one complete installation per signature form. Each uses its own folder and state, so the
// second form cannot pass merely because the first already installed b7.
TEST_F(PublicationSignee, UneSignatureDuStudioEstAccepteeEtSaSerieRetenue) {
  for (auto forme : {test::FormeSignature::Condensee, test::FormeSignature::Ancienne}) {
    SCOPED_TRACE(forme == test::FormeSignature::Ancienne ? "forme ancienne Ed (minisign -l)" : "forme ED");
    test::DossierTemp d2;
    auto e = test::nouvel_etat(serveur.base(), d2.chemin());
    e->cle_publication = studio_->cle();
    servir("b7", kArbreSigne,
           [forme](const std::string& m) { return studio_->signer(m, commentaire("b7", 3), forme); });
    test::FauxEmetteur emetteur2;
    auto r = maj_jeu(*e, emetteur2.fonction());
    ASSERT_TRUE(r.has_value()) << r.error().texte;
    EXPECT_EQ(*r, "b7");
    EXPECT_EQ(test::arborescence(d2.chemin() / "fichiers"), kArbreSigne);
    // Checks the record twice: its exact bytes here, then through lire_serie, the function that
    // reads it back. The last check of the loop makes sure the temporary name used for writing is
    // gone.
    EXPECT_EQ(test::lire_fichier(d2.chemin() / "serie.json"), R"({"serie":3})");
    EXPECT_EQ(lire_serie(d2.chemin()), 3u);
    EXPECT_FALSE(fs::exists(d2.chemin() / "serie.json.nouveau"));
  }
  // The signature is asked beside each manifest, with the same query and no cache.
  std::vector<std::string> cibles_manifeste, cibles_signature;
  for (const auto& req : serveur.requetes_documents()) {
    if (req.path == "/v2/manifeste.json") cibles_manifeste.push_back(req.get_param_value("t"));
    if (req.path == "/v2/manifeste.json.minisig") {
      cibles_signature.push_back(req.get_param_value("t"));
      EXPECT_EQ(req.get_header_value("Cache-Control"), "no-cache");
    }
  }
  EXPECT_EQ(cibles_signature.size(), 2u);
  // Comparing whole vectors checks the pairing by order: the first signature request must carry
  // the same `t` as the first manifest request, and likewise for the second installation.
  EXPECT_EQ(cibles_signature, cibles_manifeste);
}

// Each case is served as b7 and normally departs from a valid publication in one point, so the
// expected text identifies the check that refused it. For example, series 3 is fine on its own and
// fails only where serie.json already says 4. A damaged record, such as -1, is also a refusal: it
// is not treated as a missing one, which would let an older publication through.
TEST_F(PublicationSignee, ChaqueRefusEstUnEssaiRateSansRienInstaller) {
  // The text the studio's signature is refused with, and how it was served.
  struct Cas {
    std::string nom;
    std::function<std::string(const std::string&)> signature;  // null: no signature at all
    std::string attendu;                                       // the start of the failure text
    std::string serie_avant = "";                              // serie.json before the run, when any
  } cas[] = {
      {"absente", nullptr, "signature de la publication introuvable (HTTP status client error (404 Not Found)"},
      {"autre clé", [](const std::string& m) { return autre_->signer(m, commentaire("b7", 3)); },
       "publication signée avec une autre clé que celle du launcher"},
      {"manifeste modifié après signature",
       [](const std::string& m) { return studio_->signer(remplacer(m, "b7", "b8"), commentaire("b7", 3)); },
       "signature de la publication invalide : le manifeste ou sa signature a été modifié"},
      {"commentaire de confiance modifié",
       [](const std::string& m) { return remplacer(studio_->signer(m, commentaire("b7", 3)), "serie:3", "serie:9"); },
       "signature de la publication invalide : le manifeste ou sa signature a été modifié"},
      {"fichier de signature illisible", [](const std::string&) { return std::string("pas une signature\n"); },
       "signature de la publication illisible : Invalid encoding in minisign data"},
      {"autre build", [](const std::string& m) { return studio_->signer(m, commentaire("b6", 3)); },
       "signature faite pour le build b6, pas pour le build b7 du manifeste"},
      {"expirée",
       [](const std::string& m) { return studio_->signer(m, commentaire("b7", 3, "2020-02-29T12:00:00+01:00")); },
       "signature de la publication expirée le 2020-02-29T12:00:00+01:00"},
      {"série plus ancienne", [](const std::string& m) { return studio_->signer(m, commentaire("b7", 3)); },
       "publication plus ancienne (série 3) que celle déjà installée (série 4)", R"({"serie":4})"},
      {"sans série", [](const std::string& m) { return studio_->signer(m, "build:b7\texpire:2999-01-01T00:00:00Z"); },
       "signature de la publication incomplète : pas de champ « serie » dans son commentaire de confiance"},
      {"date suivie d'autre chose", [](const std::string& m) { return studio_->signer(m, commentaire("b7", 3) + "x"); },
       "date d'expiration illisible dans la signature de la publication : texte en trop"},
      {"enregistrement de série abîmé", [](const std::string& m) { return studio_->signer(m, commentaire("b7", 3)); },
       "série des publications illisible (", R"({"serie":-1})"},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.nom);
    test::DossierTemp d2;
    auto e = test::nouvel_etat(serveur.base(), d2.chemin());
    e->cle_publication = studio_->cle();
    if (!c.serie_avant.empty()) test::ecrire_fichier(d2.chemin() / "serie.json", c.serie_avant);
    // Taken after serie.json is written, so the comparison below also proves that a refused update
    // leaves an existing record, even a damaged one, as it was.
    auto avant = test::arborescence(d2.chemin());
    servir("b7", kArbreSigne, c.signature);
    test::FauxEmetteur emetteur2;
    test::CaptureJournal journal2;
    auto r = maj_jeu(*e, emetteur2.fonction());
    ASSERT_FALSE(r.has_value());
    // Only the start is compared, because some messages go on with details, such as the one for an
    // unreadable series, which is cut at its opening parenthesis.
    EXPECT_TRUE(r.error().texte.starts_with(c.attendu)) << r.error().texte;
    EXPECT_EQ(r.error().genre, GenreEchec::autre) << "la page dit « La mise à jour du jeu a échoué. »";
    EXPECT_EQ(test::arborescence(d2.chemin()), avant) << "rien n'est installé ni enregistré";
    EXPECT_TRUE(serveur.cibles_fichiers().empty()) << "aucun fichier n'est demandé";
    auto rates = journal2.commencant_par("[lanceur] essai ");
    // A refused signature is retried like any other failure: five attempts, numbered from 1, so
    // rates[4] is the last one and must carry the very text that maj_jeu returns.
    ASSERT_EQ(rates.size(), 5u);
    EXPECT_EQ(rates[4], "[lanceur] essai 5 raté : " + r.error().texte);
    // Five attempts have four waits between them, and "verification" is announced once. No later
    // stage appears, since the update never gets as far as downloading.
    EXPECT_EQ(emetteur2.etapes(),
              (std::vector<std::string>{"verification", "attente", "attente", "attente", "attente"}));
  }
}

TEST_F(PublicationSignee, LaSerieNEstRetenueQuApresUneMiseAJourReussie) {
  // Attempts whose downloads fail leave no series behind.
  {
    std::lock_guard g(serveur.verrou());
    // The manifest and its signature remain valid, so the update gets past the series check and
    // fails only on this file. Recording the series as soon as it is accepted would leave a
    // serie.json behind and break the check below.
    serveur.speciaux["jeu.js"] = [](const httplib::Request&, httplib::Response& res) { res.status = 503; };
  }
  ASSERT_FALSE(lancer().has_value());
  EXPECT_EQ(serie_enregistree(), std::nullopt);
  {
    std::lock_guard g(serveur.verrou());
    serveur.speciaux.clear();
  }
  auto r = lancer();
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(serie_enregistree(), R"({"serie":3})");

  // A newer build signed with the same series passes; an older series no longer does,
  // even once the newer build is reinstalled from nothing.
  const Arbre b8 = {{"index.html", "<html>b8</html>"}};
  // Series 3 equals the recorded one: only a strictly lower series is refused, so two builds may
  // share a number.
  servir("b8", b8, [](const std::string& m) { return studio_->signer(m, commentaire("b8", 3)); });
  r = lancer();
  ASSERT_TRUE(r.has_value()) << r.error();
  servir("b9", kArbreSigne, [](const std::string& m) { return studio_->signer(m, commentaire("b9", 12)); });
  r = lancer();
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(serie_enregistree(), R"({"serie":12})");
  // Makes the launcher forget which build it has, while serie.json stays. The refusal of series 11
  // against 12 therefore comes from the series record alone, not from a comparison with the
  // installed build.
  fs::remove(racine / "installe.json");
  servir("b8", b8, [](const std::string& m) { return studio_->signer(m, commentaire("b8", 11)); });
  r = lancer();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "publication plus ancienne (série 11) que celle déjà installée (série 12)");
  EXPECT_EQ(serie_enregistree(), R"({"serie":12})");
}

// How many descriptors of this process have `chemin` open.
int ouvertures(const fs::path& chemin) {
  int n = 0;
  std::error_code ec;
  // On Linux each entry here is a symbolic link to what the descriptor has open. The match is on
  // the path text, so `chemin` must be written as the kernel reports it. A descriptor that closes
  // during the walk gives an empty path, which matches nothing.
  for (const auto& e : fs::directory_iterator("/proc/self/fd", ec)) {
    if (fs::read_symlink(e.path(), ec) == chemin) ++n;
  }
  return n;
}

// Covers the gap between checking the signature and getting the lock. Series 3 is acceptable when
// first checked, as nothing is recorded yet; by the time the lock is free, 9 is on disk. The
// update must compare again while holding the lock, or it would install b7 over a newer
// publication.
TEST_F(PublicationSignee, UneSerieAccepteePendantLAttenteDuVerrouEstRespectee) {
  // Another update holds the game folder; this one checks its signature, then waits.
  std::optional<VerrouMaj> autre;
  {
    auto pris = VerrouMaj::prendre(racine, etat->delais);
    ASSERT_TRUE(pris.has_value()) << pris.error();
    // Kept in an optional so that the pause callback can release the lock at a chosen moment with
    // reset().
    autre.emplace(std::move(*pris));
  }
  // The first pause of the update is its wait for the lock.
  test::HorlogeFausse horloge;
  etat->delais.horloge = &horloge;
  bool vu = false;
  horloge.a_chaque_pause = [&](std::chrono::milliseconds) {
    // std::exchange returns the old value, so the body runs on the first pause only. Later pauses,
    // such as those between attempts, would find the lock already released and the count of 2
    // wrong.
    if (std::exchange(vu, true)) return;
    // Its own descriptor of the lock file shows it has reached the lock, past the signature.
    EXPECT_EQ(ouvertures(racine / "maj.verrou"), 2);
    // Meanwhile the other update accepted a newer publication.
    EXPECT_TRUE(ecrire_serie(racine, 9).has_value());
    // Released only once series 9 is written, so whoever takes the lock next is bound to find it.
    autre.reset();
  };
  auto r = lancer();
  ASSERT_TRUE(vu) << "la mise à jour n'a pas attendu le verrou";
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "publication plus ancienne (série 3) que celle déjà installée (série 9)");
  EXPECT_FALSE(fs::exists(racine / "installe.json"));
  EXPECT_TRUE(serveur.cibles_fichiers().empty());
}

// Serving no signature makes the point: with a key, this same server gives a 404 and a failed
// update. Without one, the update succeeds, never asks for the signature and records no series.
TEST_F(PublicationSignee, SansCleRienDePlusNEstDemande) {
  etat->cle_publication.reset();
  servir("b7", kArbreSigne, nullptr);
  auto r = lancer();
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(serveur.nb_signature(), 0);
  EXPECT_FALSE(fs::exists(racine / "serie.json"));
}

// Tests the parser alone, with no server or key. Fields are separated by tabs and a value starts
// after the first colon, so "build:a:b" gives "a:b". With spaces instead of tabs, the whole text
// is one `build` field and `serie` is reported missing. An empty build is accepted here, as the
// field is present. The series must be plain digits that fit 64 bits: 18446744073709551615 passes,
// one more does not.
TEST(ChampsSignes, LesChampsDuCommentaireDeConfiance) {
  struct Cas {
    std::string commentaire;
    std::string attendu;  // "build|serie|expire", or the start of the failure text
  } cas[] = {
      {"build:b7\tserie:12\texpire:2030-01-01T00:00:00Z", "b7|12|2030-01-01T00:00:00Z"},
      // Fields in any order, unknown ones ignored, the first of a name counts.
      {"timestamp:1\texpire:2030-01-01T00:00:00Z\tserie:0\tbuild:a:b\tbuild:autre", "a:b|0|2030-01-01T00:00:00Z"},
      {"build:\tserie:18446744073709551615\texpire:2030-01-01T00:00:00Z", "|18446744073709551615|2030-01-01T00:00:00Z"},
      {"buildx:b7\tserie:1\texpire:2030-01-01T00:00:00Z",
       "signature de la publication incomplète : pas de champ « build »"},
      {"build:b7\tserie:18446744073709551616\texpire:2030-01-01T00:00:00Z", "série illisible"},
      {"build:b7\tserie:+1\texpire:2030-01-01T00:00:00Z", "série illisible"},
      {"build:b7\tserie:\texpire:2030-01-01T00:00:00Z", "série illisible"},
      {"build:b7\tserie:1\texpire:2030-01-01", "date d'expiration illisible"},
      {"build:b7 serie:1 expire:2030-01-01T00:00:00Z",
       "signature de la publication incomplète : pas de champ « serie »"},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.commentaire);
    auto r = lire_champs_signes(c.commentaire);
    // Success and failure are reduced to one string, so a case that wrongly succeeds shows its
    // parsed fields in the failure output.
    std::string obtenu = r ? std::format("{}|{}|{}", r->build, r->serie, r->expire.texte) : r.error();
    EXPECT_TRUE(obtenu.starts_with(c.attendu)) << obtenu;
  }
}

}  // namespace
}  // namespace ls
