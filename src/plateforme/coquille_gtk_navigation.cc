// Where the window may go. It shows the launcher page and the game, nothing
// else: a link to the web opens the system browser, every other address (a
// dropped file, data:, another host) is ignored and the page stays.
#include "plateforme/coquille_gtk_interne.h"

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
  if (!g_spawn_async(nullptr, argv, nullptr, GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_STDOUT_TO_DEV_NULL), nullptr, nullptr,
                     nullptr, &erreur)) {
    g_error_free(erreur);
  }
}

gboolean decider(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;  // responses: WebKit's own handling
  }
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const Destination destination = classer_destination(uri ? uri : "");

  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && destination == Destination::Interne) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  // Only a link the user followed opens the browser: a script, a redirect or
  // a frame of the game must not open windows on the desktop by itself.
  const bool lien = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION ||
                    webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED;
  if (destination == Destination::Externe && lien && webkit_navigation_action_is_user_gesture(action)) {
    ouvrir_navigateur(uri);
  }
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

}  // namespace

Destination classer_destination(std::string_view uri) {
  if (est_sur(uri, kOrigineLanceur) || est_sur(uri, "jeu://localhost/")) return Destination::Interne;
  if (uri == "about:blank" || uri == "about:srcdoc") return Destination::Interne;
  if (uri.starts_with("https://") || uri.starts_with("http://")) return Destination::Externe;
  return Destination::Refusee;
}

void CoquilleImpl::installer_navigation() {
  g_signal_connect(vue_, "decide-policy", G_CALLBACK(&decider), this);
}

}  // namespace ls::plateforme::interne
