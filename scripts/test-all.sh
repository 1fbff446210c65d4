#!/usr/bin/env bash
# Every test of the project, from a fresh machine: installs what is missing,
# then runs the C++ suite, the tests with real rustc on every supported
# toolchain, the crate under its users' build environments, and the
# sanitizers and fuzzers. Every step runs even when an
# earlier one failed, and a step whose script is missing fails; the last
# line sums them up.
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
bash "$here/setup.sh" || exit 1

passed=0
failed=0
failures=()
for step in test-cpp.sh test-rust.sh test-build-envs.sh test-sanitize.sh test-fuzz.sh; do
  echo "=== $step"
  if [ ! -f "$here/$step" ]; then
    echo "test-all: scripts/$step is missing" >&2
    failed=$((failed + 1))
    failures+=("$step")
  elif bash "$here/$step"; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    failures+=("$step")
  fi
done

[ "$failed" -eq 0 ] || echo "failed steps: ${failures[*]}"
echo "steps: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
