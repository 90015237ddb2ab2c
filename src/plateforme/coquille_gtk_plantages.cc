// When WebKit's web process ends (out of memory, a driver crash), the window
// would stay blank until the player closes it. The launcher page is loaded
// again instead: its sequence checks the game and opens it anew. A game that
// takes the process down every time must not loop for ever, so past a few
// ends in a row the page's next command fails and the page shows its error
// with "Réessayer"; a retry starts the count afresh.
#include <format>

#include "plateforme/coquille_gtk_interne.h"
#include "socle/journal.h"

namespace ls::plateforme::interne {

Plantages::Reaction Plantages::noter(Instant quand) {
  while (!recents_.empty() && quand - recents_.front() > periode_) recents_.pop_front();
  recents_.push_back(quand);
  if (recents_.size() <= static_cast<size_t>(kRechargementsMax)) return Reaction::Recharger;
  recents_.clear();
  return Reaction::Echouer;
}

namespace {

void termine(WebKitWebView*, WebKitWebProcessTerminationReason raison, gpointer donnees) {
  static_cast<CoquilleImpl*>(donnees)->processus_termine(raison);
}

}  // namespace

void CoquilleImpl::installer_plantages() {
  g_signal_connect(vue_, "web-process-terminated", G_CALLBACK(&termine), this);
}

void CoquilleImpl::processus_termine(WebKitWebProcessTerminationReason raison) {
  // Only our own call ends it on purpose, and we make none.
  if (fin_demandee_ || !vue_ || raison == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
  const char* cause = raison == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "mémoire dépassée" : "arrêt brutal";
  adresse_engagee_.clear();  // that document is gone, and its bridge with it
  if (plantages_.noter(std::chrono::steady_clock::now()) == Plantages::Reaction::Echouer) {
    rejet_en_attente_ = std::format("l'affichage s'est arrêté {} fois de suite ({})", kRechargementsMax + 1, cause);
    journal::ligne(std::format("[lanceur] processus d'affichage arrêté ({}) : {}", cause, rejet_en_attente_));
  } else {
    journal::ligne(std::format("[lanceur] processus d'affichage arrêté ({}) : page du launcher rechargée", cause));
  }
  webkit_web_view_load_uri(vue_, std::string(kPageLanceur).c_str());
}

}  // namespace ls::plateforme::interne
