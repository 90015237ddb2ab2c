// Inside of the GTK shell, shared by its coquille_gtk*.cc files only. Every
// member is touched on the main thread; other threads reach the shell only
// through `plus_tard` / `au_fil_principal`.
#pragma once

#include <webkit2/webkit2.h>

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "plateforme/coquille_gtk.h"

namespace ls::plateforme::interne {

// The bridge's names: the message handler lives in an isolated script world,
// so that no page script, and no page but the launcher's, can reach it.
inline constexpr char kNomPont[] = "lanceur";
inline constexpr char kMondePont[] = "lanceur-pont";
inline constexpr char kFonctionEvenement[] = "__lanceurEvenement";

// The two injected scripts: the isolated-world side, holding the handler, and
// the page side, defining `window.__LANCEUR__`.
std::string_view script_pont_isole();
std::string_view script_pont_page();

// Main-thread handoff. `plus_tard` always queues (jobs run in order on the
// main loop); `au_fil_principal` runs at once when already on the main thread.
void retenir_fil_principal();
bool est_fil_principal();
void plus_tard(std::function<void()> travail);
void au_fil_principal(std::function<void()> travail);

// Where a navigation may go. The top frame shows only what is Interne; the
// game's sub-frames also load Externe and Contenu addresses, as in a browser.
enum class Destination {
  Interne,  // the launcher's origin, the game's, about:blank, about:srcdoc
  Externe,  // http(s): the system browser for a link the player follows
  Contenu,  // blob:, data: — made by the page itself
  Refusee,  // anything else (file:, javascript:, other hosts of our schemes…)
};
Destination classer_destination(std::string_view uri);

// Ends of the web process: the first few within the period reload the
// launcher page, the next one turns into an error the player sees.
class Plantages {
 public:
  using Instant = std::chrono::steady_clock::time_point;
  enum class Reaction { Recharger, Echouer };
  explicit Plantages(std::chrono::milliseconds periode) : periode_(periode) {}
  // The count starts again after an Echouer.
  Reaction noter(Instant quand);

 private:
  std::chrono::milliseconds periode_;
  std::deque<Instant> recents_;
};

// Answers a custom-scheme request on the main thread and drops our reference.
void repondre_requete(WebKitURISchemeRequest* requete, ReponseJeu reponse);
// The body WebKit reads an answer from; an image's (`type` image/…) is read
// only while the main loop has nothing else to do. No read gives more than
// `kMorceauReponse` bytes.
GInputStream* flux_reponse(std::string corps, std::string_view type);
inline constexpr gsize kMorceauReponse = 3840;

class CoquilleImpl final : public CoquilleGtk, public std::enable_shared_from_this<CoquilleImpl> {
 public:
  CoquilleImpl(ConfigFenetre config, std::span<const Actif> actifs, Gestionnaires gestionnaires);
  ~CoquilleImpl() override;
  CoquilleImpl(const CoquilleImpl&) = delete;
  CoquilleImpl& operator=(const CoquilleImpl&) = delete;

  // coquille_gtk_instance.cc: registers the application identifier; when
  // another launcher holds it, asks that one to come forward and marks this
  // shell as the second one (seconde_), which then builds nothing.
  Resultat<void> enregistrer();
  void ramener();
  void liberer_instance();
  Resultat<void> construire();

  void emettre(std::string_view evenement, std::string charge_json) override;
  void redemarrer() override;
  std::string adresse_page_lanceur() const override;
  void sur_fil_principal(std::function<void()> travail) override;
  int executer() override;

  // coquille_gtk_schemas.cc
  void installer_schemas();
  // coquille_gtk_pont.cc
  Resultat<void> installer_pont();
  void servir_commande(const std::string& nom, Resolveur resolveur);
  void marquer_debut();
  // coquille_gtk_navigation.cc
  void installer_navigation();
  void page_chargee();
  // coquille_gtk_plantages.cc
  void installer_plantages();
  void processus_termine(WebKitWebProcessTerminationReason raison);

  // On the committed document, not the address of a load still under way:
  // a page's pending navigation must not change who may use the bridge.
  bool sur_page_lanceur() const;
  void demarrer();
  void terminer(int code);

  ConfigFenetre config_;
  std::span<const Actif> actifs_;
  Gestionnaires gestionnaires_;

  GtkWidget* fenetre_ = nullptr;  // owned by GTK once shown; null after "destroy"
  WebKitWebView* vue_ = nullptr;  // child of fenetre_
  std::string adresse_engagee_;   // the top frame's committed document
  guint rendu_memoire_ = 0;       // the timer of page_chargee, while it runs
  WebKitWebContext* contexte_ = nullptr;
  WebKitUserContentManager* contenu_ = nullptr;
  GdkPixbuf* icone_ = nullptr;
  GtkCssProvider* style_ = nullptr;

  Plantages plantages_{config_.periode_plantages};
  std::string rejet_en_attente_;  // given to the page's next command instead of an answer

  GtkApplication* application_ = nullptr;  // registered on the session bus, or null
  bool seconde_ = false;                   // another launcher runs: nothing to show
  bool libere_ = false;                    // the identifier was given up

  // LS_MESURE_DEBUT, read once: where the start benchmark wants the moment
  // of the page's first `infos` answer (empty: nowhere).
  std::string fichier_debut_;
  bool debut_marque_ = false;

  bool pret_ = false;                              // the start-up hook has succeeded
  std::vector<std::function<void()>> en_attente_;  // commands that came before it
  bool fin_demandee_ = false;
  bool executee_ = false;
  int code_ = 0;
};

}  // namespace ls::plateforme::interne
