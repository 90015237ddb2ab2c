#!/usr/bin/env bash
# The window benchmarks, one command each (bench/fenetres.py says what each
# measures):
#
#   bench/demarrage.sh  [build folder]   start: exec → the launcher page's first infos answer
#   bench/chargement.sh [build folder]   a 500-asset game page through jeu://, and memory
#   bench/plages.sh     [build folder]   a 200 MiB file in 1 MiB Range requests
#
# Each is this script with its name: fenetres.sh <demarrage|chargement|plages> [build folder]
# (default: <repository>/build, configured with the window when it does not
# exist yet). The machine lines come first, the load average before and
# after. LS_BENCH_COEUR_OCCUPE=1 keeps core 0 busy with a spinning process
# while both sides run. Needs nginx, Xvfb (when there is no DISPLAY) and
# dbus-daemon (scripts/setup installs them).
set -euo pipefail
export LC_ALL=C.UTF-8

depot=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
banc=${1:?usage : fenetres.sh <demarrage|chargement|plages> [dossier de construction]}
construction=${2:-$depot/build}

# shellcheck source=bench/machine.sh
source "$depot/bench/machine.sh"
machine_lignes
machine_charge "avant le banc"

if [ ! -f "$construction/CMakeCache.txt" ]; then
  cmake -S "$depot" -B "$construction" -G Ninja -DLS_FENETRE=ON >/dev/null ||
    { echo "banc : configuration impossible" >&2; exit 1; }
fi
grep -q '^LS_FENETRE:BOOL=ON' "$construction/CMakeCache.txt" ||
  { echo "banc : $construction est construit sans la fenêtre (LS_FENETRE=OFF)" >&2; exit 1; }
cmake --build "$construction" --target long-sillage-launcher fenetre-minimale publier -j2 \
  >"$construction/banc-fenetres-construction.log" 2>&1 ||
  { echo "banc : construction impossible (voir $construction/banc-fenetres-construction.log)" >&2; exit 1; }

# After the build, which would otherwise share the busy core too.
if [ -n "${LS_BENCH_COEUR_OCCUPE:-}" ]; then
  trap machine_liberer_coeur EXIT
  machine_occuper_un_coeur
fi
statut=0
python3 -B "$depot/bench/fenetres.py" "$banc" "$construction" "$depot" || statut=$?
machine_liberer_coeur
machine_charge "après le banc"
exit "$statut"
