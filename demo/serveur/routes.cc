/*
 * Sends each request, by its raw target, to the score board, the launcher folder or the game
 * folder. One handler serves all registered methods: it cuts off the query, requires the prefix,
 * then hands over the rest. File paths are resolved by fichier_servi before anything is opened,
 * and the bytes are streamed after the handler has returned. Requests may run on several threads
 * at once; the board they share does its own locking.
 */
#include "routes.h"

#include <format>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "chemins.h"
#include "protocole/types_mime.h"
#include "socle/journal.h"
#include "socle/json.h"

namespace ls::demo {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kPrefixe = "/v2/";
constexpr size_t kMorceau = 64 * 1024;

void repondre(httplib::Response& res, int statut, std::string corps, const char* type) {
  res.status = statut;
  res.set_header("Cache-Control", "no-store");
  res.set_content(std::move(corps), type);
}

void erreur_json(httplib::Response& res, int statut, std::string_view texte) {
  repondre(res, statut, std::format("{{\"error\":{}}}", json::litteral(texte)), "application/json; charset=utf-8");
}

void scores(const httplib::Request& req, httplib::Response& res, TableauScores& tableau) {
  if (req.method == "GET" || req.method == "HEAD") {
    repondre(res, 200, tableau.json(), "application/json; charset=utf-8");
  } else if (req.method == "POST") {
    auto score = lire_score(req.body);
    if (!score) return erreur_json(res, 400, score.error());
    // Built before the move below, which leaves the name in an unspecified state.
    const std::string corps = score_json(*score);
    tableau.ajouter(std::move(*score));
    // 201 says that the entry was valid, not that it ranked: a score too low for a full board gets
    // the same answer.
    repondre(res, 201, corps, "application/json; charset=utf-8");
  } else {
    res.set_header("Allow", "GET, HEAD, POST");
    erreur_json(res, 405, "méthode non permise");
  }
}

// Streams the file in pieces: a game may hold files of several gigabytes.
void fichier(const httplib::Request& req, httplib::Response& res, const fs::path& racine, std::string_view chemin_brut,
             std::chrono::milliseconds retard) {
  if (req.method != "GET" && req.method != "HEAD") {
    res.set_header("Allow", "GET, HEAD");
    return repondre(res, 405, "méthode non permise", "text/plain; charset=utf-8");
  }
  auto chemin = fichier_servi(racine, chemin_brut);
  if (!chemin) {
    if (chemin.error() == Refus::chemin) return repondre(res, 400, "chemin refusé", "text/plain; charset=utf-8");
    return repondre(res, 404, "introuvable", "text/plain; charset=utf-8");
  }
  auto flux = std::make_shared<std::ifstream>(*chemin, std::ios::binary);
  std::error_code ec;
  const auto taille = fs::file_size(*chemin, ec);
  if (!*flux || ec) return repondre(res, 404, "introuvable", "text/plain; charset=utf-8");
  if (retard.count() > 0) std::this_thread::sleep_for(retard);

  // Documents and files change with every publication: caches must ask again.
  res.set_header("Cache-Control", "no-cache");
  // The library calls this repeatedly with the next offset and the bytes still due: a 150000-byte
  // file goes out as 65536, 65536, then 18928. The shared pointer keeps the stream open for those
  // calls, which come after this function has returned.
  res.set_content_provider(static_cast<size_t>(taille), protocole::type_contenu(*chemin),
                           [flux](size_t debut, size_t longueur, httplib::DataSink& puits) {
                             std::string morceau(std::min(longueur, kMorceau), '\0');
                             flux->seekg(static_cast<std::streamoff>(debut));
                             flux->read(morceau.data(), static_cast<std::streamsize>(morceau.size()));
                             const auto lus = flux->gcount();
                             // A file cut short while being sent ends the connection rather than padding it.
                             if (lus <= 0) return false;
                             return puits.write(morceau.data(), static_cast<size_t>(lus));
                           });
}

void router(const httplib::Request& req, httplib::Response& res, const OptionsServeur& options,
            TableauScores& tableau) {
  // The raw target: the decoded path that the library offers would hide an
  // encoded "/" or ".." from the checks.
  std::string_view cible = req.target;
  cible = cible.substr(0, cible.find('?'));
  if (!cible.starts_with(kPrefixe)) return repondre(res, 404, "introuvable", "text/plain; charset=utf-8");
  const std::string_view reste = cible.substr(kPrefixe.size());

  // The slash matters: "api.js" is looked up as a game file, while anything below "api/" stays out
  // of the folder.
  if (reste == "api" || reste.starts_with("api/")) {
    if (reste == "api/scores") return scores(req, res, tableau);
    return erreur_json(res, 404, "introuvable");
  }
  // Without a launcher folder, such a path falls through to the game folder. 9 is the length of
  // "launcher/".
  if (options.lanceur && reste.starts_with("launcher/")) {
    return fichier(req, res, *options.lanceur, reste.substr(9), options.retard);
  }
  fichier(req, res, options.dossier, reste, options.retard);
}

}  // namespace

void installer_routes(httplib::Server& srv, const OptionsServeur& options, TableauScores& tableau) {
  // The options are copied because the handler outlives this call; the board is a reference so
  // that requests share one.
  auto gerer = [options, &tableau](const httplib::Request& req, httplib::Response& res) {
    router(req, res, options, tableau);
  };
  // httplib passes HEAD to the Get handlers too. The other methods are registered so that the
  // router answers them itself, with a 405 and an Allow header on known routes.
  srv.Get(".*", gerer);
  srv.Post(".*", gerer);
  srv.Put(".*", gerer);
  srv.Delete(".*", gerer);
  srv.Patch(".*", gerer);
  srv.Options(".*", gerer);
  srv.set_payload_max_length(64 * 1024);
  srv.set_logger([](const httplib::Request& req, const httplib::Response& res) {
    journal::ligne(std::format("[demo] {} {} {}", req.method, req.target, res.status));
  });
}

}  // namespace ls::demo
