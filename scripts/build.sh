#!/usr/bin/env bash
# Configures and builds in Release. Usage: scripts/build.sh [build-folder] [extra cmake options...]
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
folder="${1:-$top/build}"
shift || true
cmake -S "$top" -B "$folder" -DCMAKE_BUILD_TYPE=Release "$@" > "$folder.cmake.log" 2>&1 || { cat "$folder.cmake.log"; exit 1; }
cmake --build "$folder" -j "$(nproc)"
