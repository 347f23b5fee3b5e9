#!/usr/bin/env bash
# Installs what the program needs, builds it (not the tests) and starts it. Extra arguments go to
# the program (e.g. -platform offscreen).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh --program
exec build/bin/Quillmere "$@"
