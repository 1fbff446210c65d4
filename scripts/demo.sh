#!/usr/bin/env bash
# A first look at #[vandrel]: builds the demo in examples/ (procedural
# macros written with the attribute, and a program that uses them), shows
# one macro function before and after the attribute rewrote it, runs the
# program, and shows the errors a misuse of the attribute gets. On a fresh
# machine it first installs what is missing (scripts/setup.sh).
set -euo pipefail
. "$(dirname "$0")/lib.sh"
cd "$root"
bash scripts/setup.sh
export CARGO_TARGET_DIR="$PWD/target/demo"
demo=(--manifest-path examples/Cargo.toml)
heading() { printf '\n=== %s\n\n' "$1"; }
# The first `#[proc_macro]` function of FILE, up to its closing brace. It
# reads a file, not a pipe: its awk stops at the brace, and a writer still
# writing into a pipe would die of it.
first_macro() { awk '/^#\[proc_macro\]$/ { on = 1 } on { print } on && /^}$/ { exit } END { if (!on) exit 1 }' "$1"; }

echo "Building the demo (the first build compiles the C++ part of the attribute)..."
cargo build --quiet "${demo[@]}"

heading "A procedural macro as written, in examples/demo-macros/src/lib.rs"
first_macro examples/demo-macros/src/lib.rs

heading "The same function as the compiler sees it after #[vandrel]"
# -Zunpretty=expanded prints the crate after macro expansion; RUSTC_BOOTSTRAP
# lets a stable compiler take the -Z flag.
expanded=$CARGO_TARGET_DIR/demo-macros.expanded.rs
RUSTC_BOOTSTRAP=1 cargo rustc --quiet "${demo[@]}" -p demo-macros --profile check -- -Zunpretty=expanded >"$expanded"
first_macro "$expanded"
echo
echo "The body now runs as a closure inside ::vandrel2::entry_point; a proc_macro"
echo "function gets the AssertUnwindSafe wrapper, and the flag is false."

heading "The program examples/demo/src/main.rs, which uses the macros"
cargo run --quiet "${demo[@]}" -p demo

heading "A misuse, examples/misuse/src/lib.rs, and what the compiler says"
check_misuse "$CARGO_TARGET_DIR/misuse.stderr"
cat "$CARGO_TARGET_DIR/misuse.stderr"
