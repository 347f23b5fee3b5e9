#!/usr/bin/env bash
# Installs, builds and runs every test, then the fuzz replays once more under AddressSanitizer and
# UndefinedBehaviorSanitizer; exits non-zero on any failure.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
export QT_QPA_PLATFORM=offscreen
jobs=$(nproc 2>/dev/null || echo 4)
status=0
ctest --test-dir build --output-on-failure -j "$jobs" || status=1

# A tree of its own that builds only the replays: a replayed input that reads out of bounds or
# overflows passes unseen in build/. -O1 and line tables only: half the build time of -O2 -g, and
# the reports still name file and line.
san="-fsanitize=address,undefined -fno-sanitize-recover=all"
cmake -S . -B build-san -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_FLAGS="$san" -DCMAKE_CXX_FLAGS="$san" \
      -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" \
      -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined"
cmake --build build-san -j "$jobs" --target qm_fuzz_replays
ctest --test-dir build-san -R '^fuzz_replay_' --no-tests=error --output-on-failure -j "$jobs" || status=1
exit "$status"
