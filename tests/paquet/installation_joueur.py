#!/usr/bin/env python3
"""The player's installation: the release archive of scripts/release,
unpacked, installed by its installer.sh into a temporary home (POSIX sh),
replaced by the self-update's own replacement step, installed again over
itself, then removed by desinstaller.sh. Every file of the temporary tree is
compared before and after: the uninstaller must leave exactly what was there
(the game's files and the launcher's web data kept, or gone with
--supprimer-jeu).

Usage: installation_joueur.py <coupures-lanceur>   (the self-update's replacement step)
"""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from commun import (EXECUTABLE, ID, MARQUEUR, SOURCES, TEXTE_MARQUEUR, arguments_exec, deballer, ecarts,  # noqa: E402
                    inventaire, lire_entree, publier_lanceur, taille_png)

REMPLACEMENT = os.path.abspath(sys.argv.pop(1)) if len(sys.argv) > 1 else None

# Icon sizes that the source tree gives (icons/<N>x<N>.png).
ICONES = sorted(n for n in os.listdir(os.path.join(SOURCES, "icons"))
                if n.endswith(".png") and n[:-4].count("x") == 1 and n[:-4].split("x")[0] == n[:-4].split("x")[1]
                and n[:-4].split("x")[0].isdigit())


def executer(commande, env, cwd, attendu=0):
    r = subprocess.run(commande, env=env, cwd=cwd, capture_output=True, text=True)
    if attendu is not None and r.returncode != attendu:
        raise AssertionError(f"{commande} : statut {r.returncode} au lieu de {attendu}\n{r.stdout}{r.stderr}")
    return r


class Terrain:
    """A temporary tree with a home folder (and maybe an XDG data folder) and
    what the player had there before installing."""

    def __init__(self, racine, maison, xdg=None, deja=()):
        self.racine = racine
        self.maison = os.path.join(racine, maison)
        # The cache folder that the desktop's own programs make at the first login.
        os.makedirs(os.path.join(self.maison, ".cache"))
        self.env = {k: v for k, v in os.environ.items() if k not in ("XDG_DATA_HOME", "XDG_CACHE_HOME", "LS_DOSSIER")}
        self.env["HOME"] = self.maison
        self.donnees = os.path.join(self.maison, ".local", "share")
        if xdg and xdg.startswith("/"):
            self.donnees = os.path.join(racine, xdg[1:])
            self.env["XDG_DATA_HOME"] = self.donnees
        elif xdg:
            # A relative XDG_DATA_HOME does not count: the home's folder is used.
            self.env["XDG_DATA_HOME"] = xdg
        self.lanceur = os.path.join(self.donnees, ID, "lanceur")
        self.jeu = os.path.join(self.donnees, ID, "jeu")
        self.entree = os.path.join(self.donnees, "applications", f"{ID}.desktop")
        for preparer in deja:
            preparer(self)

    def installer(self, archive, nom, attendu=0):
        dossier = deballer(archive, os.path.join(self.racine, "telechargements", nom))
        r = executer(["sh", os.path.join(dossier, "installer.sh")], self.env, self.racine, attendu)
        return dossier, r

    def desinstaller(self, *options, attendu=0):
        return executer(["sh", os.path.join(self.lanceur, "desinstaller.sh"), *options], self.env, self.racine, attendu)

    def jouer(self):
        """What the launcher leaves when it has run: the game's files and
        WebKit's data (the game's local storage) beside them, its cache.
        Their inventory, with the folders above them."""
        cache = os.path.join(self.maison, ".cache", ID)
        for chemin, octets in ((os.path.join(self.jeu, "fichiers", "donnees", "carte.bin"), b"\x00\x01carte"),
                               (os.path.join(self.jeu, "installe.json"), b'{"build":"b1"}'),
                               (os.path.join(self.donnees, ID, "storage", "jeu_localhost_0", "local.db"), b"sauvegarde"),
                               (os.path.join(cache, "WebKitCache", "Version 16", "x"), b"cache")):
            os.makedirs(os.path.dirname(chemin), exist_ok=True)
            with open(chemin, "wb") as f:
                f.write(octets)
        dessus = set()
        for p in (self.jeu, os.path.join(self.donnees, ID, "storage"), cache):
            dessus |= {os.path.relpath(q, self.racine) for q in chemins_vers(p) if q.startswith(self.racine + os.sep)}
        dedans = tuple(os.path.relpath(p, self.racine) + os.sep
                       for p in (self.jeu, os.path.join(self.donnees, ID, "storage"), cache))
        return {p: v for p, v in self.etat().items() if p in dessus or p.startswith(dedans)}

    def etat(self):
        return {p: v for p, v in inventaire(self.racine).items() if not p.startswith("telechargements")}


def autre_entree(t):
    os.makedirs(os.path.join(t.donnees, "applications"), exist_ok=True)
    with open(os.path.join(t.donnees, "applications", "autre.desktop"), "w") as f:
        f.write("[Desktop Entry]\nType=Application\nName=Autre\nExec=autre\nMimeType=text/x-autre;\n")
    os.makedirs(os.path.join(t.maison, ".config"), exist_ok=True)
    with open(os.path.join(t.maison, ".config", "autre.conf"), "w") as f:
        f.write("x=1\n")


def caches_existants(t):
    """A desktop database and an icon cache the player's system keeps up to date."""
    autre_entree(t)
    subprocess.run(["update-desktop-database", os.path.join(t.donnees, "applications")], check=True)
    apps = os.path.join(t.donnees, "icons", "hicolor", "48x48", "apps")
    os.makedirs(apps)
    shutil.copy(os.path.join(SOURCES, "icons", "48x48.png"), os.path.join(apps, "autre.png"))
    subprocess.run(["gtk-update-icon-cache", "-q", "-t", "-f", os.path.join(t.donnees, "icons", "hicolor")], check=True)


CAS = [
    # (description, home folder's name, XDG_DATA_HOME ("/x": the tree's folder x; else given as is), set-ups)
    ("maison neuve", "maison", None, ()),
    ("XDG_DATA_HOME absolu, caches existants", "maison", "/donnees-xdg", (caches_existants,)),
    ("XDG_DATA_HOME relatif (ignoré), autre entrée sans cache", "maison", "relatif/donnees", (autre_entree,)),
    ("maison aux caractères spéciaux", "maison d'essai \"x\" $HOME `y` \\z %p é", None, (autre_entree,)),
]


class InstallationJoueur(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        for outil in ("minisign", "desktop-file-validate", "update-desktop-database", "gtk-update-icon-cache"):
            if not shutil.which(outil):
                raise unittest.SkipTest(f"{outil} manquant : lancer scripts/setup")
        cls.tmp = tempfile.mkdtemp(prefix="ls-installation-")
        cls.archive_1 = publier_lanceur(cls.tmp, "0.1.0")
        cls.archive_2 = publier_lanceur(cls.tmp, "0.2.0")
        cls.contenu = {}
        for version, archive in (("0.1.0", cls.archive_1), ("0.2.0", cls.archive_2)):
            cls.contenu[version] = inventaire(deballer(archive, os.path.join(cls.tmp, "reference", version)))

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def terrain(self, nom, *args):
        racine = tempfile.mkdtemp(prefix=f"{nom}-", dir=self.tmp)
        return Terrain(racine, *args)

    def verifier_installe(self, t, version, avant, source):
        self.assertFalse(os.path.exists(source), "le dossier décompressé aurait dû être déplacé")
        self.assertEqual(ecarts(self.contenu[version], inventaire(t.lanceur)), "",
                         "le dossier installé n'est pas celui de l'archive")
        with open(os.path.join(t.lanceur, MARQUEUR), encoding="utf-8") as f:
            self.assertEqual(f.read(), TEXTE_MARQUEUR)

        r = subprocess.run(["desktop-file-validate", t.entree], capture_output=True, text=True)
        self.assertEqual((r.returncode, r.stdout + r.stderr), (0, ""))
        entree = lire_entree(t.entree)
        executable = os.path.join(t.lanceur, EXECUTABLE)
        self.assertEqual(arguments_exec(entree["Exec"]), [executable])
        self.assertEqual(entree["TryExec"], executable)
        self.assertEqual((entree["Icon"], entree["StartupWMClass"]), (ID, ID))
        # What a desktop runs from the entry is the installed launcher.
        r = subprocess.run(arguments_exec(entree["Exec"]), capture_output=True, text=True, env=t.env)
        self.assertEqual(r.stdout, f"launcher {version}\n")

        for icone in ICONES:
            cote = icone[:-4]
            installee = os.path.join(t.donnees, "icons", "hicolor", cote, "apps", f"{ID}.png")
            with open(installee, "rb") as f, open(os.path.join(SOURCES, "icons", icone), "rb") as g:
                self.assertEqual(f.read(), g.read(), installee)
            n = int(cote.split("x")[0])
            self.assertEqual(taille_png(installee), (n, n))

        # Beside the launcher's folder: its entry, icons, record and the
        # folders made for them, nothing else (no temporary file left).
        autorises = {os.path.join(ID, "installation.liste"), os.path.join("applications", f"{ID}.desktop"),
                     os.path.join("applications", "mimeinfo.cache")}
        autorises |= {os.path.join("icons", "hicolor", i[:-4], "apps", f"{ID}.png") for i in ICONES}
        for p in list(autorises):
            while p:
                autorises.add(p)
                p = os.path.dirname(p)
        lanceur = os.path.relpath(t.lanceur, t.racine)
        ancetres = {os.path.relpath(p, t.racine) for p in chemins_vers(t.donnees) if p.startswith(t.racine + os.sep)}
        for p in sorted(set(t.etat()) - set(avant)):
            if p == lanceur or p.startswith(lanceur + os.sep) or p in ancetres:
                continue
            self.assertIn(os.path.relpath(os.path.join(t.racine, p), t.donnees), autorises,
                          f"ajouté par l'installation : {p}")

    def test_desinstaller_garde_le_jeu(self):
        for description, maison, xdg, deja in CAS:
            with self.subTest(description):
                t = self.terrain("garde", maison, xdg, deja)
                avant = t.etat()
                source, r = t.installer(self.archive_1, "1")
                self.assertIn(t.lanceur, r.stdout)
                self.verifier_installe(t, "0.1.0", avant, source)
                # The game's files and data stay, with the folders that hold them.
                jeu = t.jouer()
                r = t.desinstaller()
                self.assertIn(os.path.dirname(t.jeu), r.stdout)
                self.assertEqual(ecarts({**avant, **jeu}, t.etat()), "")

    def test_mise_a_jour_reinstallation_puis_desinstallation_complete(self):
        for description, maison, xdg, deja in CAS:
            with self.subTest(description):
                t = self.terrain("complete", maison, xdg, deja)
                avant = t.etat()
                t.installer(self.archive_1, "1")
                jeu = t.jouer()
                if REMPLACEMENT:
                    # The self-update swaps the installed folder for the archive's.
                    executer([REMPLACEMENT, t.lanceur, self.archive_2], t.env, t.racine)
                    self.assertEqual(ecarts(self.contenu["0.2.0"], inventaire(t.lanceur)), "")
                # A newer download installed over the installed launcher.
                source, _ = t.installer(self.archive_2, "2")
                self.verifier_installe(t, "0.2.0", {**avant, **jeu}, source)
                self.assertEqual(ecarts(jeu, {p: v for p, v in t.etat().items() if p in jeu}), "")
                # Run again from the installed folder: only the entry is rewritten.
                executer(["sh", os.path.join(t.lanceur, "installer.sh")], t.env, t.racine)
                self.verifier_installe(t, "0.2.0", {**avant, **jeu}, source)
                t.desinstaller("--supprimer-jeu")
                self.assertEqual(ecarts(avant, t.etat()), "")

    def test_un_dossier_qui_n_est_pas_le_launcher_n_est_jamais_remplace_ni_efface(self):
        t = self.terrain("etranger", "maison", None, ())
        os.makedirs(t.lanceur)
        with open(os.path.join(t.lanceur, "a-moi.txt"), "w") as f:
            f.write("pas au launcher\n")
        avant = t.etat()
        source, r = t.installer(self.archive_1, "1", attendu=1)
        self.assertIn("n'est pas un dossier du launcher", r.stderr)
        self.assertEqual(ecarts(avant, t.etat()), "")
        self.assertEqual(ecarts(self.contenu["0.1.0"], inventaire(source)), "", "le dossier décompressé a changé")
        # Its uninstaller, run from elsewhere, refuses as well.
        r = executer(["sh", os.path.join(source, "desinstaller.sh"), "--supprimer-jeu"], t.env, t.racine, attendu=1)
        self.assertIn("n'est pas un dossier du launcher", r.stderr)
        self.assertEqual(ecarts(avant, t.etat()), "")


def chemins_vers(chemin):
    """`chemin` and every folder above it."""
    vu = set()
    while chemin not in ("/", ""):
        vu.add(chemin)
        chemin = os.path.dirname(chemin)
    return vu


if __name__ == "__main__":
    unittest.main(verbosity=2)
