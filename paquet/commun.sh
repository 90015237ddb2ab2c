# shellcheck shell=sh disable=SC2034
# Names shared by installer.sh and desinstaller.sh (sourced, not run).
# They must agree with the launcher's own rules: its data folder is
# $XDG_DATA_HOME (when absolute) or $HOME/.local/share, joined with its
# application identifier, and its game files live in "jeu" below it.

ID=fr.longsillage.lanceur
EXECUTABLE=long-sillage-launcher
MARQUEUR=.lanceur-long-sillage
TEXTE_MARQUEUR="Le Long Sillage — dossier d'installation du launcher"

erreur() {
  printf '%s\n' "$*" >&2
  exit 1
}

# The home folder: HOME, else the user database (as the launcher does).
if [ -z "${HOME:-}" ]; then
  HOME=$(getent passwd "$(id -u)" | cut -d: -f6)
  [ -n "$HOME" ] || erreur "aucun dossier personnel : HOME n'est pas défini et l'utilisateur est inconnu"
fi
# A relative XDG_DATA_HOME is ignored, as the XDG rules ask.
case "${XDG_DATA_HOME:-}" in
  /*) DONNEES=$XDG_DATA_HOME ;;
  *) DONNEES=$HOME/.local/share ;;
esac
DONNEES=${DONNEES%/}

case "${XDG_CACHE_HOME:-}" in
  /*) CACHES=$XDG_CACHE_HOME ;;
  *) CACHES=$HOME/.cache ;;
esac
CACHES=${CACHES%/}

RACINE=$DONNEES/$ID            # the launcher's data folder (game files in RACINE/jeu)
LANCEUR=$RACINE/lanceur        # the installed launcher: what its self-update replaces
JEU=$RACINE/jeu
# WebKit keeps the pages' own data (the game's local storage, among others)
# in RACINE beside the game, and its cache in CACHE: both are named after the
# application identifier, the launcher's program name.
CACHE=$CACHES/$ID
# Every file and folder the installer created outside LANCEUR, one path a
# line, in the order of creation. It lives outside LANCEUR because a
# self-update replaces that folder whole.
LISTE=$RACINE/installation.liste
APPLICATIONS=$DONNEES/applications
HICOLOR=$DONNEES/icons/hicolor

# The record holds one path a line: a path holding a line break could not be
# read back, so such a home is refused rather than half uninstalled later.
case "$DONNEES" in
  *'
'*) erreur "dossier de données refusé (il contient un saut de ligne) : $DONNEES" ;;
esac
