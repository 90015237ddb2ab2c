"""Helpers of the packaging tests: a release archive made by scripts/release,
listings of folder trees, and the reading of a desktop entry's values."""
import hashlib
import os
import subprocess
import tarfile

SOURCES = os.path.abspath(os.environ.get("LS_SOURCES", os.path.join(os.path.dirname(__file__), "..", "..")))
ID = "fr.longsillage.lanceur"
EXECUTABLE = "long-sillage-launcher"
MARQUEUR = ".lanceur-long-sillage"
TEXTE_MARQUEUR = "Le Long Sillage — dossier d'installation du launcher\n"


def publier_lanceur(travail, version, executable=None):
    """scripts/release on a launcher folder holding `executable` (a stand-in
    script by default): the archive's path. The signing key is made here."""
    cle = os.path.join(travail, "cle.key")
    if not os.path.exists(cle):
        subprocess.run(["minisign", "-G", "-W", "-p", os.path.join(travail, "cle.pub"), "-s", cle],
                       check=True, capture_output=True)
    source = os.path.join(travail, f"lanceur-{version}")
    os.makedirs(source)
    cible = os.path.join(source, EXECUTABLE)
    if executable:
        with open(executable, "rb") as f, open(cible, "wb") as g:
            g.write(f.read())
    else:
        with open(cible, "w") as f:
            f.write(f"#!/bin/sh\necho launcher {version}\n")
    os.chmod(cible, 0o755)
    sortie = os.path.join(travail, f"flux-{version}")
    subprocess.run([os.path.join(SOURCES, "scripts", "release"), source, version, cle,
                    "http://127.0.0.1:9/v2/launcher", sortie], check=True, capture_output=True)
    return os.path.join(sortie, f"long-sillage-launcher-{version}-linux-x86_64.tar.gz")


def deballer(archive, dans):
    """Unpacks the archive as a player does (tar): the launcher's folder."""
    os.makedirs(dans, exist_ok=True)
    with tarfile.open(archive) as t:
        (tete,) = {m.name.split("/")[0] for m in t.getmembers()}
    subprocess.run(["tar", "-C", dans, "-xzf", archive], check=True)
    return os.path.join(dans, tete)


def inventaire(racine):
    """Every path below `racine` (relative) with its kind and, for files, a digest."""
    vu = {}
    for dossier, dossiers, fichiers in os.walk(racine):
        for nom in dossiers + fichiers:
            chemin = os.path.join(dossier, nom)
            rel = os.path.relpath(chemin, racine)
            if os.path.islink(chemin):
                vu[rel] = "lien " + os.readlink(chemin)
            elif os.path.isdir(chemin):
                vu[rel] = "dossier"
            else:
                with open(chemin, "rb") as f:
                    vu[rel] = "fichier " + hashlib.sha256(f.read()).hexdigest()[:16]
    return vu


def ecarts(attendu, vu):
    """A readable difference between two inventories (empty when equal)."""
    lignes = [f"en trop : {p} ({vu[p]})" for p in sorted(set(vu) - set(attendu))]
    lignes += [f"manque : {p} ({attendu[p]})" for p in sorted(set(attendu) - set(vu))]
    lignes += [f"changé : {p} ({attendu[p]} → {vu[p]})" for p in sorted(set(attendu) & set(vu)) if attendu[p] != vu[p]]
    return "\n".join(lignes)


def lire_entree(chemin):
    """The keys of a desktop entry's [Desktop Entry] group, string escapes undone."""
    valeurs = {}
    groupe = None
    with open(chemin, encoding="utf-8") as f:
        for ligne in f.read().splitlines():
            if ligne.startswith("["):
                groupe = ligne
            elif "=" in ligne and not ligne.startswith("#") and groupe == "[Desktop Entry]":
                cle, valeur = ligne.split("=", 1)
                texte, i = "", 0
                while i < len(valeur):
                    if valeur[i] == "\\" and i + 1 < len(valeur):
                        texte += {"s": " ", "n": "\n", "t": "\t", "r": "\r", "\\": "\\"}.get(valeur[i + 1], valeur[i + 1])
                        i += 2
                    else:
                        texte += valeur[i]
                        i += 1
                valeurs[cle] = texte
    return valeurs


def arguments_exec(valeur):
    """The arguments of an Exec value (after the string escapes): quoted
    arguments with \\ " ` $ escaped inside, %% for a literal %."""
    arguments, courant, dedans, i, present = [], "", False, 0, False
    while i < len(valeur):
        c = valeur[i]
        if c == "%" and i + 1 < len(valeur) and valeur[i + 1] == "%":
            # Desktops expand field codes before splitting, inside quotes too.
            courant += "%"
            present = True
            i += 2
            continue
        if dedans:
            if c == "\\" and i + 1 < len(valeur) and valeur[i + 1] in '"`$\\':
                courant += valeur[i + 1]
                i += 1
            elif c == '"':
                dedans = False
            else:
                courant += c
        elif c == '"':
            dedans, present = True, True
        elif c == " ":
            if present:
                arguments.append(courant)
            courant, present = "", False
        else:
            courant += c
            present = True
        i += 1
    if dedans:
        raise ValueError(f"guillemet non fermé dans Exec : {valeur}")
    if present:
        arguments.append(courant)
    return arguments


def taille_png(chemin):
    """Width and height from a PNG's IHDR chunk."""
    with open(chemin, "rb") as f:
        tete = f.read(24)
    if tete[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError(f"pas un PNG : {chemin}")
    return int.from_bytes(tete[16:20], "big"), int.from_bytes(tete[20:24], "big")
