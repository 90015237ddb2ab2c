# The machine lines that open every benchmark's output, sourced by each
# benchmark command (bash):
#
#   source bench/machine.sh
#   machine_lignes            # processor, cores, SHA instructions, OpenSSL's SHA-256 per core
#   machine_charge "début"    # load average, before the run
#   …
#   machine_charge "fin"      # and after it
#
# A figure means little without the machine it was taken on: the SHA
# instructions alone change hashing speed threefold, and a busy machine (other
# builds running) slows everything by its load.

machine_processeur() {
  local modele
  modele=$(awk -F': *' '/^model name/ { print $2; exit }' /proc/cpuinfo 2>/dev/null)
  # ARM's /proc/cpuinfo names no model; lscpu knows it from the part number.
  [ -n "$modele" ] || modele=$(LC_ALL=C lscpu 2>/dev/null | awk -F': *' '/^Model name/ { print $2; exit }')
  printf '%s' "${modele:-inconnu}"
}

# "oui" when the processor has SHA-256 instructions: sha_ni on x86, sha2 on ARM;
# said so when machine_sans_sha has hidden them from OpenSSL.
machine_sha() {
  if grep -qw -e sha_ni -e sha2 /proc/cpuinfo 2>/dev/null; then
    if [ "${OPENSSL_ia32cap:-}" = "$MACHINE_SANS_SHA_MASQUE" ]; then
      echo "oui, cachées à OpenSSL (OPENSSL_ia32cap=$OPENSSL_ia32cap) : le banc hache comme une machine sans elles"
    else
      echo oui
    fi
  else
    echo non
  fi
}

# Hides the x86 SHA instructions from OpenSSL, for this shell and what it
# starts (the engine and openssl alike hash through OpenSSL): a machine with
# them then measures what one without them does, the other instructions
# (AVX2) kept. The mask clears bit 29 of the extended feature word (leaf 7,
# EBX), where x86 reports them. An empty OPENSSL_ia32cap would clear every
# bit, so the variable is set whole or not at all.
MACHINE_SANS_SHA_MASQUE=":~0x20000000"
machine_sans_sha() {
  case "$(uname -m)" in
    x86_64 | i?86) export OPENSSL_ia32cap=$MACHINE_SANS_SHA_MASQUE ;;
    *) echo "machine : LS_BENCH_SANS_SHA ne sait cacher les instructions SHA que sur x86" >&2; return 1 ;;
  esac
}

# A player's machine is rarely idle: one process spinning on core 0 at normal
# priority for the whole run, stopped when the shell exits.
machine_occuper_un_coeur() {
  taskset -c 0 sh -c 'while :; do :; done' &
  MACHINE_OCCUPANT=$!
  echo "machine : un cœur occupé (processus $MACHINE_OCCUPANT, boucle sur le cœur 0, priorité normale)"
}
machine_liberer_coeur() {
  [ -n "${MACHINE_OCCUPANT:-}" ] || return 0
  kill "$MACHINE_OCCUPANT" 2>/dev/null || true
  wait "$MACHINE_OCCUPANT" 2>/dev/null || true
  MACHINE_OCCUPANT=
}

# OpenSSL's SHA-256 speed on one core, in MB/s (10^6 bytes), over 1 MiB
# blocks. openssl speed divides by the CPU time it used, not by the wall
# clock, so a busy machine lowers this figure less than the others.
machine_sha256_mo_s() {
  command -v openssl >/dev/null || { echo "n/a"; return; }
  LC_ALL=C openssl speed -seconds 1 -bytes 1048576 -evp sha256 2>/dev/null |
    awk '$1 == "sha256" { v = $NF; sub(/k$/, "", v); printf "%.0f", v / 1000; trouve = 1 } END { if (!trouve) print "n/a" }'
}

machine_lignes() {
  echo "machine : processeur $(machine_processeur)"
  echo "machine : $(nproc) cœurs ($(getconf _NPROCESSORS_ONLN 2>/dev/null || echo ?) en ligne), mémoire $(awk '/^MemTotal/ { printf "%.1f Gio", $2 / 1048576 }' /proc/meminfo)"
  echo "machine : instructions SHA $(machine_sha)"
  echo "machine : SHA-256 d'OpenSSL $(machine_sha256_mo_s) Mo/s par cœur (openssl speed -evp sha256, blocs de 1 Mio)"
}

machine_charge() {
  echo "machine : charge $(cut -d' ' -f1-3 /proc/loadavg) sur $(nproc) cœurs ($1)"
}
