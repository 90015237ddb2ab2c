// The built-in configuration: identity, the window and the self-updater's
// section, embedded in the executable at build time (config/lanceur.json.in).
#pragma once

#include <string>
#include <string_view>

#include "socle/erreur.h"
#include "socle/json.h"

namespace ls {

struct Configuration {
  std::string produit;
  std::string version;
  std::string identifiant;
  std::string description;
  std::string paquet;
  struct Fenetre {
    std::string label;
    std::string page;
    std::string titre;
    int largeur = 0, hauteur = 0, largeur_min = 0, hauteur_min = 0;
    uint32_t fond_rgba = 0;
  } fenetre;
  json::Valeur maj;  // the self-updater's section, read by the updater's own rules
};

// The embedded document, as built.
std::string_view configuration_integree();

// Default base URL of the game server: "https://<host>/v2/", host a build setting.
std::string_view url_serveur_defaut();

// Base64 of the minisign public-key file that must sign every game
// publication (build setting LS_CLE_PUBLICATION); empty: publications are not signed.
std::string_view cle_publication_integree();

Resultat<Configuration> lire_configuration(std::string_view texte);

}  // namespace ls
