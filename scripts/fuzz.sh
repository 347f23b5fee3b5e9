#!/usr/bin/env bash
# Builds the fuzz targets as libFuzzer programs (clang, ASan, UBSan) in build-fuzz/ and runs one:
#
#   bash scripts/fuzz.sh TARGET [MINUTES] [JOBS]
#
# TARGET names a file of tests/fuzz/ without ".cpp" (FuzzCarveRiff, FuzzClassifier, ...). The run
# starts from the target's seeds and regressions, grows its corpus in build-fuzz/corpus/TARGET and
# keeps what fails in build-fuzz/findings/TARGET/; a failing input that found a fault belongs,
# once mended, in tests/fuzz/regressions/TARGET/. JOBS processes build and fuzz. With one job the
# run stops at its first failure; with more it runs in fork mode and goes on past failures. Each
# target tells libFuzzer its longest input itself (FUZZ_MAX_INPUT).
set -euo pipefail
cd "$(dirname "$0")/.."

usage="usage: scripts/fuzz.sh TARGET [MINUTES] [JOBS]"
target=${1:?$usage}
minutes=${2:-10}
jobs=${3:-1}
[ -f "tests/fuzz/$target.cpp" ] || { echo "no fuzz target tests/fuzz/$target.cpp"; echo "$usage"; exit 2; }
[[ "$minutes" =~ ^[1-9][0-9]*$ && "$jobs" =~ ^[1-9][0-9]*$ ]] || { echo "$usage"; exit 2; }

SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
install() {
  echo "Installing: $*"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "$@"
}
command -v clang++ >/dev/null 2>&1 || install clang lld llvm
# libFuzzer and the sanitizer run-times come in a package of their own on some releases.
if [ ! -f "$(clang++ -print-file-name=libclang_rt.fuzzer-x86_64.a)" ] &&
   [ ! -f "$(clang++ -print-resource-dir)/lib/linux/libclang_rt.fuzzer-x86_64.a" ]; then
  major=$(clang++ -dumpversion | cut -d. -f1)
  install "libclang-rt-$major-dev"
fi

build=build-fuzz
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang \
        -DCMAKE_CXX_COMPILER=clang++ -DQM_FUZZ=ON
fi
mkdir -p "$build"
# Runs started side by side share the build folder: one build at a time.
flock "$build/.build-lock" cmake --build "$build" -j "$jobs" --target "$target" qm_fuzz_seeds

corpus="$build/corpus/$target"
findings="$build/findings/$target"
mkdir -p "$corpus" "$findings"
inputs=("$corpus" "$build/tests/fuzz/seeds/$target")
[ -d "tests/fuzz/regressions/$target" ] && inputs+=("tests/fuzz/regressions/$target")

# Fork mode is what lets a run go on past a failure; a single process gives the final statistics.
mode=()
[ "$jobs" -gt 1 ] && mode=(-fork="$jobs" -ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1)
echo "Fuzzing $target for $minutes minutes with $jobs jobs"
status=0
"$build/tests/$target" "${mode[@]}" -max_total_time=$((minutes * 60)) -timeout=10 -rss_limit_mb=1024 \
  -print_final_stats=1 -artifact_prefix="$findings/" "${inputs[@]}" || status=$?
echo "Findings of $target: $(find "$findings" -type f | wc -l) file(s) in $findings"
exit "$status"
