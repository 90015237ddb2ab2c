// HTTP clients over libcurl. Each client owns one curl multi handle (its
// connection pool) driven by one event thread of its own, so any number of
// transfers wait without holding a thread. Callbacks run on that event
// thread: keep them short and hand heavy work to the blocking pool.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "socle/erreur.h"

namespace ls::http {

using Entetes = std::vector<std::pair<std::string, std::string>>;

enum class Decodage {
  Actif,  // sends Accept-Encoding "gzip,br" unless the request has its own; decodes gzip and Brotli
  Brut,   // adds no Accept-Encoding; bodies exactly as received
};

enum class Redirections {
  Suivies,  // at most 10
  Rendues,  // a 3xx answer is given back unchanged
};

// A transfer that moves fewer than `octets_par_seconde` on average over a
// window of `fenetre` ends with a failure: a trickle of a byte now and then
// stays under any silence limit but would never end. Bytes both ways and
// head bytes count; time the caller keeps the transfer paused does not.
struct Plancher {
  uint64_t octets_par_seconde = 0;
  std::chrono::milliseconds fenetre{0};
};

// Where a request goes, when no proxy environment variable decides: "" for
// a direct connection, else the proxy's URL as curl reads it
// ("http://hôte:3128", "socks5h://hôte:1080"). It is asked once per request,
// before the request starts, and answers through `rendre` exactly once, from
// any thread; a failure ends the request with its text. The application
// gives the desktop's settings here (plateforme/proxy.h), so that the
// launcher reaches the server the way its web view does.
using ResolveurProxy = std::function<void(const std::string& url, std::function<void(Resultat<std::string>)> rendre)>;

// The User-Agent of the launcher's own requests: "LongSillageLauncher/"
// followed by the launcher's version (the configuration's, LS_VERSION).
std::string agent_lanceur(std::string_view version);

struct ReglagesClient {
  std::string nom = "client";  // names the event thread
  // The application sets agent_lanceur(its version); a client made without
  // one names the product alone rather than a version it may not be.
  std::string agent = "LongSillageLauncher";
  Decodage decodage = Decodage::Actif;
  Redirections redirections = Redirections::Suivies;
  std::chrono::milliseconds connexion = std::chrono::seconds(10);
  // Longest silence while waiting for the head and for each body piece; none when empty.
  std::optional<std::chrono::milliseconds> silence;
  // Limit on the whole exchange, body included; none when empty.
  std::optional<std::chrono::milliseconds> total;
  // The slowest transfer allowed; none when empty. See `Plancher`.
  std::optional<Plancher> plancher;
  std::chrono::milliseconds inactivite_pool = std::chrono::seconds(90);
  std::chrono::seconds keepalive = std::chrono::seconds(15);
  bool verifier_certificats = true;
  bool verifier_hote = true;
  // The desktop's proxy settings; without one, only the environment's.
  // HTTP_PROXY, HTTPS_PROXY and ALL_PROXY win when set; NO_PROXY applies to both.
  ResolveurProxy proxy_bureau;
  // Bytes read from a socket at once (curl's own default when 0). Large
  // downloads take far fewer reads, callbacks and wake-ups with a large one;
  // each transfer in flight holds one.
  size_t tampon_reception = 0;
};

struct Requete {
  std::string methode = "GET";
  std::string url;
  Entetes entetes;    // sent in order, repeated names stay repeated
  std::string corps;  // empty: no body is attached
  // Replaces the client's limit on the whole exchange (the silence limit stays).
  std::optional<std::chrono::milliseconds> total;
};

// The final response head (after followed redirects).
struct Tete {
  long statut = 0;
  Entetes entetes;  // names as received
  // First value of a header, names compared without regard to case.
  std::optional<std::string> valeur(std::string_view nom) const;
};

struct Reponse {
  long statut = 0;
  Entetes entetes;
  std::string corps;
  std::optional<std::string> valeur(std::string_view nom) const;
};

enum class Suite {
  Continuer,  // the piece was taken
  Pause,      // the piece was NOT taken: it is offered again after `Transfert::reprendre()`
  Arreter,    // abandon the transfer; `fin` receives `raison_arret`
};

struct Rappels {
  std::function<void(const Tete&)> tete;              // once, before the first piece
  std::function<Suite(std::string_view)> morceau;     // each body piece, in order
  std::function<void(Resultat<void>)> fin;            // exactly once
  std::string raison_arret = "transfert interrompu";  // failure text when `morceau` says Arreter
};

class Transfert {
 public:
  virtual ~Transfert() = default;
  virtual void reprendre() = 0;  // after a Pause; any thread
  virtual void annuler() = 0;    // `fin` gets "transfert annulé"; any thread
};

class Client {
 public:
  static Resultat<std::shared_ptr<Client>> creer(ReglagesClient reglages);
  virtual ~Client() = default;

  // Starts a transfer; callbacks arrive on the client's event thread.
  virtual std::shared_ptr<Transfert> envoyer(Requete requete, Rappels rappels) = 0;

  // Collects the whole body (at most `taille_max` bytes, else a failure).
  void recevoir(Requete requete, std::function<void(Resultat<Reponse>)> fin, std::size_t taille_max = SIZE_MAX);
  // The same, waiting for it: for command tasks only, never on an event thread.
  Resultat<Reponse> recevoir(Requete requete, std::size_t taille_max = SIZE_MAX);

  const ReglagesClient& reglages() const { return reglages_; }

 protected:
  explicit Client(ReglagesClient r) : reglages_(std::move(r)) {}
  ReglagesClient reglages_;
};

// Standard reason phrase ("Not Found"), or empty for a code without one.
std::string_view raison(long statut);
// "404 Not Found", or "599 <unknown status code>".
std::string statut_texte(long statut);
// Failure text for an answer with status 400–599.
std::string erreur_statut(long statut, std::string_view url);
// True when the text is an HTTP method token that can be sent.
bool methode_valide(std::string_view methode);
// Case-insensitive ASCII comparison of header names.
bool meme_nom(std::string_view a, std::string_view b);

}  // namespace ls::http
