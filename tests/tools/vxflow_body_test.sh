#!/usr/bin/env bash
# The longest body a tree holds, and one byte more: a descriptor and a body of 2,147,483,647
# bytes prints whole and is written back byte for byte; one of 2,147,483,648 is refused with exit
# 1, a message that says why, and nothing written. The files are sparse; a parse of the longest
# takes about 4.5 GB, so the test is skipped where less is free.
#   vxflow_body_test.sh VXFLOW WORKDIR SAMPLESDIR
set -u
vxflow=$1 work=$2 samples=$3
rm -rf "$work" && mkdir -p "$work"
fail() { echo "FAIL: $*"; exit 1; }
available=$(awk '/^MemAvailable:/ { print int($2 / 1024) }' /proc/meminfo)
if [ "${available:-0}" -lt 6144 ]; then
  echo "SKIP: ${available:-0} MB of memory free, and the longest body takes about 4.5 GB"
  exit 77
fi
trap 'rm -rf "$work"' EXIT
longest=2147483647
message="$work/body.bin"
for body in $longest $((longest + 1)); do
  rm -f "$message" "$work/written.bin"
  head -c 364 "$samples/md-text.bin" > "$message"
  truncate -s $((364 + body)) "$message"
  "$vxflow" parse --write "$work/written.bin" "$message" 2> "$work/err.txt" | wc -c > "$work/printed"
  status=${PIPESTATUS[0]}
  printed=$(cat "$work/printed")
  if [ "$body" -eq "$longest" ]; then
    [ "$status" -eq 0 ] || fail "a body of $body bytes: exit $status $(head -c 600 "$work/err.txt")"
    # Two hexadecimal digits a byte.
    [ "$printed" -gt $((2 * body)) ] || fail "a body of $body bytes printed in $printed bytes"
    cmp -s "$message" "$work/written.bin" || fail "a body of $body bytes is not written back whole"
  else
    [ "$status" -eq 1 ] || fail "a body of $body bytes: exit $status, not 1"
    [ "$printed" -eq 0 ] || fail "a body of $body bytes: printed $printed bytes"
    [ ! -e "$work/written.bin" ] || fail "a body of $body bytes: wrote $(stat -c %s "$work/written.bin") bytes"
    grep -qF "Body too long [$body] [$longest]" "$work/err.txt" ||
      fail "a body of $body bytes: $(head -c 600 "$work/err.txt")"
  fi
done
echo "vxflow: a body of $longest bytes parses and writes back whole, one byte more is refused"
