#!/usr/bin/env bash
# Installs what the build needs (Debian packages), then configures and builds into build/.
#
#   bash scripts/setup.sh            everything: the program, the tests, the benchmarks
#   bash scripts/setup.sh --program  only the program and what it loads at run time
set -euo pipefail
cd "$(dirname "$0")/.."

# What the program needs to build and to run. Its language module is a Windows module built
# with clang, lld-link and llvm-dlltool; Qt's own translation speaks in its dialogs.
program_packages=(
  cmake g++ make
  zlib1g-dev
  qt6-base-dev qt6-qpa-plugins qt6-translations-l10n
  clang lld llvm
  fonts-noto-cjk
)
# What the tests need beside.
test_packages=(
  libgtest-dev
  util-linux
  btrfs-progs ntfs-3g  # the same-source tests mount btrfs and a FUSE file system
  dosfstools fusefat   # and a FUSE FAT one whose mount table names no image
)

case "${1:-}" in
  "") packages=("${program_packages[@]}" "${test_packages[@]}") ;;
  --program) packages=("${program_packages[@]}") ;;
  *) echo "usage: scripts/setup.sh [--program]"; exit 2 ;;
esac

missing=()
for p in "${packages[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${missing[@]}"
fi

jobs=$(nproc 2>/dev/null || echo 4)
if [ "${1:-}" = --program ]; then
  # A new folder is configured without the tests (no GoogleTest needed); one that the tests
  # configured keeps them.
  testing=()
  [ -f build/CMakeCache.txt ] || testing=(-DBUILD_TESTING=OFF)
  cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo "${testing[@]}"
  cmake --build build -j "$jobs" --target Quillmere
else
  cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=ON
  cmake --build build -j "$jobs"
fi
