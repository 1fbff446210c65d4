#!/usr/bin/env bash
# Builds the GoogleTest suite with AddressSanitizer and
# UndefinedBehaviorSanitizer, with clang++ and with g++, and runs it; then
# once more with ThreadSanitizer (clang++), for the concurrent expansions.
# Any sanitizer report fails the run: undefined behaviour aborts
# (-fno-sanitize-recover), and ASan aborts on errors and leaks.
set -euo pipefail
. "$(dirname "$0")/lib.sh"
cd "$root"

# -O1 keeps the reports' stack traces readable and the builds quick.
sanitized() {
  local dir=$1 cxx=$2
  shift 2
  build_and_test "$dir" "$cxx" -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g" "$@"
}

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1:detect_stack_use_after_return=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
for cxx in clang++ g++; do
  echo "== ASan+UBSan, $cxx"
  sanitized "target/cmake/sanitize-$cxx" "$cxx" -DVANDREL_SANITIZE=ON
done

echo "== TSan, clang++"
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1
sanitized target/cmake/sanitize-thread clang++ \
  -DCMAKE_CXX_FLAGS="-fsanitize=thread" -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=thread"
