#include "socle/http.h"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <deque>
#include <format>
#include <map>
#include <mutex>
#include <thread>

#include "socle/appels_systeme.h"
#include "socle/taches.h"

namespace ls::http {
namespace {

using Monotone = std::chrono::steady_clock;

void initialiser_curl() {
  static std::once_flag une_fois;
  std::call_once(une_fois, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string minuscules(std::string_view s) {
  std::string r(s);
  for (auto& c : r) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return r;
}

const char* env(const char* nom) {
  const char* v = std::getenv(nom);
  return v && *v ? v : nullptr;
}

// The usual proxy variables, in both cases (curl itself ignores an upper-case
// HTTP_PROXY); the scheme-specific one first, then ALL_PROXY.
std::string proxy_pour(std::string_view url) {
  bool https = url.size() >= 8 && minuscules(url.substr(0, 8)) == "https://";
  const char* v = https ? (env("https_proxy") ? env("https_proxy") : env("HTTPS_PROXY"))
                        : (env("http_proxy") ? env("http_proxy") : env("HTTP_PROXY"));
  if (!v) v = env("all_proxy") ? env("all_proxy") : env("ALL_PROXY");
  return v ? v : "";
}

// A CR or LF in a header would end its line early and let the rest pass as
// further headers (or a second request); curl stops a NUL's line short.
std::optional<std::string> entete_refuse(const Entetes& entetes) {
  constexpr std::string_view interdits("\r\n\0", 3);
  auto visible = [](std::string_view texte) {
    std::string sortie;
    for (char c : texte) {
      switch (c) {
        case '\r': sortie += "\\r"; break;
        case '\n': sortie += "\\n"; break;
        case '\0': sortie += "\\0"; break;
        default: sortie += c;
      }
    }
    return sortie;
  };
  for (const auto& [nom, valeur] : entetes) {
    if (nom.find_first_of(interdits) != std::string::npos || valeur.find_first_of(interdits) != std::string::npos) {
      return std::format("en-tête de requête refusé « {} » : retour chariot, saut de ligne ou octet nul interdit",
                         visible(nom));
    }
  }
  return std::nullopt;
}

class Moteur;

struct TransfertCurl : Transfert, std::enable_shared_from_this<TransfertCurl> {
  std::weak_ptr<Moteur> moteur;
  CURL* easy = nullptr;  // null before the start and again after the end
  curl_slist* liste = nullptr;
  Rappels rappels;
  char erreur[CURL_ERROR_SIZE] = {};
  Tete tete;
  bool tete_donnee = false;
  // The last head ended with its blank line and was not an interim 1xx one:
  // a transfer that breaks now, before any body byte, still had its answer.
  bool tete_complete = false;
  bool tete_interimaire = false;
  bool en_pause = false;  // paused by our caller, not silent
  bool arrete = false;
  bool fini = false;
  std::optional<std::chrono::milliseconds> silence;
  Monotone::time_point derniere_activite = Monotone::now();
  curl_off_t recu = 0, envoye = 0;  // bytes on the wire so far
  curl_off_t octets_tete = 0;       // head bytes, which the counts above leave out
  // The speed floor's current window; a pause moves its start by its length.
  std::optional<Plancher> plancher;
  Monotone::time_point debut_fenetre = Monotone::now();
  curl_off_t octets_debut_fenetre = 0;
  Monotone::time_point debut_pause = Monotone::now();
  std::string url;

  void reprendre() override;
  void annuler() override;

  curl_off_t octets_vus() const { return recu + envoye + octets_tete; }

  void donner_tete() {
    if (tete_donnee) return;
    tete_donnee = true;
    long statut = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &statut);
    tete.statut = statut;
    if (rappels.tete) rappels.tete(tete);
  }
  void terminer(Resultat<void> r) {
    if (fini) return;
    fini = true;
    if (rappels.fin) rappels.fin(std::move(r));
    rappels = {};
  }
};

// The multi handle and every transfer on it. Owned jointly by the client and
// by the event thread, so that a client dropped inside one of its own
// callbacks (its last holder letting go in `fin`) leaves the thread a live
// engine to wind down rather than freed memory.
class Moteur : public std::enable_shared_from_this<Moteur> {
 public:
  explicit Moteur(ReglagesClient r) : reglages_(std::move(r)) {}
  ~Moteur() {
    if (multi_) curl_multi_cleanup(multi_);  // only when the loop never ran
  }

  Resultat<void> initialiser() {
    initialiser_curl();
    multi_ = curl_multi_init();
    if (!multi_) return echec("impossible de créer le gestionnaire de transferts");
    curl_multi_setopt(multi_, CURLMOPT_PIPELINING, CURLPIPE_MULTIPLEX);
    // However many requests the game makes at once, the sockets stay bounded:
    // beyond these, transfers wait in curl's queue for a free connection.
    curl_multi_setopt(multi_, CURLMOPT_MAX_HOST_CONNECTIONS, 32L);
    curl_multi_setopt(multi_, CURLMOPT_MAX_TOTAL_CONNECTIONS, 64L);
    return {};
  }

  std::shared_ptr<Transfert> envoyer(Requete requete, Rappels rappels) {
    auto t = std::make_shared<TransfertCurl>();
    t->moteur = weak_from_this();
    t->rappels = std::move(rappels);
    t->url = requete.url;
    if (auto refus = entete_refuse(requete.entetes)) {
      // Ended on the event thread like any other transfer, and nothing is sent.
      if (!poster([t, texte = *refus] { t->terminer(echec(texte)); })) t->terminer(echec(std::move(*refus)));
      return t;
    }
    std::string proxy = proxy_pour(requete.url);
    if (proxy.empty() && reglages_.proxy_bureau) {
      // The desktop's answer may come from another thread, or later: the
      // request starts on the event thread once it is known.
      reglages_.proxy_bureau(requete.url, [moteur = weak_from_this(), t, requete](Resultat<std::string> r) mutable {
        auto m = moteur.lock();
        if (!m) {
          t->terminer(echec("client HTTP arrêté"));
        } else if (!r) {
          m->lancer(t, echec(std::format("réglages de proxy du bureau : {}", r.error())), std::move(requete));
        } else {
          m->lancer(t, std::move(*r), std::move(requete));
        }
      });
      return t;
    }
    lancer(t, std::move(proxy), std::move(requete));
    return t;
  }

  // Starts `t` on the event thread through `proxy`, or ends it with the
  // failure. Sent while the client stops (from a callback of its last
  // transfers), it ends at once rather than never.
  void lancer(const std::shared_ptr<TransfertCurl>& t, Resultat<std::string> proxy, Requete requete) {
    if (!poster([this, t, proxy = std::move(proxy), requete = std::move(requete)]() mutable {
          if (t->fini) return;  // cancelled while its proxy was looked up
          if (!proxy) {
            t->terminer(echec(std::move(proxy).error()));
            return;
          }
          demarrer(t, std::move(requete), *proxy);
        })) {
      t->terminer(echec("client HTTP arrêté"));
    }
  }

  void arreter() {
    std::lock_guard g(m_);
    if (arret_ || !multi_) return;
    arret_ = true;
    curl_multi_wakeup(multi_);
  }

  // Runs `action` on the event thread. The lock also keeps the multi handle
  // alive during the wake-up: the loop frees it only after seeing `arret_`.
  // False once the client is stopping: the action will never run.
  bool poster(std::function<void()> action) {
    std::lock_guard g(m_);
    if (arret_) return false;  // winding down: every started transfer gets its end from the loop
    actions_.push_back(std::move(action));
    // From a callback of this very loop (the next download started as the
    // previous one ends) the loop sees the action before it waits again.
    if (std::this_thread::get_id() != fil_) curl_multi_wakeup(multi_);
    return true;
  }

  void reprendre(const std::shared_ptr<TransfertCurl>& t) {
    poster([this, t] {
      if (t->fini || !t->easy || !t->en_pause) return;
      t->en_pause = false;
      t->derniere_activite = Monotone::now();
      t->debut_fenetre += t->derniere_activite - t->debut_pause;
      // The piece held back is offered again from inside this call.
      if (CURLcode c = curl_easy_pause(t->easy, CURLPAUSE_CONT); c != CURLE_OK) {
        retirer(t, echec(texte_erreur(*t, c)));
      }
    });
  }

  void annuler(const std::shared_ptr<TransfertCurl>& t) {
    poster([this, t] {
      // Not started yet (its proxy still being looked up): it ends now and never starts.
      if (!t->easy) {
        t->terminer(echec("transfert annulé"));
        return;
      }
      retirer(t, echec("transfert annulé"));
    });
  }

  void boucle() {
    plateforme::nommer_fil("ls-" + reglages_.nom);
    {
      std::lock_guard g(m_);
      fil_ = std::this_thread::get_id();
    }
    for (;;) {
      std::deque<std::function<void()>> a_faire;
      {
        std::lock_guard g(m_);
        if (arret_) break;
        a_faire.swap(actions_);
      }
      for (auto& action : a_faire) action();
      int en_cours = 0;
      curl_multi_perform(multi_, &en_cours);
      while (CURLMsg* msg = curl_multi_info_read(multi_, &en_cours)) {
        if (msg->msg != CURLMSG_DONE) continue;
        auto it = actifs_.find(msg->easy_handle);
        if (it == actifs_.end()) continue;
        auto t = it->second;
        CURLcode code = msg->data.result;
        if (code == CURLE_OK) {
          retirer(t, {});
        } else {
          retirer(t, echec(texte_erreur(*t, code)));
        }
      }
      verifier_delais();
      int attente = 1000;
      for (auto& [e, t] : actifs_) {
        if (t->silence) attente = std::min<int>(attente, std::max<int>(10, static_cast<int>(t->silence->count() / 4)));
        if (t->plancher) {
          attente = std::min<int>(attente, std::max<int>(10, static_cast<int>(t->plancher->fenetre.count() / 4)));
        }
      }
      long suggere = -1;
      curl_multi_timeout(multi_, &suggere);
      if (suggere >= 0) attente = std::min<int>(attente, static_cast<int>(suggere));
      {
        std::lock_guard g(m_);
        if (!actions_.empty()) attente = 0;
      }
      curl_multi_poll(multi_, nullptr, 0, attente, nullptr);
    }
    // Shutdown: requests not started yet and transfers still running all end
    // with a failure, exactly once. Posted work is run first so that a request
    // sent just before the end is not forgotten.
    std::deque<std::function<void()>> restantes;
    {
      std::lock_guard g(m_);
      restantes.swap(actions_);
    }
    for (auto& action : restantes) action();
    std::vector<std::shared_ptr<TransfertCurl>> encore;
    for (auto& [e, t] : actifs_) encore.push_back(t);
    for (auto& t : encore) retirer(t, echec("client HTTP arrêté"));
    std::lock_guard g(m_);
    curl_multi_cleanup(multi_);
    multi_ = nullptr;
  }

 private:
  ReglagesClient reglages_;
  CURLM* multi_ = nullptr;
  std::mutex m_;
  std::deque<std::function<void()>> actions_;
  bool arret_ = false;
  std::thread::id fil_;  // the event thread, once running
  std::map<CURL*, std::shared_ptr<TransfertCurl>> actifs_;

  static size_t sur_entete(char* donnees, size_t taille, size_t n, void* p) {
    auto* t = static_cast<TransfertCurl*>(p);
    size_t total = taille * n;
    std::string_view ligne(donnees, total);
    t->derniere_activite = Monotone::now();
    t->octets_tete += static_cast<curl_off_t>(total);
    while (!ligne.empty() && (ligne.back() == '\n' || ligne.back() == '\r')) ligne.remove_suffix(1);
    if (ligne.empty()) {
      t->tete_complete = !t->tete_interimaire;
    } else if (ligne.starts_with("HTTP/")) {
      // A new head (after a redirect or a 1xx): only the last one counts.
      t->tete.entetes.clear();
      t->tete_complete = false;
      size_t espace = ligne.find(' ');
      t->tete_interimaire = espace != std::string_view::npos && ligne.substr(espace + 1).starts_with('1');
    } else if (auto deux_points = ligne.find(':'); deux_points != std::string_view::npos) {
      std::string_view nom = ligne.substr(0, deux_points);
      std::string_view valeur = ligne.substr(deux_points + 1);
      while (!valeur.empty() && (valeur.front() == ' ' || valeur.front() == '\t')) valeur.remove_prefix(1);
      while (!valeur.empty() && (valeur.back() == ' ' || valeur.back() == '\t')) valeur.remove_suffix(1);
      t->tete.entetes.emplace_back(std::string(nom), std::string(valeur));
    }
    return total;
  }

  static size_t sur_corps(char* donnees, size_t taille, size_t n, void* p) {
    auto* t = static_cast<TransfertCurl*>(p);
    size_t total = taille * n;
    t->derniere_activite = Monotone::now();
    t->donner_tete();
    if (!t->rappels.morceau || total == 0) return total;
    switch (t->rappels.morceau(std::string_view(donnees, total))) {
      case Suite::Continuer: return total;
      case Suite::Pause:
        t->en_pause = true;
        t->debut_pause = Monotone::now();
        return CURL_WRITEFUNC_PAUSE;
      case Suite::Arreter: t->arrete = true; return 0;  // makes curl end the transfer with a write error
    }
    return total;
  }

  // Bytes moving on the wire are activity even when the body callback stays
  // quiet: a compressed body may take many bytes before it decodes to any.
  static int sur_progression(void* p, curl_off_t, curl_off_t recu, curl_off_t, curl_off_t envoye) {
    auto* t = static_cast<TransfertCurl*>(p);
    if (recu != t->recu || envoye != t->envoye) {
      t->recu = recu;
      t->envoye = envoye;
      t->derniere_activite = Monotone::now();
    }
    return 0;
  }

  static int sur_socket(void* p, curl_socket_t fd, curlsocktype) {
    auto* m = static_cast<Moteur*>(p);
    plateforme::garder_en_vie(static_cast<int>(fd), m->reglages_.keepalive, 3);
    return CURL_SOCKOPT_OK;
  }

  void demarrer(const std::shared_ptr<TransfertCurl>& t, Requete requete, const std::string& proxy) {
    CURL* e = curl_easy_init();
    if (!e) {
      t->terminer(echec("impossible de créer la requête"));
      return;
    }
    t->easy = e;
    t->silence = reglages_.silence;
    t->derniere_activite = Monotone::now();
    t->plancher = reglages_.plancher;
    t->debut_fenetre = t->derniere_activite;
    curl_easy_setopt(e, CURLOPT_PRIVATE, t.get());
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t->erreur);
    curl_easy_setopt(e, CURLOPT_URL, requete.url.c_str());
    // Only HTTP and HTTPS, also after a redirect: a base URL or a server's
    // redirect must never make the launcher read local files or speak other protocols.
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_USERAGENT, reglages_.agent.c_str());
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(reglages_.connexion.count()));
    curl_easy_setopt(
        e, CURLOPT_MAXAGE_CONN,
        static_cast<long>(std::chrono::duration_cast<std::chrono::seconds>(reglages_.inactivite_pool).count()));
    curl_easy_setopt(e, CURLOPT_SOCKOPTFUNCTION, &Moteur::sur_socket);
    curl_easy_setopt(e, CURLOPT_SOCKOPTDATA, this);
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    if (reglages_.tampon_reception > 0) {
      curl_easy_setopt(e, CURLOPT_BUFFERSIZE, static_cast<long>(reglages_.tampon_reception));
    }
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, reglages_.verifier_certificats ? 1L : 0L);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, reglages_.verifier_hote ? 2L : 0L);
    auto total = requete.total ? requete.total : reglages_.total;
    if (total) curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(total->count()));
    if (reglages_.redirections == Redirections::Suivies) {
      curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
      curl_easy_setopt(e, CURLOPT_MAXREDIRS, 10L);
    }
    curl_easy_setopt(e, CURLOPT_PROXY, proxy.c_str());  // "" turns curl's own lookup off
    if (const char* np = env("no_proxy") ? env("no_proxy") : env("NO_PROXY")) curl_easy_setopt(e, CURLOPT_NOPROXY, np);

    auto demande = [&](std::string_view nom) {
      return std::ranges::any_of(requete.entetes, [&](auto& h) { return meme_nom(h.first, nom); });
    };
    if (reglages_.decodage == Decodage::Actif) {
      // With a request's own Accept-Encoding, curl sends that one and still decodes.
      curl_easy_setopt(e, CURLOPT_ACCEPT_ENCODING, demande("accept-encoding") ? "" : "gzip,br");
      curl_easy_setopt(e, CURLOPT_HTTP_CONTENT_DECODING, 1L);
    } else {
      curl_easy_setopt(e, CURLOPT_HTTP_CONTENT_DECODING, 0L);
      curl_easy_setopt(e, CURLOPT_HTTP_TRANSFER_DECODING, 1L);
    }

    const std::string& m = requete.methode;
    if (m == "HEAD") {
      curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
    } else if (m != "GET") {
      curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, m.c_str());
    }
    if (!requete.corps.empty()) {
      curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(requete.corps.size()));
      curl_easy_setopt(e, CURLOPT_COPYPOSTFIELDS, requete.corps.c_str());
      if (m != "POST") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, m.c_str());
    } else if (m == "POST" || m == "PUT" || m == "PATCH") {
      // No body, but a declared empty one: some servers wait for a body
      // when these methods come without any length.
      curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
      curl_easy_setopt(e, CURLOPT_COPYPOSTFIELDS, "");
      if (m != "POST") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, m.c_str());
    }
    // No "Expect: 100-continue" round trip; no default Accept the caller did
    // not ask for; and no made-up Content-Type for a body (curl would call
    // every body a form). An empty "Name:" line removes curl's own header.
    t->liste = curl_slist_append(t->liste, "Expect:");
    if (!demande("accept")) t->liste = curl_slist_append(t->liste, "Accept:");
    if ((!requete.corps.empty() || m == "POST" || m == "PUT" || m == "PATCH") && !demande("content-type"))
      t->liste = curl_slist_append(t->liste, "Content-Type:");
    for (auto& [nom, valeur] : requete.entetes) {
      std::string ligne = valeur.empty() ? nom + ";" : nom + ": " + valeur;
      t->liste = curl_slist_append(t->liste, ligne.c_str());
    }
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, t->liste);
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &Moteur::sur_entete);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, t.get());
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Moteur::sur_corps);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, t.get());
    curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, &Moteur::sur_progression);
    curl_easy_setopt(e, CURLOPT_XFERINFODATA, t.get());

    actifs_.emplace(e, t);
    if (CURLMcode c = curl_multi_add_handle(multi_, e); c != CURLM_OK) {
      retirer(t, echec(curl_multi_strerror(c)));
    }
  }

  void retirer(const std::shared_ptr<TransfertCurl>& t, Resultat<void> r) {
    if (!t->easy || !actifs_.contains(t->easy)) return;
    curl_multi_remove_handle(multi_, t->easy);
    // A proxy's answer to CONNECT is a complete head too, but not the server's (no status yet).
    long statut = 0;
    curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &statut);
    if (r || (t->tete_complete && statut != 0)) t->donner_tete();
    actifs_.erase(t->easy);
    curl_easy_cleanup(t->easy);
    // The next handle may well get the same address: a late `annuler` of this
    // transfer must not find it and end that other transfer in its place.
    t->easy = nullptr;
    curl_slist_free_all(t->liste);
    t->liste = nullptr;
    t->terminer(std::move(r));
  }

  std::string texte_erreur(TransfertCurl& t, CURLcode code) {
    if (t.arrete) return t.rappels.raison_arret;
    std::string detail = t.erreur;
    return detail.empty() ? curl_easy_strerror(code) : detail;
  }

  // The silence limit and the speed floor. Neither runs while the caller
  // keeps a transfer paused: waiting for our own disk is not the server's slowness.
  void verifier_delais() {
    auto maintenant = Monotone::now();
    std::vector<std::pair<std::shared_ptr<TransfertCurl>, std::string>> echus;
    for (auto& [e, t] : actifs_) {
      if (t->en_pause) continue;
      if (t->silence && maintenant - t->derniere_activite > *t->silence) {
        echus.emplace_back(t, std::format("délai d'attente dépassé : aucune donnée reçue pendant {} ms pour {}",
                                          t->silence->count(), t->url));
        continue;
      }
      if (!t->plancher || maintenant - t->debut_fenetre < t->plancher->fenetre) continue;
      auto octets = static_cast<uint64_t>(t->octets_vus() - t->octets_debut_fenetre);
      auto duree = std::chrono::duration_cast<std::chrono::milliseconds>(maintenant - t->debut_fenetre);
      // Over the window as it was meant, not as long as the loop happened to take to look.
      uint64_t attendus = t->plancher->octets_par_seconde * static_cast<uint64_t>(t->plancher->fenetre.count()) / 1000;
      if (octets < attendus) {
        echus.emplace_back(t, std::format("transfert trop lent : {} octets en {} ms, moins de {} octets par seconde, "
                                          "pour {}",
                                          octets, duree.count(), t->plancher->octets_par_seconde, t->url));
        continue;
      }
      t->debut_fenetre = maintenant;
      t->octets_debut_fenetre = t->octets_vus();
    }
    for (auto& [t, texte] : echus) retirer(t, echec(std::move(texte)));
  }
};

class ClientCurl : public Client {
 public:
  explicit ClientCurl(ReglagesClient r) : Client(r), moteur_(std::make_shared<Moteur>(std::move(r))) {}
  ~ClientCurl() override {
    moteur_->arreter();
    if (!fil_.joinable()) return;
    if (fil_.get_id() == std::this_thread::get_id()) {
      fil_.detach();  // dropped inside a callback: the thread holds the engine and winds it down
    } else {
      fil_.join();
    }
  }

  Resultat<void> initialiser() {
    LS_VERIFIER(moteur_->initialiser());
    fil_ = std::thread([moteur = moteur_] { moteur->boucle(); });
    return {};
  }

  std::shared_ptr<Transfert> envoyer(Requete requete, Rappels rappels) override {
    return moteur_->envoyer(std::move(requete), std::move(rappels));
  }

 private:
  std::shared_ptr<Moteur> moteur_;
  std::thread fil_;
};

void TransfertCurl::reprendre() {
  if (auto m = moteur.lock()) m->reprendre(shared_from_this());
}
void TransfertCurl::annuler() {
  if (auto m = moteur.lock()) m->annuler(shared_from_this());
}

}  // namespace

Resultat<std::shared_ptr<Client>> Client::creer(ReglagesClient reglages) {
  auto c = std::make_shared<ClientCurl>(std::move(reglages));
  LS_VERIFIER(c->initialiser());
  return std::static_pointer_cast<Client>(c);
}

void Client::recevoir(Requete requete, std::function<void(Resultat<Reponse>)> fin, std::size_t taille_max) {
  struct Collecte {
    Reponse reponse;
    std::size_t max;
    std::function<void(Resultat<Reponse>)> fin;
  };
  auto c = std::make_shared<Collecte>(Collecte{{}, taille_max, std::move(fin)});
  Rappels r;
  r.tete = [c](const Tete& t) {
    c->reponse.statut = t.statut;
    c->reponse.entetes = t.entetes;
  };
  r.morceau = [c](std::string_view morceau) {
    if (c->reponse.corps.size() + morceau.size() > c->max) return Suite::Arreter;
    c->reponse.corps.append(morceau);
    return Suite::Continuer;
  };
  r.raison_arret = std::format("réponse trop grande (plus de {} octets)", taille_max);
  r.fin = [c](Resultat<void> res) {
    if (!res) {
      c->fin(echec(std::move(res).error()));
    } else {
      c->fin(std::move(c->reponse));
    }
  };
  envoyer(std::move(requete), std::move(r));
}

Resultat<Reponse> Client::recevoir(Requete requete, std::size_t taille_max) {
  taches::Promesse<Resultat<Reponse>> p;
  recevoir(
      std::move(requete), [p](Resultat<Reponse> r) mutable { p.tenir(std::move(r)); }, taille_max);
  return p.attendre();
}

std::string agent_lanceur(std::string_view version) { return std::format("LongSillageLauncher/{}", version); }

bool meme_nom(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

namespace {
std::optional<std::string> premiere_valeur(const Entetes& e, std::string_view nom) {
  for (auto& [n, v] : e) {
    if (meme_nom(n, nom)) return v;
  }
  return std::nullopt;
}
}  // namespace

std::optional<std::string> Tete::valeur(std::string_view nom) const { return premiere_valeur(entetes, nom); }
std::optional<std::string> Reponse::valeur(std::string_view nom) const { return premiere_valeur(entetes, nom); }

std::string statut_texte(long statut) {
  auto r = raison(statut);
  return std::format("{} {}", statut, r.empty() ? std::string_view("<unknown status code>") : r);
}

std::string erreur_statut(long statut, std::string_view url) {
  return std::format("HTTP status {} error ({}) for url ({})", statut >= 500 ? "server" : "client",
                     statut_texte(statut), url);
}

bool methode_valide(std::string_view methode) {
  if (methode.empty()) return false;
  constexpr std::string_view speciaux = "!#$%&'*+-.^_`|~";
  return std::ranges::all_of(methode, [&](char c) {
    unsigned char u = static_cast<unsigned char>(c);
    return std::isalnum(u) || speciaux.find(c) != std::string_view::npos;
  });
}

}  // namespace ls::http
