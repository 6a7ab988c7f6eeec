#!/usr/bin/env bash
# vxflow's command line: every command answers --help and -h on standard output with exit 0;
# each bad command line and each file the tool cannot take is refused with its exit status and
# a clear message on standard error, and nothing is put, printed or written: the work folder is
# left as it was, without a folder more.
#   vxflow_cli_test.sh VXFLOW WORKDIR SAMPLESDIR SANITIZED(0|1)
set -u
vxflow=$1 work=$2 samples=$3 sanitized=${4:-0}
rm -rf "$work" && mkdir -p "$work"
fail() { echo "FAIL: $*"; exit 1; }

for verb in "" parse constants run; do
  for flag in --help -h; do
    # shellcheck disable=SC2086
    "$vxflow" $verb $flag > "$work/out.txt" 2> "$work/err.txt"
    status=$?
    [ "$status" -eq 0 ] || fail "$verb $flag: exit $status"
    [ ! -s "$work/err.txt" ] || fail "$verb $flag: on standard error: $(cat "$work/err.txt")"
    grep -q "^usage: vxflow .*${verb}" "$work/out.txt" || fail "$verb $flag: $(head -n 2 "$work/out.txt")"
    grep -q -- '-h, --help' "$work/out.txt" || fail "$verb $flag: no options"
  done
done
grep -q -- '--timeout SECONDS .*(default 60)' <("$vxflow" run --help) || fail "run --help: no defaults"
grep -q -- 'the run ends only at --timeout' <("$vxflow" run --help) || fail "run --help: no word of endless failures"
grep -q -- '--size BYTES .* 0 to 104857600' <("$vxflow" run --help) || fail "run --help: no limit of --size"
grep -q -- '+ lost (taken' <("$vxflow" run --help) || fail "run --help: no word of lost messages"
grep -q -- '"copies" counts what the queues' <("$vxflow" run --help) || fail "run --help: no word of copies"
grep -q -- '(./NAME the one in this folder)' <("$vxflow" --help) || fail "--help: no word of how --library finds a NAME"
# Help wins wherever it stands, before anything is read or brought up: after a bad option or
# value, or where an option's value would be. Before the command it is the program's help.
# VERB|ARGUMENTS
helps=(
  "|--bogus --help"
  "|--queue-manager -h run"
  "|--library --help parse x.bin"
  "parse|--bogus parse --help"
  "parse|parse --bogus --help"
  "parse|parse --write -h"
  "constants|constants --bogus --help"
  "constants|constants x.bin -h"
  "run|run --bogus --help"
  "run|run --generate 0 -h"
  "run|run --output --help"
  "run|run --generate 5 --write-dir $work/never --help"
)
for case in "${helps[@]}"; do
  IFS='|' read -r verb line <<< "$case"
  read -r -a args <<< "$line"
  "$vxflow" "${args[@]}" > "$work/out.txt" 2> "$work/err.txt"
  status=$?
  [ "$status" -eq 0 ] || fail "$line: exit $status: $(cat "$work/err.txt")"
  [ ! -s "$work/err.txt" ] || fail "$line: on standard error: $(cat "$work/err.txt")"
  # shellcheck disable=SC2086
  cmp -s "$work/out.txt" <("$vxflow" $verb --help) || fail "$line: not the help of \"$verb\": $(head -n 1 "$work/out.txt")"
  [ ! -e "$work/never" ] || fail "$line ran"
done

# The special files.
mkdir -p "$work/directory"
head -c 200 "$samples/md-text.bin" > "$work/short.bin"
: > "$work/empty.bin"
truncate -s 4G "$work/huge.bin"
truncate -s 1G "$work/big.bin"
head -c 1 "$samples/md-text.bin" > "$work/one.bin"
# Descriptors that parse but that a put refuses (version 0, a priority below -1, a persistence
# of 7): md-text.bin with the 32-bit field at OFFSET set to the bytes given.
# shellcheck disable=SC2059
field() { head -c "$1" "$samples/md-text.bin"; printf "$2"; tail -c +$(($1 + 5)) "$samples/md-text.bin"; }
field 4 '\0\0\0\0' > "$work/v0.bin"
field 40 '\xf6\xff\xff\xff' > "$work/priority.bin"
field 44 '\x07\0\0\0' > "$work/persistence.bin"
# 25 two-byte characters: 50 bytes.
long=$(printf 'é%.0s' $(seq 25))
# A write-dir whose queue folder holds a file of an earlier run.
mkdir -p "$work/old/VXFLOW.OUT"
echo earlier > "$work/old/VXFLOW.OUT/000001.bin"
# One whose requeue folder does, which comes after the output queue's.
mkdir -p "$work/later/RETRY"
echo earlier > "$work/later/RETRY/000001.bin"

# STATUS|TEXT ON STANDARD ERROR|ARGUMENTS (split at blanks); @ stands for the work directory,
# ~ for a blank within an argument, "" for an empty argument.
# A run row puts md-text.bin unless it names a file or --generate, and is given a write-dir
# unless it names one, both first; a BARE row is given neither. A FULL row's standard output is
# /dev/full, where every write fails.
cases=(
  "2|unknown option --colour|--colour parse @/x.bin"
  "2|--queue-manager needs a value|--queue-manager"
  "2|a command is needed|--fast-path"
  "2|unknown command frobnicate|frobnicate"
  "2|--queue-manager needs a name of 1 to 48 bytes|--queue-manager QQQQQQQQQQQQQQQQQQQQQQQQQQQQQQQQQQQQQQQQQQQQQQQQQ run --generate 1"
  "2|--queue-manager needs a name of 1 to 48 bytes, not \"$long\"|--queue-manager $long run --generate 1"
  "2|--queue-manager needs a name in UTF-8, and \"QM\\xff\" is not|--queue-manager QM"$'\xff'" run --generate 1 --timeout 5"
  "2|unknown option --yaml|parse --yaml $samples/md-text.bin"
  "2|unknown option --yaml|parse $samples/md-text.bin --yaml"
  "2|--write needs a file|parse $samples/md-text.bin --write"
  "2|--write takes one message file|parse --write @/never.bin $samples/md-text.bin $samples/md-pcf.bin"
  "2|parse needs a message file|parse"
  "2|unknown option --yaml|constants --yaml"
  "2|unknown option --yaml|--library @/none.so parse --yaml $samples/md-text.bin"
  "2|constants takes no file: x.bin|--library @/none.so constants x.bin"
  "2|constants takes no file: x.bin|constants x.bin"
  "1|unknown option --colour|run --colour red"
  "1|unknown option --colour|run --generate 1 --colour"
  "1|--output needs a value|run --generate 1 --output"
  "1|bad value for --fail-every: 0|run --fail-every 0"
  "1|bad value for --generate: -3 (a whole number from 1 to 2147483647)|run --generate -3"
  "1|bad value for --size: 104857601 (a whole number from 0 to 104857600)|run --generate 1 --size 104857601"
  "1|bad value for --timeout: 1.5 (a whole number from 0 to 86400)|run --timeout 1.5"
  "1|bad value for --backout-threshold: 2147483648 (a whole number from 0 to 2147483647)|run --backout-threshold 2147483648"
  "1|bad value for --fail-every: x (a whole number from 1 to 2147483647)|run --fail-every x"
  "1|bad value for --write-dir: it is empty|run --write-dir \"\""
  "1|--size needs --generate|run --size 10"
  "1|run needs message files or --generate N|BARE run"
  "1|--set needs NODE.ATTRIBUTE=VALUE|run --set queueName=X"
  "1|--output needs a queue name of 1 to 48 bytes|run --output QQQQQQQQQQQQQQQQQQQQQQQQQQQQQQQQQQQQQQQQQQQQQQQQQ"
  "1|--catch needs a queue name of 1 to 48 bytes|run --catch $long"
  "1|--requeue needs a queue name in UTF-8, and \"R\\xff\" is not|run --requeue R"$'\xff'" --fail-every 1 --timeout 5"
  "1|--dead-letter needs a queue name in UTF-8|run --dead-letter D"$'\xc3'" --fail-every 1 --timeout 5"
  "1|WOX2211 Invalid attribute value [transactionMode] [maybe]|run --set input.transactionMode=maybe"
  "1|WOX2211 Invalid attribute value [commitCount] [many]|run --flow commitCount=many"
  "1|unknown attribute \"bogus\" of the input node (known: |run --set input.bogus=1"
  "1|unknown attribute \"noSuchAttribute\" of the output node|run --set output.noSuchAttribute=1"
  "1|unknown flow property \"bogus\" (known: commitCount, |run --flow bogus=1"
  "1|no node \"catch\"|run --set catch.queueName=X"
  "1|unknown queue \"NOWHERE\"|run --set output.queueName=NOWHERE"
  "1|unknown queue \"ELSEWHERE\"|run --set input.queueName=ELSEWHERE"
  "1|the output node puts to VXFLOW.IN, the input queue|run --output VXFLOW.IN --timeout 0"
  "1|the catch node puts to VXFLOW.IN, the input queue|run --catch VXFLOW.IN"
  "1|the failure node puts to VXFLOW.IN, the input queue|run --failure VXFLOW.IN"
  "1|the requeue queue (--requeue) puts to VXFLOW.IN|run --requeue VXFLOW.IN --backout-threshold 1"
  "1|the dead-letter queue (--dead-letter) puts to VXFLOW.IN|run --dead-letter VXFLOW.IN"
  "1|the output node puts to IN2, the input queue|run --input IN2 --set output.queueName=IN2"
  "1|the output node puts to VXFLOW.IN, the input queue|run --output VXFLOW.IN~ --timeout 5"
  "1|the output node puts to VXFLOW.X, the input queue|run --input VXFLOW.X~ --output VXFLOW.X --timeout 5"
  "1|the requeue queue (--requeue) puts to VXFLOW.IN|run --requeue VXFLOW.IN~~ --backout-threshold 1"
  "1|the dead-letter queue (--dead-letter) puts to VXFLOW.IN|run --dead-letter VXFLOW.IN~"
  "1|the output node puts to VXFLOW.IN, the input queue|run --set output.queueManagerName=VXFLOW.QM~ --set output.queueName=VXFLOW.IN --timeout 5"
  "1|--output needs a queue name of 1 to 48 bytes|run --output ~~ --timeout 5"
  "2|--queue-manager needs a name of 1 to 48 bytes, not \"   \" (trailing blanks are padding|--queue-manager ~~~ run --generate 1"
  "2|--library needs a path|--library \"\" run --generate 1"
  "1|cannot write the messages of ../never into @/d: |run --output ../never --write-dir @/d"
  "1|cannot write the messages of . into @/never: |run --output . --write-dir @/never"
  "1|cannot write @/directory: Is a directory|parse --write @/directory $samples/md-text.bin"
  "1|cannot write into @/file/VXFLOW.OUT: |run --write-dir @/file"
  "1|cannot write into /proc/vxflow/VXFLOW.OUT: |run --write-dir /proc/vxflow"
  "1|cannot read @/none.bin: No such file or directory|run @/none.bin"
  "1|cannot read @/none.bin: No such file or directory|parse @/none.bin"
  "1|cannot read @/directory: it is a directory|parse @/directory"
  "1|cannot read @/directory: it is a directory|run @/directory"
  "1|cannot read @/huge.bin: it has 4294967296 bytes, and a message has at most 4294967295|parse @/huge.bin"
  "1|cannot read @/huge.bin: it has 4294967296 bytes|run @/huge.bin"
  "1|@/short.bin is too short: 200 bytes, and a message starts with its 364-byte descriptor|run @/short.bin"
  "1|cannot put @/v0.bin: its descriptor's Version is 0, and a put takes version 1 or 2 (VXPUT failed with completion code 2, reason 2026|run @/v0.bin"
  "1|cannot put @/priority.bin: its descriptor's Priority is -10, and a put takes 0 and up, or -1 for the queue's default (VXPUT failed with completion code 2, reason 2050|run $samples/md-text.bin @/priority.bin --write-dir @/d"
  "1|cannot put @/persistence.bin: its descriptor's Persistence is 7, and a put takes 0, 1, or 2 for the queue's default (|run --generate 3 @/persistence.bin --catch C --write-dir @/d/e"
  "1|@/empty.bin is too short: 0 bytes|parse --write @/never.bin @/empty.bin"
  "1|/dev/null is too short: 0 bytes|run /dev/null"
  "1|@/one.bin is too short: 1 byte, and a message starts|parse @/one.bin"
  "1|cannot write into @/old/VXFLOW.OUT: it holds files already|run --write-dir @/old"
  "1|cannot write into @/old/VXFLOW.OUT: it holds files already|run --output FRESH --catch VXFLOW.OUT --write-dir @/old"
  "1|cannot write into @/later/RETRY: it holds files already|run --generate 10 --fail-every 5 --requeue RETRY --write-dir @/later"
  "1|cannot write the messages of . into @/d: |run --catch . --write-dir @/d"
  "1|cannot write the standard output: No space left on device|FULL parse $samples/md-text.bin"
  "1|cannot write the standard output: No space left on device|FULL parse --json $samples/md-pcf.bin"
  "1|cannot write /dev/full: No space left on device|parse --write /dev/full $samples/md-text.bin"
  "1|cannot write the standard output: No space left on device|FULL constants"
  "1|cannot write the standard output: No space left on device|FULL constants --json"
  "1|cannot write the standard output: No space left on device|FULL BARE run --generate 3"
  "1|cannot write the standard output: No space left on device|FULL BARE run --json --generate 3"
  "1|cannot write the standard output: No space left on device|FULL run --help"
  "1|cannot write the standard output: No space left on device|FULL --help"
)
# Names that are not UTF-8 by its own rule, refused at once in every option that takes one with
# the bytes quoted as escapes: surrogates, overlong forms, code points above U+10FFFF, a byte
# that starts nothing. ESCAPED|BYTES
bad_names=(
  '\xed\xa0\x80|'$'\xed\xa0\x80'
  '\xed\xbf\xbf|'$'\xed\xbf\xbf'
  '\xc0\x80|'$'\xc0\x80'
  '\xe0\x80\xaf|'$'\xe0\x80\xaf'
  '\xf0\x82\x82\xac|'$'\xf0\x82\x82\xac'
  '\xf4\x90\x80\x80|'$'\xf4\x90\x80\x80'
  '\xf5\x80\x80\x80|'$'\xf5\x80\x80\x80'
)
for bad in "${bad_names[@]}"; do
  IFS='|' read -r shown bytes <<< "$bad"
  cases+=("2|--queue-manager needs a name in UTF-8, and \"QM$shown\" is not|--queue-manager QM$bytes run --generate 1 --timeout 5")
  for option in --input --output --requeue --dead-letter --catch --failure; do
    cases+=("1|$option needs a queue name in UTF-8, and \"Q$shown\" is not|run $option Q$bytes --fail-every 1 --timeout 5")
  done
done
cases+=(
  "2|--queue-manager needs a name in UTF-8, and \"QM\\xed\\xa0\\x80\" is not|--queue-manager QM"$'\xed\xa0\x80'" constants"
  "2|--queue-manager needs a name in UTF-8, and \"QM\\xed\\xa0\\x80\" is not|--queue-manager QM"$'\xed\xa0\x80'" parse $samples/md-text.bin"
  "2|--queue-manager needs a name of 1 to 48 bytes, not \"\\x1b[1m$long\"|--queue-manager "$'\x1b'"[1m$long run --generate 1"
  "1|--set needs UTF-8, and \"output.queueName=Q\\xed\\xa0\\x80\" is not|run --set output.queueName=Q"$'\xed\xa0\x80'" --timeout 5"
  "1|--flow needs UTF-8, and \"commitCount=\\xc0\\xb1\" is not|run --flow commitCount="$'\xc0\xb1'
)
if [ "$sanitized" = 0 ]; then
  # Out of memory: the sanitizers' runtimes cannot start under a limit of address space.
  cases+=("1|cannot read @/big.bin: out of memory|LIMIT parse --write @/never.bin @/big.bin"
          "1|cannot read @/big.bin: out of memory|LIMIT run @/big.bin")
fi
: > "$work/file"
for case in "${cases[@]}"; do
  IFS='|' read -r expected text line <<< "$case"
  text=${text//@/$work}
  read -r -a args <<< "${line//@/$work}"
  for k in "${!args[@]}"; do
    args[k]=${args[k]//\~/ }
    [ "${args[k]}" != '""' ] || args[k]=
  done
  limit= bare= out="$work/out.txt"
  for prefix in LIMIT FULL BARE; do
    [ "${args[0]}" = "$prefix" ] || continue
    case $prefix in LIMIT) limit=600000 ;; FULL) out=/dev/full ;; BARE) bare=1 ;; esac
    args=("${args[@]:1}")
  done
  if [ "${args[0]}" = run ] && [ -z "$bare" ]; then
    given=$(printf '%s\n' "${args[@]}") extra=()
    grep -q -- '^--write-dir$' <<< "$given" || extra+=(--write-dir "$work/never")
    grep -q -- '\.bin$\|^/dev/\|/directory$\|^--generate$' <<< "$given" || extra+=("$samples/md-text.bin")
    args=(run "${extra[@]}" "${args[@]:1}")
  fi
  rm -rf "$work/never" "$work/never.bin"
  : > "$work/out.txt"
  before=$(find "$work" -mindepth 1 | sort)
  (
    [ -z "$limit" ] || ulimit -v "$limit"
    exec timeout 60 "$vxflow" "${args[@]}"
  ) > "$out" 2> "$work/err.txt"
  status=$?
  [ "$status" -eq "$expected" ] || fail "${args[*]}: exit $status, not $expected: $(cat "$work/err.txt")"
  grep -qF -- "$text" "$work/err.txt" || fail "${args[*]}: $(cat "$work/err.txt")"
  [ ! -s "$work/out.txt" ] || fail "${args[*]}: printed $(head -c 200 "$work/out.txt")"
  [ ! -e "$work/never" ] && [ ! -e "$work/never.bin" ] || fail "${args[*]}: wrote output"
  [ ! -e "$work/file/VXFLOW.OUT" ] || fail "${args[*]}: wrote into a file"
  changed=$(diff <(echo "$before") <(find "$work" -mindepth 1 | sort)) ||
    fail "${args[*]}: the work folder changed: $changed"
done
[ "$(find "$work/old" -type f)" = "$work/old/VXFLOW.OUT/000001.bin" ] &&
  [ "$(cat "$work/old/VXFLOW.OUT/000001.bin")" = earlier ] &&
  [ "$(cat "$work/later/RETRY/000001.bin")" = earlier ] || fail "the earlier run's write-dir changed"
rm -f "$work/huge.bin" "$work/big.bin"
echo "vxflow: help of 4 commands, ${#helps[@]} late helps and ${#cases[@]} refused command lines behave"
