#!/usr/bin/env bash
# Installs what is missing, builds and runs the whole test suite; then builds the program
# and its tests again with AddressSanitizer and UndefinedBehaviorSanitizer (build-asan) and
# runs the suite there, with the dialogue fuzzer at full length.
#   VOXELMERE_SANITIZE=0        skip the sanitizer build
#   VOXELMERE_FUZZ_SESSIONS=n   mutated sessions of the fuzzer in the sanitizer run (480)
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
jobs="$(nproc)"
bash "$top/scripts/setup.sh"

# Both builds turn the tests on, whatever configured their folder before (run.sh builds
# build/ without them), and a run that finds no tests fails.
echo "== Normal build and tests"
bash "$top/scripts/build.sh" "$top/build" -DBUILD_TESTING=ON
(cd "$top/build" && ctest --no-tests=error --output-on-failure -j "$jobs")

if [ "${VOXELMERE_SANITIZE:-1}" = "0" ]; then
  exit 0
fi

echo "== Sanitizer build (AddressSanitizer, UndefinedBehaviorSanitizer) and tests"
bash "$top/scripts/build.sh" "$top/build-asan" -DBUILD_TESTING=ON -DVOXELMERE_SANITIZE=ON
# A sanitizer report must not pass for the program's end-of-input status 1.
leaks=1
probe="$(echo | ASAN_OPTIONS=detect_leaks=1 "$top/build-asan/voxelmere" 2>&1 || true)"
if grep -q "LeakSanitizer has encountered a fatal error" <<< "$probe"; then
  echo "LeakSanitizer cannot run here (no ptrace); leak checks are off."
  leaks=0
fi
export ASAN_OPTIONS="exitcode=86:detect_leaks=$leaks:abort_on_error=0"
export UBSAN_OPTIONS="exitcode=86:print_stacktrace=1:halt_on_error=1"
export LSAN_OPTIONS="suppressions=$top/tests/lsan.supp:print_suppressions=0"
export VOXELMERE_FUZZ_SESSIONS="${VOXELMERE_FUZZ_SESSIONS:-480}"
(cd "$top/build-asan" && ctest --no-tests=error --output-on-failure -j "$jobs")
