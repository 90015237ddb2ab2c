// The bridge between the launcher page and the command handler, and the
// events sent to the page.
//
// The message handler is registered in an isolated script world, where only
// our own injected script runs, and only on the launcher's origin in the top
// frame. The page's `window.__LANCEUR__` lives in the page's world; the two
// worlds share the window but no objects, so they talk with tagged JSON texts
// through window.postMessage. On receipt the view's address is checked again,
// because a handler must never serve a page that is not the launcher's.
//
// Every answer goes back as one JSON text {"ok":…,"valeur":…} returned as the
// handler's value: an error reply could only carry a string, and a rejection
// must carry any JSON value to the page.
#include <time.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <format>
#include <memory>
#include <utility>

#include "plateforme/coquille_gtk_interne.h"
#include "socle/json.h"

namespace ls::plateforme::interne {

namespace {

// Our reference on one pending reply; settled once, by the resolver or, when
// every copy of the resolver was dropped unsettled, by this destructor.
class ReponsePont {
 public:
  ReponsePont(WebKitScriptMessageReply* reponse, JSCContext* contexte)
      : reponse_(webkit_script_message_reply_ref(reponse)),
        contexte_(static_cast<JSCContext*>(g_object_ref(contexte))) {}
  ~ReponsePont() { regler(Reglement::Rejetee, json::litteral("commande abandonnée sans réponse")); }
  ReponsePont(const ReponsePont&) = delete;
  ReponsePont& operator=(const ReponsePont&) = delete;

  void regler(Reglement reglement, std::string valeur) {
    WebKitScriptMessageReply* r = reponse_.exchange(nullptr);
    if (!r) return;
    // Only the caller that took the reply gets here: the context is its alone.
    JSCContext* contexte = contexte_;
    if (valeur.empty()) valeur = "null";
    std::string enveloppe =
        std::format(R"({{"ok":{},"valeur":{}}})", reglement == Reglement::Resolue ? "true" : "false", valeur);
    au_fil_principal([r, contexte, enveloppe = std::move(enveloppe)] {
      JSCValue* v = jsc_value_new_string(contexte, enveloppe.c_str());
      webkit_script_message_reply_return_value(r, v);
      g_object_unref(v);
      webkit_script_message_reply_unref(r);
      g_object_unref(contexte);
    });
  }

 private:
  std::atomic<WebKitScriptMessageReply*> reponse_;
  JSCContext* contexte_;
};

gboolean message_pont(WebKitUserContentManager*, JSCValue* valeur, WebKitScriptMessageReply* reponse,
                      gpointer donnees) {
  auto* moi = static_cast<CoquilleImpl*>(donnees);
  auto attente = std::make_shared<ReponsePont>(reponse, jsc_value_get_context(valeur));
  Resolveur resolveur = [attente](Reglement r, std::string json) { attente->regler(r, std::move(json)); };

  if (!jsc_value_is_string(valeur)) {
    resolveur(Reglement::Rejetee, json::litteral("message du pont illisible"));
    return TRUE;
  }
  char* texte = jsc_value_to_string(valeur);
  std::string nom = texte ? texte : "";
  g_free(texte);

  if (!moi->sur_page_lanceur()) {
    resolveur(Reglement::Rejetee,
              json::litteral(std::format("commande {} refusée : la page n'est pas celle du launcher", nom)));
    return TRUE;
  }
  if (!moi->rejet_en_attente_.empty()) {
    // The web process ended too often in a row: this page shows the failure.
    resolveur(Reglement::Rejetee, json::litteral(std::exchange(moi->rejet_en_attente_, {})));
    return TRUE;
  }
  if (!moi->pret_) {
    moi->en_attente_.push_back([moi, nom, resolveur] { moi->servir_commande(nom, resolveur); });
    return TRUE;
  }
  moi->servir_commande(nom, std::move(resolveur));
  return TRUE;
}

void fin_evaluation(GObject* source, GAsyncResult* resultat, gpointer) {
  // A lost event is not an error: the page may be leaving or busy.
  GError* erreur = nullptr;
  JSCValue* v = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), resultat, &erreur);
  if (v) g_object_unref(v);
  if (erreur) g_error_free(erreur);
}

WebKitUserScript* script(std::string_view source, const char* monde) {
  static const char* const kPermis[] = {"lanceur://localhost/*", nullptr};
  const std::string texte(source);
  if (monde) {
    return webkit_user_script_new_for_world(texte.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                            WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, monde, kPermis, nullptr);
  }
  return webkit_user_script_new(texte.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kPermis, nullptr);
}

}  // namespace

Resultat<void> CoquilleImpl::installer_pont() {
  if (const char* fichier = std::getenv("LS_MESURE_DEBUT")) fichier_debut_ = fichier;
  if (!webkit_user_content_manager_register_script_message_handler_with_reply(contenu_, kNomPont, kMondePont)) {
    return echec("pont du launcher : enregistrement du gestionnaire de messages refusé");
  }
  const std::string signal = std::format("script-message-with-reply-received::{}", kNomPont);
  g_signal_connect(contenu_, signal.c_str(), G_CALLBACK(&message_pont), this);
  for (WebKitUserScript* s : {script(script_pont_isole(), kMondePont), script(script_pont_page(), nullptr)}) {
    webkit_user_content_manager_add_script(contenu_, s);
    webkit_user_script_unref(s);
  }
  return {};
}

void CoquilleImpl::servir_commande(const std::string& nom, Resolveur resolveur) {
  if (nom == "infos" && !fichier_debut_.empty() && !debut_marque_) {
    resolveur = [faible = weak_from_this(), suite = std::move(resolveur)](Reglement r, std::string json) {
      suite(r, std::move(json));
      au_fil_principal([faible] {
        if (auto moi = faible.lock()) moi->marquer_debut();
      });
    };
  }
  const bool connue = gestionnaires_.commande && gestionnaires_.commande(nom, resolveur);
  if (!connue) resolveur(Reglement::Rejetee, json::litteral(std::format("Command {} not found", nom)));
}

// The start benchmark (bench/demarrage.sh) times the launcher from its exec
// to the page's first `infos` answer: that moment, as CLOCK_MONOTONIC
// seconds (the clock the benchmark reads before the exec), goes once into
// the file LS_MESURE_DEBUT names. The answer has been handed to WebKit just
// before. No log line, nothing else changes; a file that cannot be written
// is left alone.
void CoquilleImpl::marquer_debut() {
  if (debut_marque_) return;
  debut_marque_ = true;
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  if (std::FILE* f = std::fopen(fichier_debut_.c_str(), "w")) {
    std::fprintf(f, "%lld.%09ld\n", static_cast<long long>(ts.tv_sec), static_cast<long>(ts.tv_nsec));
    std::fclose(f);
  }
}

void CoquilleImpl::emettre(std::string_view evenement, std::string charge_json) {
  std::string appel = std::format("window.{0} && window.{0}({1}, {2});", kFonctionEvenement, json::litteral(evenement),
                                  json::litteral(charge_json));
  plus_tard([faible = weak_from_this(), appel = std::move(appel)] {
    auto moi = faible.lock();
    if (!moi || !moi->sur_page_lanceur()) return;
    webkit_web_view_evaluate_javascript(moi->vue_, appel.c_str(), static_cast<gssize>(appel.size()), kMondePont,
                                        nullptr, nullptr, &fin_evaluation, nullptr);
  });
}

}  // namespace ls::plateforme::interne
