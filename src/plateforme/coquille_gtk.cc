// The shell's life: GTK start, the window, the main loop, restart and the
// handoff of work to the main thread.
#include "plateforme/coquille_gtk.h"

#include <atomic>
#include <chrono>
#include <clocale>
#include <cstdlib>
#include <format>
#include <future>
#include <thread>

#include "plateforme/coquille_gtk_interne.h"
#include "socle/journal.h"

namespace ls::plateforme {

namespace interne {

namespace {

std::atomic<std::thread::id> fil_principal{};

gboolean executer_travail(gpointer donnees) {
  (*static_cast<std::function<void()>*>(donnees))();
  return G_SOURCE_REMOVE;
}

void liberer_travail(gpointer donnees) { delete static_cast<std::function<void()>*>(donnees); }

constexpr int kIconeCote = 32;
constexpr size_t kIconeOctets = kIconeCote * kIconeCote * 4;

}  // namespace

void retenir_fil_principal() { fil_principal = std::this_thread::get_id(); }

bool est_fil_principal() { return fil_principal.load() == std::this_thread::get_id(); }

void plus_tard(std::function<void()> travail) {
  // Idle sources of one priority are dispatched in the order they were added,
  // so events and answers keep the order in which they were handed over.
  g_idle_add_full(G_PRIORITY_DEFAULT, &executer_travail, new std::function<void()>(std::move(travail)),
                  &liberer_travail);
}

void au_fil_principal(std::function<void()> travail) {
  if (est_fil_principal()) {
    travail();
  } else {
    plus_tard(std::move(travail));
  }
}

CoquilleImpl::CoquilleImpl(ConfigFenetre config, std::span<const Actif> actifs, Gestionnaires gestionnaires)
    : config_(std::move(config)), actifs_(actifs), gestionnaires_(std::move(gestionnaires)) {}

CoquilleImpl::~CoquilleImpl() {
  if (rendu_memoire_) g_source_remove(rendu_memoire_);
  if (vue_) g_signal_handlers_disconnect_by_data(vue_, this);
  if (fenetre_) {
    g_signal_handlers_disconnect_by_data(fenetre_, this);
    gtk_widget_destroy(fenetre_);
  }
  if (contenu_) {
    g_signal_handlers_disconnect_by_data(contenu_, this);
    g_object_unref(contenu_);
  }
  if (contexte_) g_object_unref(contexte_);
  if (style_) g_object_unref(style_);
  if (icone_) g_object_unref(icone_);
  if (application_) {
    liberer_instance();
    g_signal_handlers_disconnect_by_data(application_, this);
    g_object_unref(application_);
  }
}

Resultat<void> CoquilleImpl::construire() {
  retenir_fil_principal();

  // A context of our own: the schemes and their handlers live and die with
  // this shell instead of the process-wide default context.
  contexte_ = webkit_web_context_new();
  installer_schemas();

  contenu_ = webkit_user_content_manager_new();
  LS_VERIFIER(installer_pont());

  WebKitSettings* reglages = webkit_settings_new();
  // Never WebKit's own copy of the console, not even in diagnostic mode: its
  // lines carry no source tag. The game's errors reach standard error as
  // "[jeu]" lines through the log bridge instead.
  webkit_settings_set_enable_write_console_messages_to_stdout(reglages, FALSE);
  vue_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", contexte_, "user-content-manager", contenu_,
                                      "settings", reglages, nullptr));
  g_object_unref(reglages);

  const uint32_t c = config_.fond_rgba;
  GdkRGBA fond{((c >> 24) & 0xff) / 255.0, ((c >> 16) & 0xff) / 255.0, ((c >> 8) & 0xff) / 255.0, (c & 0xff) / 255.0};
  webkit_web_view_set_background_color(vue_, &fond);
  installer_navigation();
  installer_plantages();

  fenetre_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_widget_set_name(fenetre_, config_.label.c_str());
  gtk_window_set_title(GTK_WINDOW(fenetre_), config_.titre.c_str());
  gtk_window_set_default_size(GTK_WINDOW(fenetre_), config_.largeur, config_.hauteur);
  gtk_window_set_position(GTK_WINDOW(fenetre_), GTK_WIN_POS_CENTER);
  GdkGeometry geometrie{};
  geometrie.min_width = config_.largeur_min;
  geometrie.min_height = config_.hauteur_min;
  gtk_window_set_geometry_hints(GTK_WINDOW(fenetre_), nullptr, &geometrie, GDK_HINT_MIN_SIZE);

  // The window's own background shows before WebKit has drawn anything.
  style_ = gtk_css_provider_new();
  const std::string css = std::format("window {{ background-color: rgba({},{},{},{}); }}", (c >> 24) & 0xff,
                                      (c >> 16) & 0xff, (c >> 8) & 0xff, (c & 0xff) / 255.0);
  gtk_css_provider_load_from_data(style_, css.c_str(), -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(fenetre_), GTK_STYLE_PROVIDER(style_),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);

  if (!config_.icone_rgba.empty()) {
    // The pixbuf reads the caller's pixels in place; they outlive the shell.
    auto* pixels = reinterpret_cast<const guchar*>(config_.icone_rgba.data());
    icone_ = gdk_pixbuf_new_from_data(pixels, GDK_COLORSPACE_RGB, TRUE, 8, kIconeCote, kIconeCote, kIconeCote * 4,
                                      nullptr, nullptr);
    gtk_window_set_icon(GTK_WINDOW(fenetre_), icone_);
  }

  // Belonging to the application gives the window its identifier on the
  // desktop (the dock matches it with the desktop entry).
  if (application_) gtk_application_add_window(application_, GTK_WINDOW(fenetre_));

  gtk_container_add(GTK_CONTAINER(fenetre_), GTK_WIDGET(vue_));
  g_signal_connect(fenetre_, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer donnees) {
                     auto* moi = static_cast<CoquilleImpl*>(donnees);
                     moi->fenetre_ = nullptr;
                     moi->vue_ = nullptr;
                     moi->terminer(0);
                   }),
                   this);
  return {};
}

bool CoquilleImpl::sur_page_lanceur() const {
  return vue_ && std::string_view(adresse_engagee_).starts_with(kOrigineLanceur);
}

void CoquilleImpl::demarrer() {
  if (fin_demandee_ || !vue_) return;
  // The page was asked for before the window was shown (executer), so that
  // WebKit's own start overlaps the hook. Nothing the page sends can be
  // handled before this function returns: the loop delivers its messages
  // only afterwards, and `pret_` holds them anyway.
  Resultat<void> r = gestionnaires_.demarrage ? gestionnaires_.demarrage() : Resultat<void>{};
  auto attente = std::move(en_attente_);
  en_attente_.clear();
  if (!r) {
    journal::ligne(std::format("Failed to setup app: error encountered during setup hook: {}", r.error()));
    terminer(1);
    return;
  }
  pret_ = true;
  for (auto& commande : attente) commande();
}

void CoquilleImpl::terminer(int code) {
  if (fin_demandee_) return;
  fin_demandee_ = true;
  code_ = code;
  if (gtk_main_level() > 0) gtk_main_quit();
}

int CoquilleImpl::executer() {
  if (executee_) return code_;
  executee_ = true;
  if (seconde_) return 0;
  if (fin_demandee_ || !fenetre_) {
    liberer_instance();
    return code_;
  }
  // The page first, then the window, as a bare WebKit window does. With the
  // window shown first, WebKit started its web process while the X server
  // drew it: on a machine with a core taken by other work, a third to a half
  // of the starts then gave the page's first answer about 0.45 s later (none
  // in this order).
  webkit_web_view_load_uri(vue_, std::string(kPageLanceur).c_str());
  gtk_widget_show_all(fenetre_);
  gtk_window_present(GTK_WINDOW(fenetre_));
  g_idle_add_full(
      G_PRIORITY_HIGH,
      +[](gpointer donnees) -> gboolean {
        static_cast<CoquilleImpl*>(donnees)->demarrer();
        return G_SOURCE_REMOVE;
      },
      this, nullptr);
  gtk_main();
  liberer_instance();
  return code_;
}

void CoquilleImpl::redemarrer() {
  if (est_fil_principal()) {
    terminer(kCodeRedemarrage);
    return;
  }
  plus_tard([faible = weak_from_this()] {
    if (auto moi = faible.lock()) moi->terminer(kCodeRedemarrage);
  });
  // The caller must not go on as if nothing happened: the process is ending.
  for (;;) std::this_thread::sleep_for(std::chrono::hours(24));
}

std::string CoquilleImpl::adresse_page_lanceur() const { return std::string(kPageLanceur); }

void CoquilleImpl::sur_fil_principal(std::function<void()> travail) {
  if (est_fil_principal()) {
    travail();
    return;
  }
  // The promise travels with the job: if the loop is torn down before the job
  // runs, dropping it breaks the promise and the caller is released.
  auto fait = std::make_shared<std::promise<void>>();
  auto futur = fait->get_future();
  plus_tard([fait, &travail] {
    travail();
    fait->set_value();
  });
  fait.reset();
  futur.wait();
}

}  // namespace interne

Resultat<std::shared_ptr<CoquilleGtk>> creer_coquille(const ConfigFenetre& fenetre, std::span<const Actif> actifs,
                                                      Gestionnaires gestionnaires) {
  if (!fenetre.icone_rgba.empty() && fenetre.icone_rgba.size() != interne::kIconeOctets) {
    return echec(std::format("icône de fenêtre invalide : {} octets au lieu de {}", fenetre.icone_rgba.size(),
                             interne::kIconeOctets));
  }
  // GTK would set every locale category from the environment; numbers must
  // keep the "C" form (JSON, HTTP), only texts and characters follow the user.
  gtk_disable_setlocale();
  std::setlocale(LC_MESSAGES, "");
  std::setlocale(LC_CTYPE, "");
  // Docks match a window with its desktop entry by the window's class
  // (WM_CLASS on X11, the application id on Wayland): both carry the
  // application identifier, which names the entry and its StartupWMClass,
  // rather than the executable's file name.
  // GTK's start gives the class a capital letter: it is set again after.
  // Each is set only when it differs: GLib and GDK free the previous text,
  // which another thread may still be reading.
  const char* id = fenetre.application.c_str();
  if (!fenetre.application.empty() && g_strcmp0(g_get_prgname(), id) != 0) g_set_prgname(id);
  if (!gtk_init_check(nullptr, nullptr)) return echec("impossible d'ouvrir l'affichage");
  if (!fenetre.application.empty() && g_strcmp0(gdk_get_program_class(), id) != 0) gdk_set_program_class(id);
  auto coquille = std::make_shared<interne::CoquilleImpl>(fenetre, actifs, std::move(gestionnaires));
  LS_VERIFIER(coquille->enregistrer());
  if (coquille->seconde_) return coquille;  // no window: executer() ends at once
  LS_VERIFIER(coquille->construire());
  return coquille;
}

}  // namespace ls::plateforme
