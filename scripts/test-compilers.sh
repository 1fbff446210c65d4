#!/usr/bin/env bash
# The crate on every supported compiler: rustup's stable and nightly
# toolchains (nightly when installed) and Debian's rustc 1.63, the oldest
# supported (`rust-version` in Cargo.toml), with its cargo. On each one:
#   - the crate builds;
#   - the end-to-end macro crates' tests pass (macros rewritten by the
#     attribute, compiled and run);
#   - the demo runs and prints what it prints on stable;
#   - the demo's misuse is refused with the attribute's diagnostics;
#   - the expansion snapshots (tests/expand) match, once the few lines that
#     each compiler injects by itself (the prelude, the macro table's
#     static) are set aside; of rustc's messages only the headlines and the
#     places they point at are compared, since their layout changes from
#     release to release (test-rust.sh compares them whole, on stable).
# Each toolchain works on its own copy of the sources, with its own lock
# file and target directory: an old cargo cannot read a newer lock file.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/expand-case.sh
root=$PWD
work=$root/target/compilers

# The source files of the work tree (committed or not, never ignored ones),
# copied to $1 without lock files.
copy_sources() {
  rm -rf "$1"
  mkdir -p "$1"
  git ls-files -z --cached --others --exclude-standard |
    (cd "$root" && xargs -0 cp --parents -t "$1" 2>/dev/null || true)
  find "$1" -name Cargo.lock -delete
}

# The lines of an expansion that come from the attribute and the test case,
# not from the compiler's own injections.
portable_expansion() {
  grep -vxE '[[:space:]]*(extern crate std;|#\[macro_use\]|#\[used\])' "$1" || true
}

# The headline and the place of each diagnostic.
diagnostic_places() {
  grep -E '^(error|warning)(\[[A-Z0-9]+\])?: |^ *--> ' "$1" |
    grep -vE 'aborting due to|warnings? emitted' || true
}

check_snapshots() {
  local out=$CARGO_TARGET_DIR/expand failed=0
  mkdir -p "$out"
  for source in tests/expand/*.rs; do
    local name
    name=$(basename "$source" .rs)
    expand_case "$source" "$out"
    if ! diff -u --label "tests/expand/$name.expanded" --label "this rustc" \
        <(portable_expansion "tests/expand/$name.expanded") \
        <(portable_expansion "$out/$name.expanded"); then
      failed=1
    fi
    local expected_stderr=/dev/null
    [ -f "tests/expand/$name.stderr" ] && expected_stderr="tests/expand/$name.stderr"
    if ! diff -u --label "tests/expand/$name.stderr" --label "this rustc" \
        <(diagnostic_places "$expected_stderr") <(diagnostic_places "$out/$name.stderr"); then
      failed=1
    fi
  done
  [ "$failed" -eq 0 ] || { echo "expansion snapshots differ" >&2; return 1; }
  echo "expansion snapshots: $(ls tests/expand/*.rs | wc -l) cases match"
}

# Runs every check with the rustc, rustdoc and cargo found in directory $2,
# on a copy of the sources named $1.
check_toolchain() {
  local name=$1 bin=$2
  local dir=$work/$name
  echo "== $name: $("$bin/rustc" --version), $("$bin/cargo" --version)"
  copy_sources "$dir/src"
  (
    export PATH="$bin:$PATH" RUSTC="$bin/rustc" RUSTDOC="$bin/rustdoc"
    export CARGO_TARGET_DIR="$dir/target"
    unset RUSTUP_TOOLCHAIN
    cd "$dir/src"
    local cargo=(bash scripts/cargo-offline.sh)
    "${cargo[@]}" build -p vandrel -p vandrel2
    "${cargo[@]}" test -p vandrel-e2e-macros -p vandrel-e2e-uses
    check_snapshots

    local demo=(--manifest-path examples/Cargo.toml)
    "${cargo[@]}" run --quiet "${demo[@]}" -p demo >"$dir/demo.out"
    if [ "$name" = stable ]; then
      cp "$dir/demo.out" "$work/demo.expected"
    elif ! diff -u --label "the demo on stable" --label "on $name" "$work/demo.expected" "$dir/demo.out"; then
      echo "the demo prints something else on $name" >&2
      exit 1
    fi
    echo "demo: runs and prints what it prints on stable"

    if "${cargo[@]}" check --quiet "${demo[@]}" -p demo-misuse 2>"$dir/misuse.stderr"; then
      echo "the demo's misuse compiled on $name" >&2
      exit 1
    fi
    for message in "#[vandrel] attribute can be used only with procedural macros" \
        "unknown setting \`allow_not_macros\`"; do
      if ! grep -qF -- "error: $message" "$dir/misuse.stderr"; then
        cat "$dir/misuse.stderr" >&2
        echo "the misuse did not get the diagnostic: $message" >&2
        exit 1
      fi
    done
    echo "misuse: refused with the attribute's diagnostics"
  )
}

# The bin directory of a rustup toolchain; without rustup, the stable
# toolchain is whatever rustc comes first on PATH.
rustup_bin() {
  local rustc
  if command -v rustup >/dev/null; then
    rustc=$(rustup which --toolchain "$1" rustc 2>/dev/null) || return 1
  elif [ "$1" = stable ]; then
    rustc=$(command -v rustc) || return 1
  else
    return 1
  fi
  dirname "$rustc"
}

stable=$(rustup_bin stable) || { echo "test-compilers: no stable rustc" >&2; exit 1; }
check_toolchain stable "$stable"
if nightly=$(rustup_bin nightly); then
  check_toolchain nightly "$nightly"
else
  echo "== nightly: not installed, skipped"
fi
if [ ! -x /usr/bin/rustc ] || [ ! -x /usr/bin/cargo ]; then bash scripts/setup.sh; fi
check_toolchain rust-1.63 /usr/bin
