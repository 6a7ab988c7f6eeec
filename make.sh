#!/usr/bin/env bash
# The project's one entry point: installs what a fresh Debian machine lacks, builds and runs.
#
#   bash make.sh deps    install what is missing, and nothing else
#   bash make.sh run     build, run a flow over the samples, show a delivered one (the main job)
#   bash make.sh test    build and run the whole test suite
#   bash make.sh asan    the test suite under AddressSanitizer and UndefinedBehaviorSanitizer
#   bash make.sh tsan    the test suite under ThreadSanitizer
#   bash make.sh clang   the test suite built with clang
#   bash make.sh fuzz    build the libFuzzer targets with clang and run each for FUZZ_SECONDS
#   bash make.sh bench   build and run the benchmarks
#   bash make.sh format  check that every C++ file is as clang-format writes it
#
# Settings, from the environment:
#   JOBS=N          compile and test jobs at once (default: one a core, as nproc counts them)
#   FUZZ_SECONDS=S  how long fuzz runs each target (default 30)
set -euo pipefail
cd "$(dirname "$0")"

JOBS=${JOBS:-$(nproc)}
# One clang for everything: the compiler, its sanitizer and fuzzer runtime and the formatter.
CLANG_VERSION=14
WERROR=OFF
if [ "${CI:-}" = "true" ]; then WERROR=ON; fi

deps() {
  local packages=(cmake make g++ "clang-$CLANG_VERSION" "libclang-rt-$CLANG_VERSION-dev"
                  "clang-format-$CLANG_VERSION" libicu-dev libgtest-dev libgmock-dev
                  libbenchmark-dev libpugixml-dev time python3)
  local missing=()
  for p in "${packages[@]}"; do
    dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
  done
  if [ ${#missing[@]} -gt 0 ]; then
    local sudo=""
    [ "$(id -u)" -eq 0 ] || sudo=sudo
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}"
  fi
}

configure() {  # build-dir, then cmake options; builds everything
  configure_only "$@"
  cmake --build "$1" -j "$JOBS"
}

configure_only() {  # build-dir, then cmake options
  local dir=$1
  shift
  cmake -S . -B "$dir" -DPELMORET_WERROR=$WERROR "$@" >/dev/null
}

run_tests() {  # build-dir
  ctest --test-dir "$1" -j "$JOBS" --output-on-failure --timeout 300
}

case "${1:-}" in
  deps) deps ;;
  run)
    deps
    # Only what the main job runs: vxflow, the library and the stand-ins, not the tests.
    configure_only build
    cmake --build build -j "$JOBS" --target vxflow vx_lpi
    # The samples through the library's input and output nodes, each delivered one written out;
    # then the tree of the first.
    rm -rf build/vxflow-run
    build/bin/vxflow run --write-dir build/vxflow-run samples/*.bin
    build/bin/vxflow parse build/vxflow-run/VXFLOW.OUT/000001.bin
    ;;
  test)
    deps
    configure build
    run_tests build
    ;;
  asan)
    deps
    configure build-asan -DPELMORET_SANITIZE=ON
    ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 run_tests build-asan
    ;;
  tsan)
    deps
    configure build-tsan -DPELMORET_TSAN=ON
    TSAN_OPTIONS=halt_on_error=1 run_tests build-tsan
    ;;
  clang)
    deps
    CXX=clang++-$CLANG_VERSION configure build-clang
    run_tests build-clang
    ;;
  fuzz)
    deps
    CXX=clang++-$CLANG_VERSION configure build-fuzz -DPELMORET_FUZZ=ON -DPELMORET_TESTS=OFF
    # Seeds and dictionary written by the parsers themselves: valid headers of each target's
    # class behind the selector byte of their encoding and coded character set, and whole
    # messages that chain every header after the descriptor; the samples join the latter.
    classes=()
    for target in build-fuzz/fuzz/fuzz_*; do
      name=$(basename "$target")
      [ "$name" = fuzz_message ] ||
        classes+=("$(echo "${name#fuzz_}" | tr '[:lower:]' '[:upper:]')")
    done
    build-fuzz/fuzz/write_seeds build-fuzz/corpus "${classes[@]}"
    cp samples/*.bin build-fuzz/corpus/fuzz_message/
    for target in build-fuzz/fuzz/fuzz_*; do
      name=$(basename "$target")
      echo "$name:"
      "$target" -max_total_time="${FUZZ_SECONDS:-30}" -artifact_prefix=build-fuzz/ \
        -dict=build-fuzz/corpus/headers.dict -print_final_stats=1 "build-fuzz/corpus/$name" \
        > "build-fuzz/$name.log" 2>&1 || { tail -n 40 "build-fuzz/$name.log"; exit 1; }
      grep -E '^#[0-9]+' "build-fuzz/$name.log" | tail -n 1 | grep -oE 'cov: [0-9]+' || true
      grep -E 'stat::number_of_executed_units|stat::peak_rss_mb' "build-fuzz/$name.log"
    done
    ;;
  format)
    deps
    git ls-files '*.cpp' '*.hpp' | xargs "clang-format-$CLANG_VERSION" --dry-run --Werror
    echo "format: clean"
    ;;
  bench)
    deps
    configure build-bench -DPELMORET_BENCH=ON -DPELMORET_TESTS=OFF
    for b in build-bench/bench/bench_*; do "$b"; done
    ;;
  *)
    # The commands and the settings, as the head of this file lists them.
    echo "usage: bash make.sh COMMAND" >&2
    sed -n -e 's/^#   bash make.sh /  /p' -e 's/^# \(Settings, .*\)/\1/p' \
      -e 's/^#   \([A-Z_]*=\)/  \1/p' "$(basename "$0")" >&2
    exit 2
    ;;
esac
