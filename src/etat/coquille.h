// What the engine needs of the webview shell, and the shapes of the requests
// the shell hands over. The GTK implementation lives in plateforme/; tests use
// a fake. Nothing here includes GTK or WebKit.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "socle/erreur.h"
#include "socle/http.h"

namespace ls {

// The launcher page's address in the shell: where it starts, and where the
// game's back-to-the-launcher page sends the window.
inline constexpr std::string_view kPageLanceur = "lanceur://localhost/index.html";

// One request of the `jeu` scheme, as the web view made it.
struct RequeteJeu {
  std::string methode = "GET";
  std::string uri;  // whole address, e.g. "jeu://localhost/api/x?y=1"
  http::Entetes entetes;
  std::string corps;
};

// One whole answer: status, headers in order, body.
struct ReponseJeu {
  int statut = 200;
  http::Entetes entetes;
  std::string corps;
};

// Called exactly once, from any thread; the shell hands the answer to its main thread.
using Repondeur = std::function<void(ReponseJeu)>;

// How a page command settles.
enum class Reglement { Resolue, Rejetee };

// Settles a page command: resolved with the JSON result, or rejected with a JSON value.
// Called exactly once, from any thread.
using Resolveur = std::function<void(Reglement reglement, std::string json)>;

class Coquille {
 public:
  virtual ~Coquille() = default;
  // Broadcasts a named event with a compact JSON payload to the page; failures are ignored. Any thread.
  virtual void emettre(std::string_view evenement, std::string charge_json) = 0;
  // Ends the main loop with the restart request (2147483647); the process entry
  // then relaunches the launcher with the same arguments. Off the main thread it
  // blocks for good.
  virtual void redemarrer() = 0;
  // The launcher page's own address, e.g. "lanceur://localhost/index.html".
  virtual std::string adresse_page_lanceur() const = 0;
  // Runs `travail` on the main thread and returns when it has run.
  virtual void sur_fil_principal(std::function<void()> travail) = 0;
};

}  // namespace ls
