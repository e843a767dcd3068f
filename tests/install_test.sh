#!/bin/sh
# Installs the build into a scratch prefix and runs what landed there.
set -eu
build=$1
example=$2
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null
test -f "$prefix/share/man/man1/didurivu.1"
cp "$example" "$prefix/dupes.dat"
out=$("$prefix/bin/didurivu" "$prefix/dupes.dat" list)
echo "$out" | grep -q '^actual used file size ... 4998$'
cmp "$example" "$prefix/dupes.dat"
echo "installed didurivu runs and its manual page is in place"
