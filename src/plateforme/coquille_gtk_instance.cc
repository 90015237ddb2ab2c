// One launcher per desktop session. A second start (a double click on the
// desktop entry while the launcher runs) brings the running window forward
// instead of opening another window that would update the same game folder.
// GTK's application uniqueness does it: the first launcher owns the
// application identifier on the session bus, a later one finds it owned and
// sends it "activate". Without a session bus every start is a first one.
#include <format>

#include "plateforme/coquille_gtk_interne.h"
#include "socle/journal.h"

namespace ls::plateforme::interne {

namespace {

void activer(GApplication*, gpointer donnees) { static_cast<CoquilleImpl*>(donnees)->ramener(); }

}  // namespace

Resultat<void> CoquilleImpl::enregistrer() {
  if (config_.application.empty()) return {};
  if (!g_application_id_is_valid(config_.application.c_str())) {
    return echec(std::format("identifiant d'application invalide : {}", config_.application));
  }
  application_ = gtk_application_new(config_.application.c_str(), G_APPLICATION_DEFAULT_FLAGS);
  g_signal_connect(application_, "activate", G_CALLBACK(&activer), this);
  GError* erreur = nullptr;
  if (!g_application_register(G_APPLICATION(application_), nullptr, &erreur)) {
    // The player still gets a launcher, only without the one-window check.
    journal::ligne(std::format("[lanceur] instance unique indisponible : {}", erreur ? erreur->message : "?"));
    if (erreur) g_error_free(erreur);
    g_object_unref(application_);
    application_ = nullptr;
    return {};
  }
  if (g_application_get_is_remote(G_APPLICATION(application_))) {
    seconde_ = true;
    g_application_activate(G_APPLICATION(application_));
    // The call is only queued: it must leave before this process ends.
    if (GDBusConnection* bus = g_application_get_dbus_connection(G_APPLICATION(application_))) {
      g_dbus_connection_flush_sync(bus, nullptr, nullptr);
    }
  }
  return {};
}

void CoquilleImpl::ramener() {
  // GTK has already taken the start's activation token: the window may take the focus.
  if (fenetre_) gtk_window_present(GTK_WINDOW(fenetre_));
}

void CoquilleImpl::liberer_instance() {
  if (!application_ || seconde_ || libere_) return;
  libere_ = true;
  GDBusConnection* bus = g_application_get_dbus_connection(G_APPLICATION(application_));
  if (!bus) return;
  // The bus would free the name only once it notices this process's
  // connection closed; a launcher exec'd in its place could be quicker and
  // find the name still owned, then hand its start to a process that is gone.
  const int delai = static_cast<int>(Delais{}.bus_session.count());
  GVariant* r =
      g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                  "ReleaseName", g_variant_new("(s)", config_.application.c_str()),
                                  G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, delai, nullptr, nullptr);
  if (r) g_variant_unref(r);
}

}  // namespace ls::plateforme::interne
