#!/usr/bin/env bash
# Checks that every C++ file is as clang-format writes it (.clang-format at
# the top), then builds the C++ library and its GoogleTest suite with g++
# and with clang++, warnings as errors, and runs the suite with CTest. The
# benchmark program is built too (not run), so that it keeps up with the
# code it measures.
set -euo pipefail
. "$(dirname "$0")/lib.sh"
cd "$root"

# The C++ files of the work tree (never none: clang-format would read its
# standard input).
check_cpp_format() {
  local files
  command -v clang-format >/dev/null || { echo "test-cpp: clang-format is missing" >&2; return 1; }
  work_tree_files files '*.cpp' '*.hpp' '*.h'
  clang-format --dry-run --Werror "${files[@]}"
  echo "formatting: ${#files[@]} C++ files as clang-format writes them"
}

check_cpp_format
for cxx in g++ clang++; do
  build_and_test "target/cmake/test-$cxx" "$cxx" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVANDREL_BENCH=ON
done
