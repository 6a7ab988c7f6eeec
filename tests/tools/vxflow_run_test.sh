#!/usr/bin/env bash
# vxflow run end to end: the samples go through the flow with their headers and body unchanged;
# a reply carries the broker's put-application name; faults end on the dead-letter queue or the
# catch path; messages that stay on the input queue give exit 3. (vxflow_cli_test.sh has the
# command lines that are refused.)
#   vxflow_run_test.sh VXFLOW WORKDIR SAMPLESDIR
set -u
vxflow=$1 work=$2 samples=$3
rm -rf "$work" && mkdir -p "$work"
fail() { echo "FAIL: $*"; exit 1; }

# The bytes of a message the queue manager keeps as they are put: the descriptor without its
# context fields (UserIdentifier to ApplOriginData, bytes 197 to 324), then everything after it.
kept() { head -c 196 "$1"; tail -c +325 "$1"; }

# The samples, each one message, in queue order through one reader.
order=(md-wih-text.bin md-wih-ebcdic.bin md-dlh-mde-rmh.bin md-text.bin)
files=()
for name in "${order[@]}"; do files+=("$samples/$name"); done
"$vxflow" run --write-dir "$work/out" "${files[@]}" > "$work/summary.txt" 2> "$work/err.txt" ||
  fail "samples: exit $? $(cat "$work/err.txt")"
grep -q '^put 4, moved 4 (output 4), backed out 0 times, requeued 0, dead-lettered 0, left 0, lost 0, copies 0; ' "$work/summary.txt" ||
  fail "samples summary: $(cat "$work/summary.txt")"
grep -q '4 of 4 accounted for: moved 4, requeued 0, dead-lettered 0' "$work/err.txt" || fail "no progress line: $(cat "$work/err.txt")"
n=0
for name in "${order[@]}"; do
  n=$((n + 1))
  got="$work/out/VXFLOW.OUT/$(printf '%06d' $n).bin"
  [ -f "$got" ] || fail "$got not written"
  cmp -s <(kept "$samples/$name") <(kept "$got") || fail "$name changed on its way"
  [ "$(stat -c %s "$got")" -eq "$(stat -c %s "$samples/$name")" ] || fail "$name: length"
done
[ ! -e "$work/out/VXFLOW.OUT/000005.bin" ] || fail "a fifth message on the output queue"
"$vxflow" parse "$work/out/VXFLOW.OUT/000001.bin" > "$work/tree.txt" || fail "parse of a delivered one"
grep -q '^    ServiceName = .ORDER.ENTRY' "$work/tree.txt" || fail "delivered tree: $(head "$work/tree.txt")"

# In reply mode the output node answers on the request's reply-to queue (ORDERS.REPLY of QM1):
# a broker reply carries the put-application name the library read at load, the broker name
# the host set before loading it.
"$vxflow" --queue-manager QM1 run --output ORDERS.REPLY --set output.destinationMode=reply \
  --write-dir "$work/reply" "$samples/md-text.bin" > /dev/null 2> "$work/err.txt" ||
  fail "reply: exit $? $(cat "$work/err.txt")"
"$vxflow" parse "$work/reply/ORDERS.REPLY/000001.bin" > "$work/reply.txt" || fail "parse of the reply"
grep -q "^    PutApplName = 'vxflow                      '$" "$work/reply.txt" ||
  fail "reply PutApplName: $(grep PutAppl "$work/reply.txt")"
grep -q '^    PutApplType = 26$' "$work/reply.txt" || fail "reply PutApplType"

# What the output node puts counts as moved on every route: in reply mode too, where the reply
# goes to the request's reply-to queue, here the requeue queue as well.
for form in text json; do
  json=()
  [ "$form" = text ] || json=(--json)
  "$vxflow" --queue-manager QM1 run "${json[@]}" --requeue ORDERS.REPLY \
    --set output.destinationMode=reply "$samples/md-text.bin" > "$work/summary.txt" 2> "$work/err.txt" ||
    fail "reply onto the requeue queue: exit $? $(cat "$work/err.txt")"
  if [ "$form" = text ]; then
    grep -q '^put 1, moved 1 (output 0, output+requeue 1), backed out 0 times, requeued 0, ' "$work/summary.txt"
  else
    grep -q '^{"put": 1, "moved": 1, "movedTo": {"output": 0, "output+requeue": 1}, "backedOut": 0, "requeued": 0, ' "$work/summary.txt"
  fi || fail "reply onto the requeue queue: $(cat "$work/summary.txt")"
done

# A descriptor the queue manager takes with a warning is put and moved, the warning told once in
# words: md-text.bin with Priority 10, which the queue manager keeps at 9 (reason 2049).
{ head -c 40 "$samples/md-text.bin"; printf '\x0a\0\0\0'; tail -c +45 "$samples/md-text.bin"; } > "$work/pri10.bin"
"$vxflow" run --write-dir "$work/pri10" "$work/pri10.bin" > "$work/summary.txt" 2> "$work/err.txt" ||
  fail "priority 10: exit $? $(cat "$work/err.txt")"
grep -q '^put 1, moved 1 (output 1), ' "$work/summary.txt" || fail "priority 10: $(cat "$work/summary.txt")"
warning="vxflow: put $work/pri10.bin with a warning: its descriptor's Priority is 10, above the queue manager's highest, 9: it is kept at priority 9 (VXPUT completed with completion code 1, reason 2049)"
[ "$(grep -cF "with a warning" "$work/err.txt")" -eq 1 ] && grep -qxF "$warning" "$work/err.txt" ||
  fail "priority 10: $(cat "$work/err.txt")"
[ "$(od -An -tu4 -j40 -N4 "$work/pri10/VXFLOW.OUT/000001.bin" | tr -d ' ')" = 9 ] || fail "priority 10: not kept at 9"

# Every second generated message fails and goes to the catch path's queue.
"$vxflow" run --json --generate 4 --size 100 --catch CAUGHT --fail-every 2 --write-dir "$work/catch" \
  > "$work/catch.json" 2> "$work/err.txt" || fail "catch: exit $? $(cat "$work/err.txt")"
grep -q '^{"put": 4, "moved": 4, "movedTo": {"output": 2, "catch": 2}, "backedOut": 0, "requeued": 0, "deadLettered": 0, "left": 0, "lost": 0, "copies": 0, "seconds": ' \
  "$work/catch.json" || fail "catch summary: $(cat "$work/catch.json")"
for q in VXFLOW.OUT CAUGHT; do
  [ -f "$work/catch/$q/000002.bin" ] && [ ! -e "$work/catch/$q/000003.bin" ] || fail "not two on $q"
  [ "$(stat -c %s "$work/catch/$q/000001.bin")" -eq $((364 + 120 + 100)) ] || fail "$q: length"
done

# Failures over the threshold go to the dead-letter queue behind a dead-letter header.
"$vxflow" run --json --generate 6 --fail-every 3 --dead-letter DEAD --backout-threshold 1 \
  --flow additionalInstances=1 --write-dir "$work/dead" > "$work/dead.json" 2> "$work/err.txt" ||
  fail "dead letters: exit $? $(cat "$work/err.txt")"
grep -q '^{"put": 6, "moved": 4, "movedTo": {"output": 4}, "backedOut": 2, "requeued": 0, "deadLettered": 2, "left": 0, ' \
  "$work/dead.json" || fail "dead-letter summary: $(cat "$work/dead.json")"
grep -q 'WOX2628 Caught Exception' "$work/err.txt" || fail "why it failed: $(cat "$work/err.txt")"
"$vxflow" parse "$work/dead/DEAD/000001.bin" > "$work/dlh.txt" || fail "parse of a dead letter"
grep -q "^    DestQName = 'VXFLOW.IN" "$work/dlh.txt" || fail "dead letter: $(head "$work/dlh.txt")"

# Every message counted once, as the queues hold them: every third fails, is backed out, goes to
# the failure terminal, whose put (to a queue manager the queue manager does not know) fails and
# is backed out again, and is then requeued. Each failing message is backed out twice.
"$vxflow" run --json --generate 12 --fail-every 3 --backout-threshold 1 --requeue RQ \
  --dead-letter DLQ --failure FQ --set failure.queueManagerName=ELSEWHERE \
  --flow additionalInstances=3 --write-dir "$work/adds" > "$work/adds.json" 2> "$work/err.txt" ||
  fail "adds up: exit $? $(cat "$work/err.txt")"
on() { find "$work/adds/$1" -name '*.bin' | wc -l; }
expected="{\"put\": 12, \"moved\": $(on VXFLOW.OUT), \"movedTo\": {\"output\": $(on VXFLOW.OUT), \"failure\": $(on FQ)}, \"backedOut\": 8, \"requeued\": $(on RQ), \"deadLettered\": $(on DLQ), \"left\": 0, "
grep -qF "$expected" "$work/adds.json" || fail "adds up: $(cat "$work/adds.json"), not $expected"
[ "$(on VXFLOW.OUT)" -eq 8 ] && [ "$(on RQ)" -eq 4 ] || fail "adds up: $(on VXFLOW.OUT) moved, $(on RQ) requeued"
grep -q 'WOX2623 Unable to open VX queue \[ELSEWHERE\] \[FQ\]' "$work/err.txt" ||
  fail "adds up: the failure put did not fail: $(cat "$work/err.txt")"

# The summary adds up to what was put, whichever way the queues are named: a queue the output
# node puts to that is also the requeue, dead-letter or catch queue counts as the output and that
# role; messages taken without a unit of work and failed are counted as lost (exit 3).
# STATUS|SUMMARY FROM "put"|ARGUMENTS
summaries=(
  "0|4, moved 4 (output+requeue 4), backed out 0 times, requeued 0, dead-lettered 0, left 0, lost 0, copies 0; |--requeue R --set output.queueName=R"
  "0|4, moved 4 (output+requeue 4), backed out 2 times, requeued 0, dead-lettered 0, left 0, lost 0, copies 0; |--requeue R --set output.queueName=R --fail-every 2 --flow additionalInstances=1"
  "0|4, moved 4 (output+requeue 4), backed out 0 times, requeued 0, dead-lettered 0, left 0, lost 0, copies 0; |--requeue VXFLOW.OUT"
  "0|4, moved 4 (output+dead-letter 4), backed out 0 times, requeued 0, dead-lettered 0, left 0, lost 0, copies 0; |--dead-letter D --set output.queueName=D"
  "0|4, moved 4 (output+catch 4), backed out 0 times, requeued 0, dead-lettered 0, left 0, lost 0, copies 0; |--catch C --set output.queueName=C"
  "0|4, moved 4 (output+catch 4), backed out 0 times, requeued 0, dead-lettered 0, left 0, lost 0, copies 0; |--catch C --set catch.queueName=VXFLOW.OUT"
  "3|8, moved 6 (output 6), backed out 0 times, requeued 0, dead-lettered 0, left 0, lost 2, copies 0; |--generate 8 --set input.transactionMode=no --fail-every 4 --flow additionalInstances=1"
)
for case in "${summaries[@]}"; do
  IFS='|' read -r expected summary line <<< "$case"
  read -r -a args <<< "$line"
  [ "${args[0]}" = --generate ] || args=(--generate 4 "${args[@]}")
  for form in text json; do
    json=()
    [ "$form" = text ] || json=(--json)
    "$vxflow" run "${json[@]}" "${args[@]}" --timeout 20 > "$work/summary.txt" 2> "$work/err.txt"
    status=$?
    [ "$status" -eq "$expected" ] || fail "$line: exit $status $(cat "$work/err.txt")"
    if [ "$form" = json ]; then
      python3 - "$work/summary.txt" "put $summary" << 'END' || fail "$line: $(cat "$work/summary.txt")"
import json, re, sys
with open(sys.argv[1], encoding="utf-8") as f:
    got = json.load(f)
# The text's figures, by the JSON's names.
text = sys.argv[2]
words = {"put": "put", "moved": "moved", "backedOut": "backed out", "requeued": "requeued",
         "deadLettered": "dead-lettered", "left": "left", "lost": "lost", "copies": "copies"}
for key, word in words.items():
    assert got[key] == int(re.search(word + r" (\d+)", text).group(1)), key
roles = dict((r, int(n)) for r, n in re.findall(r"([a-z+-]+) (\d+)", text.split("(")[1].split(")")[0]))
assert got["movedTo"] == roles, got["movedTo"]
assert got["put"] == got["moved"] + got["requeued"] + got["deadLettered"] + got["left"] + got["lost"]
END
    else
      grep -qF "put $summary" "$work/summary.txt" || fail "$line: $(cat "$work/summary.txt")"
    fi
  done
done

# An output node that puts outside the unit of work leaves its puts on the queue when the unit
# is backed out, and the messages come back: each is counted once, where it ends, and the copies
# are what the queues hold beyond that. With nowhere to go every unit is backed out and all 20
# are left; with a requeue queue those backed out twice are requeued and the rest moved. The
# folders' files count the copies, their message identifiers the messages; every figure is 0 or
# more, they add up to put, and the progress never counts more than were put.
# STATUS|LEFT|ARGUMENTS
copying=(
  "3|20|--timeout 4"
  "0|0|--requeue R --backout-threshold 2"
)
for case in "${copying[@]}"; do
  IFS='|' read -r expected left line <<< "$case"
  read -r -a args <<< "$line"
  for form in text json; do
    json=()
    [ "$form" = text ] || json=(--json)
    rm -rf "$work/copies"
    "$vxflow" run "${json[@]}" --generate 20 --set output.transactionMode=no --flow commitCount=5 \
      --fail-every 4 --write-dir "$work/copies" "${args[@]}" > "$work/summary.txt" 2> "$work/err.txt"
    status=$?
    [ "$status" -eq "$expected" ] || fail "copies $line: exit $status $(cat "$work/err.txt")"
    python3 - "$work/summary.txt" "$work/err.txt" "$work/copies" "$form" "$left" << 'END' || fail "copies $line $form: $(cat "$work/summary.txt")"
import json, os, re, sys
summary, err, folder, form, left = sys.argv[1:]
with open(summary, encoding="utf-8") as f:
    text = f.read()
words = {"put": "put", "moved": "moved", "requeued": "requeued", "deadLettered": "dead-lettered",
         "left": "left", "lost": "lost", "copies": "copies"}
if form == "json":
    got = json.loads(text)
else:
    got = {key: int(re.search(r"\b" + word + r" (\d+)", text).group(1)) for key, word in words.items()}
assert all(got[key] >= 0 for key in words), got
assert got["put"] == 20 and got["left"] == int(left) and got["lost"] == 0, got
assert got["put"] == got["moved"] + got["requeued"] + got["deadLettered"] + got["left"] + got["lost"]
# The message identifier of each file written (24 bytes at 48 in its descriptor).
ids = []
for queue in os.listdir(folder):
    for name in os.listdir(os.path.join(folder, queue)):
        with open(os.path.join(folder, queue, name), "rb") as f:
            ids.append(f.read(72)[48:])
ended = got["moved"] + got["requeued"] + got["deadLettered"]
assert got["copies"] > 0 and got["copies"] == len(ids) - ended, (got, len(ids))
assert got["left"] > 0 or len(set(ids)) == ended, (got, len(set(ids)))
with open(err, encoding="utf-8") as f:
    progress = re.findall(r"(\d+) of 20 accounted for", f.read())
assert progress and max(int(n) for n in progress) <= 20, progress
END
  done
done

# A message longer than a queue takes by default (4 MiB) goes through whole.
"$vxflow" run --generate 2 --size 5000000 --write-dir "$work/large" > "$work/large.txt" 2> "$work/err.txt" ||
  fail "large: exit $? $(cat "$work/err.txt")"
for n in 1 2; do
  [ "$(stat -c %s "$work/large/VXFLOW.OUT/00000$n.bin")" -eq $((364 + 120 + 5000000)) ] ||
    fail "large: message $n"
done

# A message backed out once is told as such, and requeued at the threshold of 0.
"$vxflow" run --generate 1 --fail-every 1 --requeue RQ > "$work/once.txt" 2> "$work/err.txt" ||
  fail "once: exit $? $(cat "$work/err.txt")"
grep -q '^put 1, moved 0 (output 0), backed out 1 time, requeued 1, dead-lettered 0, left 0, lost 0, copies 0; ' "$work/once.txt" ||
  fail "once: $(cat "$work/once.txt")"

# A message file that cannot be written whole, past the file-size limit of 1 KiB, fails the run,
# be it at a write or only at the close (a message small enough to wait in the file's buffer).
for size in 800 5000; do
  rm -rf "$work/limited"
  (
    trap '' XFSZ
    ulimit -f 1
    exec "$vxflow" run --generate 1 --size "$size" --write-dir "$work/limited"
  ) > /dev/null 2> "$work/err.txt"
  status=$?
  [ "$status" -eq 1 ] || fail "limited $size: exit $status $(cat "$work/err.txt")"
  grep -qF "cannot write $work/limited/VXFLOW.OUT/000001.bin: File too large" "$work/err.txt" ||
    fail "limited $size: $(cat "$work/err.txt")"
done

# Without a queue to back out to, failing messages stay on the input queue until the limit.
"$vxflow" run --generate 2 --fail-every 1 --timeout 1 > "$work/left.txt" 2> "$work/err.txt"
status=$?
[ "$status" -eq 3 ] || fail "left: exit $status"
grep -q 'moved 0 (output 0), .* left 2, lost 0, copies 0;' "$work/left.txt" || fail "left summary: $(cat "$work/left.txt")"

echo "vxflow run: samples, catch, dead letters and leftovers behave"
