/*
 * Finds the proxy for an address by asking GIO, and keeps each successful answer for a while. A
 * request whose answer is still kept is answered on the caller's own thread, before the call
 * returns. Otherwise it goes to one lookup thread, where a timer and GIO's lookup race and a flag
 * lets only the first of them answer. Both run in the same main loop, so the flag needs no lock;
 * the kept answers, read from calling threads, have a mutex.
 */
#include <gio/gio.h>

#include <format>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <pthread.h>
#include <thread>

#include "plateforme/proxy.h"

namespace ls::plateforme {

namespace {

using Monotone = std::chrono::steady_clock;
using Rendre = std::function<void(Resultat<std::string>)>;

// "https://hôte:443/chemin" → "https://hôte:443": what a PAC script or the
// hosts to reach directly look at, and the key of the kept answers.
std::string origine(const std::string& url) {
  size_t debut = url.find("://");
  if (debut == std::string::npos) return url;
  size_t fin = url.find_first_of("/?#", debut + 3);
  return url.substr(0, fin);
}

// One lookup: answered once, by GIO or by the time limit, whichever comes first.
struct Recherche {
  std::string url;
  Rendre rendre;
  std::chrono::milliseconds limite, memoire;
  GCancellable* annulation = g_cancellable_new();
  GSource* minuterie = nullptr;
  bool rendue = false;
  ~Recherche() {
    // Destroying the timer frees its Attente and keeps it from firing later on a deleted
    // Recherche.
    if (minuterie) {
      g_source_destroy(minuterie);
      g_source_unref(minuterie);
    }
    g_object_unref(annulation);
  }
};

// The lookup thread: a GLib main context of its own, so that GIO's
// asynchronous lookup (and the settings it watches) need no other loop. One
// for the whole process, shared by every client; it ends with the process.
class Bureau {
 public:
  static Bureau& unique() {
    // Never deleted, because the detached thread goes on using the context.
    static Bureau* bureau = new Bureau();
    return *bureau;
  }

  void chercher(const std::string& url, Rendre rendre, std::chrono::milliseconds limite,
                std::chrono::milliseconds memoire) {
    const std::string cle = origine(url);
    std::optional<std::string> gardee;
    {
      std::lock_guard g(m_);
      // An expired entry stays in the map until a new answer for the same key overwrites it.
      if (auto it = gardees_.find(cle); it != gardees_.end() && Monotone::now() < it->second.first) {
        gardee = it->second.second;
      }
    }
    // Answered outside the lock: the answer may well start another request.
    if (gardee) {
      rendre(std::move(*gardee));
      return;
    }
    auto* r = new Recherche{url, std::move(rendre), limite, memoire};
    struct Lancement {
      Bureau* bureau;
      Recherche* recherche;
    };
    // Runs demarrer on the lookup thread, at once when a callback already on that thread asks
    // again.
    g_main_context_invoke_full(
        contexte_, G_PRIORITY_DEFAULT,
        [](gpointer p) -> gboolean {
          auto* d = static_cast<Lancement*>(p);
          d->bureau->demarrer(d->recherche);
          return G_SOURCE_REMOVE;
        },
        new Lancement{this, r}, [](gpointer p) { delete static_cast<Lancement*>(p); });
  }

 private:
  GMainContext* contexte_ = g_main_context_new();
  std::mutex m_;
  std::map<std::string, std::pair<Monotone::time_point, std::string>> gardees_;

  Bureau() {
    std::thread([contexte = contexte_] {
      pthread_setname_np(pthread_self(), "ls-proxy");
      // GIO delivers an asynchronous result to the context that was the thread's default at the
      // call, so this must come before the loop runs.
      g_main_context_push_thread_default(contexte);
      GMainLoop* boucle = g_main_loop_new(contexte, FALSE);
      g_main_loop_run(boucle);
    }).detach();
  }

  struct Attente {
    Bureau* bureau;
    Recherche* recherche;
  };

  // On the lookup thread.
  void demarrer(Recherche* r) {
    r->minuterie = g_timeout_source_new(static_cast<guint>(r->limite.count()));
    g_source_set_callback(
        r->minuterie,
        [](gpointer p) -> gboolean {
          auto* a = static_cast<Attente*>(p);
          // The flag is set before the cancel, so GIO's callback will see it. The Recherche isn't
          // deleted here: a cancelled lookup still calls back, and that callback frees it.
          if (!a->recherche->rendue) {
            a->recherche->rendue = true;
            g_cancellable_cancel(a->recherche->annulation);
            a->recherche->rendre(echec(std::format("pas de réponse en {} ms pour {}", a->recherche->limite.count(),
                                                   origine(a->recherche->url))));
          }
          return G_SOURCE_REMOVE;
        },
        new Attente{this, r}, [](gpointer p) { delete static_cast<Attente*>(p); });
    g_source_attach(r->minuterie, contexte_);
    g_proxy_resolver_lookup_async(
        g_proxy_resolver_get_default(), r->url.c_str(), r->annulation,
        [](GObject* source, GAsyncResult* resultat, gpointer p) {
          auto* a = static_cast<Attente*>(p);
          std::unique_ptr<Recherche> r(a->recherche);
          Bureau* bureau = a->bureau;
          delete a;
          GError* erreur = nullptr;
          gchar** proxies = g_proxy_resolver_lookup_finish(G_PROXY_RESOLVER(source), resultat, &erreur);
          if (r->rendue) {  // the time limit answered already
            g_strfreev(proxies);
            if (erreur) g_error_free(erreur);
            return;
          }
          r->rendue = true;
          if (!proxies) {
            std::string texte = erreur ? erreur->message : "erreur inconnue";
            if (erreur) g_error_free(erreur);
            r->rendre(echec(std::move(texte)));
            return;
          }
          std::vector<std::string> proposes;
          for (gchar** q = proxies; *q; ++q) proposes.emplace_back(*q);
          g_strfreev(proxies);
          std::string proxy = proxy_pour_curl(proposes);
          {
            std::lock_guard g(bureau->m_);
            // Only successes are kept, "" for direct included; a failure is looked up again next
            // time. The lock ends before the callback, which may ask again and take the same
            // mutex.
            bureau->gardees_[origine(r->url)] = {Monotone::now() + r->memoire, proxy};
          }
          r->rendre(std::move(proxy));
        },
        new Attente{this, r});
  }
};

}  // namespace

std::string proxy_pour_curl(const std::vector<std::string>& proposes) {
  static constexpr std::string_view kConnus[] = {"http://",    "https://",  "socks4://",
                                                 "socks4a://", "socks5://", "socks5h://"};
  for (const auto& p : proposes) {
    if (p == "direct://") return "";
    if (p.starts_with("socks://")) return "socks5h://" + p.substr(8);
    for (auto schema : kConnus) {
      if (p.starts_with(schema)) return p;
    }
  }
  return "";
}

http::ResolveurProxy resolveur_proxy_bureau(std::chrono::milliseconds limite, std::chrono::milliseconds memoire) {
  return [limite, memoire](const std::string& url, Rendre rendre) {
    Bureau::unique().chercher(url, std::move(rendre), limite, memoire);
  };
}

}  // namespace ls::plateforme
