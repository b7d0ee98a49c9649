#!/usr/bin/env bash
# Times the project's fuzzy-connectedness filter alone against the plain first-in first-out
# relaxation (tests/FuzzyRelaxation.h), and checks that both give the same scene voxel for
# voxel: on the T1 brain ch2.nii.gz of mricron-data (seed (54, 150, 90), mean 117,
# variance 100) and on a 181 x 217 x 181 phantom of voxelmere-phantom, once for a small
# object (the brightest sphere) and once for the largest one (the background, which almost
# every voxel reaches with a strong path). Fails when any two scenes differ.
#
# Usage: bench/fuzzy_connectedness.sh [runs] [relaxation runs]
#   runs             runs of the filter per volume (default 7)
#   relaxation runs  runs of the relaxation per volume (default 3)
# Environment: VOXELMERE_BENCH_BUILD build folder (default build-bench in the checkout).
set -euo pipefail

top="$(cd "$(dirname "$0")/.." && pwd)"
runs="${1:-7}"
relaxation_runs="${2:-3}"
build="${VOXELMERE_BENCH_BUILD:-$top/build-bench}"
work="$(mktemp -d /tmp/voxelmere-fuzzy-bench.XXXXXX)"
trap 'rm -rf "$work"' EXIT

echo "Building voxelmere-phantom in $build and the timing program in $build/direct ..." >&2
cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=Release > /dev/null
cmake --build "$build" -j3 --target voxelmere-phantom > /dev/null
cmake -S "$top/bench" -B "$build/direct" -DCMAKE_BUILD_TYPE=Release > /dev/null
cmake --build "$build/direct" -j3 --target voxelmere-fuzzy-bench > /dev/null
timer="$build/direct/voxelmere-fuzzy-bench"

brain=/usr/share/mricron/templates/ch2.nii.gz
if [ ! -f "$brain" ]; then
  apt-get install -y mricron-data > /dev/null 2>&1 || true
fi
"$build/voxelmere-phantom" "$work/phantom.mha" 181 217 181 > /dev/null

echo "Machine: $(nproc) cores; $runs runs of the filter and $relaxation_runs of the relaxation each."
if [ -f "$brain" ]; then
  echo
  echo "Brain ch2.nii.gz (181 x 217 x 181): seed (54, 150, 90), mean 117, variance 100"
  "$timer" "$brain" 54 150 90 117 100 "$runs" "$relaxation_runs"
else
  echo
  echo "Brain ch2.nii.gz: not measured, mricron-data is not installable here"
fi
echo
echo "Phantom, small object: seed (54, 76, 90) inside the brightest sphere, mean 200, variance 100"
"$timer" "$work/phantom.mha" 54 76 90 200 100 "$runs" "$relaxation_runs"
echo
echo "Phantom, largest object: seed (0, 0, 0) in the background, mean 20, variance 100"
"$timer" "$work/phantom.mha" 0 0 0 20 100 "$runs" "$relaxation_runs"
