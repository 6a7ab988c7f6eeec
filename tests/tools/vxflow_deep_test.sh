#!/usr/bin/env bash
# A rules-and-formatting folder 100,000 elements deep through parse (text and JSON, written
# back byte for byte) and run: no crash, each well under the time and memory limits, and the
# text form grows with the tree, not with its depth squared.
#   vxflow_deep_test.sh VXFLOW WORKDIR SAMPLESDIR SANITIZED(0|1)
set -u
vxflow=$1 work=$2 samples=$3 sanitized=${4:-0}
rm -rf "$work" && mkdir -p "$work"
fail() { echo "FAIL: $*"; exit 1; }
if [ ! -x /usr/bin/time ]; then echo "SKIP: no /usr/bin/time (bash make.sh deps installs it)"; exit 77; fi
depth=100000
# Under a sanitizer the limits are the sanitizer's, not the tool's.
seconds=10 megabytes=1000
if [ "$sanitized" != 0 ]; then seconds=120 megabytes=4000; fi

le32() { printf "\\x$(printf %02x $(($1 & 255)))\\x$(printf %02x $((($1 >> 8) & 255)))\\x$(printf %02x $((($1 >> 16) & 255)))\\x$(printf %02x $((($1 >> 24) & 255)))"; }
# The descriptor of the sample that names an RFH2 header, then a version 2 header with one
# folder <usr><a><a>...</a></a></usr> (blank-padded to a multiple of 4) before a text body.
folder="$work/folder.txt"
{
  printf '<usr>'
  yes '<a>' | head -n "$depth" | tr -d '\n'
  yes '</a>' | head -n "$depth" | tr -d '\n'
  printf '</usr> '
} > "$folder"
length=$(stat -c %s "$folder")
[ $((length % 4)) -eq 0 ] || fail "folder length $length"
message="$work/deep.bin"
{
  head -c 364 "$samples/md-rfh2-text.bin"
  printf 'RFH '
  le32 2
  le32 $((36 + 4 + length))
  le32 546
  le32 1208
  printf 'VXSTR   '
  le32 0
  le32 1208
  le32 "$length"
  cat "$folder"
  printf 'deep'
} > "$message"

measure() {  # name, then the command; its standard output to WORKDIR/name.out
  local name=$1
  shift
  /usr/bin/time -f '%e %M' -o "$work/$name.time" "$@" > "$work/$name.out" 2> "$work/$name.err"
  local status=$?
  [ "$status" -eq 0 ] || fail "$name: exit $status: $(tail -c 600 "$work/$name.err")"
  read -r elapsed kilobytes < "$work/$name.time"
  echo "$name: ${elapsed} s, peak resident $((kilobytes / 1024)) MB"
  [ "$((kilobytes / 1024))" -lt "$megabytes" ] || fail "$name: $((kilobytes / 1024)) MB"
  awk -v e="$elapsed" -v s="$seconds" 'BEGIN { exit !(e < s) }' || fail "$name: $elapsed s"
}

measure text "$vxflow" parse --write "$work/written.bin" "$message"
cmp -s "$message" "$work/written.bin" || fail "the deep message is not written back as it was"
# Two spaces a level down to level 32; from 33 on, that indent and the level.
indent=$(printf '%64s' '')
for line in "${indent%??}a = ''" "${indent}a = ''" "${indent}[33] a = ''" \
  "${indent}[$((depth + 2))] a"; do
  [ "$(grep -cxF -- "$line" "$work/text.out")" -eq 1 ] || fail "not one line '$line'"
done
size=$(stat -c %s "$work/text.out")
[ "$size" -lt $((depth * 100)) ] || fail "text form of $size bytes"
measure json "$vxflow" parse --json "$message"
[ "$(grep -o '"name": "a"' "$work/json.out" | wc -l)" -eq "$depth" ] || fail "not $depth elements in JSON"
grep -q "\"children\": \[\]}$(printf ']}%.0s' $(seq 10))" "$work/json.out" || fail "JSON not closed"
# A print far longer than any buffer, whose writes fail from the first: an error, not a success.
"$vxflow" parse --json "$message" > /dev/full 2> "$work/full.err"
status=$?
[ "$status" -eq 1 ] || fail "parse --json > /dev/full: exit $status"
grep -qx 'vxflow: cannot write the standard output: No space left on device' "$work/full.err" ||
  fail "parse --json > /dev/full: $(head -c 600 "$work/full.err")"
measure run "$vxflow" run --json --write-dir "$work/out" "$message"
grep -q '^{"put": 1, "moved": 1, ' "$work/run.out" || fail "run: $(cat "$work/run.out")"
cmp -s <(tail -c +365 "$message") <(tail -c +365 "$work/out/VXFLOW.OUT/000001.bin") ||
  fail "the deep message changed on its way"
echo "vxflow: a folder $depth deep parses, prints and runs"
