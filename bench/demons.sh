#!/usr/bin/env bash
# Times one Demons registration through Voxelmere: two 64 x 64 x 32 volumes (a phantom and a
# smoothed copy of it), 50 iterations, default matcher settings. Prints the wall time of the
# session with the Demons run and of the same session without it, and their difference, the
# Demons run itself. Fails when the Demons run takes longer than the limit or writes no field.
#
# Usage: bench/demons.sh [runs]            (default 3; the median is reported)
# Environment: VOXELMERE_BENCH_BUILD build folder (default build-bench in the checkout),
#              VOXELMERE_DEMONS_LIMIT seconds allowed for the Demons run (default 20).
set -euo pipefail

top="$(cd "$(dirname "$0")/.." && pwd)"
runs="${1:-3}"
build="${VOXELMERE_BENCH_BUILD:-$top/build-bench}"
limit="${VOXELMERE_DEMONS_LIMIT:-20}"
work="$(mktemp -d /tmp/voxelmere-demons.XXXXXX)"
trap 'rm -rf "$work"' EXIT

echo "Building Voxelmere in $build ..." >&2
cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=Release > /dev/null
cmake --build "$build" -j3 --target voxelmere voxelmere-phantom > /dev/null
program="$build/voxelmere"

cd "$work"
"$build/voxelmere-phantom" fixed.mha 64 64 32 > /dev/null
# The moving image: the phantom smoothed (variance 4, kernel width 10), written as float.
printf 'fixed.mha\n1\n2\n2\n4\n10\n4\n2\nmoving.mha\n0\n1\n' | "$program" > /dev/null

# Pass 1 loads the moving image (it becomes the snapshot) and leaves; pass 2 loads the fixed
# image, assigns it, reverts to the snapshot and assigns that as the moving image.
assign='moving.mha\n1\n5\n16\n15\n1\nfixed.mha\n1\n5\n16\n1\n19\n2\n'
demons='12\n2\n1024\n7\n50\n1\n'
field='fxfixedR1mvmovingR1RgD1024_7_50_1_DF.mha'

seconds() {
  local start end
  start=$(date +%s.%N)
  printf "$1" | "$program" > session.out 2> session.err
  end=$(date +%s.%N)
  awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f\n", b - a }' 
}

median() {
  sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

with=()
without=()
for ((i = 0; i < runs; ++i)); do
  rm -f "$field"
  with+=("$(seconds "${assign}${demons}0\n1\n")")
  if [ ! -f "$field" ]; then
    echo "The Demons run wrote no field file $field:" >&2
    tail -n 20 session.out session.err >&2
    exit 1
  fi
  without+=("$(seconds "${assign}0\n1\n")")
done

with_median="$(printf '%s\n' "${with[@]}" | median)"
without_median="$(printf '%s\n' "${without[@]}" | median)"
demons_seconds="$(awk -v a="$with_median" -v b="$without_median" 'BEGIN { printf "%.3f\n", a - b }')"
printf 'Demons, 64 x 64 x 32, 50 iterations, %d runs (median):\n' "$runs"
printf '  session with the Demons run     %8.3f s\n' "$with_median"
printf '  session without it              %8.3f s\n' "$without_median"
printf '  the Demons run                  %8.3f s (limit %s s)\n' "$demons_seconds" "$limit"
if awk -v s="$demons_seconds" -v l="$limit" 'BEGIN { exit !(s > l) }'; then
  echo "The Demons run took longer than $limit s." >&2
  exit 1
fi
