/*
 * Repeats a page's request against a server address and gathers the answer until it can be handed
 * back in one piece. `relayer` turns away a method that cannot be sent or an oversized body at
 * once; otherwise it copies the permitted headers and starts the transfer. The three callbacks
 * then share one `Echange`: the head fills in status and headers, the pieces grow the body, and
 * the end calls the responder. Since the page gets nothing before that end, a transfer that breaks
 * midway can still become a plain 503.
 */
#include "protocole/relais.h"

#include <algorithm>
#include <format>
#include <initializer_list>

#include "protocole/reponses.h"
#include "socle/journal.h"

namespace ls::protocole {

namespace {

bool parmi(std::string_view nom, std::initializer_list<std::string_view> noms) {
  return std::any_of(noms.begin(), noms.end(), [&](std::string_view n) { return http::meme_nom(nom, n); });
}

std::string minuscules(std::string_view texte) {
  std::string sortie(texte);
  for (char& c : sortie) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return sortie;
}

// Accepts printable ASCII and tab, so a line feed or an escape byte cannot split the log line.
// Bytes from 0x80 up fail whether `char` is signed or not, and an empty value passes.
bool imprimable(std::string_view valeur) {
  return std::all_of(valeur.begin(), valeur.end(), [](char c) { return (c >= 0x20 && c <= 0x7E) || c == '\t'; });
}

ReponseJeu echec_reseau() { return reponse_simple(503, "application/json", R"({"error":"reseau"})"); }

// One relayed exchange, shared by the client's callbacks (all on its event
// thread, `fin` last) until the answer is handed over.
struct Echange {
  std::string cible;
  bool diag = false;
  Repondeur repondeur;
  // Tells the end callback whether a failure came before or after the answer's head, which decides
  // if it is logged.
  bool tete_recue = false;
  ReponseJeu reponse;
};

}  // namespace

// The range is tested on the `long`, before the cast to `int` could change the value.
int statut_relaye(long statut) { return statut >= 100 && statut <= 999 ? static_cast<int>(statut) : 502; }

bool filtre_vers_serveur(std::string_view nom) {
  return parmi(nom, {"host", "origin", "cookie", "referer", "connection", "content-length", "accept-encoding"});
}

// The length and transfer headers describe the server's own transmission, whereas the page
// receives a body reassembled here. Dropping "set-cookie", as "cookie" is dropped on the way out,
// keeps cookies from passing in either direction.
bool filtre_vers_page(std::string_view nom) {
  return parmi(nom, {"alt-svc", "connection", "set-cookie", "content-length", "content-encoding", "transfer-encoding"});
}

std::string ligne_envoi(std::string_view methode, std::string_view cible, size_t taille_corps,
                        const http::Entetes& entetes) {
  std::string liste;
  for (const auto& [nom, valeur] : entetes) {
    if (!liste.empty()) liste.push_back(' ');
    bool secret = parmi(nom, {"authorization", "proxy-authorization", "cookie"});
    // With Accept "text/html" and a Cookie header, the list reads "accept=text/html cookie=?".
    liste += std::format("{}={}", minuscules(nom), secret || !imprimable(valeur) ? std::string_view("?") : valeur);
  }
  return std::format("[relais] {} {} corps={} {}\n", methode, cible, taille_corps, liste);
}

// Walks the pieces between slashes and stops at the first one made solely of one or two dots. In
// "api/%2E./x" the second piece counts two dots, so the result is true; "..." counts three and is
// an ordinary name, as is "..a". Empty pieces, from doubled or trailing slashes, are passed over.
bool segment_point(std::string_view chemin_brut) {
  size_t debut = 0;
  while (debut <= chemin_brut.size()) {
    size_t fin = chemin_brut.find('/', debut);
    if (fin == std::string_view::npos) fin = chemin_brut.size();
    std::string_view piece = chemin_brut.substr(debut, fin - debut);
    // Only dots count, written plainly or as %2e in either case.
    size_t points = 0;
    bool que_des_points = !piece.empty();
    for (size_t i = 0; i < piece.size() && que_des_points;) {
      if (piece[i] == '.') {
        ++points;
        ++i;
      } else if (piece.size() - i >= 3 && piece[i] == '%' && piece[i + 1] == '2' && (piece[i + 2] | 0x20) == 'e') {
        ++points;
        i += 3;
      } else {
        que_des_points = false;
      }
    }
    if (que_des_points && points <= 2) return true;
    debut = fin + 1;
  }
  return false;
}

void relayer(RequeteJeu requete, std::string cible, std::shared_ptr<const Etat> etat, Repondeur repondeur,
             size_t taille_max) {
  if (!http::methode_valide(requete.methode)) {
    repondeur(reponse_simple(405, "text/plain", ""));
    return;
  }
  if (requete.corps.size() > taille_max) {
    repondeur(reponse_simple(413, "text/plain", ""));
    return;
  }

  http::Requete envoi;
  envoi.methode = requete.methode;
  envoi.url = cible;
  for (const auto& entete : requete.entetes) {
    if (!filtre_vers_serveur(entete.first)) envoi.entetes.push_back(entete);
  }
  // Must come before the body is moved out on the next line, or the size shown would be
  // unreliable. It lists the page's headers before filtering, so some shown here are not sent.
  if (etat->diag) journal::ecrire(ligne_envoi(requete.methode, cible, requete.corps.size(), requete.entetes));
  envoi.corps = std::move(requete.corps);

  // Each callback holds a reference, so the record outlives this function, which returns while the
  // transfer runs.
  auto echange = std::make_shared<Echange>();
  echange->cible = std::move(cible);
  echange->diag = etat->diag;
  echange->repondeur = std::move(repondeur);

  http::Rappels rappels;
  rappels.raison_arret = std::format("réponse trop grande (plus de {} octets)", taille_max);
  rappels.tete = [echange](const http::Tete& tete) {
    echange->tete_recue = true;
    int statut = statut_relaye(tete.statut);
    echange->reponse.statut = statut;
    if (echange->diag) journal::ecrire(std::format("[relais] → {}\n", http::statut_texte(statut)));
    for (const auto& entete : tete.entetes) {
      if (!filtre_vers_page(entete.first)) echange->reponse.entetes.push_back(entete);
    }
  };
  rappels.morceau = [echange, taille_max](std::string_view morceau) {
    // The stored body never exceeds `taille_max`, so the subtraction cannot wrap. With a limit of
    // 10 and 7 bytes held, a piece of 3 fits exactly and a piece of 4 stops the transfer.
    if (morceau.size() > taille_max - echange->reponse.corps.size()) return http::Suite::Arreter;
    echange->reponse.corps.append(morceau);
    return http::Suite::Continuer;
  };
  rappels.fin = [echange](Resultat<void> resultat) {
    if (!resultat) {
      // Only a failure before the answer's head is the server's or the
      // network's fault worth a line; a broken body is just answered.
      if (!echange->tete_recue) {
        journal::ecrire(std::format("[relais] échec {} : {}\n", echange->cible, resultat.error()));
      }
      // The status, headers and partial body gathered so far are abandoned, even if the server had
      // begun with a 200.
      echange->repondeur(echec_reseau());
      return;
    }
    echange->repondeur(std::move(echange->reponse));
  };
  // The transfer keeps itself alive until `fin`; nothing here needs to cancel it.
  etat->client_relais->envoyer(std::move(envoi), std::move(rappels));
}

}  // namespace ls::protocole
