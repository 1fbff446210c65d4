#!/usr/bin/env bash
# The crate's expansions under the two other front ends that load
# procedural macros, with rustup's stable toolchain, in a target directory
# of their own (target/frontends):
#
# - rustc's parallel front end (`-Z threads=8`, through RUSTC_BOOTSTRAP),
#   and with it `-Z proc-macro-execution-strategy=cross-thread`: rustc
#   expands on one thread still, but the second runs each call of a macro
#   on a fresh thread of its own, the compiler answering from another:
#   - the expansion snapshots (tests/expand) come out byte for byte as
#     recorded, rustc's messages included;
#   - a generated crate of many uses, of every shape, expands as it does on
#     one thread, several times over, and builds;
#   - the end-to-end crates (tests/e2e) build and their tests pass.
# - rust-analyzer's proc-macro server, which the toolchain ships: it loads
#   the built library, lists the attribute, and expands items as rustc does,
#   spans kept (scripts/check-proc-macro-srv.py); and nightly's, when
#   nightly is installed. A toolchain without the server fails this step.
set -euo pipefail
. "$(dirname "$0")/lib.sh"
cd "$root"
use_debian_registry

stable=$(rustup_bin stable) || { echo "test-frontends: no stable rustc" >&2; exit 1; }
use_toolchain "$stable"
unset RUSTFLAGS
export CARGO_TARGET_DIR=$root/target/frontends
out=$CARGO_TARGET_DIR/out
debug=$CARGO_TARGET_DIR/debug
attribute=$(proc_macro_file vandrel)
echo "== $(rustc --version)"

cargo build --quiet -p vandrel -p vandrel2
mkdir -p "$out"

# The front end's variants, by name: its flags.
declare -A variants=(
  [threads-8]="-Zthreads=8"
  [cross-thread]="-Zthreads=8 -Zproc-macro-execution-strategy=cross-thread"
)

# same EXPECTED ACTUAL LABEL: the two files are equal, else their diff.
same() {
  diff -u --label "$1" --label "$3" "$1" "$2"
}

failed=0
snapshots=(tests/expand/*.rs)
for source in "${snapshots[@]}"; do
  case=$(basename "$source" .rs)
  for variant in threads-8 cross-thread; do
    read -ra flags <<<"${variants[$variant]}"
    expand_crate "$debug" "$source" "$out/$case.$variant" "${flags[@]}"
    stderr=tests/expand/$case.stderr
    [ -f "$stderr" ] || stderr=/dev/null
    same "tests/expand/$case.expanded" "$out/$case.$variant.expanded" "${flags[*]}" || failed=1
    same "$stderr" "$out/$case.$variant.stderr" "rustc's messages with ${flags[*]}" || failed=1
  done
done
if [ "$failed" -ne 0 ]; then
  echo "test-frontends: the expansion snapshots differ under the parallel front end" >&2
  exit 1
fi
echo "parallel front end: ${#snapshots[@]} expansion snapshots as recorded," \
  "with ${variants[threads-8]} and with ${variants[cross-thread]}"

# A crate of many uses, every shape of function the attribute rewrites:
# each kind of procedural macro, settings given or implied, the flag both
# ways, the wrapped and the plain closure.
uses=240
many=$out/many_uses.rs
{
  echo '#![allow(dead_code)]'
  echo 'extern crate proc_macro;'
  echo 'use proc_macro::TokenStream;'
  echo 'use vandrel::vandrel;'
  for ((i = 0; i < uses; i++)); do
    case $((i % 4)) in
      0) printf '%s\n' '#[proc_macro]' '#[vandrel]' \
        "pub fn bang_$i(input: TokenStream) -> TokenStream {" '    input' '}' ;;
      1) printf '%s\n' "#[proc_macro_derive(Derive$i)]" '#[vandrel(proc_macro_hack)]' \
        "pub fn derive_$i(input: TokenStream) -> TokenStream {" '    drop(input);' '    TokenStream::new()' '}' ;;
      2) printf '%s\n' '#[proc_macro_attribute]' '#[vandrel(assert_unwind_safe)]' \
        "pub fn attr_$i(args: TokenStream, item: TokenStream) -> TokenStream {" '    drop(args);' '    item' '}' ;;
      3) printf '%s\n' "/// Helper $i." '#[vandrel(allow_not_macro)]' "fn helper_$i() -> u32 {" "    $i" '}' ;;
    esac
  done
} >"$many"
# On one thread first: every use rewritten, three in four closures wrapped,
# one in four flags true; the other rounds must give the same text.
expand_crate "$debug" "$many" "$out/many.threads-1" -Zthreads=1
count() { select_lines -oF -- "$1" "$out/many.threads-1.expanded" | wc -l; }
found="$(count '::vandrel2::entry_point(') calls, $(count 'AssertUnwindSafe(') wrapped, $(count 'true)') true"
wanted="$uses calls, $((uses * 3 / 4)) wrapped, $((uses / 4)) true"
if [ -s "$out/many.threads-1.stderr" ] || [ "$found" != "$wanted" ]; then
  cat "$out/many.threads-1.stderr" >&2
  echo "test-frontends: $many expanded on one thread to $found, not $wanted" >&2
  exit 1
fi
for round in 1 2 3; do
  if [ "$round" -eq 3 ]; then variant=cross-thread; else variant=threads-8; fi
  read -ra flags <<<"${variants[$variant]}"
  expand_crate "$debug" "$many" "$out/many.$round" "${flags[@]}"
  same "$out/many.threads-1.expanded" "$out/many.$round.expanded" "round $round, ${flags[*]}" || failed=1
  same /dev/null "$out/many.$round.stderr" "rustc's messages, round $round, ${flags[*]}" || failed=1
done
rustc_with_attribute "$debug" -Zthreads=8 --crate-name many_uses --out-dir "$out" "$many" || failed=1
if [ "$failed" -ne 0 ]; then
  echo "test-frontends: the crate of $uses uses came out otherwise under the parallel front end" >&2
  exit 1
fi
echo "parallel front end: $uses uses expand as on one thread, 3 rounds, and build"

for variant in threads-8 cross-thread; do
  CARGO_TARGET_DIR=$CARGO_TARGET_DIR/$variant RUSTC_BOOTSTRAP=1 RUSTFLAGS="${variants[$variant]}" \
    cargo test --quiet -p vandrel-e2e-macros -p vandrel-e2e-uses
  echo "parallel front end: end-to-end crates built and tested with ${variants[$variant]}"
done

server="$(rustc --print sysroot)/libexec/rust-analyzer-proc-macro-srv"
python3 scripts/check-proc-macro-srv.py "$server" "$debug/$attribute"

# The server of nightly, when installed, on the library that nightly built:
# a server loads only libraries of its own compiler.
if nightly=$(rustup_bin nightly); then
  (
    use_toolchain "$nightly"
    export CARGO_TARGET_DIR=$CARGO_TARGET_DIR/nightly
    echo "== $(rustc --version)"
    cargo build --quiet -p vandrel
    python3 scripts/check-proc-macro-srv.py "$(rustc --print sysroot)/libexec/rust-analyzer-proc-macro-srv" \
      "$CARGO_TARGET_DIR/debug/$attribute"
  )
else
  echo "== nightly: not installed, its proc-macro server skipped"
fi
