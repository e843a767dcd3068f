#!/usr/bin/env bash
# Writes the fixtures of the end-to-end tables into fuzz/corpus as fuzz inputs,
# so that the fuzzer starts from every shape the tables know.
#   fuzz/make_seeds.sh [build directory]   (a build with the tests)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../build}
seeds=$(mktemp -d)
trap 'rm -rf "$seeds"' EXIT
DIDURIVU_SEED_DIR="$seeds" ctest --test-dir "$build" -L e2e -j 4 >/dev/null || true
cp -n "$seeds"/e2e-* "$here/corpus/"
echo "$(ls "$seeds" | wc -l) seeds from the end-to-end tests; $(ls "$here/corpus" | wc -l) in fuzz/corpus"
