#!/usr/bin/env bash
# The tests with real rustc.
#
# On stable: every test of the Cargo workspace (the compile-fail cases in
# tests/ui, the end-to-end macro crates in tests/e2e), the expansion
# snapshots in tests/expand, and the symbols the built library exports.
# On nightly, when it is installed: the end-to-end crates and the exported
# symbols again. Compiler messages and pretty-printing change from release
# to release, so they are compared on stable only.
#
# VANDREL_BLESS=1 rewrites the expected files (tests/ui/*.stderr,
# tests/expand/*.expanded, tests/expand/*.stderr) from what rustc prints
# now; review the diff before committing it.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/expand-case.sh
root=$PWD
cargo=("$root/scripts/cargo-offline.sh")
export CARGO_TARGET_DIR="${CARGO_TARGET_DIR:-$root/target}"
bless=${VANDREL_BLESS:-}

if ! compgen -G "/usr/share/cargo/registry/trybuild-*" >/dev/null; then
  bash scripts/setup.sh
fi

# The expansion of each tests/expand/<case>.rs, compiled as a proc-macro
# crate, against <case>.expanded; rustc's messages, if any, against
# <case>.stderr.
check_expansions() {
  local out="$CARGO_TARGET_DIR/expand" failed=0
  mkdir -p "$out"
  for source in tests/expand/*.rs; do
    local name
    name=$(basename "$source" .rs)
    expand_case "$source" "$out"
    for kind in expanded stderr; do
      local expected="tests/expand/$name.$kind" actual="$out/$name.$kind"
      if [ -n "$bless" ]; then
        if [ -s "$actual" ] || [ "$kind" = expanded ]; then cp "$actual" "$expected"; else rm -f "$expected"; fi
      elif [ -f "$expected" ] || [ -s "$actual" ]; then
        if ! diff -u --label "$expected" --label "rustc's output" "$expected" "$actual" 2>/dev/null; then
          [ -f "$expected" ] || echo "missing: $expected"
          failed=1
        fi
      fi
    done
  done
  if [ "$failed" -ne 0 ]; then
    echo "expansion snapshots: mismatch (VANDREL_BLESS=1 $0 rewrites them)" >&2
    return 1
  fi
  echo "expansion snapshots: $(ls tests/expand/*.rs | wc -l) cases match"
}

# The library exports the compiler's macro table and nothing of its own:
# no C++ symbol, whatever the C++ compiler made visible.
check_exports() {
  local lib="$CARGO_TARGET_DIR/debug/libvandrel.so" symbols decls others
  symbols=$(nm -D --defined-only "$lib")
  decls=$(grep -E '^[0-9a-f]+ [DdBbRrVv] __rustc_proc_macro_decls_[0-9a-f]{16}__$' <<<"$symbols" || true)
  others=$(grep -Ev ' (__rustc_proc_macro_decls_[0-9a-f]{16}__|rust_metadata_vandrel_[0-9a-f]+)$' <<<"$symbols" || true)
  if [ -z "$decls" ] || [ -n "$others" ]; then
    echo "exported symbols of $lib: expected the macro table only, got:" >&2
    echo "$symbols" >&2
    return 1
  fi
  echo "exported symbols: ${decls##* } and the crate metadata only"
}

# The C++ runs inside the compiler's process and other tools' macro servers,
# possibly on a fresh thread per call: it must bring no static constructors
# or destructors, no thread-local storage and no iostreams or locale.
check_cpp_archive() {
  local archive sections symbols
  archive=$(ls -t "$CARGO_TARGET_DIR"/debug/build/vandrel-*/out/libvandrel_cpp.a | head -n 1)
  sections=$(objdump -h "$archive" | grep -E ' \.(init_array|fini_array|ctors|dtors|tbss|tdata)' || true)
  symbols=$(nm -C "$archive" | grep -E '_GLOBAL__sub_I|__cxa_thread_atexit|__tls_get_addr|std::ios_base|std::locale' || true)
  if [ -n "$sections$symbols" ]; then
    echo "the C++ archive has global or thread-local state, or iostreams:" >&2
    printf '%s\n%s\n' "$sections" "$symbols" >&2
    return 1
  fi
  echo "C++ archive: no static constructors, thread-locals or iostreams"
}

# Linked statically (the default where the compiler has libstdc++.a), the
# C++ runtime adds its own start-up state to the library. Only one piece is
# expected: the emergency pool from which libstdc++ allocates exceptions when
# memory runs out (the static constructor of its eh_alloc.cc), besides the
# per-thread record of caught exceptions that any C++ runtime keeps. Nothing
# may bring in iostreams or locale initialisation.
check_linked_runtime() {
  local lib="$CARGO_TARGET_DIR/debug/libvandrel.so" symbols unexpected
  symbols=$(nm -C "$lib")
  unexpected=$(grep -E '_GLOBAL__sub_I|std::ios_base|std::locale' <<<"$symbols" |
    grep -Ev ' _GLOBAL__sub_I_eh_alloc\.cc$' || true)
  if [ -n "$unexpected" ]; then
    echo "the library links start-up code or iostreams beyond the C++ runtime's exception pool:" >&2
    echo "$unexpected" >&2
    return 1
  fi
  if ldd "$lib" | grep -q 'libstdc++'; then
    echo "C++ runtime: linked dynamically (no libstdc++.a found, or CXXSTDLIB set)"
  else
    echo "C++ runtime: linked statically, with no start-up code beyond its exception pool"
  fi
}

echo "== stable: workspace tests"
if [ -n "$bless" ]; then export TRYBUILD=overwrite; fi
"${cargo[@]}" test --workspace
unset TRYBUILD
"${cargo[@]}" build -p vandrel -p vandrel2
check_expansions
check_exports
check_cpp_archive
check_linked_runtime

if rustup run nightly rustc --version >/dev/null 2>&1; then
  echo "== nightly: end-to-end crates"
  "${cargo[@]}" +nightly test -p vandrel-e2e-macros -p vandrel-e2e-uses
  "${cargo[@]}" +nightly build -p vandrel
  check_exports
else
  echo "== nightly: not installed, skipped"
fi
