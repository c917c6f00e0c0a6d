#!/usr/bin/env bash
# Builds Kelvaro and runs the whole test suite twice: a plain build in build/, then a build under
# AddressSanitizer and UndefinedBehaviorSanitizer in build-asan/. Exits non-zero on any failure.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh

jobs=$(nproc)
export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$PWD/tests/lsan.supp}

# Every C and C++ file keeps the repository's .clang-format style.
echo "=== Checking the formatting"
git ls-files -z -- '*.c' '*.cpp' '*.h' | xargs -0 clang-format --dry-run -Werror

run_suite() {
  local dir=$1; shift
  echo "=== Configuring $dir"
  cmake -S . -B "$dir" -G Ninja "$@" >/dev/null
  echo "=== Building $dir"
  cmake --build "$dir" --parallel "$jobs"
  echo "=== Testing $dir"
  ctest --test-dir "$dir" --output-on-failure --parallel "$jobs" --timeout 600
}

run_suite build -DCMAKE_BUILD_TYPE=RelWithDebInfo
run_suite build-asan -DCMAKE_BUILD_TYPE=Debug -DKELVARO_SANITIZE=ON
