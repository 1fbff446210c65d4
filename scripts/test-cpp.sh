#!/usr/bin/env bash
# Builds the C++ library and its GoogleTest suite with g++ and with clang++,
# warnings as errors, and runs the suite with CTest. The benchmark program
# is built too (not run), so that it keeps up with the code it measures.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
for cxx in g++ clang++; do
  dir=build/test-$cxx
  cmake -S . -B "$dir" -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DVANDREL_BENCH=ON >/dev/null
  cmake --build "$dir" -j "$jobs"
  ctest --test-dir "$dir" --output-on-failure -j "$jobs"
done
