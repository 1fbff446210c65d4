#!/usr/bin/env bash
# The tests with real rustc, on each supported toolchain: rustup's stable
# and nightly (nightly when installed) and Debian's rustc 1.63, the oldest
# supported (`rust-version` in Cargo.toml), with its cargo.
#
# On stable, in the work tree:
#   - every Rust file is as rustfmt writes it, and clippy finds nothing in
#     the workspace (warnings as errors);
#   - every test of the Cargo workspace: the compile-fail cases (tests/ui)
#     and the end-to-end crates (tests/e2e), whose macros the attribute
#     rewrote;
#   - the expansion snapshots (tests/expand), rustc's messages included;
#   - the built library exports the compiler's macro table and no C++
#     symbol, and needs no C++ runtime;
#   - the demo runs, and its misuse is refused with the attribute's
#     diagnostics;
#   - the package: `cargo package` ships the files a build reads and no
#     other, and what it ships builds and works as a user's dependency
#     (scripts/check-package.sh);
#   - the README's "Use it" section, followed in a new folder, gives a macro
#     crate that builds and runs (scripts/check-readme-use.sh);
#   - the Rust entry refuses each way of breaking the protocol
#     (tests/protocol), each with its message.
# On nightly and on 1.63, each on its own copy of the sources with its own
# lock file and target directory (an old cargo cannot read a newer lock
# file):
#   - the end-to-end crates;
#   - the expansion snapshots, once the few lines that each compiler injects
#     by itself (the prelude, the macro table's static) are set aside; of
#     rustc's messages only the headlines and the places they point at are
#     compared, since their layout changes from release to release;
#   - the demo prints what it printed on stable, and its misuse is refused;
#   - the README's "Use it" section;
#   - on nightly, the exports.
# Last, on stable: the crate's documentation, without a warning.
#
# VANDREL_BLESS=1 rewrites the expected files (tests/ui/*.stderr,
# tests/expand/*.expanded, tests/expand/*.stderr) from what stable rustc
# prints now; review the diff before committing it.
set -euo pipefail
. "$(dirname "$0")/lib.sh"
cd "$root"
if ! compgen -G "/usr/share/cargo/registry/trybuild-*" >/dev/null || [ ! -x /usr/bin/rustc ] ||
    [ ! -x /usr/bin/cargo ]; then
  bash scripts/setup.sh
fi
use_debian_registry
bless=${VANDREL_BLESS:-}
work=$root/target/toolchains

# The source files of the work tree, copied to $1 without lock files.
copy_sources() {
  local files
  work_tree_files files .
  rm -rf "$1"
  mkdir -p "$1"
  (cd "$root" && cp --parents -t "$1" -- "${files[@]}")
  find "$1" -name Cargo.lock -delete
}

# Every Rust file of the work tree, the workspace's and the others (the
# demo, the benchmarks' crates, the test cases compiled on their own).
check_format() {
  local files
  work_tree_files files '*.rs'
  cargo fmt --all --check -- "${files[@]}"
  echo "formatting: ${#files[@]} Rust files as rustfmt writes them"
}

# snapshot_view MODE KIND FILE: what is compared of an expansion snapshot
# file. `exact` compares it whole; `portable` leaves out of the expansion
# the compiler's own injections and the definitions of declarative macros,
# which each compiler prints with its own spacing, and keeps of rustc's
# messages the headline and the place of each.
snapshot_view() {
  case $1:$2 in
    exact:*) cat "$3" ;;
    portable:expanded)
      select_lines -vxE '[[:space:]]*(extern crate std;|#\[macro_use\]|#\[used\])' "$3" |
        sed '/^macro_rules! /,/^}$/d'
      ;;
    portable:stderr)
      select_lines -E '^(error|warning)(\[[A-Z0-9]+\])?: |^ *--> ' "$3" |
        select_lines -vE 'aborting due to|warnings? emitted'
      ;;
  esac
}

# check_snapshots MODE: each tests/expand/<case>.rs, expanded as a
# proc-macro crate by the rustc on PATH against the libraries built in
# $CARGO_TARGET_DIR/debug, against <case>.expanded, and rustc's messages
# against <case>.stderr (none expected when there is no such file). With
# VANDREL_BLESS, the exact mode rewrites the expected files instead.
check_snapshots() {
  local mode=$1 out=$CARGO_TARGET_DIR/expand failed=0 sources=(tests/expand/*.rs) source name kind
  mkdir -p "$out"
  for source in "${sources[@]}"; do
    name=$(basename "$source" .rs)
    expand_crate "$CARGO_TARGET_DIR/debug" "$source" "$out/$name"
    for kind in expanded stderr; do
      local expected="tests/expand/$name.$kind" actual="$out/$name.$kind"
      if [ -n "$bless" ] && [ "$mode" = exact ]; then
        if [ -s "$actual" ] || [ "$kind" = expanded ]; then cp "$actual" "$expected"; else rm -f "$expected"; fi
        continue
      fi
      [ -f "$expected" ] || expected=/dev/null
      if ! diff -u --label "tests/expand/$name.$kind" --label "this rustc" \
          <(snapshot_view "$mode" "$kind" "$expected") <(snapshot_view "$mode" "$kind" "$actual"); then
        failed=1
      fi
    done
  done
  if [ "$failed" -ne 0 ]; then
    echo "expansion snapshots differ (VANDREL_BLESS=1 $0 rewrites them from stable)" >&2
    return 1
  fi
  echo "expansion snapshots: ${#sources[@]} cases match ($mode)"
}

# The library exports the compiler's macro table and nothing of its own:
# no C++ symbol, whatever the C++ compiler made visible.
check_exports() {
  local lib symbols decls others
  lib=$CARGO_TARGET_DIR/debug/$(proc_macro_file vandrel)
  symbols=$(nm -D --defined-only "$lib")
  decls=$(select_lines -E '^[0-9a-f]+ [DdBbRrVv] __rustc_proc_macro_decls_[0-9a-f]{16}__$' <<<"$symbols")
  others=$(select_lines -Ev ' (__rustc_proc_macro_decls_[0-9a-f]{16}__|rust_metadata_vandrel_[0-9a-f]+)$' <<<"$symbols")
  if [ -z "$decls" ] || [ -n "$others" ]; then
    echo "exported symbols of $lib: expected the macro table only, got:" >&2
    echo "$symbols" >&2
    return 1
  fi
  echo "exported symbols: ${decls##* } and the crate metadata only"
}

# The C++ archive the build script made last.
cpp_archive() {
  local archive newest=
  for archive in "$CARGO_TARGET_DIR"/debug/build/vandrel-*/out/libvandrel_cpp.a; do
    if [ -z "$newest" ] || [ "$archive" -nt "$newest" ]; then newest=$archive; fi
  done
  if [ ! -f "$newest" ]; then
    echo "no C++ archive under $CARGO_TARGET_DIR/debug/build" >&2
    return 1
  fi
  echo "$newest"
}

# The C++ runs inside the compiler's process and other tools' macro servers,
# possibly on a fresh thread per call: it must bring no static constructors
# or destructors, no thread-local storage and no iostreams or locale.
check_cpp_archive() {
  local archive headers names sections symbols
  archive=$(cpp_archive) || return 1
  headers=$(objdump -h "$archive") || return 1
  names=$(nm -C "$archive") || return 1
  sections=$(select_lines -E ' \.(init_array|fini_array|ctors|dtors|tbss|tdata)' <<<"$headers")
  symbols=$(select_lines -E '_GLOBAL__sub_I|__cxa_thread_atexit|__tls_get_addr|std::ios_base|std::locale' <<<"$names")
  if [ -n "$sections$symbols" ]; then
    echo "the C++ archive has global or thread-local state, or iostreams:" >&2
    printf '%s\n%s\n' "$sections" "$symbols" >&2
    return 1
  fi
  echo "C++ archive: no static constructors, thread-locals or iostreams"
}

# The C++ asks nothing of a C++ runtime, and none is linked: the library
# loads no libstdc++ or libc++, brings no start-up code, and its C++ archive
# needs nothing but the C library's allocation and memory functions.
check_no_cxx_runtime() {
  local lib archive needed names
  lib=$CARGO_TARGET_DIR/debug/$(proc_macro_file vandrel)
  # The same check of the archive as the C++ suite's, on the archive cargo
  # built as users build it.
  archive=$(cpp_archive) || return 1
  cmake -DNM=nm -DARCHIVE="$archive" -P testkit/core_symbols.cmake >/dev/null || return 1
  needed=$(ldd "$lib") || return 1
  names=$(nm -C "$lib") || return 1
  if grep -qE 'libstdc\+\+|libc\+\+' <<<"$needed" ||
      grep -qE '_GLOBAL__sub_I|std::ios_base|std::locale' <<<"$names"; then
    echo "the library links a C++ runtime or its start-up code:" >&2
    echo "$needed" >&2
    return 1
  fi
  echo "C++ runtime: none needed or linked; the C++ needs only malloc, free and the mem* functions"
}

# check_demo NAME: the demo runs; on stable its output is recorded, on the
# other toolchains it must be the same.
check_demo() {
  local name=$1 output=$work/demo.$1.out
  mkdir -p "$work"
  cargo run --quiet --manifest-path examples/Cargo.toml -p demo >"$output"
  if [ "$name" = stable ]; then
    echo "demo: runs"
  elif diff -u --label "the demo on stable" --label "on $name" "$work/demo.stable.out" "$output"; then
    echo "demo: runs and prints what it prints on stable"
  else
    echo "the demo prints something else on $name" >&2
    return 1
  fi
}

# --- The Rust entry's refusals, and the crate's documentation ------------
# tests/protocol builds the Rust entry with a C++ side that breaks the
# protocol in the way each use in tests/protocol/cases.rs names: each must
# fail with the message in the comment above it, and nothing else may fail.
check_refusals() {
  local target=$CARGO_TARGET_DIR/protocol cases=tests/protocol/cases.rs built lib stderr expected actual
  built=$(CARGO_TARGET_DIR=$target cargo build --quiet --message-format=json \
    --manifest-path tests/protocol/Cargo.toml)
  lib=$(sed -n 's/.*"target":{[^}]*"name":"vandrel_protocol"[^}]*}.*"filenames":\["\([^"]*\)".*/\1/p' <<<"$built")
  if [ ! -f "$lib" ]; then
    echo "tests/protocol: cargo named no library" >&2
    return 1
  fi
  stderr=$target/cases.stderr
  if rustc --edition 2021 --emit=metadata --extern "vandrel_protocol=$lib" "$cases" -o "$target/cases.rmeta" \
      2>"$stderr"; then
    echo "$cases compiled, which it must not" >&2
    return 1
  fi
  # LINE: MESSAGE for each use with a comment above it, and for each error.
  expected=$(awk 'prev ~ /^\/\/ / && /^#\[vandrel_protocol::vandrel\(/ { print NR ": " substr(prev, 4) } { prev = $0 }' \
    "$cases")
  actual=$(awk '
    function emit() { if (head != "") print line ": " (head == "error: custom attribute panicked" ? message : head) }
    /^error/ { emit(); head = /^error: aborting due to/ ? "" : $0; line = ""; message = ""; next }
    head != "" && line == "" && /^ *--> / { n = split($2, at, ":"); line = at[n - 1] }
    head != "" && /= help: message: / { sub(/.*= help: message: /, ""); message = $0 }
    END { emit() }
  ' "$stderr")
  if ! diff -u --label "expected (line: message)" --label "rustc's errors" <(echo "$expected") <(echo "$actual"); then
    cat "$stderr" >&2
    echo "the Rust entry's refusals are not those $cases expects" >&2
    return 1
  fi
  echo "refusals: $(wc -l <<<"$expected") broken answers refused, each with its message"
}

# The crate's documentation builds without a warning. (Its build under
# strict lints as a path dependency is a build environment of
# scripts/test-build-envs.sh.)
check_docs() {
  RUSTDOCFLAGS="-D warnings" cargo doc --quiet --no-deps -p vandrel
  echo "docs: the crate's documentation builds without a warning"
}

# test_stable: the whole of the tests on stable, in the work tree.
test_stable() {
  echo "== stable: $(rustc --version), $(cargo --version)"
  check_format
  cargo clippy --workspace --all-targets --quiet -- -D warnings
  echo "clippy: no findings"
  if [ -n "$bless" ]; then export TRYBUILD=overwrite; fi
  cargo test --workspace
  unset TRYBUILD
  cargo build -p vandrel -p vandrel2
  check_snapshots exact
  check_exports
  check_cpp_archive
  check_no_cxx_runtime
  check_demo stable
  check_misuse "$work/misuse.stable.stderr"
  echo "misuse: refused with the attribute's diagnostics"
  bash scripts/check-package.sh
  bash scripts/check-readme-use.sh
  check_refusals
}

# test_other NAME: what is tested on a toolchain other than stable, on a
# copy of the sources.
test_other() {
  local name=$1 dir=$work/$1
  echo "== $name: $(rustc --version), $(cargo --version)"
  copy_sources "$dir/src"
  export CARGO_TARGET_DIR="$dir/target"
  cd "$dir/src"
  cargo test -p vandrel-e2e-macros -p vandrel-e2e-uses
  cargo build -p vandrel -p vandrel2
  check_snapshots portable
  if [ "$name" = nightly ]; then check_exports; fi
  check_demo "$name"
  check_misuse "$work/misuse.$name.stderr"
  echo "misuse: refused with the attribute's diagnostics"
  bash scripts/check-readme-use.sh
}

stable=$(rustup_bin stable) || { echo "test-rust: no stable rustc" >&2; exit 1; }
(
  use_toolchain "$stable"
  export CARGO_TARGET_DIR="${CARGO_TARGET_DIR:-$root/target}"
  test_stable
)
if nightly=$(rustup_bin nightly); then
  (
    use_toolchain "$nightly"
    test_other nightly
  )
else
  echo "== nightly: not installed, skipped"
fi
(
  use_toolchain /usr/bin
  test_other rust-1.63
)
(
  use_toolchain "$stable"
  export CARGO_TARGET_DIR="${CARGO_TARGET_DIR:-$root/target}"
  check_docs
)
