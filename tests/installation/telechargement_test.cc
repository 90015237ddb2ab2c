// The download phase through the whole command: addresses, clients, checks,
// failures that leave the other downloads running, counts and throttle, memory.
#include "installation/telechargement.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <atomic>
#include <cstring>
#include <format>
#include <fstream>
#include <iostream>
#include <thread>

#include "installation/banc.h"
#include "installation/installe.h"
#include "installation/maj_jeu.h"
#include "installation/reception.h"
#include "socle/sha256.h"

namespace ls {
namespace {

namespace fs = std::filesystem;
using Arbre = std::map<std::string, std::string>;

// These tests run the download phase through a whole update against a game server living in the
// same process. A test declares the published files, may replace the answer for some paths, starts
// the update, then examines the installed folder, the requests received, the log and the progress
// events. The server's state is changed under its lock because its handlers run on other threads.
// Two pieces are also tested alone, without a server: the accounting of download places and the
// encoding of addresses.
class Telechargement : public test::AvecServeurJeu {
 protected:
  void publier(const Arbre& fichiers) {
    std::lock_guard g(serveur.verrou());
    serveur.fichiers = fichiers;
  }
  void servir(const std::string& chemin, test::Traitement t) {
    std::lock_guard g(serveur.verrou());
    // Replaces only the answer for this path. The manifest still announces the size and hash given
    // to `publier`, which is how a test serves a body that does not match.
    serveur.speciaux[chemin] = std::move(t);
  }
  // The `telechargement` events of each attempt proper.
  std::vector<std::vector<ProgressionJeu>> par_essai() {
    std::vector<std::vector<ProgressionJeu>> sortie;
    for (const auto& e : emetteur.evenements()) {
      // A `comparaison` event opens a new attempt. It must come before any `telechargement` event,
      // since `back()` needs an existing group.
      if (e.etape == "comparaison") sortie.emplace_back();
      if (e.etape == "telechargement") sortie.back().push_back(e);
    }
    return sortie;
  }
};

std::string gzip(std::string_view texte) {
  z_stream z{};
  // 15 is the largest window, and adding 16 asks zlib for a gzip header and trailer instead of its
  // own format.
  deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
  // `deflateBound` gives the largest possible output, so a single `deflate` call with `Z_FINISH`
  // is enough. The string is cut to the real length afterwards.
  std::string sortie(deflateBound(&z, texte.size()), '\0');
  // zlib declares its input pointer without const but does not write through it, hence the cast.
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(texte.data()));
  z.avail_in = static_cast<uInt>(texte.size());
  z.next_out = reinterpret_cast<Bytef*>(sortie.data());
  z.avail_out = static_cast<uInt>(sortie.size());
  deflate(&z, Z_FINISH);
  sortie.resize(z.total_out);
  deflateEnd(&z);
  return sortie;
}

TEST(Places, RenduesUneFoisEtAuPlusDeuxEnEcriture) {
  // Events in order: 'T' transfer ended, 'R' result; the places given back.
  struct Cas {
    std::string nom;
    std::vector<std::pair<char, size_t>> evenements;
    // One value per event, in the same order: whether that call gave a place back.
    std::vector<bool> rendues;
    size_t en_ecriture;  // at the end
  } cas[] = {
      {"fin de transfert puis résultat", {{'T', 0}, {'R', 0}}, {true, false}, 0},
      {"résultat sans transfert (chemin refusé)", {{'R', 0}, {'T', 0}}, {true, false}, 0},
      {"la troisième écriture attend son résultat",
       {{'T', 0}, {'T', 1}, {'T', 2}, {'R', 2}},
       {true, true, false, true},
       2},
      {"une écriture finie fait de la place",
       {{'T', 0}, {'T', 1}, {'R', 0}, {'T', 2}, {'R', 1}, {'R', 2}},
       {true, true, false, true, false, false},
       0},
      {"une fin de transfert répétée ne rend rien de plus", {{'T', 0}, {'T', 0}, {'R', 0}}, {true, false, false}, 0},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.nom);
    // Three files, at most two being written. In the third case, the ends of transfers 0 and 1
    // each give a place back and leave two writes pending. Transfer 2 then gives nothing back
    // until its result arrives, and 0 and 1 are still being written at the end.
    Places places(3, 2);
    std::vector<bool> rendues;
    for (auto [quoi, i] : c.evenements) rendues.push_back(quoi == 'T' ? places.transfert_fini(i) : places.resultat(i));
    EXPECT_EQ(rendues, c.rendues);
    EXPECT_EQ(places.en_ecriture(), c.en_ecriture);
  }
}

TEST(UrlFichier, ChaquePieceEstEncodee) {
  struct Cas {
    std::string_view chemin, url;
  } cas[] = {
      {"index.html", "http://h/v2/index.html"},
      {"dossier é/a b+c@d.js", "http://h/v2/dossier%20%C3%A9/a%20b%2Bc@d.js"},
      {"a#b/c?d/e%f&g=h", "http://h/v2/a%23b/c%3Fd/e%25f%26g%3Dh"},
      {"-._~/AZaz09", "http://h/v2/-._~/AZaz09"},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.chemin);
    // Slashes between pieces stay, while reserved characters inside a piece are encoded: `+`
    // becomes `%2B`, and a literal `%` becomes `%25` so that it is not decoded as an escape. A
    // letter such as `é` gives one escape for each UTF-8 byte.
    EXPECT_EQ(url_fichier("http://h/v2/", c.chemin), c.url);
  }
}

TEST_F(Telechargement, LAdresseEncodeeArriveAuServeur) {
  publier({{"index.html", "x"}, {"dossier é/a b+c@d.js", "contenu"}});
  auto r = lancer();
  ASSERT_TRUE(r.has_value()) << r.error();
  auto cibles = serveur.cibles_fichiers();
  // Downloads run side by side, so the order of arrival says nothing and the list is sorted before
  // comparing.
  std::sort(cibles.begin(), cibles.end());
  EXPECT_EQ(cibles, (std::vector<std::string>{"/v2/dossier%20%C3%A9/a%20b%2Bc@d.js", "/v2/index.html"}));
  EXPECT_EQ(test::lire_fichier(racine / "fichiers" / "dossier é" / "a b+c@d.js"), "contenu");
}

TEST_F(Telechargement, UnGzGardeLesOctetsDuServeur) {
  std::string texte(20000, 'a');
  std::string compresse = gzip(texte);
  // The manifest describes the compressed bytes for the `.gz` file but the plain text for
  // `lisible.txt`, so each file passes its check only if it is treated the right way.
  publier({{"index.html", "x"}, {"donnees.json.gz", compresse}, {"lisible.txt", texte}});
  // Both marked as compressed by the server; only the ".gz" keeps its bytes.
  servir("donnees.json.gz", [compresse](const httplib::Request& req, httplib::Response& res) {
    // The client must not offer compression for a `.gz` file, whose stored bytes are themselves
    // the content.
    EXPECT_FALSE(req.has_header("Accept-Encoding"));
    res.set_header("Content-Encoding", "gzip");
    res.set_content(compresse, "application/octet-stream");
  });
  servir("lisible.txt", [compresse](const httplib::Request&, httplib::Response& res) {
    res.set_header("Content-Encoding", "gzip");
    res.set_content(compresse, "application/octet-stream");
  });
  auto r = lancer();
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(test::lire_fichier(racine / "fichiers" / "donnees.json.gz"), compresse);
  EXPECT_EQ(test::lire_fichier(racine / "fichiers" / "lisible.txt"), texte);
}

TEST_F(Telechargement, UnCorpsCourtOuChangeEchoueSansArreterLesAutres) {
  Arbre fichiers{{"index.html", "<html>"}, {"a.js", "aaaa"},           {"b.js", "bbbb"},
                 {"c.js", "cccc"},         {"court.js", "0123456789"}, {"change.js", "9876543210"}};
  publier(fichiers);
  servir("court.js", [](const httplib::Request&, httplib::Response& res) {
    // Nine bytes where ten are announced, so the size is wrong.
    res.set_content("012345678", "application/octet-stream");
  });
  servir("change.js", [](const httplib::Request&, httplib::Response& res) {
    // The length is right and only the last digit differs, so this one can be caught only by its
    // hash.
    res.set_content("9876543211", "application/octet-stream");
  });
  auto r = lancer();
  ASSERT_FALSE(r.has_value());
  // Either bad file may fail first, so both messages are accepted.
  EXPECT_TRUE(r.error() == texte_fichier_abime("court.js") || r.error() == texte_fichier_abime("change.js"))
      << r.error();
  EXPECT_EQ(journal.commencant_par("[lanceur] essai").size(), 5u);
  auto essais = par_essai();
  ASSERT_EQ(essais.size(), 5u);
  for (size_t n = 0; n < essais.size(); ++n) {
    const auto& essai = essais[n];
    // The four good files count as done in every attempt. Bytes count what was received, bad
    // bodies included: 6 + 12 + 9 + 10 = 37 in the first attempt, then 9 + 10 = 19.
    EXPECT_EQ(essai.back().fichiersFaits, 4u);
    // The files verified by the first attempt are kept: the next ones fetch only the two bad ones again.
    EXPECT_EQ(essai.back().octetsFaits, n == 0 ? 6u + 3 * 4 + 9 + 10 : 9u + 10);
    EXPECT_EQ(essai.front().octetsFaits, 0u) << "chaque essai recompte depuis zéro";
  }
  // Six requests in the first attempt, then two in each of the four others: 14.
  EXPECT_EQ(serveur.cibles_fichiers().size(), 6u + 4 * 2);
  // Nothing was installed; the verified files wait in the staging directory.
  EXPECT_TRUE(fs::is_empty(racine / "fichiers"));
  EXPECT_EQ(test::lire_fichier(racine / "telechargement" / "verifies" / "c.js"), "cccc");
  EXPECT_FALSE(fs::exists(racine / "installe.json"));
}

TEST_F(Telechargement, Un404ParmiVingt) {
  Arbre fichiers;
  uint64_t octets_bons = 0;
  for (int i = 0; i < 20; ++i) {
    auto nom = std::format("f{:02}.bin", i);
    // Each file has its own length and letter, so no two share the same content.
    fichiers[nom] = std::string(100 + i, static_cast<char>('a' + i));
    // Leaves out the 107 bytes of the missing file: 2190 - 107 = 2083, and `index.html` brings the
    // total to 2084.
    if (i != 7) octets_bons += 100 + i;
  }
  fichiers["index.html"] = "x";
  octets_bons += 1;
  publier(fichiers);
  servir("f07.bin", [](const httplib::Request&, httplib::Response& res) {
    res.status = 404;
    res.set_content("introuvable", "text/plain");
  });
  auto r = lancer();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), http::erreur_statut(404, serveur.base() + "f07.bin"));
  auto lignes = journal.commencant_par("[lanceur] essai");
  ASSERT_EQ(lignes.size(), 5u);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(lignes[i], std::format("[lanceur] essai {} raté : {}", i + 1, r.error()));
  auto essais = par_essai();
  for (size_t n = 0; n < essais.size(); ++n) {
    // Files kept from the first attempt still count as done, so every attempt ends at 20 of 21.
    // The body of the 404 adds no bytes, which is why later attempts end at 0.
    EXPECT_EQ(essais[n].back().fichiersFaits, 20u);
    EXPECT_EQ(essais[n].back().fichiersTotal, 21u);
    // The nineteen verified files are kept in the staging area for the next attempts.
    EXPECT_EQ(essais[n].back().octetsFaits, n == 0 ? octets_bons : 0u);
  }
}

TEST_F(Telechargement, UnCorpsPlusLongQueAnnonceEstArrete) {
  const size_t envoye_max = size_t{64} << 20;
  // Shared ownership keeps the counter alive for handlers on the server's threads, and it adds up
  // over all attempts.
  auto envoye = std::make_shared<std::atomic<size_t>>(0);
  publier({{"index.html", "x"}, {"gros.bin", std::string(1000, 'g')}});
  servir("gros.bin", [envoye](const httplib::Request&, httplib::Response& res) {
    // Announces 64 MiB for a file the manifest gives as 1000 bytes, and sends it in blocks of 64
    // KiB.
    res.set_content_provider(envoye_max, "application/octet-stream", [envoye](size_t, size_t, httplib::DataSink& sink) {
      std::string bloc(65536, 'g');
      *envoye += bloc.size();
      return sink.write(bloc.data(), bloc.size());
    });
  });
  auto r = lancer();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), texte_fichier_abime("gros.bin"));
  // Stopped at the first piece too many: nothing beyond the announced size reached the disk.
  std::error_code ec;
  auto ecrit =
      fs::file_size(ZoneTelechargement(racine).partiel({"gros.bin", Sha256::de(std::string(1000, 'g')), 1000}), ec);
  // If the partial file does not exist, `file_size` sets the error code and the size counts as 0.
  EXPECT_LE(ec ? 0 : ecrit, 1000u);
  for (const auto& essai : par_essai()) EXPECT_LE(essai.back().octetsFaits, 1001u);
  // Five complete sendings would reach exactly this limit, so staying below it shows that at least
  // one was cut short.
  EXPECT_LT(envoye->load(), 5 * envoye_max) << "le serveur a dû s'arrêter en route";
}

TEST_F(Telechargement, AuPlusHuitEnCoursEtUnEvenementParPeriode) {
  etat->delais.cadence = std::chrono::milliseconds(50);
  auto en_cours = std::make_shared<std::atomic<int>>(0);
  auto maximum = std::make_shared<std::atomic<int>>(0);
  Arbre fichiers;
  // Forty different contents: files with the same content are fetched once.
  auto contenu = [](int i) { return std::format("{:04}", i) + std::string(996, 'z'); };
  for (int i = 0; i < 40; ++i) fichiers[std::format("f{:02}.bin", i)] = contenu(i);
  fichiers["index.html"] = "x";
  publier(fichiers);
  for (int i = 0; i < 40; ++i) {
    servir(std::format("f{:02}.bin", i),
           [en_cours, maximum, c = contenu(i)](const httplib::Request&, httplib::Response& res) {
             int n = ++*en_cours;
             // Raises the maximum without a lock. When another thread gets there first,
             // `compare_exchange_weak` reloads `m`, and the loop ends once the stored maximum is
             // at least `n`.
             for (int m = maximum->load(); n > m && !maximum->compare_exchange_weak(m, n);) {
             }
             // Holding each request for 30 ms makes them overlap; instant answers might never show
             // two at once.
             std::this_thread::sleep_for(std::chrono::milliseconds(30));
             --*en_cours;
             res.set_content(c, "application/octet-stream");
           });
  }
  auto r = lancer();
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_LE(maximum->load(), 8);
  // The lower bound shows that downloads really overlap; one at a time would also satisfy the
  // upper one.
  EXPECT_GE(maximum->load(), 2);

  auto ev = emetteur.evenements();
  auto instants = emetteur.instants();
  std::vector<size_t> telechargements;
  for (size_t i = 0; i < ev.size(); ++i) {
    if (ev[i].etape == "telechargement") telechargements.push_back(i);
  }
  // At least 40 / 8 = 5 rounds of 30 ms make 150 ms, three periods of 50 ms.
  ASSERT_GE(telechargements.size(), 3u) << "40 × 30 ms à 8 de front dure plus d'une période";
  const auto& dernier = ev[telechargements.back()];
  EXPECT_EQ(dernier.fichiersFaits, 41u);
  EXPECT_EQ(dernier.octetsFaits, 40u * 1000 + 1);
  EXPECT_EQ(dernier.octetsFaits, dernier.octetsTotal);
  // Every throttled event comes a period after the one before (a little
  // slack for the time between the throttle's clock and the collector's).
  for (size_t k = 1; k + 1 < telechargements.size(); ++k) {
    // The loop stops before the last event, so the final count may come less than a period after
    // the one before it.
    auto ecart = instants[telechargements[k]] - instants[telechargements[k - 1]];
    EXPECT_GE(ecart, std::chrono::milliseconds(40)) << "événement " << k;
  }
}

TEST_F(Telechargement, UnGrosFichierNeGonflePasLaMemoire) {
#ifdef __SANITIZE_ADDRESS__
  // AddressSanitizer keeps freed blocks in quarantine (256 MiB by default):
  // the resident size would measure the sanitizer, not the engine.
  GTEST_SKIP() << "mesure sans objet sous AddressSanitizer";
#endif
  // 1 GiB made of 64 KiB blocks that differ by their first bytes.
  const size_t bloc = 65536, blocs = 16384, taille = bloc * blocs;
  // The filler repeats from block to block, but the index copied over the first bytes makes every
  // block different, so a misplaced block changes the hash.
  auto contenu_bloc = [](size_t k) {
    std::string b(bloc, static_cast<char>(k * 31));
    std::memcpy(b.data(), &k, sizeof k);
    return b;
  };
  Sha256 empreinte;
  // The hash is fed block by block so that the test never holds the whole file itself.
  for (size_t k = 0; k < blocs; ++k) empreinte.ajouter(contenu_bloc(k));
  std::string sha = empreinte.hex();
  {
    std::lock_guard g(serveur.verrou());
    serveur.fichiers = {{"index.html", "x"}};
    // Written by hand because `publier` would need the full gigabyte in memory to describe it.
    serveur.manifeste = [sha](int, httplib::Response& res) {
      res.set_content(R"({"build":"b7","fichiers":{"index.html":{"taille":1,"sha256":")" + Sha256::de("x") +
                          R"("},"gros.pak":{"taille":)" + std::to_string(taille) + R"(,"sha256":")" + sha + R"("}}})",
                      "application/json");
    };
  }
  servir("gros.pak", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content_provider(taille, "application/octet-stream", [&](size_t debut, size_t, httplib::DataSink& sink) {
      // Each call sends exactly one block, so the offset is a multiple of 65536 and the division
      // gives the block's index.
      auto b = contenu_bloc(debut / bloc);
      return sink.write(b.data(), b.size());
    });
  });
  // Reads one field of the process status, which Linux gives in kB, hence the factor 1024. `stoul`
  // skips the leading blanks and stops at the unit. A field that is not found gives 0.
  auto memoire = [](std::string_view champ) {
    std::ifstream f("/proc/self/status");
    for (std::string ligne; std::getline(f, ligne);) {
      if (ligne.starts_with(champ)) return std::stoul(ligne.substr(champ.size())) * 1024;
    }
    return 0ul;
  };
  // The temporary stream is closed at the end of the statement, so the reset has taken effect
  // before the next reading.
  std::ofstream("/proc/self/clear_refs") << "5";  // restarts the peak count from here
  auto avant = memoire("VmRSS:");
  auto r = lancer();
  auto pic = memoire("VmHWM:");
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(fs::file_size(racine / "fichiers" / "gros.pak"), taille);
  // The server runs in this process too, so its own buffers count in the 64 MiB allowed.
  EXPECT_LT(pic - avant, size_t{64} << 20) << "pic " << (pic >> 20) << " Mio, avant " << (avant >> 20) << " Mio";
  std::cout << "[ mémoire  ] croissance " << ((pic - avant) >> 20) << " Mio pour 1 Gio\n";
}

}  // namespace
}  // namespace ls
