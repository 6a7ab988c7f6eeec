#!/usr/bin/env bash
# vxflow constants: one report of the factory, one entry a line (scope, name and value by tabs),
# and as a JSON array with the values in the tree print's JSON form.
#   vxflow_constants_test.sh VXFLOW WORKDIR
set -u
vxflow=$1 work=$2
rm -rf "$work" && mkdir -p "$work"
fail() { echo "FAIL: $*"; exit 1; }
tab=$'\t'

"$vxflow" constants > "$work/plain.txt" || fail "constants"
[ "$(wc -l < "$work/plain.txt")" -eq 1511 ] || fail "$(wc -l < "$work/plain.txt") lines"
[ "$(sed -n 1p "$work/plain.txt" | cut -f2)" = "ParserClassName" ] || fail "line 1"
[ "$(sed -n 25p "$work/plain.txt")" = "${tab}VXBO_STRUC_ID${tab}'BO  '" ] || fail "line 25"
[ "$(tail -n 1 "$work/plain.txt")" = "${tab}SVXEXIT_OUTPUT_IDENTIFIER${tab}'OUT '" ] ||
  fail "last line: $(tail -n 1 "$work/plain.txt")"
grep -qx "${tab}VXENC_RESERVED_MASK${tab}4294963200" "$work/plain.txt" || fail "mask"
grep -qx "${tab}VXMI_NONE${tab}X'$(printf '0%.0s' {1..48})'" "$work/plain.txt" || fail "VXMI_NONE"
# The rows after the factory's own have the empty scope and different names.
[ -z "$(tail -n +25 "$work/plain.txt" | cut -f1 | grep -v '^$')" ] || fail "a scope"
[ -z "$(tail -n +25 "$work/plain.txt" | cut -f2 | sort | uniq -d)" ] || fail "a name twice"

"$vxflow" constants --json > "$work/constants.json" || fail "constants --json"
[ "$(head -n 1 "$work/constants.json")" = "[" ] && [ "$(tail -n 1 "$work/constants.json")" = "]" ] ||
  fail "not one array"
[ "$(wc -l < "$work/constants.json")" -eq 1513 ] || fail "$(wc -l < "$work/constants.json") lines"
session=$(printf 'AVX!NEW_SESSION_CORRELID' | od -An -tx1 | tr -d ' \n')
for entry in \
  '{"scope": "", "name": "VXBO_STRUC_ID", "value": "BO  "},' \
  '{"scope": "", "name": "VXENC_RESERVED_MASK", "value": 4294963200},' \
  '{"scope": "", "name": "VXCC_UNKNOWN", "value": -1},' \
  "{\"scope\": \"\", \"name\": \"VXCI_NEW_SESSION\", \"value\": {\"blob\": \"$session\"}}," \
  '{"scope": "", "name": "SVXEXIT_OUTPUT_IDENTIFIER", "value": "OUT "}'; do
  grep -qxF "  $entry" "$work/constants.json" || fail "no entry $entry"
done
python3 -c 'import json, sys; rows = json.load(open(sys.argv[1])); assert len(rows) == 1511, len(rows)' \
  "$work/constants.json" || fail "not valid JSON"

"$vxflow" constants --yaml > /dev/null 2> "$work/err.txt"
[ $? -eq 2 ] || fail "a bad option does not exit 2"
grep -q 'constants \[--json\]' "$work/err.txt" || fail "no usage for a bad option"
echo "vxflow constants: 1,511 entries, plain and JSON"
