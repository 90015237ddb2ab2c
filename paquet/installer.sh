#!/bin/sh
# Installs the launcher of « Le Long Sillage » for the current user, without
# root. Run it from the folder unpacked from the downloaded archive:
#
#   ./installer.sh
#
# The folder moves to ${XDG_DATA_HOME:-~/.local/share}/fr.longsillage.lanceur/lanceur,
# where the launcher updates itself, and its desktop entry and icons go into
# the user's XDG folders. Every file and folder created outside the
# launcher's folder is written down in installation.liste beside it, so that
# desinstaller.sh removes exactly those. Running it again (a newer archive,
# or from the installed folder) replaces the installed launcher and rewrites
# its entry.
set -eu

SOURCE=$(cd -P -- "$(dirname -- "$0")" && pwd)
# shellcheck source=commun.sh
. "$SOURCE/commun.sh"

usage() {
  echo "usage : ./installer.sh   (depuis le dossier décompressé de l'archive du launcher)"
}

noter() {
  printf '%s\n' "$1" >>"$LISTE"
}

# mkdir -p, noting each folder it creates.
creer_dossier() {
  [ -d "$1" ] && return 0
  creer_dossier "$(dirname -- "$1")"
  mkdir -- "$1"
  noter "$1"
}

# The Exec value of a desktop entry: the path as one double-quoted argument
# (\ " ` $ escaped inside the quotes), then the escapes of every string value
# (\ doubled) and of field codes (% doubled).
valeur_exec() {
  printf '"%s"' "$(printf '%s' "$1" | sed 's/[\\"`$]/\\&/g')" | sed 's/\\/\\\\/g; s/%/%%/g'
}
valeur_chaine() {
  printf '%s' "$1" | sed 's/\\/\\\\/g'
}

# Writes a file by rename, so that a desktop never reads half of it.
installer_fichier() {  # source, destination (its folder exists)
  neuf=1
  [ -e "$2" ] && neuf=0
  cp -- "$1" "$2.nouveau.$$"
  chmod 644 "$2.nouveau.$$"
  mv -f -- "$2.nouveau.$$" "$2"
  [ $neuf = 0 ] || noter "$2"
}

# Checked before anything changes. Sets deja_en_place when run from the
# installed folder itself (only the desktop files are then rewritten).
verifier() {
  [ -x "$SOURCE/$EXECUTABLE" ] || erreur "installer : « $SOURCE/$EXECUTABLE » introuvable : lancer installer.sh depuis le dossier décompressé"
  [ -f "$SOURCE/share/applications/$ID.desktop" ] || erreur "installer : « $SOURCE/share/applications/$ID.desktop » introuvable"
  installe=$(cd -P -- "$LANCEUR" 2>/dev/null && pwd) || installe=""
  deja_en_place=0
  if [ "$installe" = "$SOURCE" ]; then
    deja_en_place=1
    return 0
  fi
  case "$LANCEUR/" in
    "$SOURCE"/*) erreur "installer : le dossier d'installation « $LANCEUR » est dans « $SOURCE »" ;;
  esac
  if [ -e "$LANCEUR" ] || [ -L "$LANCEUR" ]; then
    # Never replace a folder that is not a launcher installation.
    if [ -L "$LANCEUR" ] || [ ! -d "$LANCEUR" ] || [ ! -f "$LANCEUR/$MARQUEUR" ]; then
      erreur "installer : « $LANCEUR » existe déjà et n'est pas un dossier du launcher ; rien n'a été changé"
    fi
  fi
}

# The launcher's folder itself: moved from where the archive was unpacked.
placer_lanceur() {
  [ $deja_en_place = 0 ] || return 0
  # Into a new name first (mv copies when the archive was unpacked on another
  # file system), then into place by rename.
  nouveau=$RACINE/.lanceur-installation-$$
  # On failure the unpacked folder goes back where it was (a partial copy,
  # with the original still there, is dropped).
  trap 'if [ -e "$SOURCE" ]; then rm -rf -- "$nouveau"; elif [ -d "$nouveau" ]; then mv -- "$nouveau" "$SOURCE"; fi' EXIT
  mv -- "$SOURCE" "$nouveau"
  printf '%s\n' "$TEXTE_MARQUEUR" >"$nouveau/$MARQUEUR"
  chmod 755 "$nouveau"
  if [ -d "$LANCEUR" ]; then
    ancien=$RACINE/.lanceur-ancien-$$
    mv -- "$LANCEUR" "$ancien"
    if ! mv -- "$nouveau" "$LANCEUR"; then
      mv -- "$ancien" "$LANCEUR"
      erreur "installer : « $LANCEUR » n'a pas pu être remplacé ; l'ancien launcher est resté"
    fi
    rm -rf -- "$ancien"
  else
    mv -- "$nouveau" "$LANCEUR"
  fi
  trap - EXIT
}

principal() {
  if [ $# -ne 0 ]; then
    usage >&2
    exit 2
  fi
  verifier

  # The record first, with the folders made to hold it (parents first).
  manquants=""
  d=$RACINE
  while [ ! -d "$d" ]; do
    manquants="$d
$manquants"
    d=$(dirname -- "$d")
  done
  mkdir -p -- "$RACINE"
  printf '%s' "$manquants" >>"$LISTE"

  placer_lanceur
  [ -f "$LANCEUR/$MARQUEUR" ] || printf '%s\n' "$TEXTE_MARQUEUR" >"$LANCEUR/$MARQUEUR"

  # The desktop entry names the installed executable by its full path.
  creer_dossier "$APPLICATIONS"
  modele=$LANCEUR/share/applications/$ID.desktop
  LS_EXEC=$(valeur_exec "$LANCEUR/$EXECUTABLE") LS_TRYEXEC=$(valeur_chaine "$LANCEUR/$EXECUTABLE") \
    awk '/^Exec=/ { print "Exec=" ENVIRON["LS_EXEC"]; next }
         /^TryExec=/ { print "TryExec=" ENVIRON["LS_TRYEXEC"]; next }
         { print }' "$modele" >"$RACINE/.entree.$$"
  installer_fichier "$RACINE/.entree.$$" "$APPLICATIONS/$ID.desktop"
  rm -f -- "$RACINE/.entree.$$"

  for icone in "$LANCEUR"/share/icons/hicolor/*/apps/"$ID".png; do
    [ -f "$icone" ] || continue
    taille=$(basename -- "$(dirname -- "$(dirname -- "$icone")")")
    creer_dossier "$HICOLOR/$taille/apps"
    installer_fichier "$icone" "$HICOLOR/$taille/apps/$ID.png"
  done

  # The desktop database (MIME associations) is refreshed when its tool is
  # there; a cache that the refresh creates is ours to remove.
  if command -v update-desktop-database >/dev/null 2>&1; then
    avait=0
    [ -e "$APPLICATIONS/mimeinfo.cache" ] && avait=1
    update-desktop-database -q "$APPLICATIONS" || true
    if [ $avait = 0 ] && [ -e "$APPLICATIONS/mimeinfo.cache" ]; then noter "$APPLICATIONS/mimeinfo.cache"; fi
  fi
  # An icon cache is refreshed only where one exists: a new per-user cache
  # would hide the icons that other programs add later without refreshing
  # it. Without one, the theme folder's new time stamp is what desktops watch.
  if [ -f "$HICOLOR/icon-theme.cache" ] && command -v gtk-update-icon-cache >/dev/null 2>&1; then
    gtk-update-icon-cache -q -t -f "$HICOLOR" || true
  elif [ -d "$HICOLOR" ]; then
    touch -- "$HICOLOR"
  fi

  echo "Le Long Sillage est installé dans « $LANCEUR »."
  echo "Il se trouve dans le menu des applications (rubrique Jeux)."
  echo "Les fichiers du jeu iront dans « $JEU »."
  echo "Pour le désinstaller : « $LANCEUR/desinstaller.sh » (avec --supprimer-jeu, les fichiers du jeu partent aussi)."
}

# The whole script is read before anything moves: it moves its own folder.
principal "$@"
exit 0
