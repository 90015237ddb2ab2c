// The desktop's proxy lookup never answers (a PAC script that hangs, a
// resolver service that is gone): the request still ends, with a text,
// after the lookup's time limit. The process's proxy resolver is replaced by
// one that keeps every lookup waiting until it is cancelled.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <format>

#include "plateforme/proxy.h"
#include "socle/outils_http.h"

namespace {

std::atomic<int> lookups_annules{0};

struct ResolveurMuet {
  GObject parent;
};
struct ResolveurMuetClass {
  GObjectClass parent;
};

void muet_interface(GProxyResolverInterface* iface);
G_DEFINE_TYPE_WITH_CODE(ResolveurMuet, resolveur_muet, G_TYPE_OBJECT,
                        G_IMPLEMENT_INTERFACE(G_TYPE_PROXY_RESOLVER, muet_interface))
void resolveur_muet_class_init(ResolveurMuetClass*) {}
void resolveur_muet_init(ResolveurMuet*) {}

gchar** muet_lookup(GProxyResolver*, const gchar*, GCancellable*, GError** erreur) {
  g_set_error_literal(erreur, G_IO_ERROR, G_IO_ERROR_NOT_SUPPORTED, "muet");
  return nullptr;
}
// Answers only once cancelled.
void muet_lookup_async(GProxyResolver* r, const gchar*, GCancellable* annulation, GAsyncReadyCallback rappel,
                       gpointer donnees) {
  GTask* tache = g_task_new(r, annulation, rappel, donnees);
  g_cancellable_connect(annulation, G_CALLBACK(+[](GCancellable*, gpointer t) {
                          ++lookups_annules;
                          g_task_return_new_error(G_TASK(t), G_IO_ERROR, G_IO_ERROR_CANCELLED, "annulé");
                        }),
                        tache, g_object_unref);
}
gchar** muet_lookup_finish(GProxyResolver*, GAsyncResult* resultat, GError** erreur) {
  return static_cast<gchar**>(g_task_propagate_pointer(G_TASK(resultat), erreur));
}
void muet_interface(GProxyResolverInterface* iface) {
  iface->is_supported = [](GProxyResolver*) -> gboolean { return TRUE; };
  iface->lookup = muet_lookup;
  iface->lookup_async = muet_lookup_async;
  iface->lookup_finish = muet_lookup_finish;
}

TEST(ProxyMuet, LaRequeteFinitApresLeDelaiDeRecherche) {
  // Registered, and named as the one to use, before GIO chooses its default.
  g_io_extension_point_register(G_PROXY_RESOLVER_EXTENSION_POINT_NAME);
  g_io_extension_point_implement(G_PROXY_RESOLVER_EXTENSION_POINT_NAME, resolveur_muet_get_type(), "muet", 10000);
  ::setenv("GIO_USE_PROXY_RESOLVER", "muet", 1);
  ASSERT_STREQ(G_OBJECT_TYPE_NAME(g_proxy_resolver_get_default()), "ResolveurMuet");

  for (const char* nom : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"})
    ::unsetenv(nom);
  ls::http::ReglagesClient reglages;
  reglages.proxy_bureau = ls::plateforme::resolveur_proxy_bureau(std::chrono::milliseconds(300));
  auto client = ls::test::creer_client(reglages);
  auto r = ls::test::recevoir(*client, "http://127.0.0.1:9/v2/version.json");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "réglages de proxy du bureau : pas de réponse en 300 ms pour http://127.0.0.1:9");
  EXPECT_EQ(lookups_annules, 1);  // the lookup itself was withdrawn
}

}  // namespace
