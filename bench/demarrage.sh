#!/usr/bin/env bash
# bench/demarrage.sh [build folder]: see bench/fenetres.sh and bench/fenetres.py.
exec bash "$(dirname "${BASH_SOURCE[0]}")/fenetres.sh" demarrage "$@"
