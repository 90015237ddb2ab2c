#!/bin/sh
# Removes the launcher of « Le Long Sillage » installed by installer.sh for
# the current user: its folder, and exactly the files and folders that the
# installer wrote down in installation.liste (desktop entry, icons, the
# folders made for them when they are empty again). The game's files stay,
# with what the game keeps in the launcher's web storage, unless
# --supprimer-jeu asks for them to go too (the launcher's whole data folder
# and its cache).
#
#   desinstaller.sh [--supprimer-jeu]
set -eu

ICI=$(cd -P -- "$(dirname -- "$0")" && pwd)
# shellcheck source=commun.sh
. "$ICI/commun.sh"

usage() {
  echo "usage : desinstaller.sh [--supprimer-jeu]"
  echo "  --supprimer-jeu   efface aussi les fichiers du jeu et ses données (« $RACINE », « $CACHE »)"
}

# The record's paths, each only when it lies in the data folder or is one of
# the folders above it (made for it, removed only when empty).
lignes() {
  printf '%s\n' "$liste" | while IFS= read -r p; do
    [ -n "$p" ] || continue
    case $p in
      "$DONNEES"/*) printf '%s\n' "$p" ;;
      *) case "$DONNEES/" in "$p"/*) [ -d "$p" ] && printf '%s\n' "$p" ;; esac ;;
    esac
  done
}

principal() {
  supprimer_jeu=0
  for option in "$@"; do
    case $option in
      --supprimer-jeu) supprimer_jeu=1 ;;
      -h | --aide) usage; exit 0 ;;
      *) usage >&2; exit 2 ;;
    esac
  done

  if [ -e "$LANCEUR" ] || [ -L "$LANCEUR" ]; then
    if [ -L "$LANCEUR" ] || [ ! -d "$LANCEUR" ] || [ ! -f "$LANCEUR/$MARQUEUR" ]; then
      erreur "desinstaller : « $LANCEUR » n'est pas un dossier du launcher ; rien n'a été supprimé"
    fi
  fi
  liste=""
  [ -f "$LISTE" ] && liste=$(cat -- "$LISTE")

  rm -rf -- "$LANCEUR"
  rm -f -- "$LISTE"
  if [ $supprimer_jeu = 1 ]; then
    rm -rf -- "$RACINE" "$CACHE"
  fi

  # Files first, then the desktop database, then the folders that are empty
  # now, the deepest first.
  lignes | while IFS= read -r p; do
    [ "$p" = "$APPLICATIONS/mimeinfo.cache" ] && continue
    if [ -L "$p" ] || [ -f "$p" ]; then rm -f -- "$p"; fi
  done
  # A cache that the installation's refresh created goes; one that was
  # there before is refreshed without the entry.
  if lignes | grep -qxF "$APPLICATIONS/mimeinfo.cache"; then
    rm -f -- "$APPLICATIONS/mimeinfo.cache"
  elif [ -f "$APPLICATIONS/mimeinfo.cache" ] && command -v update-desktop-database >/dev/null 2>&1; then
    update-desktop-database -q "$APPLICATIONS" || true
  fi
  lignes | awk '{ l[NR] = $0 } END { for (i = NR; i > 0; i--) print l[i] }' | while IFS= read -r p; do
    if [ -d "$p" ] && [ ! -L "$p" ]; then rmdir -- "$p" 2>/dev/null || true; fi
  done
  if [ -d "$HICOLOR" ]; then
    if [ -f "$HICOLOR/icon-theme.cache" ] && command -v gtk-update-icon-cache >/dev/null 2>&1; then
      gtk-update-icon-cache -q -t -f "$HICOLOR" || true
    else
      touch -- "$HICOLOR"
    fi
  fi

  echo "Le launcher du Long Sillage est désinstallé."
  if [ -d "$RACINE" ]; then
    echo "Les fichiers du jeu et ses données restent dans « $RACINE » (desinstaller.sh --supprimer-jeu les efface)."
  fi
  if [ -n "${LS_DOSSIER+x}" ]; then
    echo "LS_DOSSIER est défini : les fichiers du jeu qui s'y trouvent (« $LS_DOSSIER ») n'ont pas été touchés."
  fi
}

# The whole script is read before anything is removed: it removes its own folder.
principal "$@"
exit 0
