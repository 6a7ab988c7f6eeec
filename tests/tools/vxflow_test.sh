#!/usr/bin/env bash
# The host program end to end: every sample parses, prints and writes back byte for byte, and
# its body is text in the code page its last header names; a truncated or corrupt message is an
# error with exit 1 and writes nothing.
#   vxflow_test.sh VXFLOW VXSAMPLES WORKDIR SAMPLESDIR
set -u
vxflow=$1 vxsamples=$2 work=$3 committed=$4
rm -rf "$work" && mkdir -p "$work/samples"
fail() { echo "FAIL: $*"; exit 1; }

"$vxsamples" "$work/samples" || fail "vxsamples"
count=0
for sample in "$work/samples"/*.bin; do
  count=$((count + 1))
  "$vxflow" parse --write "$work/out.bin" "$sample" > "$work/plain.txt" || fail "parse $sample"
  cmp -s "$sample" "$work/out.bin" || fail "write-back of $sample differs"
  grep -q '^  VXMD$' "$work/plain.txt" || fail "no descriptor branch in the print of $sample"
  # The body is in the code page that the header before it names: read in that one, it is text.
  hex=$(sed -n "s/^    BLOB = X'\([0-9a-f]*\)'\$/\1/p" "$work/plain.txt")
  if [ -n "$hex" ]; then
    ccsid=$(sed -n '/^  BLOB$/q; s/^    CodedCharSetId = //p' "$work/plain.txt" | tail -n 1)
    case $ccsid in
      1208) charset=UTF-8 ;; 500) charset=IBM500 ;; 819) charset=ISO-8859-1 ;;
      *) fail "$sample: the body's code page $ccsid is none this test reads" ;;
    esac
    # shellcheck disable=SC2059
    body=$(printf "$(sed 's/../\\x&/g' <<< "$hex")" | iconv -f "$charset" -t UTF-8 2>&1) &&
      LC_ALL=C grep -qx '[ -~]\+' <<< "$body" ||
      fail "$sample: its body is not text in code page $ccsid, which the header before it names"
  fi
  "$vxflow" parse --json "$sample" > "$work/tree.json" || fail "json $sample"
  head -c 40 "$work/tree.json" | grep -q '^{"name": "Root", "type": 16777216' ||
    fail "json of $sample starts wrong: $(head -c 60 "$work/tree.json")"
  grep -q '"name": "PutDate", "type": 50331648, "value": {"date": "2026-12-18"}' "$work/tree.json" ||
    fail "PutDate of $sample"
  grep -q '"name": "MsgId", "type": 50331648, "value": {"blob": "a0a1a2' "$work/tree.json" ||
    fail "MsgId of $sample"
done
[ "$count" -ge 3 ] || fail "only $count samples"
# A text with a quote, a backslash, a tab and two other control characters (ApplIdentityData, 32
# bytes at 240 of the descriptor): its JSON reads back as that text with a JSON parser.
odd="$work/odd.bin"
{
  head -c 240 "$work/samples/md-text.bin"
  printf 'say "hi" \\ a\tb\001c\037'
  head -c 15 /dev/zero
  tail -c +273 "$work/samples/md-text.bin"
} > "$odd"
"$vxflow" parse --json "$odd" > "$work/odd.json" || fail "json of odd.bin"
python3 - "$work/odd.json" << 'END' || fail "the JSON of odd.bin does not read back"
import json, sys
with open(sys.argv[1], encoding="utf-8") as f:
    root = json.load(f)
found = []
elements = [root]
while elements:
    element = elements.pop()
    if element["name"] == "ApplIdentityData":
        found.append(element.get("value"))
    elements.extend(element["children"])
assert found == ['say "hi" \\ a\tb\x01c\x1f'], found
END
# The indented print escapes the control characters of names and values (C0, DEL and C1) and a
# backslash, so that no data forges a line of the tree or reaches the terminal as a command: the
# odd text, and a name/value pair whose name holds the line "FAKE = 1" and whose value ESC, CR,
# U+009B and a backslash before an n. Neither print holds any of them raw.
controls=$(printf '[\001-\011\013-\037\177]\|\302[\200-\237]')
pair=$'"x\nFAKE = 1" "y\e[2J\r\xc2\x9bz\\n"'
rfh="$work/samples/md-rfh-text.bin"
forged="$work/forged.bin"
{
  head -c 396 "$rfh"
  printf '%s' "$pair"
  head -c $((80 - $(printf '%s' "$pair" | wc -c))) /dev/zero
  tail -c +477 "$rfh"
} > "$forged"
"$vxflow" parse "$odd" > "$work/odd.txt" || fail "parse odd.bin"
"$vxflow" parse "$forged" > "$work/forged.txt" || fail "parse forged.bin"
"$vxflow" parse --json "$forged" > "$work/forged.json" || fail "json of forged.bin"
for print in odd.txt forged.txt forged.json; do
  ! LC_ALL=C grep -q "$controls" "$work/$print" || fail "a control character raw in $print"
done
grep -qxF "    ApplIdentityData = 'say \"hi\" \\\\ a\\tb\\x01c\\x1f'" "$work/odd.txt" ||
  fail "odd.bin as text: $(grep ApplIdentityData "$work/odd.txt")"
grep -qxF "    x\\nFAKE = 1 = 'y\\x1b[2J\\r\\u009bz\\\\n'" "$work/forged.txt" ||
  fail "forged.bin as text: $(sed -n '/^  VXRFH/,/^  BLOB/p' "$work/forged.txt")"
! grep -q '^ *FAKE' "$work/forged.txt" || fail "forged.bin forges a line"
python3 - "$work/forged.json" "$pair" << 'END' || fail "the JSON of forged.bin does not read back"
import json, sys
with open(sys.argv[1], encoding="utf-8") as f:
    root = json.load(f)
name, value = sys.argv[2][1:-1].split('" "')
elements = [root]
while elements:
    element = elements.pop()
    if element["name"] == name:
        assert element["value"] == value, element
        break
    elements.extend(element["children"])
else:
    assert False, "no element " + name
END
# The name/value and command-format branches, with what their parsers make of them.
"$vxflow" parse "$work/samples/md-rfh-text.bin" > "$work/plain.txt" || fail "parse rfh"
grep -q '^  VXRFH' "$work/plain.txt" || fail "no rules-and-formatting branch"
grep -q "^    note = 'say \"now\"'\$" "$work/plain.txt" || fail "the quoted pair of the rfh sample"
grep -q "^    BLOB = X'4f72" "$work/plain.txt" || fail "no body after the rfh header"
"$vxflow" parse "$work/samples/md-pcf.bin" > "$work/plain.txt" || fail "parse pcf"
grep -q '^  VXCFH$' "$work/plain.txt" || fail "no command-format branch"
grep -q "^       = 'REPLY.Q '\$" "$work/plain.txt" || fail "the string list of the pcf sample"
# The committed samples are the generator's output.
for sample in "$work/samples"/*.bin; do
  cmp -s "$sample" "$committed/$(basename "$sample")" ||
    fail "samples/$(basename "$sample") is not what vxsamples writes"
done

# A message cut inside its descriptor, one cut inside its second header, and a wrong struct id.
sample="$work/samples/md-wih-text.bin"
head -c 200 "$sample" > "$work/short.bin"
head -c 400 "$sample" > "$work/cut.bin"
{ printf 'XD  '; tail -c +5 "$sample"; } > "$work/corrupt.bin"
for bad in short cut corrupt; do
  rm -f "$work/never.bin"
  "$vxflow" parse --write "$work/never.bin" "$work/$bad.bin" > /dev/null 2> "$work/err.txt"
  status=$?
  [ "$status" -eq 1 ] || fail "$bad: exit $status"
  if [ "$bad" = short ]; then
    grep -q 'short.bin is too short: 200 bytes' "$work/err.txt" || fail "short: $(cat "$work/err.txt")"
  else
    grep -q 'WOX' "$work/err.txt" || fail "$bad: no message on standard error"
  fi
  [ ! -e "$work/never.bin" ] || fail "$bad: wrote output"
done
grep -q 'WOX2162' "$work/err.txt" || fail "corrupt: not a struct id mismatch"

# The rules-and-formatting header: its folders as a tree; cut inside its folders, an error.
rfh2="$work/samples/md-rfh2-text.bin"
"$vxflow" parse "$rfh2" > "$work/rfh2.txt" || fail "parse md-rfh2-text.bin"
grep -q '^  VXRFH2 = ' "$work/rfh2.txt" || fail "no RFH2 branch"
grep -q '^      Note = .3 < 4 & fragile.$' "$work/rfh2.txt" || fail "RFH2 folder text"
grep -q '^        lang = .en.$' "$work/rfh2.txt" || fail "RFH2 attribute"
head -c 480 "$rfh2" > "$work/rfh2-cut.bin"
"$vxflow" parse --write "$work/never.bin" "$work/rfh2-cut.bin" > /dev/null 2> "$work/err.txt"
[ $? -eq 1 ] || fail "cut RFH2: not exit 1"
grep -q 'WOX6118' "$work/err.txt" || fail "cut RFH2: not a StrucLength refusal"
[ ! -e "$work/never.bin" ] || fail "cut RFH2: wrote output"
echo "vxflow: $count samples and 4 bad messages behave"
