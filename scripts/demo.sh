#!/usr/bin/env bash
# Set-up, build and the main job on the bundled example.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh
./build/src/korvinta --version
echo
./build/src/korvinta || true
