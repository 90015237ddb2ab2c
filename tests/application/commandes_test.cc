/*
 * Sends commands by name to traiter_commande and checks how each one settles, down to the exact
 * JSON. The fixture fills a ContexteCommandes with a fake shell, a state and command bodies that
 * succeed at once; a test swaps the part it is about before sending its command. An Issue supplies
 * the resolver and must be waited on before its fields are read. Events come back through the fake
 * shell's list. The last test skips the dispatcher and checks the progress structures' JSON
 * directly.
 */
#include "application/commandes.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <vector>

namespace ls {
namespace {

// Keeps each emitted event as a name and payload pair, in order of arrival. The mutex lets a
// command body emit from a thread other than the test's, so readers take it too.
struct FausseCoquille : Coquille {
  std::mutex m;
  std::vector<std::pair<std::string, std::string>> evenements;
  void emettre(std::string_view e, std::string charge) override {
    std::lock_guard g(m);
    evenements.emplace_back(std::string(e), std::move(charge));
  }
  void redemarrer() override {}
  std::string adresse_page_lanceur() const override { return "lanceur://localhost/index.html"; }
  // Runs the function at once on the calling thread, since there is no main loop here to hand it
  // to.
  void sur_fil_principal(std::function<void()> f) override { f(); }
};

// Waits for the single settlement of one command.
struct Issue {
  std::mutex m;
  std::condition_variable cv;
  // Counts settlements and serves as the wait's condition, so one that arrives before attendre()
  // starts is not lost.
  int appels = 0;
  bool succes = false;
  std::string json;
  Resolveur resolveur() {
    // The closure holds a bare `this`: the Issue has to stay alive until its command has settled.
    return [this](Reglement r, std::string j) {
      std::lock_guard g(m);
      ++appels;
      succes = r == Reglement::Resolue;
      json = std::move(j);
      // Notified with the lock still held: the waiter cannot see the new count, return and destroy
      // the condition variable before this call has been made.
      cv.notify_all();
    };
  }
  void attendre() {
    std::unique_lock g(m);
    ASSERT_TRUE(cv.wait_for(g, std::chrono::seconds(10), [&] { return appels > 0; }));
  }
};

class Commandes : public ::testing::Test {
 protected:
  std::shared_ptr<FausseCoquille> coquille = std::make_shared<FausseCoquille>();
  std::shared_ptr<Etat> etat = std::make_shared<Etat>();
  ContexteCommandes contexte;
  void SetUp() override {
    etat->serveur = "http://127.0.0.1:9/v2/";
    contexte.coquille = coquille;
    contexte.etat = [this] { return etat; };
    contexte.version = "0.1.0";
    contexte.maj_lanceur = [](Coquille&) -> Resultat<void> { return {}; };
    // Only the stage is set in the two events, so the four counters keep their zero defaults,
    // which the event test expects to find in the payloads.
    contexte.maj_jeu =
        [](const Etat&,
           const std::function<void(const ProgressionJeu&)>& emettre) -> std::expected<std::string, EchecMajJeu> {
      emettre(ProgressionJeu{"verification"});
      emettre(ProgressionJeu{"pret"});
      return "b7";
    };
  }
};

TEST_F(Commandes, InfosExact) {
  Issue i;
  ASSERT_TRUE(traiter_commande(contexte, "infos", i.resolveur()));
  i.attendre();
  EXPECT_TRUE(i.succes);
  EXPECT_EQ(i.json,
            R"({"versionLanceur":"0.1.0","serveur":"http://127.0.0.1:9/v2/","urlJeu":"jeu://localhost/index.html"})");
}

TEST_F(Commandes, NomsExactsSensiblesALaCasse) {
  // Near misses of real names: other case, a hyphen for the underscore, a trailing space.
  for (const char* nom : {"INFOS", "Infos", "maj-jeu", "", "infos "}) {
    SCOPED_TRACE(nom);
    Issue i;
    EXPECT_FALSE(traiter_commande(contexte, nom, i.resolveur()));
    // For an unknown name the false return is the whole answer; the resolver is left uncalled.
    EXPECT_EQ(i.appels, 0);
  }
}

TEST_F(Commandes, MajJeuResultatEnChaineJsonEtEvenementsDansLOrdre) {
  Issue i;
  ASSERT_TRUE(traiter_commande(contexte, "maj_jeu", i.resolveur()));
  i.attendre();
  EXPECT_TRUE(i.succes);
  // The body's text is encoded as JSON, so the quotes are part of the result: b7 arrives as four
  // characters.
  EXPECT_EQ(i.json, "\"b7\"");
  std::lock_guard g(coquille->m);
  ASSERT_EQ(coquille->evenements.size(), 2u);
  EXPECT_EQ(coquille->evenements[0].first, "progression-jeu");
  EXPECT_EQ(coquille->evenements[0].second,
            R"({"etape":"verification","fichiersFaits":0,"fichiersTotal":0,"octetsFaits":0,"octetsTotal":0})");
  EXPECT_EQ(coquille->evenements[1].second,
            R"({"etape":"pret","fichiersFaits":0,"fichiersTotal":0,"octetsFaits":0,"octetsTotal":0})");
}

// The page branches on the kind of a game update's failure, and shows its text.
TEST_F(Commandes, EchecsDeMajJeuTypesEtDeMajLanceurEnChaine) {
  // The first text contains quotes, which must come out escaped. Its JSON holds a parenthesis
  // followed by a quote, which would close a plain raw string, hence the j delimiter.
  const struct {
    EchecMajJeu echec;
    std::string attendu;
  } cas[] = {
      {{GenreEchec::injoignable, "serveur injoignable (\"x\")"},
       R"j({"genre":"injoignable","texte":"serveur injoignable (\"x\")"})j"},
      {{GenreEchec::autre, "somme de contrôle incorrecte pour a/b.js"},
       R"({"genre":"autre","texte":"somme de contrôle incorrecte pour a/b.js"})"},
      {{GenreEchec::autre, ""}, R"({"genre":"autre","texte":""})"},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.attendu);
    contexte.maj_jeu =
        [&](const Etat&, const std::function<void(const ProgressionJeu&)>&) -> std::expected<std::string, EchecMajJeu> {
      return std::unexpected(c.echec);
    };
    Issue a;
    traiter_commande(contexte, "maj_jeu", a.resolveur());
    // Waiting here also keeps `a` and the `c` that the body captures by reference alive until the
    // command has finished with them.
    a.attendre();
    EXPECT_FALSE(a.succes);
    EXPECT_EQ(a.json, c.attendu);
  }
  contexte.maj_lanceur = [](Coquille&) -> Resultat<void> { return echec("Updater does not have any endpoints set."); };
  Issue b;
  traiter_commande(contexte, "maj_lanceur", b.resolveur());
  b.attendre();
  EXPECT_FALSE(b.succes);
  // Unlike a game update's failure, this one is a bare JSON string, with no kind beside the text.
  EXPECT_EQ(b.json, R"("Updater does not have any endpoints set.")");
}

TEST_F(Commandes, MajLanceurSansMiseAJourDonneNull) {
  Issue i;
  traiter_commande(contexte, "maj_lanceur", i.resolveur());
  i.attendre();
  EXPECT_TRUE(i.succes);
  // A Resultat<void> has no value to encode, so success is the JSON literal null.
  EXPECT_EQ(i.json, "null");
}

TEST_F(Commandes, EtatAbsentRejeteAvantLeCorps) {
  contexte.etat = [] { return std::shared_ptr<Etat>(); };
  bool corps = false;
  contexte.maj_jeu = [&](const Etat&,
                         const std::function<void(const ProgressionJeu&)>&) -> std::expected<std::string, EchecMajJeu> {
    corps = true;
    return "x";
  };
  Issue i;
  traiter_commande(contexte, "maj_jeu", i.resolveur());
  i.attendre();
  EXPECT_FALSE(i.succes);
  // The name is recognised and the command settles, but as a rejection made before the body could
  // run with a null state.
  EXPECT_FALSE(corps);
  EXPECT_EQ(i.json,
            "\"state not managed for field `etat` on command `maj_jeu`. You must call `.manage()` before using this "
            "command\"");
}

TEST(Evenements, ChargesCompactesDansLOrdre) {
  // An unknown total is null and a known total of zero is 0; the two must stay distinct.
  EXPECT_EQ((ProgressionLanceur{12, std::nullopt}.json()), R"({"octets":12,"total":null})");
  EXPECT_EQ((ProgressionLanceur{12, 0}.json()), R"({"octets":12,"total":0})");
  // 18446744073709551615 is 2^64-1, the largest 64-bit count. Passing through a double would round
  // it to ...616, so the digits must be written from the integer.
  EXPECT_EQ(
      (ProgressionJeu{"telechargement", 1, 3, 18446744073709551615ull, 5}.json()),
      R"({"etape":"telechargement","fichiersFaits":1,"fichiersTotal":3,"octetsFaits":18446744073709551615,"octetsTotal":5})");
}

}  // namespace
}  // namespace ls
