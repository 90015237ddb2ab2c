#include "application/demarrage.h"

#include <format>
#include <system_error>

#include "plateforme/dossiers.h"
#include "socle/encodage.h"

namespace ls {

std::string url_de_base(const char* ls_serveur, std::string_view defaut) {
  std::string base = ls_serveur && encodage::utf8_valide(ls_serveur) ? std::string(ls_serveur) : std::string(defaut);
  if (base.empty() || base.back() != '/') base.push_back('/');
  return base;
}

namespace {
// The game's files: reads this large cut the system calls and wake-ups of a
// download several times over (curl's default is 16 KiB).
constexpr size_t kTamponTelechargement = size_t{256} << 10;
}  // namespace

Resultat<Clients> construire_clients(const Delais& delais, std::string_view version, http::ResolveurProxy proxy) {
  http::ReglagesClient commun;
  commun.agent = http::agent_lanceur(version);
  commun.proxy_bureau = std::move(proxy);
  commun.connexion = delais.connexion;
  commun.inactivite_pool = delais.inactivite_pool;
  commun.keepalive = std::chrono::duration_cast<std::chrono::seconds>(delais.keepalive);

  http::ReglagesClient r = commun;
  r.nom = "client";
  r.silence = delais.silence;
  r.plancher = http::Plancher{delais.debit_minimal, delais.fenetre_debit};
  r.tampon_reception = kTamponTelechargement;
  LS_ESSAYER(client, http::Client::creer(r));

  r.nom = "client-brut";
  r.decodage = http::Decodage::Brut;
  LS_ESSAYER(client_brut, http::Client::creer(r));

  // No floor and no silence limit: a game's call may rightly keep its server
  // thinking (a long poll); the limit on the whole exchange ends it.
  r = commun;
  r.nom = "client-relais";
  r.redirections = http::Redirections::Rendues;
  r.total = delais.relais_total;
  LS_ESSAYER(client_relais, http::Client::creer(r));

  return Clients{client, client_brut, client_relais};
}

Resultat<std::filesystem::path> racine_installation(const char* ls_dossier, std::string_view identifiant) {
  if (ls_dossier) return std::filesystem::path(ls_dossier);
  LS_ESSAYER(donnees, plateforme::dossier_donnees(identifiant));
  return donnees / "jeu";
}

Resultat<std::shared_ptr<Etat>> crochet_demarrage(std::string serveur, Clients clients, bool diag,
                                                  const char* ls_dossier, std::string_view identifiant,
                                                  const Delais& delais) {
  LS_ESSAYER(racine, racine_installation(ls_dossier, identifiant));
  std::error_code ec;
  std::filesystem::path fichiers = racine / "fichiers";
  std::filesystem::create_directories(fichiers, ec);
  if (ec) return echec(std::format("{} : {}", fichiers.string(), ec.message()));
  // create_directories reports success when a non-directory is already there.
  if (!std::filesystem::is_directory(fichiers, ec)) {
    return echec(std::format("{} : {}", fichiers.string(), std::make_error_code(std::errc::not_a_directory).message()));
  }
  auto etat = std::make_shared<Etat>();
  etat->serveur = std::move(serveur);
  etat->dossier = std::move(racine);
  etat->client = std::move(clients.client);
  etat->client_brut = std::move(clients.client_brut);
  etat->client_relais = std::move(clients.client_relais);
  etat->diag = diag;
  etat->delais = delais;
  return etat;
}

}  // namespace ls
