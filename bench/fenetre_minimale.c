// fenetre-minimale: the smallest WebKitGTK window, the reference that the
// window benchmarks set the launcher against. One GTK window of the
// launcher's size, one web view in a web context of its own, one address;
// no bridge, no update.
//
//   fenetre-minimale <address>
//   fenetre-minimale --schema <folder> essai://localhost/<page>
//
// With --schema, the files of <folder> are served through a custom scheme
// "essai", registered as the launcher registers its game scheme (secure,
// CORS-enabled): each request is answered at once on the main thread with
// the whole file from memory. That is the least a custom scheme can cost,
// the reference that tells WebKit's own cost of the path from the launcher's.
//
// Prints on standard output, with the CLOCK_MONOTONIC time in seconds (the
// clock the benchmark reads before it starts this program):
//   charge <t>             when the page's load has finished
//   titre <t> <title>      each time the page's title changes (the benchmark
//                          pages report their figures that way)
//   echec <t> <message>    when the load fails
// It runs until it is killed or its window is closed.
#include <stdio.h>
#include <string.h>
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

static const char* dossier_schema = NULL;

static const char* type_de(const char* chemin) {
  static const char* const types[][2] = {
      {".html", "text/html"}, {".css", "text/css"},  {".js", "text/javascript"},
      {".png", "image/png"},  {".ogg", "audio/ogg"}, {".json", "application/json"},
  };
  const char* point = strrchr(chemin, '.');
  for (size_t i = 0; point && i < sizeof types / sizeof types[0]; ++i) {
    if (strcmp(point, types[i][0]) == 0) return types[i][1];
  }
  return "application/octet-stream";
}

static void requete_schema(WebKitURISchemeRequest* requete, gpointer donnees) {
  (void)donnees;
  const char* chemin = webkit_uri_scheme_request_get_path(requete);
  gchar* contenu = NULL;
  gsize taille = 0;
  GError* erreur = NULL;
  // Only below the folder: a path with ".." is refused whole.
  if (!chemin || strstr(chemin, "..")) {
    erreur = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED, "chemin refusé");
  } else {
    gchar* fichier = g_build_filename(dossier_schema, chemin, NULL);
    g_file_get_contents(fichier, &contenu, &taille, &erreur);
    g_free(fichier);
  }
  if (erreur) {
    webkit_uri_scheme_request_finish_error(requete, erreur);
    g_error_free(erreur);
    return;
  }
  GInputStream* flux = g_memory_input_stream_new_from_data(contenu, (gssize)taille, g_free);
  WebKitURISchemeResponse* reponse = webkit_uri_scheme_response_new(flux, (gint64)taille);
  webkit_uri_scheme_response_set_content_type(reponse, type_de(chemin));
  webkit_uri_scheme_request_finish_with_response(requete, reponse);
  g_object_unref(reponse);
  g_object_unref(flux);
}

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  const char* adresse = argc == 2 ? argv[1] : NULL;
  if (argc == 4 && strcmp(argv[1], "--schema") == 0) {
    dossier_schema = argv[2];
    adresse = argv[3];
  }
  if (!adresse) {
    fprintf(stderr, "usage : fenetre-minimale <adresse> | --schema <dossier> essai://localhost/<page>\n");
    return 2;
  }
  WebKitWebContext* contexte = webkit_web_context_new();
  if (dossier_schema) {
    WebKitSecurityManager* securite = webkit_web_context_get_security_manager(contexte);
    webkit_security_manager_register_uri_scheme_as_secure(securite, "essai");
    webkit_security_manager_register_uri_scheme_as_cors_enabled(securite, "essai");
    webkit_web_context_register_uri_scheme(contexte, "essai", requete_schema, NULL, NULL);
  }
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
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(vue), adresse);
  gtk_widget_show_all(fenetre);
  gtk_main();
  g_object_unref(contexte);
  return 0;
}
