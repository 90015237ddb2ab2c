#!/usr/bin/env python3
"""The Debian package: built by cpack from this build tree, checked by
lintian, installed with dpkg on this machine, its files validated, the
launcher started from /opt under Xvfb until its window shows (with the class
that its desktop entry names), its folder replaced by a self-update, then
purged: nothing of it may be left. Needs root (dpkg); without it the test is
skipped (status 77).

Usage: paquet_deb.py <build dir> <coupures-lanceur>
"""
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(1, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "commun"))
from commun import ID, MARQUEUR, TEXTE_MARQUEUR, arguments_exec, ecarts, inventaire, lire_entree, publier_lanceur  # noqa: E402
from ecran_virtuel import EcranVirtuel, env_fenetre, terminer  # noqa: E402

CONSTRUCTION = os.path.abspath(sys.argv.pop(1))
REMPLACEMENT = os.path.abspath(sys.argv.pop(1))
PAQUET = "long-sillage-launcher"
OPT = "/opt/long-sillage"
# Where the package puts files, watched before and after.
SURVEILLES = ["/opt", "/usr/share/applications", "/usr/share/icons/hicolor", "/usr/share/metainfo",
              "/usr/share/doc", "/usr/share/lintian/overrides"]
SAUT = 77


def noms(dossier):
    """The names below a folder (caches that dpkg's triggers rewrite keep their names)."""
    return {p: v.split()[0] for p, v in inventaire(dossier).items()} if os.path.isdir(dossier) else {}


def executer(commande, **options):
    r = subprocess.run(commande, capture_output=True, text=True, **options)
    if r.returncode != 0:
        raise AssertionError(f"{' '.join(commande)} : statut {r.returncode}\n{r.stdout}{r.stderr}")
    return r


def installe():
    r = subprocess.run(["dpkg-query", "-W", "-f=${Status}", PAQUET], capture_output=True, text=True)
    return "installed" in r.stdout


class Ecran(EcranVirtuel):
    """The private display, and the windows shown on it."""

    def __enter__(self):
        try:
            return self.demarrer()
        except RuntimeError as e:
            raise AssertionError(str(e)) from None

    def fenetres(self):
        """Top-level windows: (title, WM_CLASS instance, WM_CLASS class, geometry)."""
        r = subprocess.run(["xwininfo", "-display", self.display, "-root", "-tree"], capture_output=True, text=True)
        vues = []
        for ligne in r.stdout.splitlines():
            # 0x200003 "Titre": ("instance" "classe")  1600x900+160+90  +160+90
            if '": ("' not in ligne:
                continue
            titre = ligne.split('"', 2)[1]
            classes = ligne.split(": (", 1)[1].split(")", 1)[0].split('"')
            geometrie = ligne.split(")", 1)[1].split()[0]
            vues.append((titre, classes[1], classes[3], geometrie.split("+")[0]))
        return vues


class PaquetDebian(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="ls-deb-")
        self.addCleanup(shutil.rmtree, self.tmp, True)

    def test_construire_installer_lancer_remplacer_purger(self):
        # cpack reads the build tree's install rules; the package lands in our folder.
        executer(["cpack", "-G", "DEB", "--config", os.path.join(CONSTRUCTION, "CPackConfig.cmake"),
                  "-B", self.tmp], cwd=CONSTRUCTION)
        (deb,) = [os.path.join(self.tmp, n) for n in os.listdir(self.tmp) if n.endswith(".deb")]
        controle = executer(["dpkg-deb", "-f", deb]).stdout
        for champ in ("Package: long-sillage-launcher", "Section: games", "Maintainer: ", "Depends: "):
            self.assertIn(champ, controle)
        self.assertIn("libwebkit2gtk-4.1-0", controle, "dépendances calculées absentes")
        r = subprocess.run(["lintian", "--fail-on", "error", deb], capture_output=True, text=True)
        print(r.stdout, end="", flush=True)
        self.assertEqual(r.returncode, 0, f"lintian signale des erreurs :\n{r.stdout}{r.stderr}")

        avant = {d: noms(d) for d in SURVEILLES}
        executer(["dpkg", "-i", deb])
        self.addCleanup(lambda: subprocess.run(["dpkg", "--purge", PAQUET], capture_output=True))
        fichiers = [p for p in executer(["dpkg", "-L", PAQUET]).stdout.splitlines() if not os.path.isdir(p)]

        entree = f"/usr/share/applications/{ID}.desktop"
        metainfo = f"/usr/share/metainfo/{ID}.metainfo.xml"
        for attendu in (entree, metainfo, f"{OPT}/long-sillage-launcher", f"{OPT}/{MARQUEUR}",
                        f"/usr/share/icons/hicolor/256x256/apps/{ID}.png", f"/usr/share/doc/{PAQUET}/copyright"):
            self.assertIn(attendu, fichiers)
        with open(f"{OPT}/{MARQUEUR}", encoding="utf-8") as f:
            self.assertEqual(f.read(), TEXTE_MARQUEUR)
        executer(["desktop-file-validate", entree])
        executer(["appstreamcli", "validate", "--no-net", metainfo])
        valeurs = lire_entree(entree)
        self.assertEqual(arguments_exec(valeurs["Exec"]), [f"{OPT}/long-sillage-launcher"])

        self.lancer_depuis_opt(valeurs)

        # A self-update replaces the folder with the release archive's, files
        # that dpkg does not know of included: they go with the package too.
        archive = publier_lanceur(self.tmp, "0.2.0")
        executer([REMPLACEMENT, OPT, archive], env={**os.environ, "TMPDIR": self.tmp})
        self.assertTrue(os.path.exists(f"{OPT}/installer.sh"))

        executer(["dpkg", "--purge", PAQUET])
        self.assertFalse(installe())
        restes = [p for p in fichiers if os.path.lexists(p)]
        self.assertEqual(restes, [])
        self.assertFalse(os.path.lexists(OPT))
        for d in SURVEILLES:
            self.assertEqual(ecarts(avant[d], noms(d)), "", d)

    def lancer_depuis_opt(self, valeurs):
        """The installed launcher (as its desktop entry starts it) opens its
        window, whose class is the one the entry names for the dock."""
        env = {k: v for k, v in os.environ.items() if not k.startswith("LS_")}
        # A home of its own: WebKit's data goes below it, not beside a player's.
        maison = os.path.join(self.tmp, "maison")
        os.makedirs(maison)
        env.pop("XDG_DATA_HOME", None)
        env.pop("XDG_CACHE_HOME", None)
        env.update({"HOME": maison, "LS_SANS_MAJ_LANCEUR": "1", "LS_SERVEUR": "http://127.0.0.1:9/v2/"})
        journal = os.path.join(self.tmp, "lanceur.log")
        lire = lambda: open(journal, encoding="utf-8", errors="replace").read()  # noqa: E731
        with Ecran() as ecran, open(journal, "wb") as sortie:
            env.update(env_fenetre(ecran.display))
            proc = subprocess.Popen(arguments_exec(valeurs["Exec"]), env=env, stdout=subprocess.DEVNULL,
                                    stderr=sortie)
            try:
                fin = time.monotonic() + 30
                vue = []
                while not vue:
                    if proc.poll() is not None:
                        self.fail(f"le launcher s'est arrêté (statut {proc.returncode}) :\n{lire()}")
                    self.assertLess(time.monotonic(), fin, f"pas de fenêtre : {ecran.fenetres()}")
                    time.sleep(0.2)
                    vue = [f for f in ecran.fenetres() if f[0] == "Le Long Sillage"]
                self.assertEqual(vue, [("Le Long Sillage", valeurs["StartupWMClass"], valeurs["StartupWMClass"],
                                        "1600x900")])
                time.sleep(1)
                self.assertIsNone(proc.poll(), "le launcher s'est arrêté après avoir ouvert sa fenêtre")
            finally:
                terminer(proc)


if __name__ == "__main__":
    if os.geteuid() != 0:
        print("ignoré : dpkg -i et dpkg --purge demandent root (lancer ctest en root)")
        sys.exit(SAUT)
    if installe():
        print(f"ignoré : le paquet {PAQUET} est déjà installé sur cette machine, le test n'y touche pas")
        sys.exit(SAUT)
    for outil in ("cpack", "dpkg-deb", "lintian", "desktop-file-validate", "appstreamcli", "Xvfb", "xwininfo", "minisign"):
        if not shutil.which(outil):
            print(f"ÉCHEC : {outil} manquant : lancer scripts/setup")
            sys.exit(1)
    unittest.main(verbosity=2)
