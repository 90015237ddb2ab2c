#!/usr/bin/env python3
"""The window benchmarks: what a player feels, the launcher against a bare
WebKitGTK window (bench/fenetre_minimale.c) on the same machine and display.

  fenetres.py demarrage  <build folder> <repository>
  fenetres.py chargement <build folder> <repository>
  fenetres.py plages     <build folder> <repository>

demarrage:  from the exec of the launcher to its page's first `infos` answer
            (LS_MESURE_DEBUT), against the bare window from its exec to the
            end of the load of a local page of the same size (file://).
chargement: a synthetic game page of about 500 assets (scripts, styles,
            images, some MB fetched as data) through jeu://localhost/, timed
            inside the page from navigation to the load event and to the end
            of the last fetch; against the same files served by nginx on
            127.0.0.1 to the bare window, and read by the bare window from
            the launcher's installed copy through a custom scheme of its own
            that answers each request at once from memory (WebKit's cost of
            the custom-scheme path, without the launcher). Then the resident
            memory of each program's whole process tree (WebKit's web and
            network processes are its children), at the report and again
            5 s later, the page left alone.
plages:     a 200 MiB file read by the page in 1 MiB Range requests, one
            after the other, through jeu:// and through nginx.

The runs alternate between the launcher and the reference; every run is
printed, then the medians. It reports and never judges: the exit status is 0
unless something is broken. The launcher is pointed at a local nginx and a
game folder of its own, without its self-update, on a private D-Bus session
bus, under Xvfb when there is no DISPLAY. LS_BENCH_REPRISES chooses the
number of runs of each side (default 3 for plages, 5 otherwise);
LS_BENCH_DOSSIER where the temporary folder goes.
"""
import os
import random
import re
import shutil
import signal
import socket
import statistics
import struct
import subprocess
import sys
import tempfile
import threading
import time
import zlib

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "commun"))
from ecran_virtuel import EcranVirtuel, env_fenetre, terminer  # noqa: E402

MODE = sys.argv[1] if len(sys.argv) > 1 else ""
if MODE not in ("demarrage", "chargement", "plages") or len(sys.argv) != 4:
    sys.exit(__doc__)
CONSTRUCTION = os.path.abspath(sys.argv[2])
DEPOT = os.path.abspath(sys.argv[3])
LANCEUR = os.path.join(CONSTRUCTION, "src", "application", "long-sillage-launcher")
MINIMALE = os.path.join(CONSTRUCTION, "bench", "fenetre-minimale")
PUBLIER = os.path.join(CONSTRUCTION, "outils", "publier")
# The game load swings most from one run to the next (a pair of runs gave its
# last fetch 0.47 to 1.33 times nginx's): five runs a side, as for the start.
REPRISES = int(os.environ.get("LS_BENCH_REPRISES", "3" if MODE == "plages" else "5"))
DELAI = 600 if MODE == "plages" else 120  # seconds one run may take before it counts as broken


def casse(message):
    print(f"banc : {message}", file=sys.stderr, flush=True)
    sys.exit(1)


for programme in (LANCEUR, MINIMALE, PUBLIER):
    if not os.access(programme, os.X_OK):
        casse(f"programme introuvable : {programme}")
NGINX = shutil.which("nginx") or "/usr/sbin/nginx"
if not os.access(NGINX, os.X_OK):
    casse("outil manquant : nginx (paquet nginx-light)")


# --- Processes -------------------------------------------------------------------

class Lignes:
    """The lines of a process's stream, with their CLOCK_MONOTONIC arrival."""

    def __init__(self, flux):
        self.lignes = []
        self.cond = threading.Condition()
        threading.Thread(target=self._lire, args=(flux,), daemon=True).start()

    def _lire(self, flux):
        for brut in iter(flux.readline, b""):
            with self.cond:
                self.lignes.append(brut.decode("utf-8", "replace").rstrip("\n"))
                self.cond.notify_all()

    def attendre(self, motif, delai):
        regex = re.compile(motif)
        fin = time.monotonic() + delai
        with self.cond:
            while True:
                for ligne in self.lignes:
                    m = regex.search(ligne)
                    if m:
                        return m
                reste = fin - time.monotonic()
                if reste <= 0:
                    return None
                self.cond.wait(reste)


def descendants(pid):
    """pid and every process below it."""
    enfants = {}
    for nom in os.listdir("/proc"):
        if not nom.isdigit():
            continue
        try:
            with open(f"/proc/{nom}/stat") as f:
                champs = f.read().rsplit(")", 1)[1].split()
            enfants.setdefault(int(champs[1]), []).append(int(nom))
        except (OSError, IndexError):
            pass
    tous, pile = [], [pid]
    while pile:
        p = pile.pop()
        tous.append(p)
        pile.extend(enfants.get(p, []))
    return tous


def memoire(pid):
    """(RSS MiB, PSS MiB, process names) summed over the tree below pid."""
    rss = pss = 0
    noms = []
    for p in descendants(pid):
        try:
            with open(f"/proc/{p}/smaps_rollup") as f:
                for ligne in f:
                    if ligne.startswith("Rss:"):
                        rss += int(ligne.split()[1])
                    elif ligne.startswith("Pss:"):
                        pss += int(ligne.split()[1])
            with open(f"/proc/{p}/comm") as f:
                noms.append(f.read().strip())
        except OSError:
            pass
    return rss / 1024, pss / 1024, noms


def arreter(proc):
    """Ends the program and whatever it started (WebKit's processes)."""
    arbre = descendants(proc.pid)
    terminer(proc)
    for p in arbre[1:]:
        try:
            os.kill(p, signal.SIGKILL)
        except OSError:
            pass


# --- Environment: work folder, display, session bus, nginx -----------------------

travail = tempfile.mkdtemp(prefix="ls-banc-fenetres.",
                           dir=os.environ.get("LS_BENCH_DOSSIER") or os.environ.get("TMPDIR") or "/var/tmp")
os.chmod(travail, 0o755)  # nginx's workers run as another user
a_nettoyer = []


def nettoyer():
    for action in reversed(a_nettoyer):
        try:
            action()
        except Exception:  # noqa: BLE001 - cleaning up must go on
            pass
    shutil.rmtree(travail, ignore_errors=True)


def demarrer_service(commande, **kwargs):
    proc = subprocess.Popen(commande, **kwargs)
    a_nettoyer.append(lambda: (proc.terminate(), proc.wait(10)))
    return proc


def ecran():
    if os.environ.get("DISPLAY"):
        return os.environ["DISPLAY"]
    virtuel = EcranVirtuel()
    a_nettoyer.append(virtuel.arreter)
    try:
        return virtuel.demarrer().display
    except RuntimeError as e:
        casse(str(e))


def bus_session():
    """A session bus of the benchmark's own: the launcher takes its application
    identifier there as on a desktop, without meeting a launcher the user runs."""
    proc = demarrer_service(["dbus-daemon", "--session", "--nofork", "--print-address=1"],
                            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    adresse = proc.stdout.readline().decode().strip()
    if not adresse:
        casse("dbus-daemon n'a pas démarré")
    return adresse


def port_libre():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def nginx(racine):
    dossier = os.path.join(travail, "nginx")
    os.makedirs(dossier)
    for _ in range(20):
        port = port_libre()
        with open(os.path.join(dossier, "nginx.conf"), "w") as f:
            f.write(f"""worker_processes 2;
pid {dossier}/nginx.pid;
error_log {dossier}/erreurs.log warn;
daemon off;
events {{ worker_connections 512; }}
http {{
  access_log off;
  sendfile on;
  tcp_nopush on;
  keepalive_requests 100000;
  include /etc/nginx/mime.types;
  default_type application/octet-stream;
  client_body_temp_path {dossier}/corps;
  proxy_temp_path {dossier}/proxy;
  fastcgi_temp_path {dossier}/fastcgi;
  uwsgi_temp_path {dossier}/uwsgi;
  scgi_temp_path {dossier}/scgi;
  server {{
    listen 127.0.0.1:{port};
    root {racine};
  }}
}}
""")
        proc = subprocess.Popen([NGINX, "-p", dossier, "-e", f"{dossier}/erreurs.log", "-c", f"{dossier}/nginx.conf"],
                                stderr=subprocess.DEVNULL)
        for _ in range(50):
            if proc.poll() is not None:
                break
            try:
                socket.create_connection(("127.0.0.1", port), 0.2).close()
                a_nettoyer.append(lambda: (proc.send_signal(signal.SIGQUIT), proc.wait(10)))
                return port
            except OSError:
                time.sleep(0.1)
        if proc.poll() is None:
            proc.kill()
            proc.wait()
    casse(f"nginx ne démarre pas (voir {dossier}/erreurs.log)")


def environnement(display, bus, numero):
    """The same environment for both programs; fresh WebKit data and cache
    folders for each run, so that no run starts from another one's cache."""
    maison = os.path.join(travail, "maisons", str(numero))
    for sous in ("donnees", "cache", "config"):
        os.makedirs(os.path.join(maison, sous), exist_ok=True)
    env = {k: v for k, v in os.environ.items() if not k.startswith("LS_")}
    # Under Xvfb (no DISPLAY given) both programs draw without compositing.
    env.update(env_fenetre(display, sans_gpu=not os.environ.get("DISPLAY")))
    env.update({"DBUS_SESSION_BUS_ADDRESS": bus, "HOME": maison, "XDG_DATA_HOME": os.path.join(maison, "donnees"),
                "XDG_CACHE_HOME": os.path.join(maison, "cache"), "XDG_CONFIG_HOME": os.path.join(maison, "config")})
    return env


# --- Figures -----------------------------------------------------------------------

def mediane(valeurs):
    return statistics.median(valeurs) if valeurs else float("nan")


def ligne(libelle, valeur, unite):
    print(f"{libelle:<84} {valeur:10.3f} {unite}", flush=True)


def ratio(a, b):
    return f"{a / b:.2f}" if b > 0 else "n/a"


# --- Synthetic content ---------------------------------------------------------------

def png(alea, cible):
    """A valid PNG of noise (so incompressible) of about `cible` bytes."""
    cote = max(4, int((cible / 3) ** 0.5))
    lignes = b"".join(b"\x00" + alea.randbytes(cote * 3) for _ in range(cote))

    def morceau(genre, donnees):
        return struct.pack(">I", len(donnees)) + genre + donnees + struct.pack(">I", zlib.crc32(genre + donnees))

    return (b"\x89PNG\r\n\x1a\n" + morceau(b"IHDR", struct.pack(">IIBBBBB", cote, cote, 8, 2, 0, 0, 0))
            + morceau(b"IDAT", zlib.compress(lignes, 1)) + morceau(b"IEND", b""))


def taille(alea, petit, grand):
    """A size between petit and grand, small ones far more common (log-uniform)."""
    return int(petit * (grand / petit) ** alea.random())


RAPPORT_JS = """
function rapporter(texte) {
  document.title = texte;
  if (location.protocol === "jeu:") fetch("__journal", {method: "POST", body: texte}).catch(() => {});
}
"""


def ecrire(chemin, octets):
    os.makedirs(os.path.dirname(chemin), exist_ok=True)
    with open(chemin, "wb") as f:
        f.write(octets)


def jeu_chargement(dossier):
    """About 500 assets, sized as a web game has them: a few large scripts
    (engine, libraries) and many small ones, style sheets, many small images
    and a few large atlases, some MB of data (levels, sounds) fetched by the
    page. Same seed, same game."""
    alea = random.Random(0x5111A6E)
    tetes, corps, donnees = [], [], []
    for i in range(40):
        n = 1_500_000 if i == 0 else taille(alea, 2_000, 300_000)
        remplissage = alea.randbytes(n * 3 // 4).hex()[: max(0, n - 80)]
        ecrire(os.path.join(dossier, f"js/module-{i:02}.js"),
               f'(function(){{var d="{remplissage}";window.__scripts=(window.__scripts||0)+d.length%2+1;}})();\n'.encode())
        corps.append(f'<script src="js/module-{i:02}.js"></script>')
    for i in range(20):
        n = taille(alea, 1_000, 60_000)
        regles = []
        while sum(map(len, regles)) < n:
            k = len(regles)
            regles.append(f".c{i}-{k}{{color:#{alea.randrange(1 << 24):06x};margin:{k % 7}px;padding:{k % 5}px}}\n")
        ecrire(os.path.join(dossier, f"css/style-{i:02}.css"), "".join(regles).encode())
        tetes.append(f'<link rel="stylesheet" href="css/style-{i:02}.css">')
    images = []
    for i in range(428):
        n = taille(alea, 400_000, 1_500_000) if i < 8 else taille(alea, 800, 80_000)
        ecrire(os.path.join(dossier, f"images/lot-{i % 8}/image-{i:03}.png"), png(alea, n))
        images.append(f'<img src="images/lot-{i % 8}/image-{i:03}.png" width="8" height="8" alt="">')
    for i in range(12):
        n = taille(alea, 64_000, 1_500_000)
        nom = f"donnees/niveau-{i:02}.bin" if i % 3 else f"donnees/son-{i:02}.ogg"
        ecrire(os.path.join(dossier, nom), alea.randbytes(n))
        donnees.append(nom)
    page = f"""<!doctype html><html lang="fr"><head><meta charset="utf-8"><title>chargement</title>
{chr(10).join(tetes)}
<script>
{RAPPORT_JS}
const DONNEES = {donnees!r};
// When the head script runs: it waits for the style sheets above it, and
// the page's fetches start only then.
const debutFetch = performance.now();
let finFetch = null, finLoad = null, octets = 0;
function fin() {{
  if (finFetch === null || finLoad === null) return;
  rapporter("MESURE chargement load_ms=" + finLoad.toFixed(1) + " fetch_ms=" + finFetch.toFixed(1) +
            " debut_fetch_ms=" + debutFetch.toFixed(1) +
            " octets_fetch=" + octets + " scripts=" + (window.__scripts ? "ok" : "aucun") +
            " images=" + Array.from(document.images).filter(i => i.complete && i.naturalWidth > 0).length);
}}
Promise.all(DONNEES.map(u => fetch(u).then(r => r.arrayBuffer()).then(b => {{ octets += b.byteLength; }})))
  .then(() => {{ finFetch = performance.now(); fin(); }},
        e => rapporter("MESURE chargement echec " + e));
addEventListener("load", () => {{ finLoad = performance.now(); fin(); }});
</script></head><body style="background:#103040">
<div style="width:8px;height:8px;overflow:hidden">{"".join(images)}</div>
{chr(10).join(corps)}
</body></html>
"""
    ecrire(os.path.join(dossier, "index.html"), page.encode())
    total = sum(os.path.getsize(os.path.join(r, f)) for r, _, fs in os.walk(dossier) for f in fs)
    nombre = sum(len(fs) for _, _, fs in os.walk(dossier))
    return nombre, total


TAILLE_PLAGES = 200 * 1024 * 1024
MORCEAU = 1024 * 1024


def jeu_plages(dossier):
    alea = random.Random(0x91A6E5)
    chemin = os.path.join(dossier, "donnees", "flux.bin")
    os.makedirs(os.path.dirname(chemin), exist_ok=True)
    with open(chemin, "wb") as f:
        for _ in range(TAILLE_PLAGES // MORCEAU):
            f.write(alea.randbytes(MORCEAU))
    page = f"""<!doctype html><html lang="fr"><head><meta charset="utf-8"><title>plages</title>
<script>
{RAPPORT_JS}
addEventListener("load", async () => {{
  const taille = {TAILLE_PLAGES}, morceau = {MORCEAU};
  let bons = 0;
  const debut = performance.now();
  try {{
    for (let a = 0; a < taille; a += morceau) {{
      const r = await fetch("donnees/flux.bin", {{headers: {{Range: "bytes=" + a + "-" + (a + morceau - 1)}}}});
      const b = await r.arrayBuffer();
      if (r.status === 206 && b.byteLength === morceau) bons++;
    }}
    const ms = performance.now() - debut;
    rapporter("MESURE plages ms=" + ms.toFixed(1) + " requetes=" + (taille / morceau) + " partielles_justes=" + bons);
  }} catch (e) {{
    rapporter("MESURE plages echec " + e);
  }}
}});
</script></head><body style="background:#103040"></body></html>
"""
    ecrire(os.path.join(dossier, "index.html"), page.encode())


def page_demarrage(dossier):
    """The launcher page's own files (the same bytes to load and draw), its
    script replaced by one of the same size that needs no bridge."""
    ui = os.path.join(DEPOT, "ui")
    shutil.copytree(ui, dossier)
    taille_js = os.path.getsize(os.path.join(ui, "lanceur.js"))
    script = 'document.documentElement.dataset.pret = "1";\n'
    with open(os.path.join(dossier, "lanceur.js"), "w") as f:
        f.write(script + "//" + "x" * max(0, taille_js - len(script) - 3) + "\n")
    return sum(os.path.getsize(os.path.join(dossier, f)) for f in os.listdir(dossier))


def publier(source, sortie, build):
    subprocess.run([PUBLIER, source, build, sortie], check=True, stdout=subprocess.DEVNULL)


# --- One run of each side -------------------------------------------------------------

compteur = 0


def lancer(commande, env_en_plus=None):
    global compteur
    compteur += 1
    env = environnement(DISPLAY, BUS, compteur)
    env.update(env_en_plus or {})
    debut = time.monotonic()
    proc = subprocess.Popen(commande, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    return debut, proc, Lignes(proc.stdout), Lignes(proc.stderr)


def env_lanceur(base, racine, **autres):
    env = {"LS_SERVEUR": base, "LS_DOSSIER": racine, "LS_SANS_MAJ_LANCEUR": "1"}
    env.update(autres)
    return env


def mesure_page(base, racine, adresse, cotes=("lanceur", "minimale"), pose=0):
    """One run of the launcher, one of the bare window (and with "schema",
    one of the bare window reading the launcher's installed files through
    its own custom scheme): the page's report, and the memory of each tree
    at that moment and, with `pose`, that many seconds later (the page
    loaded and left alone, as while a player plays)."""
    resultats = []
    for cote in cotes:
        if cote == "lanceur":
            _, proc, sortie, erreurs = lancer([LANCEUR], env_lanceur(base, racine, LS_DIAG="1"))
            m = erreurs.attendre(r"^\[jeu\] (MESURE .*)$", DELAI)
        else:
            if cote == "schema":
                commande = [MINIMALE, "--schema", os.path.join(racine, "fichiers"), "essai://localhost/index.html"]
            else:
                commande = [MINIMALE, adresse]
            _, proc, sortie, erreurs = lancer(commande)
            m = sortie.attendre(r"^titre \S+ (MESURE .*)$", DELAI)
        try:
            if not m:
                casse(f"{cote} : pas de mesure en {DELAI} s\n" + "\n".join((erreurs.lignes + sortie.lignes)[-20:]))
            texte = m.group(1)
            if " echec" in texte:
                casse(f"{cote} : {texte}")
            valeurs = dict(re.findall(r"(\w+)=(\S+)", texte))
            rss, pss, noms = memoire(proc.pid)
            valeurs.update({"rss": rss, "pss": pss, "processus": len(noms)})
            if pose:
                time.sleep(pose)
                valeurs["rss_pose"], valeurs["pss_pose"], _ = memoire(proc.pid)
            resultats.append(valeurs)
        finally:
            arreter(proc)
    return resultats


# --- The three benchmarks ---------------------------------------------------------------

def banc_demarrage():
    page = os.path.join(travail, "page-minimale")
    octets = page_demarrage(page)
    # A tiny published game, so that the launcher's game update meets a server
    # on this machine if it gets that far before it is stopped.
    source, publie = os.path.join(travail, "source"), os.path.join(travail, "publie")
    ecrire(os.path.join(source, "index.html"), b"<!doctype html><title>jeu</title>")
    publier(source, os.path.join(publie, "jeu"), "banc")
    port = nginx(publie)
    base = f"http://127.0.0.1:{port}/jeu/"
    racine = os.path.join(travail, "racine")
    print(f"banc : démarrage, page du launcher contre une page locale de la même taille ({octets} octets, file://) ; "
          f"{REPRISES} passages de chaque côté en alternance, après un passage de chauffe chacun", flush=True)
    temps = {"lanceur": [], "minimale": []}
    for i in range(REPRISES + 1):
        for cote in ("lanceur", "minimale"):
            if cote == "lanceur":
                marque = os.path.join(travail, f"debut-{i}")
                debut, proc, sortie, erreurs = lancer([LANCEUR], env_lanceur(base, racine, LS_MESURE_DEBUT=marque))
                fin = None
                limite = time.monotonic() + DELAI
                while fin is None and time.monotonic() < limite and proc.poll() is None:
                    try:
                        with open(marque) as f:
                            fin = float(f.read().strip())
                    except (OSError, ValueError):
                        time.sleep(0.005)
            else:
                debut, proc, sortie, erreurs = lancer([MINIMALE, "file://" + os.path.join(page, "index.html")])
                m = sortie.attendre(r"^charge (\S+)$", DELAI)
                fin = float(m.group(1)) if m else None
            arreter(proc)
            if fin is None:
                casse(f"{cote} : pas de moment observé en {DELAI} s\n" + "\n".join((erreurs.lignes + sortie.lignes)[-20:]))
            if i == 0:
                print(f"demarrage : chauffe {cote} {fin - debut:.3f} s (non comptée)", flush=True)
            else:
                temps[cote].append(fin - debut)
                print(f"demarrage : passage {i} {cote} {fin - debut:.3f} s", flush=True)
    ml, mm = mediane(temps["lanceur"]), mediane(temps["minimale"])
    ligne("demarrage : exec du launcher → première réponse à infos (médiane)", ml, "s")
    ligne("demarrage : exec de la fenêtre minimale → page chargée (médiane)", mm, "s")
    print(f"demarrage : launcher / fenêtre minimale = {ratio(ml, mm)}", flush=True)


def installer_et_servir(nom, fabriquer):
    source, publie = os.path.join(travail, "source"), os.path.join(travail, "publie")
    infos = fabriquer(source)
    publier(source, os.path.join(publie, nom), f"banc-{nom}")
    shutil.rmtree(source)
    port = nginx(publie)
    base = f"http://127.0.0.1:{port}/{nom}/"
    racine = os.path.join(travail, "racine")
    return infos, base, racine, base + "index.html"


NOMS_COTES = {"lanceur": "lanceur", "minimale": "minimale", "schema": "minimale par son schéma"}
# The second memory reading, this long after the page's report: the launcher
# gives back what it freed while loading 3 s after the page's load.
POSE_MEMOIRE = 5


def banc_chargement():
    (nombre, total), base, racine, adresse = installer_et_servir("chargement", jeu_chargement)
    print(f"banc : chargement d'un jeu synthétique de {nombre} fichiers ({total / 1048576:.1f} Mio) par jeu://localhost/ "
          f"contre nginx ({adresse}) dans la fenêtre minimale, et contre la fenêtre minimale lisant les fichiers "
          f"installés par un schéma à elle (essai://, chaque fichier entier depuis la mémoire) ; {REPRISES} passages "
          f"de chaque côté en alternance, après un passage de chauffe chacun (le premier du launcher installe le jeu)",
          flush=True)
    cotes = ("lanceur", "minimale", "schema")
    series = {cote: [] for cote in cotes}
    for i in range(REPRISES + 1):
        for cote, v in zip(cotes, mesure_page(base, racine, adresse, cotes, POSE_MEMOIRE)):
            quoi = "chauffe" if i == 0 else f"passage {i}"
            print(f"chargement : {quoi} {NOMS_COTES[cote]} : load {float(v['load_ms']) / 1000:.3f} s, fetchs lancés à "
                  f"{float(v['debut_fetch_ms']) / 1000:.3f} s, dernier fetch "
                  f"{float(v['fetch_ms']) / 1000:.3f} s, {v['octets_fetch']} octets par fetch, "
                  f"{v['images']} images décodées, mémoire RSS {v['rss']:.0f} Mio PSS {v['pss']:.0f} Mio "
                  f"({v['processus']} processus), {POSE_MEMOIRE} s plus tard RSS {v['rss_pose']:.0f} Mio "
                  f"PSS {v['pss_pose']:.0f} Mio" + (" (non compté)" if i == 0 else ""), flush=True)
            if i:
                series[cote].append(v)
    for cle, libelle, div, unite in (("load_ms", "navigation → load", 1000, "s"),
                                     ("debut_fetch_ms", "navigation → script de tête (fetchs lancés)", 1000, "s"),
                                     ("fetch_ms", "navigation → fin du dernier fetch", 1000, "s"),
                                     ("rss", "mémoire résidente, somme des RSS", 1, "Mio"),
                                     ("pss", "mémoire résidente, somme des PSS", 1, "Mio"),
                                     ("rss_pose", f"mémoire résidente {POSE_MEMOIRE} s après, somme des RSS", 1, "Mio"),
                                     ("pss_pose", f"mémoire résidente {POSE_MEMOIRE} s après, somme des PSS", 1, "Mio")):
        ml = mediane([float(v[cle]) / div for v in series["lanceur"]])
        mm = mediane([float(v[cle]) / div for v in series["minimale"]])
        ms = mediane([float(v[cle]) / div for v in series["schema"]])
        ligne(f"chargement : {libelle}, launcher (jeu://) (médiane)", ml, unite)
        ligne(f"chargement : {libelle}, fenêtre minimale (nginx) (médiane)", mm, unite)
        ligne(f"chargement : {libelle}, fenêtre minimale (schéma essai://) (médiane)", ms, unite)
        print(f"chargement : {libelle} : launcher / fenêtre minimale = {ratio(ml, mm)}", flush=True)
        print(f"chargement : {libelle} : launcher / fenêtre minimale par son schéma = {ratio(ml, ms)} ; "
              f"schéma / nginx dans la fenêtre minimale = {ratio(ms, mm)}", flush=True)


def banc_plages():
    _, base, racine, adresse = installer_et_servir("plages", jeu_plages)
    mio = TAILLE_PLAGES // 1048576
    print(f"banc : fichier de {mio} Mio lu par la page en requêtes Range de 1 Mio l'une après l'autre, par jeu://localhost/ "
          f"contre nginx ({adresse}) ; {REPRISES} passages de chaque côté en alternance, après un passage de chauffe "
          f"chacun (le premier du launcher installe le jeu)", flush=True)
    series = {"lanceur": [], "minimale": []}
    for i in range(REPRISES + 1):
        for cote, v in zip(("lanceur", "minimale"), mesure_page(base, racine, adresse)):
            s = float(v["ms"]) / 1000
            quoi = "chauffe" if i == 0 else f"passage {i}"
            print(f"plages : {quoi} {cote} : {s:.3f} s ({mio / s:.0f} Mio/s), {v['partielles_justes']} réponses 206 "
                  f"de 1 Mio sur {v['requetes']}" + (" (non compté)" if i == 0 else ""), flush=True)
            if i:
                series[cote].append(s)
    ml, mm = mediane(series["lanceur"]), mediane(series["minimale"])
    ligne("plages : launcher (jeu://) (médiane)", ml, "s")
    ligne("plages : fenêtre minimale (nginx) (médiane)", mm, "s")
    r = ratio(ml, mm)
    print(f"plages : launcher / nginx = {r} (cible ≤ 1.2)", flush=True)


# Stopped from outside (Ctrl-C, kill): the servers and windows go too.
signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
try:
    DISPLAY = ecran()
    BUS = bus_session()
    {"demarrage": banc_demarrage, "chargement": banc_chargement, "plages": banc_plages}[MODE]()
finally:
    nettoyer()
