#!/usr/bin/env bash
# Installs what is missing, builds, makes the sample volume once and starts Voxelmere.
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
bash "$top/scripts/setup.sh"
bash "$top/scripts/build.sh" "$top/build" -DBUILD_TESTING=OFF
[ -f phantom.mha ] || "$top/build/voxelmere-phantom" phantom.mha
exec "$top/build/voxelmere"
