#!/usr/bin/env bash
# Builds the Google Benchmark program of the C++ logic with optimisation (RelWithDebInfo, -O2) and
# runs it; extra arguments go to the program (e.g. --benchmark_filter=Abi).
set -euo pipefail
cd "$(dirname "$0")/.."
cxx=${CXX:-g++}
dir=target/cmake/bench-$cxx
cmake -S . -B "$dir" -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DVANDREL_TESTS=OFF -DVANDREL_BENCH=ON >/dev/null
cmake --build "$dir" --target vandrel_bench -j "$(nproc)"
"$dir/vandrel_bench" "$@"
