// The two custom schemes: "lanceur", the launcher page's own origin served
// from the packaged files, and "jeu", handed to the game's handler, which
// answers later from any thread.
#include <algorithm>
#include <atomic>
#include <format>
#include <memory>

#include "plateforme/coquille_gtk_interne.h"

namespace ls::plateforme::interne {

namespace {

using Faible = std::weak_ptr<CoquilleImpl>;

void liberer_faible(gpointer donnees) { delete static_cast<Faible*>(donnees); }

ReponseJeu reponse_texte(int statut, std::string texte) {
  return ReponseJeu{statut, {{"Content-Type", "text/plain; charset=utf-8"}}, std::move(texte)};
}

// Our reference on one pending `jeu` request. Whoever takes the pointer first
// answers: the game's responder, or this destructor when every copy of the
// responder was dropped unanswered — a request WebKit waits on forever would
// hang the page.
class RequeteEnAttente {
 public:
  explicit RequeteEnAttente(WebKitURISchemeRequest* r)
      : requete_(static_cast<WebKitURISchemeRequest*>(g_object_ref(r))) {}
  ~RequeteEnAttente() { repondre(reponse_texte(500, "le gestionnaire du jeu n'a pas répondu")); }
  RequeteEnAttente(const RequeteEnAttente&) = delete;
  RequeteEnAttente& operator=(const RequeteEnAttente&) = delete;

  void repondre(ReponseJeu reponse) {
    WebKitURISchemeRequest* r = requete_.exchange(nullptr);
    if (!r) return;
    au_fil_principal([r, reponse = std::move(reponse)]() mutable { repondre_requete(r, std::move(reponse)); });
  }

 private:
  std::atomic<WebKitURISchemeRequest*> requete_;
};

Resultat<std::string> lire_corps(WebKitURISchemeRequest* requete) {
  GInputStream* flux = webkit_uri_scheme_request_get_http_body(requete);
  if (!flux) return std::string();
  std::string corps;
  std::string morceau(64 * 1024, '\0');
  GError* erreur = nullptr;
  for (;;) {
    gsize lus = 0;
    if (!g_input_stream_read_all(flux, morceau.data(), morceau.size(), &lus, nullptr, &erreur)) break;
    corps.append(morceau.data(), lus);
    if (lus < morceau.size()) break;
  }
  g_object_unref(flux);
  if (erreur) {
    std::string texte = std::format("corps de requête illisible : {}", erreur->message);
    g_error_free(erreur);
    return echec(std::move(texte));
  }
  return corps;
}

void requete_lanceur(WebKitURISchemeRequest* requete, gpointer donnees) {
  g_object_ref(requete);
  auto moi = static_cast<Faible*>(donnees)->lock();
  if (!moi) {
    repondre_requete(requete, reponse_texte(503, "launcher en cours de fermeture"));
    return;
  }
  const char* chemin = webkit_uri_scheme_request_get_path(requete);
  auto fichier = servir_actif(moi->actifs_, chemin ? chemin : "/");
  if (!fichier) {
    repondre_requete(requete, reponse_texte(500, fichier.error()));
    return;
  }
  repondre_requete(requete,
                   ReponseJeu{200, {{"Content-Type", std::string(fichier->type)}}, std::move(fichier->contenu)});
}

void requete_jeu(WebKitURISchemeRequest* requete, gpointer donnees) {
  auto attente = std::make_shared<RequeteEnAttente>(requete);
  auto moi = static_cast<Faible*>(donnees)->lock();
  if (!moi || !moi->gestionnaires_.jeu) {
    attente->repondre(reponse_texte(503, "launcher en cours de fermeture"));
    return;
  }
  RequeteJeu r;
  if (const char* methode = webkit_uri_scheme_request_get_http_method(requete)) r.methode = methode;
  if (const char* uri = webkit_uri_scheme_request_get_uri(requete)) r.uri = uri;
  if (SoupMessageHeaders* entetes = webkit_uri_scheme_request_get_http_headers(requete)) {
    soup_message_headers_foreach(
        entetes,
        +[](const char* nom, const char* valeur, gpointer liste) {
          static_cast<http::Entetes*>(liste)->emplace_back(nom, valeur);
        },
        &r.entetes);
  }
  auto corps = lire_corps(requete);
  if (!corps) {
    attente->repondre(reponse_texte(400, corps.error()));
    return;
  }
  r.corps = std::move(*corps);
  moi->gestionnaires_.jeu(std::move(r), [attente](ReponseJeu reponse) { attente->repondre(std::move(reponse)); });
}

}  // namespace

namespace {

// WebKit reads every answer's body on the main thread, 8 KiB at a time, and
// each read completes from the main loop at the priority WebKit asks, the
// same for all. With a game's hundreds of images in flight, the style
// sheets, scripts and data that the page waits on took their turn among
// them: the page's first script ran after most of the images had come
// through. An image's reads complete at the main loop's idle priority
// instead, so that images go on whenever nothing else is waiting, as a
// browser fetches them after what holds the page up.
//
// WebKit sends each piece it reads to the web process as one message, and a
// message of more than 4 KiB (its header included) goes through a shared
// memory segment made for it alone: created, mapped and unmapped on both
// sides, each unmapping flushing the other cores' address caches. Its 8 KiB
// pieces all took that path, thousands per game page. A read here gives at
// most `kMorceauReponse` bytes, which leaves the header (under 100 bytes in
// WebKitGTK 2.50) room to keep each message inline: twice the messages, each
// far cheaper (the benchmark page's `load` came 0.64 s → 0.48 s, a Range
// stream of 1 MiB pieces 3.4 s → 2.6 s).
struct FluxReponse {
  GMemoryInputStream parent;
  bool image;
};
struct FluxReponseClass {
  GMemoryInputStreamClass parent_class;
};
G_DEFINE_TYPE(FluxReponse, flux_reponse, G_TYPE_MEMORY_INPUT_STREAM)

void flux_reponse_init(FluxReponse* f) { f->image = false; }

void lire_async(GInputStream* flux, void* tampon, gsize n, int priorite, GCancellable* annulation,
                GAsyncReadyCallback rappel, gpointer donnees) {
  if (reinterpret_cast<FluxReponse*>(flux)->image) priorite = G_PRIORITY_DEFAULT_IDLE;
  n = std::min(n, kMorceauReponse);
  G_INPUT_STREAM_CLASS(flux_reponse_parent_class)->read_async(flux, tampon, n, priorite, annulation, rappel, donnees);
}

void flux_reponse_class_init(FluxReponseClass* classe) { G_INPUT_STREAM_CLASS(classe)->read_async = lire_async; }

}  // namespace

GInputStream* flux_reponse(std::string corps, std::string_view type) {
  auto* garde = new std::string(std::move(corps));
  GBytes* octets = g_bytes_new_with_free_func(
      garde->data(), garde->size(), +[](gpointer p) { delete static_cast<std::string*>(p); }, garde);
  auto* flux = static_cast<FluxReponse*>(g_object_new(flux_reponse_get_type(), nullptr));
  g_memory_input_stream_add_bytes(G_MEMORY_INPUT_STREAM(flux), octets);
  g_bytes_unref(octets);
  flux->image = http::meme_nom(type.substr(0, 6), "image/");
  return G_INPUT_STREAM(flux);
}

void repondre_requete(WebKitURISchemeRequest* requete, ReponseJeu reponse) {
  std::string_view type;
  for (const auto& [nom, valeur] : reponse.entetes) {
    if (http::meme_nom(nom, "Content-Type")) type = valeur;
  }
  const auto taille = static_cast<gint64>(reponse.corps.size());
  GInputStream* flux = flux_reponse(std::move(reponse.corps), type);

  WebKitURISchemeResponse* r = webkit_uri_scheme_response_new(flux, taille);
  g_object_unref(flux);
  webkit_uri_scheme_response_set_status(r, static_cast<guint>(reponse.statut), nullptr);
  SoupMessageHeaders* entetes = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [nom, valeur] : reponse.entetes) {
    // WebKit takes the document's type from its own field, not from the headers.
    if (http::meme_nom(nom, "Content-Type")) webkit_uri_scheme_response_set_content_type(r, valeur.c_str());
    soup_message_headers_append(entetes, nom.c_str(), valeur.c_str());
  }
  webkit_uri_scheme_response_set_http_headers(r, entetes);
  webkit_uri_scheme_request_finish_with_response(requete, r);
  g_object_unref(r);
  g_object_unref(requete);
}

void CoquilleImpl::installer_schemas() {
  WebKitSecurityManager* securite = webkit_web_context_get_security_manager(contexte_);
  // Secure: the launcher page is a secure context. `jeu` is also CORS-enabled
  // but never "local": WebKit then drops its navigations and fetches.
  webkit_security_manager_register_uri_scheme_as_secure(securite, "lanceur");
  webkit_security_manager_register_uri_scheme_as_secure(securite, "jeu");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(securite, "jeu");
  webkit_web_context_register_uri_scheme(contexte_, "lanceur", &requete_lanceur, new Faible(weak_from_this()),
                                         &liberer_faible);
  webkit_web_context_register_uri_scheme(contexte_, "jeu", &requete_jeu, new Faible(weak_from_this()), &liberer_faible);
}

}  // namespace ls::plateforme::interne
