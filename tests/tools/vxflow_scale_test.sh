#!/usr/bin/env bash
# A long run keeps its memory flat: 100,000 generated messages through the flow take no more
# than about twice the peak resident memory of 10,000; so do 300 messages of 4 MB against 50 of
# them (the feeder keeps up to a dozen of them on the input queue, so fewer never reach the
# memory a run holds as it goes, and the ratio would measure how far the run got). Both tree
# printers write as they walk: a parse of a message with a 100 MiB body, as text
# or JSON, peaks below three times the message's size. The peaks are reported.
#   vxflow_scale_test.sh VXFLOW WORKDIR
set -u
vxflow=$1 work=$2
rm -rf "$work" && mkdir -p "$work"
fail() { echo "FAIL: $*"; exit 1; }
if [ ! -x /usr/bin/time ]; then echo "SKIP: no /usr/bin/time (bash make.sh deps installs it)"; exit 77; fi

for n in 10000 100000 50:4000000 300:4000000; do
  size=4096
  case $n in *:*) size=${n#*:} n=${n%:*}_large ;; esac
  /usr/bin/time -f '%e %M' -o "$work/$n.time" "$vxflow" run --json --generate "${n%_large}" \
    --size "$size" --flow additionalInstances=1 > "$work/$n.json" 2> "$work/$n.err" ||
    fail "$n: exit $? $(tail -c 600 "$work/$n.err")"
  grep -q "^{\"put\": ${n%_large}, \"moved\": ${n%_large}, .*\"left\": 0, " "$work/$n.json" ||
    fail "$n: $(cat "$work/$n.json")"
  read -r elapsed kilobytes < "$work/$n.time"
  echo "vxflow run --generate ${n%_large} --size $size: $elapsed s, peak resident $((kilobytes / 1024)) MB"
  eval "peak_$n=$kilobytes"
done
# shellcheck disable=SC2154
[ "$peak_100000" -le $((2 * peak_10000)) ] ||
  fail "100,000 messages took $((peak_100000 / 1024)) MB, 10,000 $((peak_10000 / 1024)) MB"
# shellcheck disable=SC2154
[ "$peak_300_large" -le $((2 * peak_50_large)) ] ||
  fail "300 messages of 4 MB took $((peak_300_large / 1024)) MB, 50 $((peak_50_large / 1024)) MB"

"$vxflow" run --generate 1 --size 104857600 --write-dir "$work/large" > /dev/null 2> "$work/large.err" ||
  fail "large message: exit $? $(tail -c 600 "$work/large.err")"
message="$work/large/VXFLOW.OUT/000001.bin"
bytes=$(stat -c %s "$message")
for form in text --json; do
  args=(parse "$message")
  [ "$form" = text ] || args=(parse "$form" "$message")
  /usr/bin/time -f '%e %M' -o "$work/parse.time" "$vxflow" "${args[@]}" 2> "$work/parse.err" |
    wc -c > "$work/parse.length"
  status=${PIPESTATUS[0]}
  [ "$status" -eq 0 ] || fail "parse $form: exit $status $(tail -c 600 "$work/parse.err")"
  # The body printed whole: two hexadecimal digits a byte.
  [ "$(cat "$work/parse.length")" -gt $((2 * 104857600)) ] || fail "parse $form: $(cat "$work/parse.length") bytes"
  read -r elapsed kilobytes < "$work/parse.time"
  echo "vxflow parse $form of a 100 MiB body: $elapsed s, peak resident $((kilobytes / 1024)) MB"
  [ "$((kilobytes * 1024))" -lt $((3 * bytes)) ] ||
    fail "parse $form of a message of $((bytes / 1048576)) MiB took $((kilobytes / 1024)) MB"
done
