// One download's pieces: written in order away from the event thread (a
// small file in one go), with memory bounded by pausing the transfer, and the
// checks of size and digest.
#include "installation/reception.h"

#include <gtest/gtest.h>

#include <deque>
#include <set>

#include "installation/banc.h"

namespace ls {
namespace {

namespace fs = std::filesystem;

// The pool for blocking work, run by hand.
struct Executeur {
  // Jobs run first in, first out, as they were submitted, so one test can decide exactly when the
  // disk "catches up".
  std::deque<std::function<void()>> travaux;
  // The returned function holds a pointer to this object: the Executeur has to stay in place and
  // outlive whoever submits through it.
  Reception::Soumettre fonction() {
    return [this](std::function<void()> t) { travaux.push_back(std::move(t)); };
  }
  // Each job is taken out of the queue before it runs, because it may submit another one; the loop
  // goes on until those follow-ups are done too.
  void tout() {
    while (!travaux.empty()) {
      auto t = std::move(travaux.front());
      travaux.pop_front();
      t();
    }
  }
};

struct FauxTransfert : http::Transfert {
  int reprises = 0;
  void reprendre() override { ++reprises; }
  void annuler() override {}
};

// The callbacks given to the Reception capture `this`, so a Banc must not be copied or moved.
// `reception` is declared last, so the bench lets go of it before destroying the counters and the
// queue those callbacks touch.
struct Banc {
  test::DossierTemp d;
  Executeur executeur;
  std::shared_ptr<FauxTransfert> transfert = std::make_shared<FauxTransfert>();
  uint64_t recus = 0;
  int transferts_finis = 0;
  std::optional<Resultat<void>> resultat;
  std::shared_ptr<Reception> reception;

  // Size and digest are taken from `contenu_attendu`, whatever the test sends afterwards; sending
  // something else is how a damaged download is played. A `lot` of 1 gets even a few bytes written
  // before the transfer ends, where they would otherwise wait for the end.
  Banc(const std::string& contenu_attendu, size_t plafond = size_t{1} << 20, fs::path destination = {},
       size_t lot = Reception::Reglages{}.lot, std::shared_ptr<Tampons> tampons = nullptr) {
    Reception::Reglages r;
    r.destination = destination.empty() ? d.chemin() / "f.bin" : destination;
    r.chemin = "dossier/f.bin";
    r.url = "http://127.0.0.1:1/v2/dossier/f.bin";
    r.taille = contenu_attendu.size();
    r.sha256 = Sha256::de(contenu_attendu);
    r.plafond = plafond;
    r.lot = lot;
    r.tampons = std::move(tampons);
    r.soumettre = executeur.fonction();
    r.recu = [this](uint64_t n) { recus += n; };
    // Checks the order of the two callbacks: the end of the transfer has to be announced while no
    // result exists yet.
    r.transfert_fini = [this] {
      EXPECT_FALSE(resultat.has_value()) << "la fin du transfert doit précéder le résultat";
      ++transferts_finis;
    };
    // ASSERT leaves only this lambda, so a second call is reported as a failure and the first
    // result stays in place for the checks that follow.
    r.issue = [this](Resultat<void> res) {
      ASSERT_FALSE(resultat.has_value()) << "fin appelée deux fois";
      resultat = std::move(res);
    };
    reception = Reception::creer(std::move(r));
  }
  fs::path fichier() const { return d.chemin() / "f.bin"; }
};

// The low byte of i * 7919 repeats every 256 bytes, so i / 65536 is added to tell the 64 KiB
// stretches apart: byte 0 is 0, byte 1 is 239, byte 65536 is 1. Up to 16 MiB no two stretches are
// alike, and pieces written in the wrong order change the content.
std::string motif(size_t taille) {
  std::string s(taille, '\0');
  for (size_t i = 0; i < taille; ++i) s[i] = static_cast<char>((i * 7919 + i / 65536) & 0xff);
  return s;
}

TEST(Reception, LaFileResteBorneeEtLesMorceauxSontEcritsDansLOrdre) {
  // Four pieces fill the queue up to its ceiling.
  const size_t plafond = size_t{1} << 20, piece = size_t{256} << 10;
  std::string contenu = motif(size_t{16} << 20);
  Banc b(contenu, plafond);
  b.reception->lier(b.transfert);
  b.reception->tete(http::Tete{200, {}});

  size_t envoye = 0, pauses = 0, max_en_file = 0;
  while (envoye < contenu.size()) {
    std::string_view morceau = std::string_view(contenu).substr(envoye, piece);
    auto suite = b.reception->morceau(morceau);
    max_en_file = std::max(max_en_file, b.reception->octets_en_file());
    // A paused piece was not taken at all, so `envoye` stays where it is; advancing it here would
    // leave a hole in the file.
    if (suite == http::Suite::Pause) {
      ++pauses;
      int avant = b.transfert->reprises;
      b.executeur.tout();  // the disk catches up
      // Exactly one resume per pause, however many jobs the drain ran.
      ASSERT_EQ(b.transfert->reprises, avant + 1) << "la file vidée doit relancer le transfert";
      continue;  // the refused piece is offered again
    }
    ASSERT_EQ(suite, http::Suite::Continuer);
    envoye += morceau.size();
  }
  b.reception->fin_transport({});
  b.executeur.tout();

  EXPECT_EQ(b.transferts_finis, 1);
  EXPECT_GE(pauses, 10u);  // 16 MiB through a 1 MiB queue that nobody drained meanwhile
  // The ceiling is a threshold for pausing: a piece accepted just under it may carry the queue
  // past it, by one piece at most.
  EXPECT_LE(max_en_file, plafond + piece);
  EXPECT_EQ(b.recus, contenu.size());
  ASSERT_TRUE(b.resultat.has_value());
  EXPECT_TRUE(b.resultat->has_value()) << b.resultat->error();
  EXPECT_EQ(test::lire_fichier(b.fichier()), contenu);
}

// The queue can drain before `lier` has supplied the transfer. The resume then has nobody to go
// to, and must be remembered until `lier`, or the download would stay paused for good.
TEST(Reception, UneRepriseAvantQueLeTransfertSoitConnuEstFaiteEnSuite) {
  std::string contenu = motif(4096);
  Banc b(contenu, 1000);
  b.reception->tete(http::Tete{200, {}});
  // 2048 bytes exceed the ceiling of 1000 but are accepted, since the queue was empty; a piece
  // larger than the ceiling could otherwise never pass.
  EXPECT_EQ(b.reception->morceau(std::string_view(contenu).substr(0, 2048)), http::Suite::Continuer);
  EXPECT_EQ(b.reception->morceau(std::string_view(contenu).substr(2048)), http::Suite::Pause);
  b.executeur.tout();
  EXPECT_EQ(b.transfert->reprises, 0);
  b.reception->lier(b.transfert);
  EXPECT_EQ(b.transfert->reprises, 1);
}

TEST(Reception, TailleEtEmpreinteSontVerifiees) {
  const std::string contenu = "0123456789";
  const std::string abime = "fichier abîmé ou changé pendant le téléchargement : dossier/f.bin";
  struct Cas {
    std::string nom;
    std::vector<std::string> morceaux;
    std::string erreur;  // empty: verified
  } cas[] = {
      {"exact", {"01234", "56789"}, ""},
      {"un octet de moins", {"01234", "5678"}, abime},
      {"un octet changé", {"01234", "56780"}, abime},
      {"rien", {}, abime},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.nom);
    Banc b(contenu);
    b.reception->lier(b.transfert);
    b.reception->tete(http::Tete{200, {}});
    // The wrong bodies are accepted piece by piece as well: none goes beyond the 10 expected
    // bytes, so the verdict can only fall at the end.
    for (const auto& m : c.morceaux) ASSERT_EQ(b.reception->morceau(m), http::Suite::Continuer);
    b.reception->fin_transport({});
    b.executeur.tout();
    ASSERT_TRUE(b.resultat.has_value());
    if (c.erreur.empty()) {
      EXPECT_TRUE(b.resultat->has_value());
    } else {
      ASSERT_FALSE(b.resultat->has_value());
      EXPECT_EQ(b.resultat->error(), c.erreur);
    }
  }
}

// From 8 MiB on, a file is hashed by a job of its own beside the one that
// writes it: the digest must still cover every byte, in order, whichever of
// the two jobs ends last.
TEST(Reception, UnGrosFichierHacheAPartEstVerifie) {
  const size_t piece = size_t{256} << 10;
  const std::string contenu = motif(size_t{9} << 20);
  std::string change = contenu;
  // One bit flipped at 4.5 MiB leaves the size right, so the digest alone can reveal it.
  change[change.size() / 2] ^= 1;
  struct Cas {
    std::string nom;
    const std::string* envoye;
    bool execution_a_chaque_morceau;  // the jobs run as the pieces come, or all at the end
    bool verifie;
  } cas[] = {
      {"exact, au fil de l'eau", &contenu, true, true},
      {"exact, tout à la fin", &contenu, false, true},
      {"un octet changé au milieu", &change, true, false},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.nom);
    // The ceiling of 64 MiB is far above the 9 MiB sent, so no piece is paused even when the jobs
    // wait until the end.
    Banc b(contenu, size_t{64} << 20);
    b.reception->lier(b.transfert);
    b.reception->tete(http::Tete{200, {}});
    for (size_t envoye = 0; envoye < c.envoye->size(); envoye += piece) {
      ASSERT_EQ(b.reception->morceau(std::string_view(*c.envoye).substr(envoye, piece)), http::Suite::Continuer);
      if (c.execution_a_chaque_morceau) b.executeur.tout();
    }
    b.reception->fin_transport({});
    b.executeur.tout();
    ASSERT_TRUE(b.resultat.has_value());
    if (c.verifie) {
      EXPECT_TRUE(b.resultat->has_value()) << b.resultat->error();
      EXPECT_EQ(test::lire_fichier(b.fichier()), contenu);
    } else {
      ASSERT_FALSE(b.resultat->has_value());
      EXPECT_EQ(b.resultat->error(), "fichier abîmé ou changé pendant le téléchargement : dossier/f.bin");
    }
  }
}

TEST(Reception, UnPetitFichierEstEcritEnUnSeulTravailAvecSesDossiers) {
  std::string contenu = motif(40000);
  test::DossierTemp d;
  // Neither "a" nor "b" exists yet; the single write job has to create them.
  const fs::path destination = d.chemin() / "a" / "b" / "f.bin";
  Banc b(contenu, size_t{1} << 20, destination);
  b.reception->lier(b.transfert);
  b.reception->tete(http::Tete{200, {}});
  // Three pieces: 16384, 16384 and 7232 bytes.
  for (size_t i = 0; i < contenu.size(); i += 16384) {
    ASSERT_EQ(b.reception->morceau(std::string_view(contenu).substr(i, 16384)), http::Suite::Continuer);
  }
  EXPECT_TRUE(b.executeur.travaux.empty()) << "rien à écrire avant la fin d'un petit fichier";
  EXPECT_EQ(b.reception->octets_en_file(), contenu.size());
  b.reception->fin_transport({});
  EXPECT_EQ(b.executeur.travaux.size(), 1u);
  b.executeur.tout();
  ASSERT_TRUE(b.resultat.has_value());
  EXPECT_TRUE(b.resultat->has_value()) << b.resultat->error();
  EXPECT_EQ(test::lire_fichier(destination), contenu);
  EXPECT_EQ(b.reception->octets_en_file(), 0u);
}

TEST(Reception, LesBlocsSontReutilisesEtLeurNombreGardeBorne) {
  Tampons tampons(1024, 2);
  std::string a = tampons.prendre(), b = tampons.prendre(), c = tampons.prendre();
  ASSERT_GE(a.capacity(), 1024u);
  // Three characters fit in the block already held, so `a` keeps its memory and the address noted
  // below is the block's own.
  a = "abc";
  const char* memoire_a = a.data();
  const char* memoire_b = b.data();
  tampons.rendre(std::move(a));
  tampons.rendre(std::string("petit"));  // not one of its blocks: not kept
  tampons.rendre(std::move(b));
  tampons.rendre(std::move(c));  // one more than it keeps
  std::string r1 = tampons.prendre(), r2 = tampons.prendre(), r3 = tampons.prendre();
  EXPECT_TRUE(r1.empty());
  EXPECT_GE(r1.capacity(), 1024u);
  // A set, because the order in which the blocks come back does not matter. r3 may well land on
  // the memory freed with `c`, so it is only compared with the two blocks still in use.
  std::set<const char*> reprises{r1.data(), r2.data()};
  EXPECT_EQ(reprises, (std::set<const char*>{memoire_a, memoire_b}));
  EXPECT_EQ(reprises.count(r3.data()), 0u);
}

TEST(Reception, UnGrosFichierPasseParDesBlocsQuiNeGrossissentPas) {
  // A body much larger than a block, in pieces that straddle block ends.
  std::string contenu = motif(size_t{3} << 20);
  auto tampons = std::make_shared<Tampons>(size_t{100} << 10, 8);
  Banc b(contenu, size_t{1} << 20, {}, size_t{128} << 10, tampons);
  b.reception->lier(b.transfert);
  b.reception->tete(http::Tete{200, {}});
  // The second piece covers bytes 70001 to 140001 and so crosses the end of the first block at
  // 102400.
  const size_t piece = 70001;
  for (size_t envoye = 0; envoye < contenu.size();) {
    auto suite = b.reception->morceau(std::string_view(contenu).substr(envoye, piece));
    if (suite == http::Suite::Pause) {
      b.executeur.tout();
      continue;
    }
    ASSERT_EQ(suite, http::Suite::Continuer);
    // The last piece is shorter: after 44 pieces 65684 bytes remain.
    envoye += std::min(piece, contenu.size() - envoye);
    // Every other piece, the disk catches up.
    if ((envoye / piece) % 2 == 0) b.executeur.tout();
  }
  b.reception->fin_transport({});
  b.executeur.tout();
  ASSERT_TRUE(b.resultat.has_value());
  EXPECT_TRUE(b.resultat->has_value()) << b.resultat->error();
  EXPECT_EQ(test::lire_fichier(b.fichier()), contenu);
  // The blocks came back unchanged in size, ready for the next file.
  std::string bloc = tampons->prendre();
  EXPECT_GE(bloc.capacity(), size_t{100} << 10);
  // A string that outgrows its memory commonly doubles it; staying under twice the block size
  // shows that no append went past a block's end.
  EXPECT_LT(bloc.capacity(), size_t{200} << 10);
}

TEST(Reception, UnCorpsTropLongEstArreteAvantDEtreEcrit) {
  Banc b("0123456789", size_t{1} << 20, {}, 1);
  b.reception->tete(http::Tete{200, {}});
  EXPECT_EQ(b.reception->morceau("01234567"), http::Suite::Continuer);
  b.executeur.tout();
  // 8 + 3 makes 11 bytes where 10 are expected: the piece is refused whole, so neither the file
  // nor `recus` goes beyond 8.
  EXPECT_EQ(b.reception->morceau("890"), http::Suite::Arreter);
  // A stopped transfer ends with an error from the client too; the reason the Reception stopped
  // for must win over it.
  b.reception->fin_transport(echec("raison du client"));
  b.executeur.tout();
  ASSERT_TRUE(b.resultat.has_value());
  ASSERT_FALSE(b.resultat->has_value());
  EXPECT_EQ(b.resultat->error(), "fichier abîmé ou changé pendant le téléchargement : dossier/f.bin");
  EXPECT_EQ(test::lire_fichier(b.fichier()), "01234567");
  EXPECT_EQ(b.recus, 8u);
}

TEST(Reception, UnStatutDErreurNeCreePasLeFichier) {
  Banc b("0123456789");
  b.reception->tete(http::Tete{404, {}});
  EXPECT_EQ(b.reception->morceau("page d'erreur"), http::Suite::Arreter);
  b.reception->fin_transport(echec("raison du client"));
  b.executeur.tout();
  ASSERT_FALSE(b.resultat->has_value());
  EXPECT_EQ(b.resultat->error(), http::erreur_statut(404, "http://127.0.0.1:1/v2/dossier/f.bin"));
  EXPECT_FALSE(fs::exists(b.fichier()));
  EXPECT_EQ(b.recus, 0u);
}

TEST(Reception, UnFichierVideEstCreeEtUneErreurDeTransportEstRendue) {
  {
    // No piece ever arrives for an empty body, so the file has to be created by the end of the
    // transfer alone.
    Banc b("");
    b.reception->tete(http::Tete{200, {}});
    b.reception->fin_transport({});
    b.executeur.tout();
    EXPECT_TRUE(b.resultat->has_value());
    EXPECT_TRUE(fs::is_regular_file(b.fichier()));
  }
  {
    Banc b("0123456789");
    b.reception->tete(http::Tete{200, {}});
    EXPECT_EQ(b.reception->morceau("012"), http::Suite::Continuer);
    // Here the Reception had no reason of its own to stop, so the transport's error is returned as
    // it is.
    b.reception->fin_transport(echec("connexion perdue"));
    b.executeur.tout();
    ASSERT_FALSE(b.resultat->has_value());
    EXPECT_EQ(b.resultat->error(), "connexion perdue");
  }
}

TEST(Reception, UneEcritureImpossibleArreteLeTransfert) {
  test::DossierTemp ailleurs;
  test::ecrire_fichier(ailleurs.chemin() / "fichier", "un fichier, pas un dossier");
  // The parent of the destination is a regular file, so its directory cannot be made. The `lot` of
  // 1 brings the failure out at the first piece.
  Banc b("0123456789", size_t{1} << 20, ailleurs.chemin() / "fichier" / "f.bin", 1);
  b.reception->tete(http::Tete{200, {}});
  // Still accepted: the failure is known only once the job has run, and it is the next piece that
  // stops the transfer.
  EXPECT_EQ(b.reception->morceau("01234"), http::Suite::Continuer);
  b.executeur.tout();
  EXPECT_EQ(b.reception->morceau("56789"), http::Suite::Arreter);
  b.reception->fin_transport(echec("raison du client"));
  b.executeur.tout();
  ASSERT_FALSE(b.resultat->has_value());
  EXPECT_EQ(b.resultat->error(), std::make_error_code(std::errc::not_a_directory).message());
}

}  // namespace
}  // namespace ls
