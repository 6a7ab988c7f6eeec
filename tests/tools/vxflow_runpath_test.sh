#!/usr/bin/env bash
# vxflow finds its libraries in its own tree and nowhere else, built and installed: run from a
# directory that holds a library of each of their names, it loads none of them, nor the one of
# the internal entry points' name earlier on LD_LIBRARY_PATH, and "hpo" finds the queue manager's
# internal entry points and moves messages. No run path of the build tree or of the installed
# tree has an empty entry, which the loader reads as the current directory.
#   vxflow_runpath_test.sh VXFLOW CMAKE BUILDDIR WORKDIR CXX
set -u
vxflow=$1 cmake=$2 build=$3 work=$4 cxx=$5
rm -rf "$work" && mkdir -p "$work/planted"
fail() { echo "FAIL: $*"; exit 1; }

# A library that shows itself when loaded: a marker file as it loads, an abort from each entry
# point the input and output nodes look up.
cat > "$work/planted.cpp" << EOF
#include <cstdio>
#include <cstdlib>
__attribute__((constructor)) static void loaded() {
  if (std::FILE* marker = std::fopen("$work/loaded", "w")) std::fclose(marker);
}
extern "C" void lpiSPIGet() { std::abort(); }
extern "C" void lpiSPISyncPoint() { std::abort(); }
extern "C" void lpiSPIPut() { std::abort(); }
EOF
"$cxx" -shared -fPIC -o "$work/planted.so" "$work/planted.cpp" || fail "the planted library"
for name in libvx_lpi.so libvx_qm.so libzyn_host.so libpelmoret.so libvxflow_run.so; do
  cp "$work/planted.so" "$work/planted/$name"
done
# Only the one the host looks up by name: the others are the program's own, which
# LD_LIBRARY_PATH would put in place of the run path's for the loader itself.
mkdir -p "$work/shadow"
cp "$work/planted.so" "$work/shadow/libvx_lpi.so"

# Each ELF file given whose run path has an empty entry.
emptyEntries() {
  for file in "$@"; do
    readelf -d "$file" 2> /dev/null | sed -n 's/.*(R\(UN\)\{0,1\}PATH).*\[\(.*\)\]$/\2/p' |
      grep -qE '^$|^:|::|:$' && echo "$file"
  done
}

# The program given, run from the planted directory, with the internal entry points for the
# input node and then the output node.
runFromPlanted() {  # label vxflow
  local label=$1 program=$2
  for node in input output; do
    (cd "$work/planted" && "$program" run --generate 5 --set "$node.hpo=yes") \
      > "$work/summary.txt" 2> "$work/err.txt" ||
      fail "$label, $node.hpo=yes: exit $? $(cat "$work/err.txt")"
    [ ! -e "$work/loaded" ] || fail "$label, $node.hpo=yes: a planted library was loaded"
    grep -q '^put 5, moved 5 (output 5), ' "$work/summary.txt" ||
      fail "$label, $node.hpo=yes: $(cat "$work/summary.txt")"
    # The internal entry points' library, looked up by its bare name, is the one beside the
    # host's library, not one of that name earlier on LD_LIBRARY_PATH (which the loader reads
    # before any run path).
    LD_LIBRARY_PATH="$work/shadow" "$program" run --generate 5 --set "$node.hpo=yes" \
      > "$work/summary.txt" 2> "$work/err.txt" ||
      fail "$label, $node.hpo=yes, LD_LIBRARY_PATH: exit $? $(cat "$work/err.txt")"
    [ ! -e "$work/loaded" ] || fail "$label, $node.hpo=yes: the library on LD_LIBRARY_PATH was loaded"
    grep -q '^put 5, moved 5 (output 5), ' "$work/summary.txt" ||
      fail "$label, $node.hpo=yes, LD_LIBRARY_PATH: $(cat "$work/summary.txt")"
  done
}

mapfile -t built < <(find "$build" \( -name CMakeFiles -o -name '*-test' \) -prune -o -type f \
  \( -name '*.so' -o -perm -u+x \) -print)
empty=$(emptyEntries "${built[@]}")
[ -z "$empty" ] || fail "built with an empty run-path entry: $empty"
runFromPlanted built "$vxflow"

"$cmake" --install "$build" --prefix "$work/prefix" > "$work/install.txt" ||
  fail "install: $(cat "$work/install.txt")"
empty=$(emptyEntries "$work/prefix"/bin/* "$work/prefix"/lib/*)
[ -z "$empty" ] || fail "installed with an empty run-path entry: $empty"
runFromPlanted installed "$work/prefix/bin/vxflow"
echo "vxflow: built and installed, run beside planted libraries, loaded its own"
