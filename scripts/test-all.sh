#!/usr/bin/env bash
# Every test of the project, from a fresh machine: installs what is missing,
# then runs the C++ suite, the check that the ABI's Rust mirror is what
# bindgen makes of the header, the tests with real rustc on every supported
# toolchain, the expansions under rustc's parallel front end and
# rust-analyzer's proc-macro server, the crate under its users' build
# environments, the Windows and macOS checks, the other Linux
# architectures under qemu, and the sanitizers and fuzzers. Every step runs even when an earlier one failed, and a step
# whose script is missing fails; the last line sums them up.
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
bash "$here/setup.sh" || exit 1

steps=(test-cpp.sh check-abi-mirror.sh test-rust.sh test-frontends.sh test-build-envs.sh
  test-platforms.sh test-architectures.sh test-sanitize.sh test-fuzz.sh)
passed=0
failed=0
failures=()
for step in "${steps[@]}"; do
  echo "=== $step"
  start=$SECONDS
  if [ ! -f "$here/$step" ]; then
    echo "test-all: scripts/$step is missing" >&2
    failed=$((failed + 1))
    failures+=("$step")
  elif bash "$here/$step"; then
    passed=$((passed + 1))
    echo "=== $step: passed in $((SECONDS - start))s"
  else
    failed=$((failed + 1))
    failures+=("$step")
    echo "=== $step: FAILED after $((SECONDS - start))s"
  fi
done

[ "$failed" -eq 0 ] || echo "failed steps: ${failures[*]}"
echo "steps: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
