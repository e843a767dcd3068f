#!/usr/bin/env bash
# Times one Tab after "delete" on a dupe file of 2048 areas against the dry run
# the completion reads the names from: a Tab should cost about that run, not
# grow with the number of areas.
#   bench/completion.sh [path/to/didurivu]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
tool=$(readlink -f "${1:-$here/../build/didurivu}")
dir=${BENCH_DIR:-/tmp/didurivu-bench}
command -v hyperfine >/dev/null || { echo "hyperfine is needed (apt-get install hyperfine)"; exit 1; }
mkdir -p "$dir"
cd "$dir"
[ -f small.dat ] || python3 "$here/make_dupe.py" small.dat 62 2048
export PATH="$(dirname "$tool"):$PATH"
tab() {  # the completion as bash calls it, after "delete" and the typed prefix $1
  printf 'source %q; COMP_LINE=%q; COMP_POINT=${#COMP_LINE}; COMP_WORDS=(didurivu small.dat delete %q); COMP_CWORD=3; _didurivu' \
    "$here/../completion/didurivu" "didurivu small.dat delete $1" "$1"
}
# Both from a shell that has loaded the completion, as a user meets them: the
# Tab, and the dry run typed at the same shell.
dry=$(printf 'source %q; didurivu -n --json small.dat list >/dev/null' "$here/../completion/didurivu")
hyperfine -N --warmup 3 --runs "${BENCH_RUNS:-20}" --export-json "$dir/completion.json" \
  -n "Tab, nothing typed" "bash -c $(printf %q "$(tab "")")" \
  -n "Tab after AREA1" "bash -c $(printf %q "$(tab AREA1)")" \
  -n "the dry run from the shell" "bash -c $(printf %q "$dry")" \
  -n "the dry run alone" "$tool -n --json small.dat list"
# What the docs give: each median with the fastest and the slowest run, and the
# Tab against the dry run typed at the same shell.
python3 - "$dir/completion.json" <<'SUMMARY'
import json, sys
results = {r["command"]: r for r in json.load(open(sys.argv[1]))["results"]}
shell = results["the dry run from the shell"]["median"]
print("| case | median (ms) | fastest–slowest (ms) | x the dry run from the shell |")
print("|---|---|---|---|")
for name, r in results.items():
    print(f"| {name} | {r['median'] * 1e3:.1f} | {r['min'] * 1e3:.1f}–{r['max'] * 1e3:.1f} "
          f"| {r['median'] / shell:.2f} |")
SUMMARY
