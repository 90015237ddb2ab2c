#!/usr/bin/env bash
# bench/chargement.sh [build folder]: see bench/fenetres.sh and bench/fenetres.py.
exec bash "$(dirname "${BASH_SOURCE[0]}")/fenetres.sh" chargement "$@"
