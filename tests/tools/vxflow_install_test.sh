#!/usr/bin/env bash
# The installed vxflow: `cmake --install BUILD --prefix DIR` puts the library, the stand-ins it
# needs, vxflow and the headers under DIR; DIR/bin/vxflow runs a flow from a directory outside
# the build tree, and still does after DIR is moved; the installed headers compile from there alone.
#   vxflow_install_test.sh CMAKE BUILDDIR WORKDIR CXX
set -u
cmake=$1 build=$2 work=$3 cxx=$4
rm -rf "$work" && mkdir -p "$work/elsewhere"
fail() { echo "FAIL: $*"; exit 1; }

"$cmake" --install "$build" --prefix "$work/prefix" > "$work/install.txt" ||
  fail "install: $(cat "$work/install.txt")"
for file in bin/vxflow lib/libpelmoret.so lib/libzyn_host.so lib/libvx_qm.so lib/libvx_lpi.so \
  lib/libvxflow_run.so include/pelmoret/ZynVxInputNode.hpp include/zyn/ZynMessage.hpp \
  include/vx/VxApi.hpp; do
  [ -f "$work/prefix/$file" ] || fail "no $file installed"
done
# Nothing installed points back into the build tree.
for file in "$work/prefix"/bin/* "$work/prefix"/lib/*; do
  ! readelf -d "$file" | grep -qF "$build" || fail "$file names the build tree"
done
mv "$work/prefix" "$work/moved"
cd "$work/elsewhere" || fail "cd"
"$work/moved/bin/vxflow" run --generate 10 > "$work/summary.txt" 2> "$work/err.txt" ||
  fail "installed run: exit $? $(cat "$work/err.txt")"
grep -q '^put 10, moved 10 (output 10), ' "$work/summary.txt" || fail "$(cat "$work/summary.txt")"
"$work/moved/bin/vxflow" --help | grep -q '^usage: vxflow' || fail "installed help"
for header in "$work/moved"/include/pelmoret/*.hpp; do echo "#include \"$header\""; done > "$work/all.cpp"
"$cxx" -std=c++17 -fsyntax-only -I"$work/moved/include/pelmoret" -I"$work/moved/include/zyn" \
  -I"$work/moved/include/vx" "$work/all.cpp" 2> "$work/header.txt" ||
  fail "the installed headers do not compile: $(head -n 5 "$work/header.txt")"
echo "vxflow: installed, moved and run from $(pwd)"
