// Where the window may go. Its top frame shows the launcher page and the
// game, nothing else: a link to the web opens the system browser, every other
// address (a dropped file, data:, another host) is ignored and the page stays.
// The game's sub-frames (a video, a payment or social widget) load http,
// https, blob: and data: content as a browser would.
//
// WebKit does not say which frame a navigation is for when it asks, only when
// the answer arrives: navigations to those addresses are let through, and the
// top frame's are stopped at their response, before they replace the page.
// A while after each game page has loaded, the memory freed meanwhile goes
// back to the system.
#include "plateforme/coquille_gtk_interne.h"
#include "plateforme/memoire.h"
#include "socle/taches.h"

namespace ls::plateforme::interne {

namespace {

bool est_sur(std::string_view uri, std::string_view origine) {
  // "lanceur://localhost" or "lanceur://localhost/…", never "lanceur://localhost.exemple/".
  return uri.starts_with(origine) || uri == origine.substr(0, origine.size() - 1);
}

void ouvrir_navigateur(const char* uri) {
  // One argument vector, no shell: the address cannot become a command.
  gchar* argv[] = {const_cast<gchar*>("xdg-open"), const_cast<gchar*>(uri), nullptr};
  GError* erreur = nullptr;
  if (!g_spawn_async(nullptr, argv, nullptr, GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_STDOUT_TO_DEV_NULL), nullptr,
                     nullptr, nullptr, &erreur)) {
    g_error_free(erreur);
  }
}

gboolean decider_reponse(WebKitResponsePolicyDecision* decision) {
  if (!webkit_response_policy_decision_is_main_frame_main_resource(decision)) return FALSE;
  const char* uri = webkit_uri_response_get_uri(webkit_response_policy_decision_get_response(decision));
  if (!uri) uri = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(decision));
  if (classer_destination(uri ? uri : "") == Destination::Interne) return FALSE;  // WebKit's own handling
  webkit_policy_decision_ignore(WEBKIT_POLICY_DECISION(decision));
  return TRUE;
}

gboolean decider(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return decider_reponse(WEBKIT_RESPONSE_POLICY_DECISION(decision));
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const Destination destination = classer_destination(uri ? uri : "");
  const bool navigation = type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION;

  if (navigation && destination == Destination::Interne) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  // Only a link the user followed opens the browser: a script, a redirect or
  // a frame of the game must not open windows on the desktop by itself. A
  // link followed inside a sub-frame goes there too: which frame it came from
  // is not known here.
  const bool lien =
      !navigation || webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED;
  if (destination == Destination::Externe && lien && webkit_navigation_action_is_user_gesture(action)) {
    ouvrir_navigateur(uri);
  } else if (navigation && (destination == Destination::Externe || destination == Destination::Contenu)) {
    webkit_policy_decision_use(decision);  // a sub-frame's; the top frame's is stopped at its response
    return TRUE;
  }
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

// A top-frame load that failed or was stopped leaves the page as it was,
// rather than WebKit's error page in place of the game.
gboolean echec_chargement(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError*, gpointer) {
  return classer_destination(uri ? uri : "") != Destination::Interne;
}

void chargement(WebKitWebView* vue, WebKitLoadEvent evenement, gpointer donnees) {
  if (evenement == WEBKIT_LOAD_FINISHED) static_cast<CoquilleImpl*>(donnees)->page_chargee();
  if (evenement != WEBKIT_LOAD_COMMITTED) return;
  const char* uri = webkit_web_view_get_uri(vue);
  static_cast<CoquilleImpl*>(donnees)->adresse_engagee_ = uri ? uri : "";
}

}  // namespace

Destination classer_destination(std::string_view uri) {
  if (est_sur(uri, kOrigineLanceur) || est_sur(uri, "jeu://localhost/")) return Destination::Interne;
  if (uri == "about:blank" || uri == "about:srcdoc") return Destination::Interne;
  if (uri.starts_with("https://") || uri.starts_with("http://")) return Destination::Externe;
  if (uri.starts_with("blob:") || uri.starts_with("data:")) return Destination::Contenu;
  return Destination::Refusee;
}

void CoquilleImpl::page_chargee() {
  // A while after the game page's own load, once its late answers have been
  // read: the memory of the answers and of the update before them is free by
  // then. Not after the launcher page's: the update is yet to run, and its
  // downloads would only fault the memory in again.
  if (sur_page_lanceur()) return;
  if (rendu_memoire_) g_source_remove(rendu_memoire_);
  rendu_memoire_ = g_timeout_add(
      static_cast<guint>(Delais{}.rendu_memoire.count()),
      +[](gpointer donnees) -> gboolean {
        static_cast<CoquilleImpl*>(donnees)->rendu_memoire_ = 0;
        taches::bloquant().soumettre([] { rendre_memoire_libre(); });
        return G_SOURCE_REMOVE;
      },
      this);
}

void CoquilleImpl::installer_navigation() {
  g_signal_connect(vue_, "decide-policy", G_CALLBACK(&decider), this);
  g_signal_connect(vue_, "load-failed", G_CALLBACK(&echec_chargement), this);
  g_signal_connect(vue_, "load-changed", G_CALLBACK(&chargement), this);
}

}  // namespace ls::plateforme::interne
