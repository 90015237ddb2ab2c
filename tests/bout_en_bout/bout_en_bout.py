#!/usr/bin/env python3
"""End-to-end desktop test: the real launcher in a real window under Xvfb,
against the demo server on 127.0.0.1, in diagnostic mode. Reads the
launcher's standard error and leaves screenshots in the artefacts folder.

Usage: bout_en_bout.py <build dir> <artefacts dir> [scenario ...]
"""
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import time

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "commun"))
from ecran_virtuel import EcranVirtuel, env_fenetre, terminer  # noqa: E402

CONSTRUCTION = os.path.abspath(sys.argv[1])
ARTEFACTS = os.path.abspath(sys.argv[2])
SCENARIOS = sys.argv[3:] or ["jeu", "erreur", "demarrage", "maj_lanceur"]

LANCEUR = os.path.join(CONSTRUCTION, "src", "application", "long-sillage-launcher")
PUBLIER = os.path.join(CONSTRUCTION, "outils", "publier")
SERVEUR = os.path.join(CONSTRUCTION, "demo", "serveur-demo")
ESSAI = os.path.join(CONSTRUCTION, "tests", "bout_en_bout")
SOURCES = os.environ.get("LS_SOURCES", os.path.join(os.path.dirname(__file__), "..", ".."))
PORT_FLUX = os.environ.get("LS_PORT_FLUX_ESSAI", "47831")

os.makedirs(ARTEFACTS, exist_ok=True)


def echec(message):
    print("ÉCHEC : " + message, flush=True)
    sys.exit(1)


for outil in (LANCEUR, PUBLIER, SERVEUR):
    if not os.access(outil, os.X_OK):
        echec(f"programme introuvable : {outil}")
for programme in ("Xvfb", "import", "convert"):
    if not shutil.which(programme):
        echec(f"{programme} manquant : lancer scripts/setup")


class Flux:
    """Collects the lines of a process's stream; lets the test wait for one."""

    def __init__(self, flux, nom):
        self.lignes = []
        self.cond = threading.Condition()
        self.nom = nom
        threading.Thread(target=self._lire, args=(flux,), daemon=True).start()

    def _lire(self, flux):
        for brut in iter(flux.readline, b""):
            ligne = brut.decode("utf-8", "replace").rstrip("\n")
            print(f"  [{self.nom}] {ligne}", flush=True)
            with self.cond:
                self.lignes.append(ligne)
                self.cond.notify_all()

    def attendre(self, motif, delai=60, depuis=0):
        regex = re.compile(motif)
        fin = time.monotonic() + delai
        with self.cond:
            while True:
                for i in range(depuis, len(self.lignes)):
                    if regex.search(self.lignes[i]):
                        return i, self.lignes[i]
                reste = fin - time.monotonic()
                if reste <= 0:
                    echec(f"ligne attendue absente après {delai} s : {motif}")
                self.cond.wait(reste)

    def contient(self, motif):
        regex = re.compile(motif)
        with self.cond:
            return [l for l in self.lignes if regex.search(l)]


class Ecran(EcranVirtuel):
    """The private display, with the screenshots the scenarios keep."""

    def __enter__(self):
        try:
            return self.demarrer()
        except RuntimeError as e:
            echec(str(e))

    def capture(self, nom):
        chemin = os.path.join(ARTEFACTS, nom)
        if subprocess.run(["import", "-display", self.display, "-window", "root", chemin]).returncode != 0:
            echec(f"capture d'écran impossible sur {self.display} : {self.etat()}")
        print(f"capture d'écran : {chemin}", flush=True)
        return chemin

    def capture_page(self, nom, delai=30):
        """A screenshot once the launcher page has drawn its heading (#f3e4d2 text)."""
        fin = time.monotonic() + delai
        while True:
            chemin = self.capture(nom)
            if pixels_proches(chemin, (0xf3, 0xe4, 0xd2), 12) > 400:
                return chemin
            if time.monotonic() > fin:
                echec(f"la page du launcher ne s'est pas affichée ({nom})")
            time.sleep(0.5)



def pixels_proches(chemin, couleur, tolerance=24):
    """How many pixels of the screenshot are close to an RGB colour."""
    brut = subprocess.run(["convert", chemin, "rgb:-"], check=True, capture_output=True).stdout
    r0, g0, b0 = couleur
    n = 0
    for i in range(0, len(brut), 3):
        if abs(brut[i] - r0) <= tolerance and abs(brut[i + 1] - g0) <= tolerance and abs(brut[i + 2] - b0) <= tolerance:
            n += 1
    return n


def ecrire_jeu(dossier, build):
    """A tiny game build: its page loads a file and calls the server through the
    relay, logs what it got through console.error (the diagnostic bridge copies
    it to the launcher's log), and reloads itself when a new build is published."""
    os.makedirs(os.path.join(dossier, "donnees"), exist_ok=True)
    with open(os.path.join(dossier, "index.html"), "w", encoding="utf-8") as f:
        f.write(f"""<!doctype html><html lang="fr"><head><meta charset="utf-8"><title>Jeu {build}</title></head>
<body style="background:#103040;color:#f3e4d2;font:40px serif"><h1>Build {build}</h1>
<script>
const BUILD = "{build}";
fetch("donnees/info.txt").then(r => r.text()).then(t => console.error("fichier", t.trim()));
fetch("api/scores").then(r => r.text().then(t => console.error("relais", r.status, t)))
  .catch(e => console.error("relais échec", String(e)));
setInterval(() => {{
  fetch("version.json").then(r => r.json()).then(v => {{ if (v.build !== BUILD) location.reload(); }}).catch(() => {{}});
}}, 500);
</script></body></html>
""")
    with open(os.path.join(dossier, "donnees", "info.txt"), "w", encoding="utf-8") as f:
        f.write(f"contenu du build {build}\n")


def verifier_installe(racine, build):
    with open(os.path.join(racine, "installe.json"), encoding="utf-8") as f:
        if f.read() != '{"build":"%s"}' % build:
            echec(f"installe.json ne nomme pas {build}")


def publier(source, sortie, build):
    subprocess.run([PUBLIER, source, build, sortie], check=True)


class Serveur:
    def __init__(self, dossier, lanceur=None, port="0", retard_ms=0):
        commande = [SERVEUR, "--dossier", dossier, "--port", port, "--retard-ms", str(retard_ms)]
        if lanceur:
            commande += ["--lanceur", lanceur]
        self.proc = subprocess.Popen(commande, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        premiere = self.proc.stdout.readline().decode().split()
        if len(premiere) != 2 or premiere[0] != "port":
            echec("le serveur de démonstration n'a pas annoncé son port")
        self.base = f"http://127.0.0.1:{premiere[1]}/v2/"

    def arreter(self):
        self.proc.terminate()
        self.proc.wait()


def lancer(ecran, env_en_plus, executable=LANCEUR):
    env = dict(os.environ)
    for cle in ("LS_SERVEUR", "LS_DIAG", "LS_DOSSIER", "LS_DIAG_JS", "LS_SANS_MAJ_LANCEUR"):
        env.pop(cle, None)
    env.update(env_fenetre(ecran.display))
    env.update(env_en_plus)
    proc = subprocess.Popen([executable], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    return proc, Flux(proc.stderr, "lanceur")


def scenario_jeu(tmp):
    """Update from nothing, the game opens, a file and a relayed call from
    inside the page; then a new build is published and the reloaded page goes
    back through the launcher, updates and opens the new build."""
    source, publie, racine = (os.path.join(tmp, n) for n in ("source", "publie", "racine"))
    ecrire_jeu(source, "b1")
    publier(source, publie, "b1")
    # Slow answers keep the download on screen long enough for a screenshot.
    serveur = Serveur(publie, retard_ms=2500)
    try:
        with Ecran() as ecran:
            proc, log = lancer(ecran, {"LS_SERVEUR": serveur.base, "LS_DIAG": "1", "LS_DOSSIER": racine,
                                       "LS_SANS_MAJ_LANCEUR": "1"})
            try:
                log.attendre(r"^\[lanceur\] build b1 : 2 fichiers à télécharger \(\d+ octets\) sur 2 \(delta 0, copie 0, reprise 0, complet 2\)$", 60)
                time.sleep(1)  # past the bar's 0.2 s transition
                ecran.capture_page("telechargement.png")
                i, _ = log.attendre(r"^\[jeu\] chargé jeu://localhost/index\.html secure=(true|false) 1600x900$", 60)
                log.attendre(r"^\[jeu\] console\.error fichier contenu du build b1$", 30, i)
                log.attendre(r"^\[jeu\] console\.error relais 200 \[", 30, i)
                time.sleep(1)
                ecran.capture("jeu-b1.png")
                verifier_installe(racine, "b1")

                ecrire_jeu(source, "b2")
                publier(source, publie, "b2")
                j, _ = log.attendre(r"^\[lanceur\] build b2 : 2 fichiers à télécharger", 60, i + 1)
                k, _ = log.attendre(r"^\[jeu\] chargé jeu://localhost/index\.html secure=(true|false) 1600x900$", 60, j)
                log.attendre(r"^\[jeu\] console\.error fichier contenu du build b2$", 30, k)
                time.sleep(1)
                ecran.capture("jeu-b2.png")
                verifier_installe(racine, "b2")
                if proc.poll() is not None:
                    echec(f"le launcher s'est arrêté (statut {proc.returncode})")
            finally:
                terminer(proc)
    finally:
        serveur.arreter()


def scenario_erreur(tmp):
    """An unreachable server: the page shows its error state with the retry
    button (gold #e8b45a) and the error colour (#ff8f7a)."""
    racine = os.path.join(tmp, "racine-erreur")
    with Ecran() as ecran:
        proc, log = lancer(ecran, {"LS_SERVEUR": "http://127.0.0.1:9/v2/", "LS_DOSSIER": racine,
                                   "LS_SANS_MAJ_LANCEUR": "1"})
        try:
            fin = time.monotonic() + 40
            while True:
                time.sleep(1)
                chemin = ecran.capture("erreur.png")
                if proc.poll() is not None:
                    echec(f"le launcher s'est arrêté (statut {proc.returncode})")
                manque = []
                if pixels_proches(chemin, (0xe8, 0xb4, 0x5a), 10) < 500:
                    manque.append("le bouton « Réessayer »")
                if pixels_proches(chemin, (0xff, 0x8f, 0x7a), 30) < 100:
                    manque.append("le texte d'erreur")
                if pixels_proches(chemin, (0x24, 0x1c, 0x16), 6) < 100000:
                    manque.append("le fond #241c16")
                if not manque:
                    break
                if time.monotonic() > fin:
                    echec("absents de la page : " + ", ".join(manque))
        finally:
            terminer(proc)


def scenario_demarrage(tmp):
    """An install root below a regular file ends start-up with the hook's message."""
    bloque = os.path.join(tmp, "fichier-ordinaire")
    with open(bloque, "w") as f:
        f.write("x")
    with Ecran() as ecran:
        proc, log = lancer(ecran, {"LS_DOSSIER": os.path.join(bloque, "jeu"), "LS_SANS_MAJ_LANCEUR": "1"})
        try:
            proc.wait(30)
        except subprocess.TimeoutExpired:
            terminer(proc)
            echec("le launcher ne s'est pas arrêté")
        time.sleep(0.2)
        if proc.returncode == 0:
            echec("statut de sortie 0 après un échec du démarrage")
        if not log.contient(r"^Failed to setup app: error encountered during setup hook: .*Not a directory"):
            echec("message du crochet de démarrage absent")


def scenario_maj_lanceur(tmp):
    """The installed launcher 0.1.0 finds 0.2.0 on its feed, downloads the
    signed archive, swaps its own directory, restarts as 0.2.0 and goes on
    with the game."""
    ancien = os.path.join(ESSAI, "long-sillage-launcher-essai-0.1.0")
    nouveau = os.path.join(ESSAI, "long-sillage-launcher-essai-0.2.0")
    cle = os.path.join(ESSAI, "essai", "cle.key")
    for chemin in (ancien, nouveau, cle):
        if not os.path.exists(chemin):
            echec(f"introuvable : {chemin}")
    installe = os.path.join(tmp, "installe")
    os.makedirs(installe)
    executable = os.path.join(installe, "long-sillage-launcher")
    shutil.copy2(ancien, executable)
    dossier_nouveau = os.path.join(tmp, "nouveau")
    os.makedirs(dossier_nouveau)
    shutil.copy2(nouveau, os.path.join(dossier_nouveau, "long-sillage-launcher"))
    # Both folders are the launcher's own installation, as the release archive makes it.
    for dossier in (installe, dossier_nouveau):
        open(os.path.join(dossier, ".lanceur-long-sillage"), "w").close()
    flux = os.path.join(tmp, "flux")
    subprocess.run([os.path.join(SOURCES, "scripts", "release"), dossier_nouveau, "0.2.0", cle,
                    f"http://127.0.0.1:{PORT_FLUX}/v2/launcher", flux], check=True)
    source, publie, racine = (os.path.join(tmp, n) for n in ("source", "publie", "racine"))
    ecrire_jeu(source, "b1")
    publier(source, publie, "b1")
    with open(nouveau, "rb") as f:
        octets_nouveau = f.read()
    serveur = Serveur(publie, lanceur=flux, port=PORT_FLUX, retard_ms=1500)
    try:
        with Ecran() as ecran:
            proc, log = lancer(ecran, {"LS_SERVEUR": serveur.base, "LS_DIAG": "1", "LS_DOSSIER": racine},
                               executable)
            try:
                fin = time.monotonic() + 90
                while True:
                    with open(executable, "rb") as f:
                        if f.read() == octets_nouveau:
                            break
                    if proc.poll() is not None:
                        echec(f"le launcher s'est arrêté (statut {proc.returncode})")
                    if time.monotonic() > fin:
                        echec("le launcher installé n'a pas été remplacé par la version 0.2.0")
                    time.sleep(0.1)
                # The new launcher shows its page while the (slowed) game update runs.
                ecran.capture_page("maj-lanceur-0.2.0.png")
                log.attendre(r"^\[jeu\] chargé jeu://localhost/index\.html secure=(true|false) 1600x900$", 90)
                if proc.poll() is not None:
                    echec(f"le launcher s'est arrêté (statut {proc.returncode})")
                restes = [n for n in os.listdir(tmp) if "previous version" in n]
                if restes:
                    echec(f"ancienne version laissée : {restes}")
            finally:
                terminer(proc)
    finally:
        serveur.arreter()


SCENARIOS_CONNUS = {"maj_lanceur": scenario_maj_lanceur, "jeu": scenario_jeu, "erreur": scenario_erreur, "demarrage": scenario_demarrage}

with tempfile.TemporaryDirectory(prefix="ls-bout-en-bout-") as tmp:
    for nom in SCENARIOS:
        if nom not in SCENARIOS_CONNUS:
            echec(f"scénario inconnu : {nom}")
        print(f"== scénario {nom} ==", flush=True)
        SCENARIOS_CONNUS[nom](tmp)
        print(f"== scénario {nom} : réussi ==", flush=True)
print("bout en bout : réussi")
