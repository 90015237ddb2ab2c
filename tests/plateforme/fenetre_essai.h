// Helpers of the window tests: the shell's window, a watchdog that closes it,
// a window icon and a stand-in for xdg-open that records its arguments.
#pragma once

#include <gtest/gtest.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <span>
#include <string>
#include <thread>

#include "socle/actifs.h"

namespace ls::test {

std::span<const Actif> actifs_essai();

// The shell's window: the toplevel that holds a web view, visible unless
// `visible_seulement` is false (before executer() has shown it).
inline GtkWindow* fenetre_coquille(bool visible_seulement = true) {
  GtkWindow* trouvee = nullptr;
  GList* liste = gtk_window_list_toplevels();
  for (GList* l = liste; l; l = l->next) {
    auto* w = GTK_WINDOW(l->data);
    GtkWidget* enfant = gtk_bin_get_child(GTK_BIN(w));
    if ((!visible_seulement || gtk_widget_get_visible(GTK_WIDGET(w))) && enfant && WEBKIT_IS_WEB_VIEW(enfant))
      trouvee = w;
  }
  g_list_free(liste);
  return trouvee;
}

inline WebKitWebView* vue_coquille() {
  GtkWindow* f = fenetre_coquille();
  return f ? WEBKIT_WEB_VIEW(gtk_bin_get_child(GTK_BIN(f))) : nullptr;
}

inline void fermer_fenetre() {
  if (GtkWindow* f = fenetre_coquille()) gtk_widget_destroy(GTK_WIDGET(f));
}

// Closes the window if the test has not ended by itself in time, so that a
// stuck page fails the test instead of hanging it.
class Garde {
 public:
  explicit Garde(guint secondes) {
    source_ = g_timeout_add_seconds(
        secondes,
        +[](gpointer) -> gboolean {
          ADD_FAILURE() << "la fenêtre ne s'est pas fermée d'elle-même à temps";
          fermer_fenetre();
          return G_SOURCE_REMOVE;
        },
        nullptr);
  }
  ~Garde() {
    if (GSource* s = g_main_context_find_source_by_id(nullptr, source_)) g_source_destroy(s);
  }
  Garde(const Garde&) = delete;
  Garde& operator=(const Garde&) = delete;

 private:
  guint source_;
};

// 32 × 32 RGBA pixels that a test can recognise.
inline const std::string& icone_essai() {
  static const std::string pixels = [] {
    std::string p(32 * 32 * 4, '\0');
    for (size_t i = 0; i < p.size(); i += 4) {
      p[i] = static_cast<char>(0x24);
      p[i + 1] = static_cast<char>(i / 4 % 256);
      p[i + 2] = static_cast<char>(0x16);
      p[i + 3] = static_cast<char>(0xff);
    }
    return p;
  }();
  return pixels;
}

// Puts a recording "xdg-open" first on PATH; `appel()` gives what it received,
// one argument per line, after the argument count.
class FauxNavigateur {
 public:
  FauxNavigateur() {
    dossier_ = std::filesystem::temp_directory_path() /
               ("ls-navigateur-" + std::to_string(::getpid()) + "-" + std::to_string(compteur_++));
    std::filesystem::create_directories(dossier_);
    const auto script = dossier_ / "xdg-open";
    std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > '" << (dossier_ / "appel.tmp").string()
                          << "'\nmv '" << (dossier_ / "appel.tmp").string() << "' '" << (dossier_ / "appel").string()
                          << "'\n";
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    const char* ancien = std::getenv("PATH");
    ancien_path_ = ancien ? ancien : "";
    ::setenv("PATH", (dossier_.string() + ":" + ancien_path_).c_str(), 1);
  }
  ~FauxNavigateur() {
    ::setenv("PATH", ancien_path_.c_str(), 1);
    std::error_code e;
    std::filesystem::remove_all(dossier_, e);
  }
  FauxNavigateur(const FauxNavigateur&) = delete;
  FauxNavigateur& operator=(const FauxNavigateur&) = delete;

  // Waits a little for the spawned process; empty when it never ran.
  std::string appel(std::chrono::milliseconds attente) const {
    const auto fin = std::chrono::steady_clock::now() + attente;
    for (;;) {
      std::ifstream f(dossier_ / "appel");
      if (f) return {std::istreambuf_iterator<char>(f), {}};
      if (std::chrono::steady_clock::now() > fin) return {};
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

 private:
  static inline int compteur_ = 0;
  std::filesystem::path dossier_;
  std::string ancien_path_;
};

}  // namespace ls::test
