#!/usr/bin/env bash
# Times the project's fuzzy-connectedness filter alone on a 181 x 217 x 181 phantom of
# voxelmere-phantom: once for a small object (the brightest sphere) and once for the
# largest one (the background, which almost every voxel reaches with a strong path).
# The aim is well under a second per million voxels.
#
# Usage: bench/fuzzy_connectedness.sh [runs]
# Environment: VOXELMERE_BENCH_BUILD build folder (default build-bench in the checkout).
set -euo pipefail

top="$(cd "$(dirname "$0")/.." && pwd)"
runs="${1:-5}"
build="${VOXELMERE_BENCH_BUILD:-$top/build-bench}"
fuzzy_build="$build/fuzzy"
work="$(mktemp -d /tmp/voxelmere-fuzzy-bench.XXXXXX)"
trap 'rm -rf "$work"' EXIT

echo "Building voxelmere-phantom in $build and the timing program in $fuzzy_build ..." >&2
cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=Release > /dev/null
cmake --build "$build" -j3 --target voxelmere-phantom > /dev/null

# The timing program is a one-file project of its own, so that neither the main build nor
# the test suite builds it.
mkdir -p "$fuzzy_build/source"
cat > "$fuzzy_build/source/CMakeLists.txt" << EOF
cmake_minimum_required(VERSION 3.16)
project(VoxelmereFuzzyBench C CXX)
set(CMAKE_CXX_STANDARD 17)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
find_package(ITK REQUIRED COMPONENTS ITKCommon ITKIOImageBase ITKIOMeta)
include(\${ITK_USE_FILE})
add_compile_options(-Wall -Wextra)
add_executable(fuzzy-bench "$top/bench/fuzzy_connectedness.cpp")
target_include_directories(fuzzy-bench PRIVATE "$top")
target_link_libraries(fuzzy-bench PRIVATE \${ITK_LIBRARIES})
EOF
cmake -S "$fuzzy_build/source" -B "$fuzzy_build" -DCMAKE_BUILD_TYPE=Release > /dev/null
cmake --build "$fuzzy_build" -j3 > /dev/null

"$build/voxelmere-phantom" "$work/phantom.mha" 181 217 181 > /dev/null

echo "Machine: $(nproc) cores; volume: 181 x 217 x 181 phantom; $runs runs each."
echo
echo "Small object: seed (54, 76, 90) inside the brightest sphere, mean 200, variance 100"
"$fuzzy_build/fuzzy-bench" "$work/phantom.mha" 54 76 90 200 100 "$runs"
echo
echo "Largest object: seed (0, 0, 0) in the background, mean 20, variance 100"
"$fuzzy_build/fuzzy-bench" "$work/phantom.mha" 0 0 0 20 100 "$runs"
