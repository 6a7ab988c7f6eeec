#!/usr/bin/env bash
# make.sh without a command, or with one it does not know, does nothing but give its usage on
# standard error with exit 2: a line for each command it takes, then a line for each setting it
# reads from the environment, and no line of its code; also when it is run by a relative path
# from another directory.
#   make_usage_test.sh MAKESH WORKDIR
set -u
make=$1 work=$2
rm -rf "$work" && mkdir -p "$work"
fail() { echo "FAIL: $*"; exit 1; }

commands=$(grep -oE '^  [a-z]+\)' "$make" | tr -d ' )')
[ "$(wc -w <<< "$commands")" -ge 9 ] || fail "the commands of make.sh: $commands"
# The environment's settings with a default of make.sh's own (not CI's flag, which CI sets).
settings=$(grep -oE '\$\{[A-Z_]+:-[^}]' "$make" | sed -E 's/^\$\{([A-Z_]+):-.*/\1/' | sort -u)
[ "$(wc -w <<< "$settings")" -ge 2 ] || fail "the settings of make.sh: $settings"
here=$(dirname "$make")
for command in "" bogus; do
  # shellcheck disable=SC2086
  (cd "$here/.." && exec bash "$(basename "$here")/$(basename "$make")" $command) \
    > "$work/out.txt" 2> "$work/err.txt"
  status=$?
  [ "$status" -eq 2 ] || fail "make.sh $command: exit $status"
  [ ! -s "$work/out.txt" ] || fail "make.sh $command: on standard output: $(cat "$work/out.txt")"
  [ "$(head -n 1 "$work/err.txt")" = "usage: bash make.sh COMMAND" ] ||
    fail "make.sh $command: $(head -n 1 "$work/err.txt")"
  for name in $commands; do
    grep -qE "^  $name +[a-z]" "$work/err.txt" || fail "make.sh $command: no $name in $(cat "$work/err.txt")"
  done
  for name in $settings; do
    grep -qE "^  $name=[A-Z]+ +[a-z]" "$work/err.txt" || fail "make.sh $command: no $name in $(cat "$work/err.txt")"
  done
  [ "$(sed -n '2,/^Settings, from the environment:$/p' "$work/err.txt" | wc -l)" -eq \
    "$(($(wc -w <<< "$commands") + 1))" ] &&
    [ "$(tail -n +2 "$work/err.txt" | wc -l)" -eq \
      "$(($(wc -w <<< "$commands") + 1 + $(wc -w <<< "$settings")))" ] ||
    fail "make.sh $command: not one line a command and one a setting: $(cat "$work/err.txt")"
done
echo "make.sh: the usage names its $(wc -w <<< "$commands") commands and $(wc -w <<< "$settings") settings"
