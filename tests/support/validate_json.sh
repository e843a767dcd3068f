#!/bin/sh
# Checks every JSON document in a directory against the schema.
#   validate_json.sh SCHEMA DIRECTORY
schema=$1
documents=$2
for python in python3 /usr/bin/python3; do
  if "$python" -c 'import jsonschema' 2>/dev/null; then
    exec "$python" - "$schema" "$documents" <<'PY'
import json, os, sys
import jsonschema
schema = json.load(open(sys.argv[1]))
validator = jsonschema.Draft202012Validator(schema)
names = sorted(os.listdir(sys.argv[2]))
if not names:
    print("skipped: no documents to check (the end-to-end runs' --json twin is off)")
    sys.exit(77)
bad = 0
for name in names:
    document = json.load(open(os.path.join(sys.argv[2], name), encoding="utf-8"))
    for error in validator.iter_errors(document):
        bad += 1
        print(f"{name}: {'/'.join(map(str, error.absolute_path))}: {error.message}")
print(f"{len(names)} documents, {bad} errors against the schema")
sys.exit(1 if bad else 0)
PY
  fi
done
echo "skipped: python3's jsonschema is not installed (Debian: python3-jsonschema)"
exit 77
