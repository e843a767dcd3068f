#!/bin/sh
# Installs the build, stripped, into a scratch prefix and runs what landed there.
set -eu
build=$1
example=$2
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" --strip >/dev/null
for file in share/man/man1/didurivu.1.gz share/bash-completion/completions/didurivu \
            share/doc/didurivu/copyright share/doc/didurivu/changelog.gz \
            share/doc/didurivu/didurivu.schema.json; do
  test -f "$prefix/$file" || { echo "missing: $file"; exit 1; }
done
gzip -t "$prefix/share/man/man1/didurivu.1.gz"
if command -v file >/dev/null; then
  file "$prefix/bin/didurivu" | grep -q 'stripped' && ! file "$prefix/bin/didurivu" | grep -q 'not stripped'
fi
cp "$example" "$prefix/dupes.dat"
out=$("$prefix/bin/didurivu" "$prefix/dupes.dat" list)
echo "$out" | grep -q '^actual used file size ... 4998$'
cmp "$example" "$prefix/dupes.dat"
echo "installed didurivu runs, stripped, with its manual page, completion and documents"
