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

# "oui" when the processor has SHA-256 instructions: sha_ni on x86, sha2 on ARM.
machine_sha() {
  if grep -qw -e sha_ni -e sha2 /proc/cpuinfo 2>/dev/null; then echo oui; else echo non; fi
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
