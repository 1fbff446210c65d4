#!/usr/bin/env bash
# Builds the libFuzzer targets (clang++, AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs each one: first on its committed
# regression inputs, then fuzzing from the seeds for a bounded time. A crash,
# a leak, an undefined-behaviour report, a timeout or a broken property
# fails the run; the input that caused it is left in target/cmake/fuzz/findings/.
#
#   FUZZ_SECONDS  fuzzing time for both targets together (default 60; the
#                 expansion target gets two thirds of it)
#   FUZZ_JOBS     fuzzing processes per target (default 1)
#
# A longer run, on every core:
#   FUZZ_SECONDS=3600 FUZZ_JOBS=$(nproc) bash scripts/test-fuzz.sh
# The corpus grows in target/cmake/fuzz/corpus/ and is reused by the next run. Once
# a finding is fixed, copy it to fuzz/regressions/<target>/ so that every run
# replays it.
set -euo pipefail
. "$(dirname "$0")/lib.sh"
cd "$root"

seconds=${FUZZ_SECONDS:-60}
jobs=${FUZZ_JOBS:-1}
dir=target/cmake/fuzz

cmake -S . -B "$dir" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DVANDREL_FUZZ=ON -DVANDREL_TESTS=OFF >/dev/null
cmake --build "$dir" -j "$(nproc)" --target fuzz_expand fuzz_lex

# Rust sources of the project's own tests make good extra seeds for both.
extra="$dir/seeds-rust"
rm -rf "$extra"
mkdir -p "$extra"
while IFS= read -r -d '' file; do
  cp "$file" "$extra/${file//\//_}"
done < <(find tests examples -name '*.rs' -size -16k -print0)

export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1

run_target() {
  local target=$1 budget=$2
  # A copy: with -fork, libFuzzer starts the binary anew for each job, and a
  # rebuild during a long run must not change it under the running fuzzer.
  local bin="$dir/run/fuzz_$target"
  mkdir -p "$dir/run"
  cp "$dir/fuzz_$target" "$bin"
  local regressions="fuzz/regressions/$target" inputs=()
  if [ -d "$regressions" ]; then
    mapfile -d '' -t inputs < <(find "$regressions" -mindepth 1 -maxdepth 1 -type f -print0)
    wait $!
  fi
  if [ ${#inputs[@]} -gt 0 ]; then
    echo "fuzz_$target: replaying ${#inputs[@]} regression inputs"
    "$bin" "${inputs[@]}" >"$dir/replay-$target.log" 2>&1 || {
      cat "$dir/replay-$target.log" >&2
      echo "fuzz_$target: a regression input fails again" >&2
      return 1
    }
  fi

  local corpus="$dir/corpus/$target" findings="$dir/findings/$target"
  mkdir -p "$corpus" "$findings"
  local log="$dir/fuzz-$target.log"
  local parallel=()
  if [ "$jobs" -gt 1 ]; then parallel=(-fork="$jobs"); fi
  echo "fuzz_$target: fuzzing for ${budget}s"
  if ! "$bin" -max_total_time="$budget" -timeout=10 -rss_limit_mb=2048 -max_len=4096 \
      -dict=fuzz/rust.dict -artifact_prefix="$findings/" \
      "${parallel[@]}" "$corpus" fuzz/seeds "$extra" >"$log" 2>&1; then
    tail -n 60 "$log" >&2
    echo "fuzz_$target: FAILED; the input is in $findings/" >&2
    return 1
  fi
  # libFuzzer's status lines start with "#<executions so far>".
  local runs
  runs=$(select_lines -oE '^#[0-9]+' "$log")
  runs=${runs##*#}
  echo "fuzz_$target: ok, ${runs:-no} executions, corpus of $(count_entries "$corpus") inputs"
}

run_target expand $((seconds * 2 / 3))
run_target lex $((seconds - seconds * 2 / 3))
