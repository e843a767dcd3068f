#!/usr/bin/env bash
# Benchmarks didurivu against the cost of just reading or copying the file:
# scan vs cat, purge vs a synced dd copy, truncate of a small and a large
# surplus, and peak memory. Files go to BENCH_DIR (outside the source tree).
#   bench/run.sh [path/to/didurivu]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
tool=$(readlink -f "${1:-$here/../build/didurivu}")
dir=${BENCH_DIR:-/tmp/didurivu-bench}
runs=${BENCH_RUNS:-10}
command -v hyperfine >/dev/null || { echo "hyperfine is needed (apt-get install hyperfine)"; exit 1; }
[ -x /usr/bin/time ] || { echo "/usr/bin/time is needed (apt-get install time)"; exit 1; }
mkdir -p "$dir"
cd "$dir"
results="$dir/results"
rm -rf "$results" && mkdir "$results"

make() { [ -f "$1" ] || python3 "$here/make_dupe.py" "$@"; }
make 1mb.dat 512 2048
make 16mb.dat 8192 2048
make 134mb.dat 65535 2048
make small.dat 62 2048
make 134mb-half.dat 65535 2048 drop-half
make surplus-1mb.dat 65535 16 surplus=1048576
make surplus-100mb.dat 65535 16 surplus=104857600

bench() {  # name, then hyperfine arguments
  local name=$1
  shift
  hyperfine -N --runs "$runs" --warmup 2 --style none --export-json "$results/$name.json" "$@" \
    >/dev/null
}

for f in 1mb 16mb 134mb small; do
  bench "scan-$f" --output=null -n didurivu "$tool $f.dat list" -n cat "cat $f.dat"
done
# The JSON report against the text one, on the largest file.
bench "json-134mb" --output=null -n json "$tool --json 134mb.dat list" -n text "$tool 134mb.dat list"
for f in 134mb 134mb-half 16mb; do
  bench "purge-$f" --prepare "sh -c 'cp $f.dat work.dat && rm -f work.BAK work.NEW && sync'" \
    --output=null -n didurivu "$tool work.dat purge" \
    -n dd "dd if=work.dat of=copy.dat bs=1M conv=fsync status=none"
done
# 16 records of 65535 bytes behind the header: what truncate cuts back to.
intact=$((4102 + 16 * 65535))
for f in surplus-1mb surplus-100mb; do
  bench "truncate-$f" --prepare "sh -c 'cp $f.dat work.dat && sync'" --output=null \
    -n didurivu "$tool work.dat truncate" -n truncate "truncate -s $intact work.dat"
done

# The same on an exFAT volume through FUSE (as root, with exfatprogs and
# exfat-fuse): whole-second times, so a run reads the file once more before its
# first change, and no hard links, so a purge's backup is a copy.
exfat=""
if [ "$(id -u)" = 0 ] && [ -w /dev/fuse ] && command -v mount.exfat-fuse >/dev/null &&
  command -v mkfs.exfat >/dev/null; then
  truncate -s 1G exfat.img && mkfs.exfat exfat.img >/dev/null
  loop=$(losetup -f --show exfat.img)
  mkdir -p exfat && mount.exfat-fuse -o umask=022 "$loop" exfat >/dev/null
  cp 134mb.dat 134mb-half.dat exfat/
  exfat=exfat
  bench "exfat-scan-134mb" --output=null -n didurivu "$tool exfat/134mb.dat list" \
    -n cat "cat exfat/134mb.dat"
  bench "exfat-purge-134mb-half" \
    --prepare "sh -c 'cp exfat/134mb-half.dat exfat/work.dat && rm -f exfat/work.BAK exfat/work.NEW && sync'" \
    --output=null -n didurivu "$tool exfat/work.dat purge" \
    -n dd "dd if=exfat/work.dat of=exfat/copy.dat bs=1M conv=fsync status=none"
  umount exfat && losetup -d "$loop" && rm -f exfat.img
fi

peak() {  # prints the maximum resident set size in KiB of one run
  /usr/bin/time -v "$@" 2>&1 >/dev/null | awk -F': ' '/Maximum resident/ {print $2}'
}
{
  for f in 1mb 134mb; do
    echo "list-$f $(peak "$tool" $f.dat list)"
    cp $f.dat work.dat && rm -f work.BAK work.NEW
    echo "purge-$f $(peak "$tool" work.dat purge)"
  done
} >"$results/memory.txt"

python3 - "$results" <<'PY'
import json, os, statistics, sys
results = sys.argv[1]
def medians(name):
    with open(os.path.join(results, name + ".json")) as f:
        return [statistics.median(r["times"]) for r in json.load(f)["results"]]
print("| case | didurivu (ms) | baseline (ms) | ratio |")
print("|---|---|---|---|")
for f in ["1mb", "16mb", "134mb", "small"]:
    t, c = medians("scan-" + f)
    print(f"| scan {f} vs cat | {t*1e3:.2f} | {c*1e3:.2f} | {t/c:.2f} |")
for f, label in [("134mb", "keep all"), ("134mb-half", "drop half"), ("16mb", "keep all")]:
    t, d = medians("purge-" + f)
    size = f.split("-")[0]
    print(f"| purge {size} {label} vs dd conv=fsync | {t*1e3:.2f} | {d*1e3:.2f} | {t/d:.2f} |")
for f in ["surplus-1mb", "surplus-100mb"]:
    t, c = medians("truncate-" + f)
    print(f"| truncate {f.split('-')[1]} surplus vs truncate -s | {t*1e3:.2f} | {c*1e3:.2f} | {t/c:.2f} |")
j, t = medians("json-134mb")
print(f"| --json list 134mb vs text list | {j*1e3:.2f} | {t*1e3:.2f} | {j/t:.2f} |")
if os.path.exists(os.path.join(results, "exfat-scan-134mb.json")):
    t, c = medians("exfat-scan-134mb")
    print(f"| exFAT (FUSE): scan 134mb vs cat | {t*1e3:.2f} | {c*1e3:.2f} | {t/c:.2f} |")
    t, d = medians("exfat-purge-134mb-half")
    print(f"| exFAT (FUSE): purge 134mb drop half vs dd conv=fsync | {t*1e3:.2f} | {d*1e3:.2f} | {t/d:.2f} |")
print()
print("| run | peak RSS (KiB) |")
print("|---|---|")
for line in open(os.path.join(results, "memory.txt")):
    name, kib = line.split()
    print(f"| {name} | {kib} |")
PY
