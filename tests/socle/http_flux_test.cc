// Streamed bodies: pause and resume, stop, cancel, and the client's end.
#include <gtest/gtest.h>

#include <atomic>
#include <future>

#include "outils_http.h"
#include "commun/attendre.h"
#include "commun/processus.h"
#include "commun/serveur_brut.h"

namespace ls::test {
namespace {

// A body in three pieces, far enough apart to arrive as three pieces.
ServeurBrut::Traitement en_trois_morceaux() {
  return [](Connexion& c) {
    if (c.lire_tete().empty()) return;
    c.envoyer("HTTP/1.1 200 OK\r\nContent-Length: 24\r\n\r\npremier-");
    if (!c.attendre(50ms)) return;
    c.envoyer("second-");
    if (!c.attendre(50ms)) return;
    c.envoyer("troisieme");
  };
}

TEST(HttpFlux, PauseOffreLeMemeMorceauApresReprise) {
  ServeurBrut serveur(en_trois_morceaux());
  std::promise<void> en_pause;
  std::promise<std::string> fin;
  std::vector<std::string> morceaux;
  int appels = 0;
  // The pause is longer than the silence limit: a paused transfer is not silent.
  http::ReglagesClient reglages;
  reglages.silence = 200ms;
  auto client = creer_client(reglages);

  http::Rappels rappels;
  rappels.morceau = [&](std::string_view m) {
    morceaux.emplace_back(m);
    if (++appels == 1) {
      en_pause.set_value();
      return http::Suite::Pause;
    }
    return http::Suite::Continuer;
  };
  rappels.fin = [&](Resultat<void> r) { fin.set_value(r ? "succès" : r.error()); };
  http::Requete requete;
  requete.url = serveur.url("/trois");
  auto transfert = client->envoyer(requete, std::move(rappels));

  auto pause = en_pause.get_future();
  ASSERT_EQ(pause.wait_for(kGarde), std::future_status::ready);
  // A real wait: the silence limit is measured by the client's event loop
  // between libcurl's polls of the real socket.
  std::this_thread::sleep_for(600ms);
  transfert->reprendre();
  auto futur = fin.get_future();
  ASSERT_EQ(futur.wait_for(kGarde), std::future_status::ready);
  EXPECT_EQ(futur.get(), "succès");

  ASSERT_GE(morceaux.size(), 2u);
  EXPECT_EQ(morceaux[1], morceaux[0]) << "le morceau refusé doit revenir tel quel";
  std::string corps;
  for (size_t i = 1; i < morceaux.size(); ++i) corps += morceaux[i];
  EXPECT_EQ(corps, "premier-second-troisieme");

  // Harmless once finished.
  transfert->reprendre();
  transfert->annuler();
}

TEST(HttpFlux, PausesRepeteesPuisArret) {
  // What the callback answers to each offer of the body, in order.
  using S = http::Suite;
  struct Cas {
    const char* nom;
    std::vector<S> reponses;
    std::string fin;
  };
  const Cas cas[] = {
      {"deux pauses de suite sur le même morceau", {S::Pause, S::Pause, S::Continuer}, "succès"},
      {"arrêt du morceau offert à nouveau", {S::Pause, S::Arreter}, "assez lu"},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.nom);
    ServeurBrut serveur(en_trois_morceaux());
    std::mutex m;
    std::condition_variable cv;
    size_t appels = 0;
    std::vector<std::string> morceaux;
    std::promise<std::string> fin;
    auto client = creer_client();
    http::Rappels rappels;
    rappels.morceau = [&](std::string_view piece) {
      std::lock_guard g(m);
      morceaux.emplace_back(piece);
      S s = appels < c.reponses.size() ? c.reponses[appels] : S::Continuer;
      ++appels;
      cv.notify_all();
      return s;
    };
    rappels.fin = [&](Resultat<void> r) { fin.set_value(r ? "succès" : r.error()); };
    rappels.raison_arret = "assez lu";
    http::Requete requete;
    requete.url = serveur.url("/trois");
    auto transfert = client->envoyer(requete, std::move(rappels));

    // Resume after each pause, once the callback has said so.
    for (size_t i = 0; i < c.reponses.size(); ++i) {
      if (c.reponses[i] != S::Pause) continue;
      std::unique_lock g(m);
      ASSERT_TRUE(cv.wait_for(g, kGarde, [&] { return appels > i; }));
      g.unlock();
      transfert->reprendre();
    }
    auto futur = fin.get_future();
    ASSERT_EQ(futur.wait_for(kGarde), std::future_status::ready);
    EXPECT_EQ(futur.get(), c.fin);
    std::lock_guard g(m);
    ASSERT_GE(morceaux.size(), c.reponses.size());
    for (size_t i = 1; i < c.reponses.size(); ++i) EXPECT_EQ(morceaux[i], morceaux[0]);
  }
}

TEST(HttpFlux, ArreterDonneLaRaisonChoisie) {
  ServeurBrut serveur(en_trois_morceaux());
  std::promise<std::string> fin;
  std::optional<long> statut;
  auto client = creer_client();
  http::Rappels rappels;
  rappels.tete = [&](const http::Tete& t) { statut = t.statut; };
  rappels.morceau = [](std::string_view) { return http::Suite::Arreter; };
  rappels.fin = [&](Resultat<void> r) { fin.set_value(r ? "succès" : r.error()); };
  rappels.raison_arret = "assez lu";
  http::Requete requete;
  requete.url = serveur.url("/trois");
  client->envoyer(requete, std::move(rappels));
  auto futur = fin.get_future();
  ASSERT_EQ(futur.wait_for(kGarde), std::future_status::ready);
  EXPECT_EQ(futur.get(), "assez lu");
  EXPECT_EQ(statut, 200);
}

TEST(HttpFlux, AnnulerUnTransfertEnCours) {
  ServeurBrut serveur([](Connexion& c) {
    c.lire_tete();
    c.envoyer("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nab");
    c.se_taire();
  });
  std::promise<void> premier;
  std::promise<std::string> fin;
  auto client = creer_client();
  http::Rappels rappels;
  rappels.morceau = [&](std::string_view) {
    premier.set_value();
    return http::Suite::Continuer;
  };
  rappels.fin = [&](Resultat<void> r) { fin.set_value(r ? "succès" : r.error()); };
  http::Requete requete;
  requete.url = serveur.url("/muet");
  auto transfert = client->envoyer(requete, std::move(rappels));
  ASSERT_EQ(premier.get_future().wait_for(kGarde), std::future_status::ready);
  transfert->annuler();
  transfert->annuler();  // fin comes once only (a second set_value would throw)
  auto futur = fin.get_future();
  ASSERT_EQ(futur.wait_for(kGarde), std::future_status::ready);
  EXPECT_EQ(futur.get(), "transfert annulé");
}

TEST(HttpFlux, AnnulerUnTransfertFiniNeToucheAucunAutre) {
  ServeurBrut rapide(repondre_toujours(reponse_http("200 OK", "", "vite")));
  ServeurBrut lent([](Connexion& c) {
    if (c.lire_tete().empty() || !c.attendre(300ms)) return;
    c.envoyer(reponse_http("200 OK", "", "lentement"));
  });
  auto client = creer_client();
  for (int tour = 0; tour < 5; ++tour) {
    SCOPED_TRACE(tour);
    std::promise<std::string> fin_a;
    http::Rappels a;
    a.fin = [&](Resultat<void> r) { fin_a.set_value(r ? "succès" : r.error()); };
    http::Requete ra;
    ra.url = rapide.url("/a");
    auto transfert_a = client->envoyer(ra, std::move(a));
    ASSERT_EQ(fin_a.get_future().get(), "succès");

    // B starts after A has ended; cancelling A must not reach B.
    std::promise<std::string> fin_b;
    http::Rappels b;
    b.fin = [&](Resultat<void> r) { fin_b.set_value(r ? "succès" : r.error()); };
    http::Requete rb;
    rb.url = lent.url("/b");
    client->envoyer(rb, std::move(b));
    transfert_a->annuler();
    transfert_a->reprendre();
    auto futur_b = fin_b.get_future();
    ASSERT_EQ(futur_b.wait_for(kGarde), std::future_status::ready) << "B n'a jamais fini";
    EXPECT_EQ(futur_b.get(), "succès");
  }
}

TEST(HttpFlux, ClientDetruitPendantUnTransfert) {
  ServeurBrut serveur([](Connexion& c) {
    c.lire_tete();
    c.se_taire();
  });
  std::promise<std::string> fin;
  {
    auto client = creer_client();
    http::Rappels rappels;
    rappels.fin = [&](Resultat<void> r) { fin.set_value(r ? "succès" : r.error()); };
    http::Requete requete;
    requete.url = serveur.url("/muet");
    client->envoyer(requete, std::move(rappels));
    ASSERT_TRUE(serveur.attendre_tetes(1)) << "la requête n'est jamais arrivée";
  }
  auto futur = fin.get_future();
  ASSERT_EQ(futur.wait_for(0s), std::future_status::ready) << "la fin doit venir avant la destruction";
  EXPECT_EQ(futur.get(), "client HTTP arrêté");
}

TEST(HttpFlux, ClientDetruitJusteApresLEnvoi) {
  // The request may not even have reached the event thread yet: `fin` still comes, once.
  ServeurBrut serveur([](Connexion& c) {
    c.lire_tete();
    c.se_taire();
  });
  for (int tour = 0; tour < 20; ++tour) {
    SCOPED_TRACE(tour);
    std::promise<std::string> fin;
    {
      auto client = creer_client();
      http::Rappels rappels;
      rappels.fin = [&](Resultat<void> r) { fin.set_value(r ? "succès" : r.error()); };
      http::Requete requete;
      requete.url = serveur.url("/muet");
      client->envoyer(requete, std::move(rappels));
    }
    auto futur = fin.get_future();
    ASSERT_EQ(futur.wait_for(0s), std::future_status::ready) << "aucune fin pour ce transfert";
    EXPECT_EQ(futur.get(), "client HTTP arrêté");
  }
}

TEST(HttpFlux, UneRequeteEnvoyeePendantLArretFinitAussi) {
  // The end of a transfer stopped by the client's destruction starts the
  // next download, as the download phase does: that one must end too.
  ServeurBrut serveur([](Connexion& c) {
    c.lire_tete();
    c.se_taire();
  });
  std::promise<std::string> seconde;
  {
    auto client = creer_client();
    http::Client* brut = client.get();
    http::Rappels rappels;
    rappels.fin = [&seconde, brut](Resultat<void>) {
      http::Rappels suite;
      suite.fin = [&seconde](Resultat<void> r) { seconde.set_value(r ? "succès" : r.error()); };
      http::Requete requete;
      requete.url = "http://127.0.0.1:1/jamais";
      brut->envoyer(requete, std::move(suite));
    };
    http::Requete requete;
    requete.url = serveur.url("/muet");
    client->envoyer(requete, std::move(rappels));
    ASSERT_TRUE(serveur.attendre_tetes(1)) << "la requête n'est jamais arrivée";
  }
  auto futur = seconde.get_future();
  ASSERT_EQ(futur.wait_for(0s), std::future_status::ready) << "la requête envoyée pendant l'arrêt n'a jamais fini";
  EXPECT_EQ(futur.get(), "client HTTP arrêté");
}

TEST(HttpFlux, DerniereReferenceLacheeDansUnRappel) {
  // Whoever holds the client may let it go from inside one of its own
  // callbacks; the event thread must not touch the freed client afterwards
  // (an AddressSanitizer build reports it when it does).
  ServeurBrut serveur(repondre_toujours(reponse_http("200 OK", "", "ok")));
  for (int tour = 0; tour < 3; ++tour) {
    SCOPED_TRACE(tour);
    const size_t fils_avant = fils_du_processus();
    auto detenteur = std::make_shared<std::shared_ptr<http::Client>>(creer_client());
    std::promise<std::string> fin;
    http::Rappels rappels;
    rappels.fin = [&fin, detenteur](Resultat<void> r) {
      detenteur->reset();
      fin.set_value(r ? "succès" : r.error());
    };
    http::Requete requete;
    requete.url = serveur.url("/x");
    (*detenteur)->envoyer(requete, std::move(rappels));
    auto futur = fin.get_future();
    ASSERT_EQ(futur.wait_for(kGarde), std::future_status::ready);
    EXPECT_EQ(futur.get(), "succès");
    // The event thread, left to wind the client down on its own, ends (with
    // the server's thread of its connection): nothing announces it.
    EXPECT_TRUE(attendre_que([&] { return fils_du_processus() <= fils_avant; }, kGarde))
        << "le fil d'événements du client ne finit pas";
  }
}

}  // namespace
}  // namespace ls::test
