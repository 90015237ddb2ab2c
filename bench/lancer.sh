#!/usr/bin/env bash
# Benchmark of the game update engine, against the tools that bound what it
# can reach on this machine:
#   (a) a first install, against curl writing the same files into a folder
#       (no verification, no staging: the download-and-write limit) and
#       against aria2c verifying each file's SHA-256;
#   (b) the repair check of an installed copy without installe.json (every
#       file hashed, nothing to download), against openssl and sha256sum, all
#       three pinned to the same core; then the engine and openssl on two
#       cores;
#   (c) the growth of the peak resident memory while the engine installs a
#       game holding a 1 GiB file;
#   (d) an update whose ten 2–5 MiB scripts had a few lines edited and whose
#       twenty images moved folder, published with publier --depuis: bytes
#       received and time, against the same update with every changed file
#       fetched whole (moved files count as the engine handles them);
#   (e) the rate of rebuilding a file from its patch, on one core;
#   (f) a first install of the big game killed (SIGKILL) at a random point
#       of its 1 GiB file and started again: the bytes the server sent twice.
# Each figure of (a) and (b) is also printed against its floor on this
# machine: for (a) the larger of curl's time and the CPU work of curl plus
# OpenSSL hashing the same bytes spread over the cores; for (b) openssl on
# as many cores as the engine was given. (a) also gives two stricter
# references: that floor raised to the time openssl takes to hash the
# largest file on one core (one file's digest cannot be spread), and curl
# followed by a sync of its files (the engine makes its files durable before
# it records the build; curl alone leaves them in the page cache).
# Two synthetic games are generated (about 2000 files / 300 MiB and about
# 200 files / 1.6 GiB) and served by a local nginx on 127.0.0.1, from a
# copy in memory when there is room for it (the server stands for another
# machine, whose reads never wait on this disk).
#
#   bench/lancer.sh [--tout] [build folder]        (default: <repository>/build)
#
# --tout then runs the window benchmarks too (bench/demarrage.sh,
# chargement.sh and plages.sh), each with its own machine lines.
#
# LS_BENCH_DOSSIER chooses where the temporary folder goes (default
# $TMPDIR or /var/tmp: about 6 GB free are needed); LS_BENCH_REPRISES how
# many times curl and the engine each run for (a) (default 5, median kept,
# after one unmeasured run of each);
# LS_BENCH_DELTAS_SEULS=1 runs (d) and (e) alone (a few minutes);
# LS_BENCH_SANS_SHA=1 hides the processor's SHA instructions from OpenSSL
# (x86), to measure a machine without them on one that has them;
# LS_BENCH_COEUR_OCCUPE=1 keeps core 0 busy with another process throughout;
# LS_BENCH_SERVI_DISQUE=1 serves the published files from the disk instead;
# LS_BENCH_COUPURES=N runs (f) alone, N times (about 20 s each), every run
# printed and then the medians. It reports and never judges: a missed target
# is printed, the exit status is 0 unless something is broken.
set -euo pipefail
export LC_ALL=C
umask 022

depot=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
tout=
if [ "${1:-}" = "--tout" ]; then tout=1; shift; fi
construction=${1:-$depot/build}
debut_banc=$EPOCHREALTIME
REPRISES=${LS_BENCH_REPRISES:-5}
[[ $REPRISES =~ ^[1-9][0-9]*$ ]] || { echo "banc : LS_BENCH_REPRISES doit être un entier positif" >&2; exit 1; }
COUPURES=${LS_BENCH_COUPURES:-}
[[ -z $COUPURES || $COUPURES =~ ^[1-9][0-9]*$ ]] || { echo "banc : LS_BENCH_COUPURES doit être un entier positif" >&2; exit 1; }

casse() { echo "banc : $*" >&2; exit 1; }
# shellcheck source=bench/machine.sh
source "$depot/bench/machine.sh"
if [ -n "${LS_BENCH_SANS_SHA:-}" ]; then machine_sans_sha || exit 1; fi
machine_lignes
machine_charge "avant le banc"
trap 'machine_charge "après le banc"' EXIT

for outil in curl aria2c openssl sha256sum taskset cmake; do
  command -v "$outil" >/dev/null || casse "outil manquant : $outil"
done
NGINX=$(command -v nginx || echo /usr/sbin/nginx)
[ -x "$NGINX" ] || casse "outil manquant : nginx (paquet nginx-light)"

# --- Build -------------------------------------------------------------------
if [ ! -f "$construction/CMakeCache.txt" ]; then
  cmake -S "$depot" -B "$construction" -G Ninja -DLS_FENETRE=$([ -n "$tout" ] && echo ON || echo OFF) >/dev/null || casse "configuration impossible"
fi
cmake --build "$construction" --target generer-jeu installer-jeu appliquer-delta -j2 >"$construction/banc-construction.log" 2>&1 ||
  casse "construction impossible (voir $construction/banc-construction.log)"
GENERER=$construction/bench/generer-jeu
INSTALLER=$construction/bench/installer-jeu
APPLIQUER=$construction/bench/appliquer-delta
# The studio's publishing tool when it is built; otherwise the generator lays
# the folder out itself, the same way.
PUBLIER=
if cmake --build "$construction" --target publier -j2 >/dev/null 2>&1 && [ -x "$construction/outils/publier" ]; then
  PUBLIER=$construction/outils/publier
fi

# --- Temporary folder and nginx ------------------------------------------------
travail=$(mktemp -d "${LS_BENCH_DOSSIER:-${TMPDIR:-/var/tmp}}/ls-banc.XXXXXX")
chmod 755 "$travail"  # nginx's workers run as another user
nettoyer() {
  if [ -s "$travail/nginx/nginx.pid" ]; then
    kill -QUIT "$(cat "$travail/nginx/nginx.pid")" 2>/dev/null || true
    for _ in $(seq 50); do [ -e "$travail/nginx/nginx.pid" ] || break; sleep 0.1; done
  fi
  machine_liberer_coeur
  [ -n "${servi:-}" ] && [ "$servi" != "$travail/publie" ] && rm -rf "$servi"
  rm -rf "$travail"
  machine_charge "après le banc"
}
trap nettoyer EXIT
trap 'exit 130' INT TERM

chiffre() { printf '%-68s %9s s\n' "$1" "$2"; }
secondes() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", b - a }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "n/a" }'; }
mediane() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : sprintf("%.3f", (v[NR / 2] + v[NR / 2 + 1]) / 2) }'; }
tenue() { awk -v r="$1" -v c="$2" 'BEGIN { print (r != "n/a" && r + 0 <= c + 0) ? "tenue" : "manquée" }'; }

# mesurer VAR commande… : runs the command once and puts its wall-clock
# seconds in VAR. Dirty pages of the previous step are written out first,
# outside the measure, so that no step pays for another one's writes.
mesurer() {
  local __var=$1
  shift
  sync
  local t0=$EPOCHREALTIME statut=0
  "$@" || statut=$?
  local t1=$EPOCHREALTIME
  printf -v "$__var" '%s' "$(secondes "$t0" "$t1")"
  return "$statut"
}

# mesurer_cpu VAR commande… : like mesurer, and VAR_cpu gets the CPU seconds
# (user + system) of the command and its children.
mesurer_cpu() {
  local __var=$1 __statut=0 __cpu
  shift
  sync
  local t0=$EPOCHREALTIME
  __cpu=$( { TIMEFORMAT='%U %S'; time "$@" >/dev/null 2>&3; } 3>&2 2>&1 ) || __statut=$?
  local t1=$EPOCHREALTIME
  printf -v "$__var" '%s' "$(secondes "$t0" "$t1")"
  printf -v "${__var}_cpu" '%s' "$(awk -v u="${__cpu% *}" -v s="${__cpu#* }" 'BEGIN { printf "%.3f", u + s }')"
  return "$__statut"
}
plus_grand() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", (a > b) ? a : b }'; }
COEURS=$(nproc)

# Reads every file once, so that each measure starts with them in the page cache.
chauffer() { find "$1" -type f -print0 | xargs -0 cat >/dev/null; }

jeux=(petit gros)
[ -n "${LS_BENCH_DELTAS_SEULS:-}" ] && jeux=()
[ -n "$COUPURES" ] && jeux=(gros)
# The games measured by (a), (b) and (c): none when (f) runs alone.
mesures=("${jeux[@]}")
[ -n "$COUPURES" ] && mesures=()
echo "banc : génération des jeux synthétiques dans $travail"
mkdir -p "$travail/publie" "$travail/nginx"
echo pret >"$travail/publie/pret"
for jeu in "${jeux[@]}"; do
  if [ -n "$PUBLIER" ]; then
    "$GENERER" "$travail/source-$jeu" "$jeu" "$travail/$jeu.tsv" || casse "génération impossible ($jeu)"
    "$PUBLIER" "$travail/source-$jeu" "banc-$jeu" "$travail/publie/$jeu" >/dev/null || casse "publication impossible ($jeu)"
    rm -rf "$travail/source-$jeu"
  else
    "$GENERER" "$travail/publie/$jeu" "$jeu" "$travail/$jeu.tsv" --build "banc-$jeu" || casse "génération impossible ($jeu)"
  fi
done

# The server stands for a remote machine, whose reads never wait on the
# player's disk. Served from this disk, they did: a cache flush of the
# disk (the engine asks for one every 128 MiB received, and one at the
# end) holds back every read queued behind it, and when the page cache
# had let some published files go, nginx stood still for 100 ms at each
# flush, and the download with it, where curl, which never flushes, lost
# nothing. The published files are served from a copy in memory (tmpfs)
# when there is room for it with a gigabyte to spare; from the disk
# otherwise, or when LS_BENCH_SERVI_DISQUE=1 asks for it, and the line
# below says which. Everything else (openssl's reads included) keeps the
# copy on the disk.
servi=$travail/publie
taille_publie=$(du -sb "$travail/publie" | cut -f1)
memoire_libre=$(awk '$1 == "MemAvailable:" { printf "%.0f", $2 * 1024 }' /proc/meminfo)
if [ -z "${LS_BENCH_SERVI_DISQUE:-}" ] && [ -d /dev/shm ] && [ -w /dev/shm ] &&
  [ "$memoire_libre" -gt $((2 * taille_publie + (1 << 30))) ]; then
  servi=$(mktemp -d /dev/shm/ls-banc-servi.XXXXXX)
  chmod 755 "$servi"
  cp -a "$travail/publie/." "$servi/"
  echo "banc : fichiers publiés servis depuis une copie en mémoire ($servi, $((taille_publie >> 20)) Mio)"
else
  echo "banc : fichiers publiés servis depuis le disque du moteur (les vidages du disque retiennent les lectures de nginx)"
fi
# servir NOM : what was published into publie/NOM after this point, served too.
servir() { [ "$servi" = "$travail/publie" ] || cp -a "$travail/publie/$1" "$servi/"; }

demarrer_nginx() {
  cat >"$travail/nginx/nginx.conf" <<EOF
worker_processes 2;
pid $travail/nginx/nginx.pid;
error_log $travail/nginx/erreurs.log warn;
events { worker_connections 512; }
http {
  access_log off;
  sendfile on;
  tcp_nopush on;
  keepalive_requests 100000;
  default_type application/octet-stream;
  log_format octets '\$body_bytes_sent \$uri';
  log_format coupure '\$body_bytes_sent \$remote_port "\$http_range"';
  client_body_temp_path $travail/nginx/corps;
  proxy_temp_path $travail/nginx/proxy;
  fastcgi_temp_path $travail/nginx/fastcgi;
  uwsgi_temp_path $travail/nginx/uwsgi;
  scgi_temp_path $travail/nginx/scgi;
  server {
    listen 127.0.0.1:$1;
    root $servi;
    # (d) counts what each update received.
    location /maj-2/ { access_log $travail/nginx/maj-2.log octets; }
    location /maj-2-entier/ { access_log $travail/nginx/maj-2-entier.log octets; }
    # (f) counts what the 1 GiB file costs on the wire, and which
    # connection and range each request was.
    location = /gros/gros/monde.pak { access_log $travail/nginx/monde.log coupure; }
  }
}
EOF
  "$NGINX" -p "$travail/nginx" -e "$travail/nginx/erreurs.log" -c "$travail/nginx/nginx.conf" 2>/dev/null
}

port=
for _ in $(seq 20); do
  candidat=$((20000 + RANDOM % 40000))
  (: </dev/tcp/127.0.0.1/$candidat) 2>/dev/null && continue  # taken
  if demarrer_nginx "$candidat"; then port=$candidat; break; fi
done
[ -n "$port" ] || casse "nginx ne démarre pas (voir $travail/nginx/erreurs.log)"
for _ in $(seq 50); do
  curl -sf -o /dev/null "http://127.0.0.1:$port/pret" && break
  sleep 0.1
done
curl -sf -o /dev/null "http://127.0.0.1:$port/pret" || casse "nginx ne répond pas"
echo "banc : nginx sur 127.0.0.1:$port ; à chaud (fichiers servis lus d'abord, cache de pages non vidé) ; (a) médiane de $REPRISES passages"
[ -n "${LS_BENCH_COEUR_OCCUPE:-}" ] && machine_occuper_un_coeur
machine_charge "début des mesures"

# --- Measures ------------------------------------------------------------------
declare -A memoire
for jeu in "${mesures[@]}"; do
  liste=$travail/$jeu.tsv
  base=http://127.0.0.1:$port/$jeu/
  n=$(wc -l <"$liste")
  octets=$(awk -F'\t' '{ s += $3 } END { printf "%.0f", s }' "$liste")
  libelle=$(awk -v n="$n" -v o="$octets" 'BEGIN { printf "%d fichiers, %.0f Mio", n, o / 1048576 }')
  chauffer "$travail/publie/$jeu"

  # (a) curl: the same files written into a folder, 8 transfers at a time;
  # and the engine: a first install into an empty game root. Run in turns,
  # $REPRISES times each, and the median kept: one run of a second or less
  # swings by a fifth on a shared machine.
  awk -F'\t' -v base="$base" -v dest="$travail/curl" \
    '{ printf "url = \"%s%s\"\noutput = \"%s/%s\"\n", base, $1, dest, $2 }' "$liste" >"$travail/curl.conf"
  temps_curl=() temps_moteur=() cpu_curl=() temps_curl_durable=()
  memoire[$jeu]=0
  # One unmeasured run of each first: the first runs of a set were often the
  # slowest, curl's most (small game: 1.0, 1.0 and 0.87 s, then 0.45 s).
  curl --parallel --parallel-max 8 --create-dirs --fail --no-progress-meter -K "$travail/curl.conf" >/dev/null ||
    casse "curl a échoué"
  rm -rf "$travail/curl" "$travail/moteur-$jeu"
  LS_SERVEUR="$base" LS_DOSSIER="$travail/moteur-$jeu" "$INSTALLER" >/dev/null 2>"$travail/moteur-$jeu.err" ||
    casse "le moteur a échoué : $(cat "$travail/moteur-$jeu.err")"
  for _ in $(seq "$REPRISES"); do
    mesurer_cpu t curl --parallel --parallel-max 8 --create-dirs --fail --no-progress-meter -K "$travail/curl.conf" ||
      casse "curl a échoué"
    temps_curl+=("$t") cpu_curl+=("$t_cpu")
    # The same files made durable, as the engine makes them before it
    # records the build: curl's time plus one sync of its folder's file
    # system, started as soon as curl ends.
    t0=$EPOCHREALTIME
    sync -f "$travail/curl"
    temps_curl_durable+=("$(awk -v t="$t" -v d="$(secondes "$t0" "$EPOCHREALTIME")" 'BEGIN { printf "%.3f", t + d }')")
    [ "$(find "$travail/curl" -type f | wc -l)" -eq "$n" ] || casse "curl n'a pas écrit les $n fichiers"
    rm -rf "$travail/curl"

    rm -rf "$travail/moteur-$jeu"
    mesurer t env LS_SERVEUR="$base" LS_DOSSIER="$travail/moteur-$jeu" "$INSTALLER" \
      >"$travail/moteur-$jeu.out" 2>"$travail/moteur-$jeu.err" || casse "le moteur a échoué : $(cat "$travail/moteur-$jeu.err")"
    temps_moteur+=("$t")
    [ "$(find "$travail/moteur-$jeu/fichiers" -type f | wc -l)" -eq "$n" ] || casse "le moteur n'a pas installé les $n fichiers"
    rss=$(awk '$1 == "rss_avant_kio" { print $2 }' "$travail/moteur-$jeu.out")
    pointe=$(awk '$1 == "pointe_kio" { print $2 }' "$travail/moteur-$jeu.out")
    # (c) the largest growth of all the runs.
    memoire[$jeu]=$(awk -v a="$rss" -v b="$pointe" -v m="${memoire[$jeu]}" \
      'BEGIN { g = (b - a) / 1024; printf "%.1f", (g > m) ? g : m }')
  done
  t_curl=$(mediane "${temps_curl[@]}")
  t_moteur=$(mediane "${temps_moteur[@]}")
  # The floor of a first install here: writing the files as curl does, or the
  # CPU work of receiving them (curl) and hashing them (openssl) spread over
  # every core, whichever is longer.
  mesurer_cpu t_dgst sh -c 'find "$1" -type f -print0 | xargs -0 openssl dgst -sha256' - "$travail/publie/$jeu"
  plancher_a=$(plus_grand "$t_curl" "$(awk -v a="$(mediane "${cpu_curl[@]}")" -v b="$t_dgst_cpu" -v c="$COEURS" \
    'BEGIN { printf "%.3f", (a + b) / c }')")
  # A file's SHA-256 runs from its first byte to its last on one core:
  # however many cores there are, the install cannot end before the
  # largest file has been hashed whole. Measured on the last core, which
  # LS_BENCH_COEUR_OCCUPE leaves free.
  plus_gros=$(find "$travail/publie/$jeu" -type f -printf '%s\t%p\n' | sort -n | tail -1 | cut -f2)
  mesurer t_plus_gros taskset -c "$((COEURS - 1))" openssl dgst -sha256 "$plus_gros" >/dev/null
  plancher_a_fichier=$(plus_grand "$plancher_a" "$t_plus_gros")
  t_curl_durable=$(mediane "${temps_curl_durable[@]}")

  # (a) aria2c: 8 downloads at a time, each file checked against its SHA-256
  # (once: it takes ten times as long and is far off either way).
  awk -F'\t' -v base="$base" -v dest="$travail/aria2" \
    '{ printf "%s%s\n  dir=%s\n  out=%s\n  checksum=sha-256=%s\n", base, $1, dest, $2, $4 }' "$liste" >"$travail/aria2.txt"
  mesurer t_aria2 aria2c -j8 --input-file="$travail/aria2.txt" --check-integrity=true --allow-overwrite=true \
    --auto-file-renaming=false --file-allocation=none --console-log-level=error --summary-interval=0 \
    --download-result=hide --quiet=true --auto-save-interval=0 || casse "aria2c a échoué"
  rm -rf "$travail/aria2"

  r_curl=$(ratio "$t_moteur" "$t_curl")
  echo "jeu $jeu : $libelle"
  chiffre "(a) $jeu : première installation par le moteur (médiane)" "$t_moteur"
  chiffre "(a) $jeu : curl --parallel-max 8 dans un dossier (médiane)" "$t_curl"
  echo "(a) $jeu : mesures moteur ${temps_moteur[*]} ; curl ${temps_curl[*]}"
  chiffre "(a) $jeu : aria2c -j8 avec SHA-256 par fichier" "$t_aria2"
  echo "(a) $jeu : moteur / curl = $r_curl (cible ≤ 1.3 : $(tenue "$r_curl" 1.3))"
  echo "(a) $jeu : moteur / aria2c = $(ratio "$t_moteur" "$t_aria2")"
  chiffre "(a) $jeu : plancher ici, max(curl ; (CPU curl $(mediane "${cpu_curl[@]}") + CPU openssl $t_dgst_cpu) / $COEURS)" "$plancher_a"
  echo "(a) $jeu : moteur / plancher = $(ratio "$t_moteur" "$plancher_a")"
  chiffre "(a) $jeu : openssl dgst du plus gros fichier ($(stat -c %s "$plus_gros") octets), un cœur" "$t_plus_gros"
  chiffre "(a) $jeu : plancher ici, le plus gros fichier haché compris" "$plancher_a_fichier"
  echo "(a) $jeu : moteur / plancher, le plus gros fichier haché compris = $(ratio "$t_moteur" "$plancher_a_fichier")"
  chiffre "(a) $jeu : curl puis sync -f (fichiers écrits durablement, médiane)" "$t_curl_durable"
  echo "(a) $jeu : mesures curl puis sync -f ${temps_curl_durable[*]}"
  echo "(a) $jeu : moteur / (curl puis sync -f) = $(ratio "$t_moteur" "$t_curl_durable")"

  # (b) repair check: installe.json gone, every file hashed, nothing fetched.
  rm -f "$travail/moteur-$jeu/installe.json"
  chauffer "$travail/moteur-$jeu/fichiers"
  # All three on the same single core: the engine hashes on one thread too.
  mesurer t_reparation env LS_SERVEUR="$base" LS_DOSSIER="$travail/moteur-$jeu" taskset -c 0 "$INSTALLER" \
    >/dev/null 2>"$travail/reparation-$jeu.err" || casse "la vérification a échoué : $(cat "$travail/reparation-$jeu.err")"
  grep -q " : 0 fichiers à télécharger" "$travail/reparation-$jeu.err" ||
    echo "(b) $jeu : attention, la vérification a retéléchargé des fichiers : $(cat "$travail/reparation-$jeu.err")"
  mesurer t_openssl sh -c 'find "$1" -type f -print0 | taskset -c 0 xargs -0 openssl dgst -sha256 >/dev/null' - \
    "$travail/moteur-$jeu/fichiers"
  mesurer t_sha256sum sh -c 'find "$1" -type f -print0 | taskset -c 0 xargs -0 sha256sum >/dev/null' - \
    "$travail/moteur-$jeu/fichiers"
  r_openssl=$(ratio "$t_reparation" "$t_openssl")
  chiffre "(b) $jeu : vérification sans installe.json par le moteur, un cœur" "$t_reparation"
  chiffre "(b) $jeu : openssl dgst -sha256, un cœur" "$t_openssl"
  chiffre "(b) $jeu : sha256sum, un cœur" "$t_sha256sum"
  echo "(b) $jeu : moteur / openssl = $r_openssl (cible ≤ 1.1 : $(tenue "$r_openssl" 1.1))"
  echo "(b) $jeu : moteur / sha256sum = $(ratio "$t_reparation" "$t_sha256sum")"
  # Two cores: the engine's blocking pool has max(2, cores) threads (no
  # setting changes it), so pinned to two cores it hashes two files at once;
  # openssl runs as two processes, the files shared between them by size
  # (largest first, each to the lighter half), so neither waits on the other
  # longer than one file makes it.
  rm -f "$travail/moteur-$jeu/installe.json"
  mesurer t_reparation2 env LS_SERVEUR="$base" LS_DOSSIER="$travail/moteur-$jeu" taskset -c 0,1 "$INSTALLER" \
    >/dev/null 2>"$travail/reparation-$jeu.err" || casse "la vérification a échoué : $(cat "$travail/reparation-$jeu.err")"
  find "$travail/moteur-$jeu/fichiers" -type f -printf '%s\t%p\0' | sort -z -rn |
    awk -v RS='\0' -v a="$travail/moitie-0" -v b="$travail/moitie-1" \
      '{ t = $0 + 0; p = substr($0, index($0, "\t") + 1)
         if (s0 <= s1) { printf "%s%c", p, 0 > a; s0 += t } else { printf "%s%c", p, 0 > b; s1 += t } }'
  touch "$travail/moitie-0" "$travail/moitie-1"
  mesurer t_openssl2 taskset -c 0,1 sh -c '
    xargs -0 -r openssl dgst -sha256 <"$1" >/dev/null & xargs -0 -r openssl dgst -sha256 <"$2" >/dev/null
    s=$?; wait $! && exit $s' - "$travail/moitie-0" "$travail/moitie-1"
  rm -f "$travail/moitie-0" "$travail/moitie-1"
  chiffre "(b) $jeu : vérification par le moteur, deux cœurs" "$t_reparation2"
  chiffre "(b) $jeu : openssl dgst -sha256, deux cœurs (deux processus)" "$t_openssl2"
  echo "(b) $jeu : plancher ici : un cœur $t_openssl s, deux cœurs $t_openssl2 s ; moteur / plancher = $r_openssl (un cœur), $(ratio "$t_reparation2" "$t_openssl2") (deux cœurs)"
  rm -rf "$travail/moteur-$jeu"
done

[ ${#mesures[@]} -gt 0 ] && echo "(c) petit : croissance de la mémoire résidente de pointe pendant l'installation = ${memoire[petit]} Mio"
[ ${#mesures[@]} -gt 0 ] && echo "(c) gros (fichier de 1 Gio) : croissance de la mémoire résidente de pointe = ${memoire[gros]} Mio" \
  "(cible < 64 : $(awk -v m="${memoire[gros]}" 'BEGIN { print (m + 0 < 64) ? "tenue" : "manquée" }'))"

# --- (f) a first install killed in the middle of its 1 GiB file, then again --
# The figure is what nginx sent twice: every byte it counted as sent on the
# killed transfer beyond where the second run took the file up. At the kill,
# those bytes are in one of three places, which `ss` shows just before it
# (a few milliseconds early): still in the server's socket send buffer (they
# never left the server), in the client's socket receive queue (they reached
# the client's machine, the launcher had not read them), or read by the
# launcher and not yet written into the staging entry (the rest).
mio() { awk -v o="$1" 'BEGIN { printf "%.1f", o / 1048576 }'; }
coupure() {
  local monde=$((1024 * 1048576)) pourcent pid entree garde deux_fois cport offset
  for _ in 1 2 3; do
    pourcent=$((RANDOM % 90 + 5)) entree="" garde=0
    : >"$travail/nginx/monde.log"
    rm -rf "$travail/reprise"
    env LS_SERVEUR="http://127.0.0.1:$port/gros/" LS_DOSSIER="$travail/reprise" "$INSTALLER" >/dev/null 2>"$travail/reprise.err" &
    pid=$!
    # Killed (SIGKILL) once the file's staging entry holds that share of it;
    # the entry is found once, then only its size is looked at.
    for _ in $(seq 15000); do
      [ -n "$entree" ] || entree=$(find "$travail/reprise/telechargement/partiels" -name "*-$monde" 2>/dev/null | head -1 || true)
      [ -n "$entree" ] && [ "$(stat -c %s "$entree" 2>/dev/null || echo 0)" -ge $((monde / 100 * pourcent)) ] && break
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.02
    done
    : >"$travail/ss.txt"
    [ -n "$SS" ] && "$SS" -tnH state established "( sport = :$port or dport = :$port )" >"$travail/ss.txt" 2>/dev/null
    kill -KILL "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    [ -n "$entree" ] && garde=$(stat -c %s "$entree" 2>/dev/null || echo 0)
    # A file finished between two looks is verified and gone from there: nothing was cut.
    [ "$garde" -gt 0 ] && [ "$garde" -lt "$monde" ] && break
    echo "(f)   installation tuée trop tard (le fichier était entier) : coupure refaite"
    garde=0
  done
  [ "$garde" -gt 0 ] || casse "(f) l'installation n'a pas pu être coupée pendant le fichier de 1 Gio"
  env LS_SERVEUR="http://127.0.0.1:$port/gros/" LS_DOSSIER="$travail/reprise" "$INSTALLER" >/dev/null 2>>"$travail/reprise.err" ||
    casse "(f) la relance a échoué : $(cat "$travail/reprise.err")"
  cmp -s "$travail/reprise/fichiers/gros/monde.pak" "$travail/publie/gros/gros/monde.pak" ||
    casse "(f) la relance a installé un fichier faux"
  sleep 1  # nginx logs the killed transfer when its connection ends
  deux_fois=$(awk -v m="$monde" '{ s += $1 } END { printf "%.0f", s - m }' "$travail/nginx/monde.log")
  # The killed transfer asked for no range; the second one for "bytes=N-".
  local envoye premier
  premier=$(awk '$3 == "\"-\"" { print $1, $2; exit }' "$travail/nginx/monde.log")
  envoye=${premier% *} cport=${premier#* }
  offset=$(awk '$3 ~ /^"bytes=[0-9]+-"$/ { gsub(/[^0-9]/, "", $3); print $3; exit }' "$travail/nginx/monde.log")
  # The server's socket has the client's port as its peer; the client's has it as its own.
  local envoi reception
  envoi=$(awk -v c=":$cport" '$4 ~ c "$" { print $2; exit }' "$travail/ss.txt")
  reception=$(awk -v c=":$cport" '$3 ~ c "$" { print $1; exit }' "$travail/ss.txt")
  echo "(f) gros : première installation tuée à $pourcent % du fichier de 1 Gio puis relancée :" \
    "$(mio "$deux_fois") Mio envoyés deux fois par le serveur" \
    "($(grep -c . "$travail/nginx/monde.log") requêtes ; cible ≤ 8 : $(awk -v o="$deux_fois" 'BEGIN { print (o <= 8 * 1048576) ? "tenue" : "manquée" }'))"
  echo "(f)   à l'arrêt : $(mio "${envoye:-0}") Mio envoyés par nginx, $(mio "$garde") Mio dans l'entrée ;" \
    "relance à l'octet ${offset:-?} ($([ "${offset:-}" = "$garde" ] && echo "= l'entrée" || echo "≠ l'entrée : $garde"))"
  if [ -n "$envoi" ] && [ -n "$reception" ]; then
    local lanceur=$((deux_fois - envoi - reception))
    echo "(f)   dont $(mio "$envoi") Mio restés dans le tampon d'envoi du serveur," \
      "$(mio "$reception") Mio dans la file de réception du client, $(mio "$lanceur") Mio lus par le lanceur sans être écrits" \
      "(relevé ss quelques ms avant l'arrêt) ; reçus deux fois par la machine cliente : $(mio $((deux_fois - envoi))) Mio"
    coupures_client+=("$(mio $((deux_fois - envoi)))")
  else
    echo "(f)   (pas de relevé ss : répartition inconnue)"
  fi
  coupures_serveur+=("$(mio "$deux_fois")")
  grep -h '^\[lanceur\] build' "$travail/reprise.err" | tail -1 | sed 's/^/(f)   /'
  rm -rf "$travail/reprise"
}
if [[ " ${jeux[*]} " == *" gros "* ]]; then
  SS=$(command -v ss || true)
  coupures_serveur=() coupures_client=()
  for n in $(seq "${COUPURES:-1}"); do
    [ -n "$COUPURES" ] && machine_charge "coupure $n"
    coupure
  done
  if [ "${COUPURES:-1}" -gt 1 ]; then
    m_serveur=$(mediane "${coupures_serveur[@]}")
    echo "(f) gros : médianes sur $COUPURES coupures : $(printf '%.1f' "$m_serveur") Mio envoyés deux fois par le serveur" \
      "(cible ≤ 8 : $(tenue "$m_serveur" 8))$([ ${#coupures_client[@]} -gt 0 ] &&
        printf ' ; %.1f Mio reçus deux fois par la machine cliente' "$(mediane "${coupures_client[@]}")")"
    echo "(f) gros : envoyés deux fois, chaque coupure : ${coupures_serveur[*]}"
  fi
fi

# --- (d) an update by patches, against the same update fetched whole ---------
if [ -n "$COUPURES" ]; then
  :
elif [ -n "$PUBLIER" ]; then
  python3 - "$travail/maj-v1" "$travail/maj-v2" <<'PY'
import os, random, sys
v1, v2 = sys.argv[1], sys.argv[2]
r = random.Random(11)
def ecrire(chemin, octets):
    os.makedirs(os.path.dirname(chemin), exist_ok=True)
    with open(chemin, "wb") as f:
        f.write(octets)
# Ten bundled scripts of 2 to 5 MiB; a few lines edited in each.
for i in range(10):
    taille, lignes, n = r.randint(2 << 20, 5 << 20), [], 0
    while n < taille:
        ligne = f"export function f{i}_{len(lignes)}(a, b) {{ return a * {r.randrange(9973)} + b.get(\"{r.getrandbits(32)}\"); }}\n"
        lignes.append(ligne)
        n += len(ligne)
    ecrire(f"{v1}/js/module{i}.js", "".join(lignes).encode())
    for _ in range(5):
        k = r.randrange(len(lignes))
        lignes[k] = f"// retouche {k}\n" + lignes[k]
    ecrire(f"{v2}/js/module{i}.js", "".join(lignes).encode())
# Twenty images (incompressible) moved to another folder, unchanged.
for i in range(20):
    octets = r.randbytes(r.randint(20 << 10, 200 << 10))
    ecrire(f"{v1}/images/ancien/image{i}.png", octets)
    ecrire(f"{v2}/images/nouveau/image{i}.png", octets)
# Two hundred files left alone, and the start page.
for i in range(200):
    octets = r.randbytes(r.randint(1 << 10, 64 << 10))
    ecrire(f"{v1}/donnees/d{i}.bin", octets)
    ecrire(f"{v2}/donnees/d{i}.bin", octets)
ecrire(f"{v1}/index.html", b"<html>")
ecrire(f"{v2}/index.html", b"<html>")
PY
  "$PUBLIER" "$travail/maj-v1" maj-1 "$travail/publie/maj-1" >/dev/null || casse "publication impossible (maj-1)"
  "$PUBLIER" "$travail/maj-v2" maj-2 "$travail/publie/maj-2-entier" >/dev/null || casse "publication impossible (maj-2)"
  mesurer t_publier "$PUBLIER" --depuis "$travail/publie/maj-1" "$travail/maj-v2" maj-2 "$travail/publie/maj-2" \
    >"$travail/publier-d.out" || casse "publication impossible (maj-2 --depuis)"
  for nom in maj-1 maj-2-entier maj-2; do servir "$nom"; done
  LS_SERVEUR="http://127.0.0.1:$port/maj-1/" LS_DOSSIER="$travail/jeu-d" "$INSTALLER" >/dev/null 2>"$travail/d.err" ||
    casse "le moteur a échoué : $(cat "$travail/d.err")"
  cp -a "$travail/jeu-d" "$travail/jeu-d-entier"
  chauffer "$travail/publie/maj-2"
  chauffer "$travail/publie/maj-2-entier"
  mesurer t_deltas env LS_SERVEUR="http://127.0.0.1:$port/maj-2/" LS_DOSSIER="$travail/jeu-d" "$INSTALLER" \
    >/dev/null 2>"$travail/d.err" || casse "le moteur a échoué : $(cat "$travail/d.err")"
  mesurer t_entier env LS_SERVEUR="http://127.0.0.1:$port/maj-2-entier/" LS_DOSSIER="$travail/jeu-d-entier" "$INSTALLER" \
    >/dev/null 2>"$travail/d-entier.err" || casse "le moteur a échoué : $(cat "$travail/d-entier.err")"
  diff -r "$travail/jeu-d/fichiers" "$travail/jeu-d-entier/fichiers" >/dev/null || casse "(d) les deux mises à jour diffèrent"
  somme() { awk '{ s += $1 } END { printf "%.0f", s }' "$1"; }
  o_deltas=$(somme "$travail/nginx/maj-2.log")
  o_entier=$(somme "$travail/nginx/maj-2-entier.log")
  o_deplaces=$(find "$travail/maj-v2/images" -type f -printf '%s\n' | awk '{ s += $1 } END { printf "%.0f", s }')
  r_octets=$(ratio "$o_deltas" "$o_entier")
  echo "(d) $(grep '^deltas' "$travail/publier-d.out") ; publier --depuis en $t_publier s"
  grep -h '^\[lanceur\] deltas' "$travail/d.err" | sed 's/^/(d) /'
  chiffre "(d) mise à jour par deltas (10 scripts retouchés, 20 images déplacées)" "$t_deltas"
  chiffre "(d) la même, fichiers changés reçus entiers" "$t_entier"
  echo "(d) octets reçus (documents compris) : deltas $o_deltas ; entiers $o_entier ; rapport $r_octets" \
    "(cible ≤ 0.10 : $(tenue "$r_octets" 0.10))"
  echo "(d) les 20 images déplacées ($o_deplaces octets) sont copiées des fichiers installés dans les deux cas, jamais reçues"
  rm -rf "$travail/maj-v1" "$travail/maj-v2" "$travail/jeu-d" "$travail/jeu-d-entier"
else
  echo "(d) publier n'est pas construit : pas de mesure des deltas"
fi

# --- (e) rebuilding a file from its patch, one core --------------------------
if [ -z "$COUPURES" ]; then
  taskset -c 0 "$APPLIQUER" "$travail/appliquer" 64 5 >"$travail/appliquer.out" || casse "appliquer-delta a échoué"
  debit=$(awk '$1 == "mo_par_s" { print $2 }' "$travail/appliquer.out")
  debit_cpu=$(awk '$1 == "mo_par_s_cpu" { print $2 }' "$travail/appliquer.out")
  echo "(e) application d'un delta (script de 64 Mio, une ligne retouchée par Mio ; lecture et empreinte de la version installée," \
    "décodage, écriture et empreinte du résultat), un cœur : $debit_cpu Mo/s de temps processeur, $debit Mo/s d'horloge" \
    "(cible ≥ 200 par cœur : $(awk -v d="$debit_cpu" 'BEGIN { print (d + 0 >= 200) ? "tenue" : "manquée" }'))"
  rm -rf "$travail/appliquer"
fi
machine_charge "fin des mesures"
echo "banc : durée totale $(secondes "$debut_banc" "$EPOCHREALTIME") s"
if [ -n "$tout" ]; then
  nettoyer
  trap - EXIT
  for banc in demarrage chargement plages; do
    echo "banc : bench/$banc.sh"
    bash "$depot/bench/$banc.sh" "$construction" || casse "bench/$banc.sh a échoué"
  done
fi
