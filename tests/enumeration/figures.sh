#!/usr/bin/env bash
# Runs the enumeration and prints its figures as the table of doc/reliability.md.
#   tests/enumeration/figures.sh [build directory]
set -euo pipefail
build=${1:-build}
ctest --test-dir "$build" -L enumeration -R NoCallCostsTheDatabase -V 2>&1 | python3 -c '
import re, sys
names = {
    "ListOverCounted": "list on an over-counted file (header repair)",
    "TruncateSurplus": "truncate with surplus bytes",
    "PurgeWithOldBackup": "purge dropping records, old `.BAK`, another owner",
    "PurgeKeepingAll": "purge keeping every record",
    "DeleteOneArea": "delete of one area",
    "PurgeOverCountedPartial": "purge of an over-counted file with a partial record",
    "PurgeOfAFewMegabytes": "purge of 2 MB (chunked writes)",
    "PurgeWithoutHardLinks": "purge where the file system has no hard links",
    "RestoreByExchange": "restore by one exchange",
    "RestoreWithoutExchange": "restore where the file system refuses the exchange",
    "RestoreWithoutHardLinks": "restore with neither the exchange nor hard links, another owner",
    "RestoreOfAMissingFile": "restore of a missing dupe file",
}
pattern = re.compile(r"^\d+: (\w+) +(\d+) calls \| +(\d+) failed \| +(\d+) crashes, +(\d+) distinct "
                     r"states \| +(\d+) power-cut states, +(\d+) distinct \| (\d+) violations")
rows = {}
for line in sys.stdin:
    m = pattern.match(line)
    if m:
        rows[m.group(1)] = [int(x) for x in m.groups()[1:]]
print("| scenario | calls | failed calls | crashes (distinct states) | power-cut states (distinct) | violations |")
print("|---|---|---|---|---|---|")
total = [0] * 7
for key, label in names.items():
    if key not in rows:
        sys.exit("missing scenario: " + key)
    r = rows[key]
    total = [a + b for a, b in zip(total, r)]
    print(f"| {label} | {r[0]} | {r[1]} | {r[2]} ({r[3]}) | {r[4]} ({r[5]}) | {r[6]} |")
t = total
print(f"| **all** | **{t[0]}** | **{t[1]}** | **{t[2]} ({t[3]})** | **{t[4]} ({t[5]})** | **{t[6]}** |")
'
