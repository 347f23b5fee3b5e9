#!/usr/bin/env bash
# Installs, builds and starts the program. Extra arguments go to the program (e.g. -platform offscreen).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
exec build/bin/Quillmere "$@"
