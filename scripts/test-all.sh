#!/usr/bin/env bash
# Every test of the project, from a fresh machine: installs what is missing,
# then runs the C++ suite, the tests with real rustc, the sanitizers and
# fuzzers, and the other supported compilers. Every step runs even when an
# earlier one failed; the last line sums them up.
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
bash "$here/setup.sh" || exit 1

passed=0
failed=0
failures=()
for step in test-cpp.sh test-rust.sh test-sanitize.sh test-fuzz.sh test-compilers.sh; do
  [ -f "$here/$step" ] || continue
  echo "=== $step"
  if bash "$here/$step"; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    failures+=("$step")
  fi
done

[ "$failed" -eq 0 ] || echo "failed steps: ${failures[*]}"
echo "steps: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
