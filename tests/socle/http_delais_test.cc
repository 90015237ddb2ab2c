// Time limits: the silence allowed while waiting for data, and the limit on a
// whole exchange. The limits are shortened; nothing here measures speed.
#include <gtest/gtest.h>

#include "outils_http.h"
#include "commun/serveur_brut.h"

namespace ls::test {
namespace {

http::ReglagesClient avec_silence(std::chrono::milliseconds silence) {
  http::ReglagesClient r;
  r.silence = silence;
  return r;
}

// Sends `octets` one byte at a time, `pas` apart, after a head announcing them.
ServeurBrut::Traitement goutte_a_goutte(std::string entetes, std::string octets, std::chrono::milliseconds pas) {
  return [=](Connexion& c) {
    if (c.lire_tete().empty()) return;
    std::string tete =
        "HTTP/1.1 200 OK\r\n" + entetes + "Content-Length: " + std::to_string(octets.size()) + "\r\n\r\n";
    if (!c.envoyer(tete)) return;
    for (char o : octets) {
      if (!c.attendre(pas) || !c.envoyer(std::string_view(&o, 1))) return;
    }
  };
}

const std::string kSilence = "délai d'attente dépassé : aucune donnée reçue pendant 300 ms pour ";

TEST(HttpDelais, TeteQuiNeVientJamais) {
  ServeurBrut serveur([](Connexion& c) {
    c.lire_tete();
    c.se_taire();
  });
  auto r = recevoir(*creer_client(avec_silence(300ms)), serveur.url("/muet"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), kSilence + serveur.url("/muet"));
}

TEST(HttpDelais, CorpsQuiSArrete) {
  ServeurBrut serveur([](Connexion& c) {
    c.lire_tete();
    c.envoyer("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc");
    c.se_taire();
  });
  // The streaming form sees the head and the first piece, then the failure.
  std::promise<std::string> fin;
  std::string recu;
  long statut = 0;
  auto client = creer_client(avec_silence(300ms));
  http::Rappels rappels;
  rappels.tete = [&](const http::Tete& t) { statut = t.statut; };
  rappels.morceau = [&](std::string_view m) {
    recu.append(m);
    return http::Suite::Continuer;
  };
  rappels.fin = [&](Resultat<void> r) { fin.set_value(r ? "succès" : r.error()); };
  http::Requete requete;
  requete.url = serveur.url("/coupe");
  client->envoyer(requete, std::move(rappels));
  auto futur = fin.get_future();
  ASSERT_EQ(futur.wait_for(kGarde), std::future_status::ready);
  EXPECT_EQ(futur.get(), kSilence + requete.url);
  EXPECT_EQ(statut, 200);
  EXPECT_EQ(recu, "abc");
}

TEST(HttpDelais, CorpsQuiCouleLentementMaisSansSilenceTropLong) {
  // One byte every 100 ms for about a second, under a 300 ms silence limit.
  ServeurBrut serveur(goutte_a_goutte("", "0123456789", 100ms));
  auto r = recevoir(*creer_client(avec_silence(300ms)), serveur.url("/goutte"));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->corps, "0123456789");
}

TEST(HttpDelais, CorpsCompresseQuiCouleLentement) {
  // The silence limit is about bytes from the network: a compressed body
  // whose first bytes decode to nothing yet (the gzip header alone is ten
  // bytes) is not silent.
  const std::string clair = "Le Long Sillage";
  ServeurBrut serveur(goutte_a_goutte("Content-Encoding: gzip\r\n", gzip(clair), 60ms));
  auto r = recevoir(*creer_client(avec_silence(300ms)), serveur.url("/goutte.txt"));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->corps, clair);
}

TEST(HttpDelais, LimiteDeLEchangeEntier) {
  // 30 bytes over about three seconds: never silent for long, but long in all.
  const std::string lent(30, 'z');
  struct Cas {
    const char* nom;
    std::optional<std::chrono::milliseconds> client;
    std::optional<std::chrono::milliseconds> requete;
    bool reussit;
  };
  const Cas cas[] = {
      {"limite du client", 500ms, std::nullopt, false},
      {"limite de la requête seule", std::nullopt, 500ms, false},
      {"la requête remplace une limite plus large", 60s, 500ms, false},
      {"la requête remplace une limite plus courte", 500ms, 60s, true},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.nom);
    ServeurBrut serveur(goutte_a_goutte("", lent, 100ms));
    http::ReglagesClient reglages = avec_silence(300ms);  // stays in force beside the limit
    reglages.total = c.client;
    http::Requete requete;
    requete.url = serveur.url("/lent");
    requete.total = c.requete;
    auto r = recevoir(*creer_client(reglages), requete);
    if (c.reussit) {
      ASSERT_TRUE(r) << r.error();
      EXPECT_EQ(r->corps, lent);
    } else {
      ASSERT_FALSE(r);
      EXPECT_TRUE(r.error().starts_with("Operation timed out after ")) << r.error();
      EXPECT_NE(r.error().find(" out of 30 bytes received"), std::string::npos) << r.error();
    }
  }
}

TEST(HttpDelais, SilenceToujoursEnVigueurAvecUneLimiteTotale) {
  ServeurBrut serveur([](Connexion& c) {
    c.lire_tete();
    c.se_taire();
  });
  http::Requete requete;
  requete.url = serveur.url("/muet");
  requete.total = 60s;
  auto r = recevoir(*creer_client(avec_silence(300ms)), requete);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), kSilence + requete.url);
}

http::ReglagesClient avec_plancher(uint64_t octets_par_seconde, std::chrono::milliseconds fenetre) {
  http::ReglagesClient r = avec_silence(300ms);
  r.plancher = http::Plancher{octets_par_seconde, fenetre};
  return r;
}

TEST(HttpDelais, PlancherDeDebit) {
  // Under a floor of 1000 bytes per second over 400 ms windows, beside a
  // 300 ms silence limit that none of these bodies trips.
  struct Cas {
    const char* nom;
    std::string octets;  // sent `par` at a time
    size_t par;
    std::chrono::milliseconds pas;
    bool reussit;
  };
  const Cas cas[] = {
      // 10 bytes per second, for ten seconds if nothing stopped it.
      {"goutte à goutte", std::string(100, 'g'), 1, 100ms, false},
      // About 6 KB/s for one and a half seconds: longer than several windows, still complete.
      {"lent mais régulier", std::string(9000, 'r'), 300, 50ms, true},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.nom);
    ServeurBrut serveur([&](Connexion& cx) {
      if (cx.lire_tete().empty()) return;
      if (!cx.envoyer("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(c.octets.size()) + "\r\n\r\n")) return;
      for (size_t i = 0; i < c.octets.size(); i += c.par) {
        if (!cx.attendre(c.pas) || !cx.envoyer(std::string_view(c.octets).substr(i, c.par))) return;
      }
    });
    auto r = recevoir(*creer_client(avec_plancher(1000, 400ms)), serveur.url("/lent"));
    if (c.reussit) {
      ASSERT_TRUE(r) << r.error();
      EXPECT_EQ(r->corps, c.octets);
    } else {
      ASSERT_FALSE(r);
      EXPECT_TRUE(r.error().starts_with("transfert trop lent : ")) << r.error();
      EXPECT_TRUE(r.error().ends_with(", moins de 1000 octets par seconde, pour " + serveur.url("/lent"))) << r.error();
    }
  }
}

TEST(HttpDelais, PlancherSuspenduPendantLesPausesDeLAppelant) {
  // 24 bytes in all, far below the floor if the pause counted: the time the
  // caller keeps the transfer paused (waiting for its disk) is not the
  // server's. The body goes on after the pause, so that the floor is looked
  // at between the resumption and the end.
  ServeurBrut serveur([](Connexion& c) {
    if (c.lire_tete().empty()) return;
    c.envoyer("HTTP/1.1 200 OK\r\nContent-Length: 24\r\n\r\npremier-");
    if (!c.attendre(1400ms)) return;
    c.envoyer("second-");
    if (!c.attendre(100ms)) return;
    c.envoyer("troisieme");
  });
  auto reglages = avec_plancher(1000, 400ms);
  reglages.silence = 1s;
  auto client = creer_client(reglages);
  std::promise<void> en_pause;
  std::promise<std::string> fin;
  std::string corps;
  bool pause_faite = false;
  http::Rappels rappels;
  rappels.morceau = [&](std::string_view m) {
    if (!pause_faite) {
      pause_faite = true;
      en_pause.set_value();
      return http::Suite::Pause;
    }
    corps.append(m);
    return http::Suite::Continuer;
  };
  rappels.fin = [&](Resultat<void> r) { fin.set_value(r ? "succès" : r.error()); };
  http::Requete requete;
  requete.url = serveur.url("/pause");
  auto transfert = client->envoyer(requete, std::move(rappels));
  ASSERT_EQ(en_pause.get_future().wait_for(kGarde), std::future_status::ready);
  // Three windows, and the server still has to send the rest. A real wait:
  // the speed floor is measured by the client's event loop between
  // libcurl's polls of the real socket.
  std::this_thread::sleep_for(1200ms);
  transfert->reprendre();
  auto futur = fin.get_future();
  ASSERT_EQ(futur.wait_for(kGarde), std::future_status::ready);
  EXPECT_EQ(futur.get(), "succès");
  EXPECT_EQ(corps, "premier-second-troisieme");
}

}  // namespace
}  // namespace ls::test
