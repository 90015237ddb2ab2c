// Setting up the self-updater and querying the feed, against in-process servers.
#include <gtest/gtest.h>

#include <atomic>
#include <format>
#include <mutex>

#include "commun/serveur.h"
#include "maj/actualiseur.h"

namespace ls::maj {
namespace {

// These tests set up the self-updater from its settings, then have it query update feeds served
// inside the test process. `Flux` answers chosen paths with fixed replies and records what it
// receives, and `chercher` chains the preparation and the query so that an error from either comes
// out the same way. Tables of cases then state which feed address is used, which error survives,
// and whether the announced version and platform lead to an update.
constexpr std::string_view kAucunePlateforme =
    "None of the fallback platforms `[\"linux-x86_64-app\", \"linux-x86_64\"]` were found in the response "
    "`platforms` object";

ParametresMaj application(const std::vector<std::string>& points, std::string version = "0.1.0") {
  ParametresMaj a;
  for (const auto& p : points) {
    auto u = lire_url(p);
    // An unreadable address fails the test without stopping it, and is left out of the list rather
    // than dereferenced.
    EXPECT_TRUE(u) << p;
    if (u) a.reglages.endpoints.push_back(*u);
  }
  // The local test feeds speak plain HTTP, so the settings have to allow it.
  a.reglages.dangerousInsecureTransportProtocol = true;
  a.version = std::move(version);
  // A fixed path makes the bundle folder predictable, `/opt/lanceur`, wherever the test program
  // itself runs.
  a.executable = [] { return Resultat<std::filesystem::path>(std::filesystem::path("/opt/lanceur/long-sillage")); };
  return a;
}

std::string entree(std::string_view url, std::string_view signature = "c2ln") {
  // Doubled braces are literal ones for `std::format`; only the inner pairs take the address and
  // the signature.
  return std::format(R"({{"url":"{}","signature":"{}"}})", url, signature);
}

// A feed that answers each path with a fixed status and body, and counts requests.
class Flux {
 public:
  test::Serveur serveur;
  std::atomic<int> requetes{0};
  std::mutex verrou;
  // Filled together under the lock, so one index describes the same request in all three.
  std::vector<std::string> cibles, accept, agents;

  void repondre(const std::string& chemin, int statut, std::string corps) {
    // The path is a pattern for the HTTP library, so `.*` may stand for a whole version. Each test
    // registers its paths before starting the server. Status and body are copied into the handler,
    // which runs later on the server's threads.
    serveur.srv.Get(chemin, [this, statut, corps](const httplib::Request& req, httplib::Response& rep) {
      ++requetes;
      {
        std::lock_guard g(verrou);
        cibles.push_back(req.target);
        accept.push_back(req.get_header_value("Accept"));
        agents.push_back(req.get_header_value("User-Agent"));
      }
      rep.status = statut;
      rep.set_content(corps, "application/json");
    });
  }
  std::string url(const std::string& chemin) const { return serveur.url(chemin); }
};

// Three outcomes are possible: an error, a success holding nothing when there is no update, or a
// success holding the update.
Resultat<std::optional<MiseAJour>> chercher(const ParametresMaj& a) {
  auto act = preparer_mise_a_jour(a);
  if (!act) return echec(act.error());
  return chercher_mise_a_jour(*act);
}

TEST(Preparation, TrouveLeBundleEtRefuseCeQuiManque) {
  // The bundle is normally the folder of the executable, but inside `Contents/MacOS` it is the
  // enclosing `.app`. A bare name has no folder to take, so it is an error.
  EXPECT_EQ(chemin_bundle("/opt/lanceur/long-sillage").value(), "/opt/lanceur");
  EXPECT_EQ(chemin_bundle("/Applications/LS.app/Contents/MacOS/ls").value(), "/Applications/LS.app");
  EXPECT_EQ(chemin_bundle("long-sillage").error(), "Failed to determine updater package extract path.");

  auto a = application({"https://h/x"});
  auto act = preparer_mise_a_jour(a);
  ASSERT_TRUE(act) << act.error();
  EXPECT_EQ(act->bundle, "/opt/lanceur");
  EXPECT_EQ(act->client->reglages().agent, "lanceur-maj/0.1.0");
  // Both certificate checks are on unless asked otherwise; the two settings changed below each
  // turn one off.
  EXPECT_TRUE(act->client->reglages().verifier_certificats);
  EXPECT_TRUE(act->client->reglages().verifier_hote);

  a.reglages.dangerousAcceptInvalidCerts = true;
  a.reglages.dangerousAcceptInvalidHostnames = true;
  act = preparer_mise_a_jour(a);
  ASSERT_TRUE(act) << act.error();
  EXPECT_FALSE(act->client->reglages().verifier_certificats);
  EXPECT_FALSE(act->client->reglages().verifier_hote);

  auto vide = application({});
  EXPECT_EQ(preparer_mise_a_jour(vide).error(), "Updater does not have any endpoints set.");
  auto introuvable = application({"https://h/x"});
  // The error from looking up the executable must come back unchanged.
  introuvable.executable = [] { return Resultat<std::filesystem::path>(echec("exécutable introuvable")); };
  EXPECT_EQ(preparer_mise_a_jour(introuvable).error(), "exécutable introuvable");
  auto relatif = application({"https://h/x"});
  relatif.executable = [] { return Resultat<std::filesystem::path>(std::filesystem::path("ls")); };
  EXPECT_EQ(preparer_mise_a_jour(relatif).error(), "Failed to determine updater package extract path.");

  // By default the running executable: this test program.
  auto propre = application({"https://h/x"});
  propre.executable = nullptr;
  act = preparer_mise_a_jour(propre);
  ASSERT_TRUE(act) << act.error();
  // This name is that of the test program, so renaming the test's target means changing it here.
  EXPECT_EQ(act->executable.filename(), "maj_test");
}

TEST(Flux, RemplaceLesVariablesEncodeesPuisTelles) {
  auto v = lire_semver("0.1.0-b+7").value();
  auto u = lire_url("https://h/{{target}}/{{arch}}/{{bundle_type}}/{{current_version}}?v={{current_version}}").value();
  // This text has been through the address parser, while the next check passes raw braces, so both
  // forms must be recognised. The `+` of the version becomes `%2B` in the path and in the query
  // alike.
  EXPECT_EQ(remplacer_variables(u.texte, v), "https://h/linux/x86_64/app/0.1.0-b%2B7?v=0.1.0-b%2B7");
  EXPECT_EQ(remplacer_variables("https://h/{{target}}{{target}}", v), "https://h/linuxlinux");
}

TEST(Flux, EnvoieLesVariablesEtLesEntetesAuFlux) {
  Flux f;
  f.repondre(R"(/linux/x86_64/app/.*)", 204, "");
  f.serveur.demarrer();
  auto r = chercher(application(
      {f.url("/{{target}}/{{arch}}/{{bundle_type}}/{{current_version}}?v={{current_version}}&t={{target}}")},
      "0.1.0+1"));
  ASSERT_TRUE(r) << r.error();
  // 204 is a success without an update: the result is valid and the optional inside is empty.
  EXPECT_FALSE(*r);
  ASSERT_EQ(f.cibles.size(), 1u);
  // The target is recorded as sent, still encoded, so this shows the substitution made in the path
  // and in the query.
  EXPECT_EQ(f.cibles[0], "/linux/x86_64/app/0.1.0%2B1?v=0.1.0%2B1&t=linux");
  EXPECT_EQ(f.accept[0], "application/json");
  // The running version, as configured, build metadata included.
  EXPECT_EQ(f.agents[0], "lanceur-maj/0.1.0+1");
}

TEST(Flux, UneAdresseInvalideApresRemplacementArreteTout) {
  // The version's `+` becomes `%2B`, which a host name cannot contain. The error must come from
  // the first address, without going on to the second.
  auto r = chercher(application({"http://{{current_version}}/x", "http://127.0.0.1:1/"}, "0.1.0+1"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "caractère interdit dans l'hôte de l'adresse « http://0.1.0%2B1/x »");
}

TEST(Flux, TableDesIssuesParAdresse) {
  Flux f;
  const std::string valide =
      std::format(R"({{"version":"0.2.0","platforms":{{"linux-x86_64":{}}}}})", entree("https://h/a.tar.gz"));
  f.repondre("/500", 500, "{}");
  // The body is a perfectly good announcement, so only the status can explain its refusal.
  f.repondre("/404", 404, valide);
  f.repondre("/204", 204, "pas du json");
  f.repondre("/texte", 200, "<html>panne</html>");
  f.repondre("/incomplet", 200, R"({"notes":"sans version"})");
  f.repondre("/valide", 200, valide);
  f.repondre("/valide-201", 201, valide);
  f.serveur.demarrer();
  // A port where nothing is expected to listen, so the connection is refused and the count of
  // requests does not move.
  const std::string refuse = "http://127.0.0.1:1/latest.json";

  struct Cas {
    std::string nom;
    std::vector<std::string> points;
    // An empty text stands for an unreadable JSON answer, checked by its prefix, and "injoignable"
    // for a refused connection. Any other text must match exactly.
    std::optional<std::string> erreur;  // else: an update (true) or none (false)
    bool mise_a_jour = false;
    int requetes = 0;
  };
  // A body that is not JSON stops the search at once, after one request. A JSON document without
  // its version lets the next address be tried, and its error is reported only if none succeeds.
  // Failed statuses alone end in `kSansPublication`.
  const Cas cas[] = {
      {"500", {f.url("/500")}, std::string(kSansPublication), false, 1},
      {"404 puis 500", {f.url("/404"), f.url("/500")}, std::string(kSansPublication), false, 2},
      {"204 : rien, sans lire le corps", {f.url("/204"), f.url("/valide")}, std::nullopt, false, 1},
      {"corps non JSON : échec immédiat", {f.url("/texte"), f.url("/valide")}, "", false, 1},
      {"document invalide puis 500 : l'erreur reste",
       {f.url("/incomplet"), f.url("/500")},
       "missing field `version`",
       false,
       2},
      {"document invalide puis valide", {f.url("/incomplet"), f.url("/valide")}, std::nullopt, true, 2},
      {"injoignable puis valide : l'erreur est oubliée", {refuse, f.url("/valide")}, std::nullopt, true, 1},
      {"valide : aucune autre adresse", {f.url("/valide-201"), f.url("/500")}, std::nullopt, true, 1},
      {"500 puis injoignable", {f.url("/500"), refuse}, "injoignable", false, 1},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.nom);
    // One server serves all the cases, so the count starts again for each of them.
    f.requetes = 0;
    auto r = chercher(application(c.points));
    EXPECT_EQ(f.requetes, c.requetes);
    if (c.erreur) {
      ASSERT_FALSE(r);
      if (c.erreur->empty()) {
        EXPECT_TRUE(r.error().starts_with("réponse du flux illisible en JSON : ")) << r.error();
      } else if (*c.erreur == "injoignable") {
        // The HTTP client's own text about the refused connection.
        EXPECT_NE(r.error(), kSansPublication);
        // The client's wording is left free, as long as it names the address that failed.
        EXPECT_NE(r.error().find("127.0.0.1"), std::string::npos) << r.error();
      } else {
        EXPECT_EQ(r.error(), *c.erreur);
      }
    } else {
      ASSERT_TRUE(r) << r.error();
      EXPECT_EQ(r->has_value(), c.mise_a_jour);
    }
  }
}

TEST(Flux, DecideDeLaVersionAvantDeChoisirLArchive) {
  Flux f;
  auto doc = [&](std::string_view version, std::string_view plateformes) {
    return std::format(R"({{"version":"{}","notes":"n","pub_date":"2026-01-01T00:00:00Z","platforms":{{{}}}}})",
                       version, plateformes);
  };
  // Both entries suit this machine, and their different addresses and signatures show which one
  // was taken: the more specific `-app`.
  const std::string deux = std::format(R"("linux-x86_64":{},"linux-x86_64-app":{})", entree("https://h/generique"),
                                       entree("https://h/app", "YXBw"));
  f.repondre("/deux", 200, doc("v0.2.0", deux));
  f.repondre("/generique", 200, doc("0.2.0", std::format(R"("linux-x86_64":{})", entree("https://h/generique"))));
  f.repondre("/autre", 200, doc("0.2.0", std::format(R"("darwin-x86_64":{})", entree("https://h/mac"))));
  // No entry suits this platform, yet no error is expected: the version is not newer, and that is
  // decided before an archive is looked for.
  f.repondre("/autre-meme-version", 200, doc("0.1.0", std::format(R"("darwin-x86_64":{})", entree("https://h/mac"))));
  f.repondre("/plus-ancienne", 200, doc("0.0.9", deux));
  // A pre-release ranks below its release, so 0.1.0-beta is not an update for 0.1.0.
  f.repondre("/beta", 200, doc("0.1.0-beta", deux));
  // Build metadata counts here: 0.1.0+2 is taken as newer than 0.1.0, although semantic versioning
  // ignores it when ranking.
  f.repondre("/build", 200, doc("0.1.0+2", deux));
  // With `platforms` null, the address and signature at the top of the document are used instead.
  f.repondre("/sans-plateformes", 200,
             R"({"version":"0.2.0","platforms":null,"url":"https://h/unique","signature":"dW5pcXVl"})");
  f.serveur.demarrer();

  struct Cas {
    std::string chemin;
    bool retours_permis = false;
    // Fields left out of a case stay empty: without a platform or an error, the expected result is
    // no update.
    std::optional<std::string> plateforme, url, erreur;
  };
  const Cas cas[] = {
      {"/deux", false, "linux-x86_64-app", "https://h/app"},
      {"/generique", false, "linux-x86_64", "https://h/generique"},
      {"/autre", false, {}, {}, std::string(kAucunePlateforme)},
      {"/autre-meme-version"},
      {"/plus-ancienne"},
      {"/plus-ancienne", true, "linux-x86_64-app", "https://h/app"},
      {"/beta"},
      {"/build", false, "linux-x86_64-app", "https://h/app"},
      {"/sans-plateformes", false, "linux-x86_64-app", "https://h/unique"},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.chemin);
    auto a = application({f.url(c.chemin)});
    // The same older version, 0.0.9, is refused by default and accepted once downgrades are
    // allowed.
    a.reglages.allowDowngrades = c.retours_permis;
    auto r = chercher(a);
    if (c.erreur) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), *c.erreur);
      continue;
    }
    ASSERT_TRUE(r) << r.error();
    ASSERT_EQ(r->has_value(), c.plateforme.has_value());
    if (!c.plateforme) continue;
    // Two dereferences: the first opens the result, the second the optional it holds.
    const MiseAJour& m = **r;
    EXPECT_EQ(m.plateforme, *c.plateforme);
    EXPECT_EQ(m.url, *c.url);
    EXPECT_EQ(m.version_courante.texte(), "0.1.0");
    EXPECT_EQ(m.bundle, "/opt/lanceur");
    EXPECT_TRUE(m.client);
  }

  auto r = chercher(application({f.url("/deux")}));
  ASSERT_TRUE(r && *r);
  // The feed announces `v0.2.0`, and the leading `v` is dropped when the version is read.
  EXPECT_EQ((*r)->version.texte(), "0.2.0");
  // The signature must come from the same entry as the chosen address, not from the generic one.
  EXPECT_EQ((*r)->signature, "YXBw");
  EXPECT_EQ((*r)->notes, "n");
  ASSERT_TRUE((*r)->date);
  EXPECT_EQ((*r)->date->texte, "2026-01-01T00:00:00Z");
}

}  // namespace
}  // namespace ls::maj
