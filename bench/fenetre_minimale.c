// fenetre-minimale: the smallest WebKitGTK window, the reference that the
// window benchmarks set the launcher against. One GTK window of the
// launcher's size, one web view in a web context of its own, one address;
// no bridge, no scheme, no update.
//
//   fenetre-minimale <address>
//
// Prints on standard output, with the CLOCK_MONOTONIC time in seconds (the
// clock the benchmark reads before it starts this program):
//   charge <t>             when the page's load has finished
//   titre <t> <title>      each time the page's title changes (the benchmark
//                          pages report their figures that way)
//   echec <t> <message>    when the load fails
// It runs until it is killed or its window is closed.
#include <stdio.h>
#include <time.h>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

static double maintenant(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (double)ts.tv_sec + (double)ts.tv_nsec / 1e9;
}

static void chargement(WebKitWebView* vue, WebKitLoadEvent evenement, gpointer donnees) {
  (void)vue;
  (void)donnees;
  if (evenement == WEBKIT_LOAD_FINISHED) {
    printf("charge %.6f\n", maintenant());
    fflush(stdout);
  }
}

static gboolean echec(WebKitWebView* vue, WebKitLoadEvent evenement, gchar* adresse, GError* erreur, gpointer donnees) {
  (void)vue;
  (void)evenement;
  (void)adresse;
  (void)donnees;
  printf("echec %.6f %s\n", maintenant(), erreur ? erreur->message : "?");
  fflush(stdout);
  return FALSE;
}

static void titre(GObject* objet, GParamSpec* propriete, gpointer donnees) {
  (void)propriete;
  (void)donnees;
  const gchar* texte = webkit_web_view_get_title(WEBKIT_WEB_VIEW(objet));
  printf("titre %.6f %s\n", maintenant(), texte ? texte : "");
  fflush(stdout);
}

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage : fenetre-minimale <adresse>\n");
    return 2;
  }
  gtk_init(&argc, &argv);
  WebKitWebContext* contexte = webkit_web_context_new();
  WebKitSettings* reglages = webkit_settings_new();
  webkit_settings_set_enable_write_console_messages_to_stdout(reglages, FALSE);
  GtkWidget* vue = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", contexte, "settings", reglages, NULL));
  g_object_unref(reglages);
  g_signal_connect(vue, "load-changed", G_CALLBACK(chargement), NULL);
  g_signal_connect(vue, "load-failed", G_CALLBACK(echec), NULL);
  g_signal_connect(vue, "notify::title", G_CALLBACK(titre), NULL);

  GtkWidget* fenetre = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(fenetre), 1600, 900);
  gtk_container_add(GTK_CONTAINER(fenetre), vue);
  g_signal_connect(fenetre, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  // The address first, as the launcher asks for its page before anything else.
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(vue), argv[1]);
  gtk_widget_show_all(fenetre);
  gtk_main();
  g_object_unref(contexte);
  return 0;
}
