#!/usr/bin/env bash
# Times two builds of didurivu against each other on the benchmark's files, to
# show what a change costs: a scan (list) and a purge, small and large.
#   bench/compare.sh path/to/old/didurivu path/to/new/didurivu
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
old=$(readlink -f "$1")
new=$(readlink -f "$2")
dir=${BENCH_DIR:-/tmp/didurivu-bench}
runs=${BENCH_RUNS:-20}
command -v hyperfine >/dev/null || { echo "hyperfine is needed (apt-get install hyperfine)"; exit 1; }
mkdir -p "$dir"
cd "$dir"
make() { [ -f "$1" ] || python3 "$here/make_dupe.py" "$@"; }
make 1mb.dat 512 2048
make 16mb.dat 8192 2048
make 134mb.dat 65535 2048

for f in 1mb 134mb; do
  hyperfine -N --runs "$runs" --warmup 3 --style basic --output=null \
    -n "old list $f" "$old $f.dat list" -n "new list $f" "$new $f.dat list"
done
for f in 16mb 134mb; do
  hyperfine -N --runs "$runs" --warmup 2 --style basic --output=null \
    --prepare "sh -c 'cp $f.dat work.dat && rm -f work.BAK work.NEW && sync'" \
    -n "old purge $f" "$old work.dat purge" -n "new purge $f" "$new work.dat purge"
done
