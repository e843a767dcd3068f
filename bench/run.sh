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

peak() {  # prints the maximum resident set size in KiB of one run
  /usr/bin/time -v "$@" 2>&1 >/dev/null | awk -F': ' '/Maximum resident/ {print $2}'
}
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

# The scan and the purge of the largest file once more on a volume of their own,
# an image on a loop device (as root): ext4, and exFAT through FUSE (with
# /dev/fuse, exfatprogs and exfat-fuse), where times are whole seconds, so that
# a purge keeps a checksum of what its scan reads, reads the file again before
# its first change and its rename, and makes its backup by copy.
volumes=()
loops=()
unmount() {
  local m l
  for m in "${volumes[@]}"; do umount "$m" 2>/dev/null || true; done
  for l in "${loops[@]}"; do losetup -d "$l" 2>/dev/null || true; done
  rm -f ext4.img exfat.img
}
trap unmount EXIT
onVolume() {  # ext4 or exfat
  local kind=$1 loop
  truncate -s 1G "$kind.img"
  case $kind in
    ext4) mkfs.ext4 -q -F "$kind.img" ;;
    exfat) mkfs.exfat "$kind.img" >/dev/null ;;
  esac
  loop=$(losetup -f --show "$kind.img")
  loops+=("$loop")
  mkdir -p "$kind"
  case $kind in
    ext4) mount "$loop" "$kind" ;;
    exfat) mount.exfat-fuse -o umask=022 "$loop" "$kind" >/dev/null ;;
  esac
  volumes+=("$kind")
  cp 134mb.dat 134mb-half.dat "$kind/"
  bench "$kind-scan-134mb" --output=null -n didurivu "$tool $kind/134mb.dat list" \
    -n cat "cat $kind/134mb.dat"
  bench "$kind-purge-134mb-half" \
    --prepare "sh -c 'cp $kind/134mb-half.dat $kind/work.dat && rm -f $kind/work.BAK $kind/work.NEW && sync'" \
    --output=null -n didurivu "$tool $kind/work.dat purge" \
    -n dd "dd if=$kind/work.dat of=$kind/copy.dat bs=1M conv=fsync status=none"
  # A restore against the way back it replaced: a synced copy of the backup
  # renamed over the dupe file (one exchange on ext4, a copy of the backup on exFAT).
  bench "$kind-restore-134mb" \
    --prepare "sh -c 'cp $kind/134mb.dat $kind/work.dat && cp $kind/134mb-half.dat $kind/work.BAK && rm -f $kind/work.NEW $kind/work.dat.* && sync'" \
    --output=null -n didurivu "$tool $kind/work.dat --restore" \
    -n "cp and mv" "sh -c 'cp -p $kind/work.BAK $kind/work.restore && sync && mv $kind/work.restore $kind/work.dat && sync'"
  cp "$kind/134mb-half.dat" "$kind/work.dat" && rm -f "$kind/work.BAK" "$kind/work.NEW"
  echo "$kind-purge-134mb-half $(peak "$tool" "$kind/work.dat" purge)" >>"$results/memory.txt"
  umount "$kind" && unset 'volumes[-1]'
  losetup -d "$loop" && unset 'loops[-1]'
  rm -f "$kind.img"
}
if [ "$(id -u)" = 0 ] && command -v losetup >/dev/null; then
  command -v mkfs.ext4 >/dev/null && onVolume ext4
  if [ -w /dev/fuse ] && command -v mount.exfat-fuse >/dev/null &&
    command -v mkfs.exfat >/dev/null; then
    onVolume exfat
  fi
fi

{
  for f in 1mb 134mb; do
    echo "list-$f $(peak "$tool" $f.dat list)"
    cp $f.dat work.dat && rm -f work.BAK work.NEW
    echo "purge-$f $(peak "$tool" work.dat purge)"
  done
} >>"$results/memory.txt"

python3 - "$results" <<'PY'
import json, os, statistics, sys
results = sys.argv[1]
def timings(name):
    with open(os.path.join(results, name + ".json")) as f:
        return [r["times"] for r in json.load(f)["results"]]
# A row: both medians, the ratio of the two, and the spread of didurivu's runs.
def row(label, name):
    tool, base = timings(name)
    t, b = statistics.median(tool), statistics.median(base)
    spread = f"{min(tool)*1e3:.2f}–{max(tool)*1e3:.2f}"
    print(f"| {label} | {t*1e3:.2f} | {spread} | {b*1e3:.2f} | {t/b:.2f} |")
print("| case | didurivu (ms) | its spread (ms) | baseline (ms) | ratio |")
print("|---|---|---|---|---|")
for f in ["1mb", "16mb", "134mb", "small"]:
    row(f"scan {f} vs cat", "scan-" + f)
for f, label in [("134mb", "keep all"), ("134mb-half", "drop half"), ("16mb", "keep all")]:
    row(f"purge {f.split('-')[0]} {label} vs dd conv=fsync", "purge-" + f)
for f in ["surplus-1mb", "surplus-100mb"]:
    row(f"truncate {f.split('-')[1]} surplus vs truncate -s", "truncate-" + f)
row("--json list 134mb vs text list", "json-134mb")
for kind, label in [("ext4", "ext4 (loop)"), ("exfat", "exFAT (FUSE)")]:
    if os.path.exists(os.path.join(results, kind + "-scan-134mb.json")):
        row(f"{label}: scan 134mb vs cat", kind + "-scan-134mb")
        row(f"{label}: purge 134mb drop half vs dd conv=fsync", kind + "-purge-134mb-half")
        row(f"{label}: restore 134mb vs cp -p, sync, mv, sync", kind + "-restore-134mb")
print()
print("| run | peak RSS (KiB) |")
print("|---|---|")
for line in open(os.path.join(results, "memory.txt")):
    name, kib = line.split()
    print(f"| {name} | {kib} |")
PY
