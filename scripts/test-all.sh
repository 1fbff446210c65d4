#!/usr/bin/env bash
# Every test of the project, from a fresh machine: installs what is missing,
# then runs the C++ suite, the tests with real rustc, the sanitizers and
# fuzzers, and the other supported compilers.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
bash "$here/setup.sh"
bash "$here/test-cpp.sh"
for step in test-rust.sh test-sanitize.sh test-fuzz.sh test-compilers.sh; do
  if [ -f "$here/$step" ]; then bash "$here/$step"; fi
done
