#!/usr/bin/env bash
# The README's "Use it" section, followed from a new empty folder, gives a
# macro crate that builds and runs. It reads the code blocks that the
# section marks, each with a line `<!-- checked by
# scripts/check-readme-use.sh: WHAT -->` before it:
#   file PATH   a file of the crate, written to PATH in the new folder;
#   patch       what points the two dependencies at a checkout: added to
#               Cargo.toml with this checkout's path for /path/to/vandrel;
#   expansion   the function as the attribute rewrote it, which must stand
#               in rustc's expansion of the crate (white space aside).
# `cargo test` must then build the crate and pass a test; and without its
# `vandrel2` dependency the build must stop with one of the messages that
# the README quotes.
# Run by scripts/test-rust.sh with the toolchain it chose.
set -euo pipefail
. "$(dirname "$0")/lib.sh"
cd "$root"
use_debian_registry
readme=README.md
marker='<!-- checked by scripts/check-readme-use.sh: '
placeholder=/path/to/vandrel
# What rustc says without the runtime: its headline today, and in 1.63.
no_runtime=('cannot find `vandrel2` in the crate root' 'could not find `vandrel2` in the list of imported crates')

fail() {
  echo "check-readme-use: $*" >&2
  exit 1
}

# The marked blocks, by what they are.
declare -A blocks=()
files=()
what=
in_block=false
while IFS= read -r line; do
  if $in_block; then
    if [ "$line" = '```' ]; then
      in_block=false
      what=
    else
      blocks[$what]+=$line$'\n'
    fi
  elif [ -n "$what" ]; then
    [[ $line == '```'* ]] || fail "$readme: the line after the mark of '$what' opens no code block"
    in_block=true
  elif [[ $line == "$marker"*' -->' ]]; then
    what=${line#"$marker"}
    what=${what%' -->'}
    [ -z "${blocks[$what]+set}" ] || fail "$readme marks two blocks as '$what'"
    blocks[$what]=
    case $what in
      file\ ?*) files+=("${what#file }") ;;
      patch | expansion) ;;
      *) fail "$readme: unknown mark '$what'" ;;
    esac
  fi
done <"$readme"
$in_block && fail "$readme: the block of '$what' is not closed"
for what in "file Cargo.toml" patch expansion; do
  [ -n "${blocks[$what]:-}" ] || fail "$readme marks no block '$what', or an empty one"
done
[[ ${blocks[patch]} == *"$placeholder"* ]] || fail "$readme: the patch block does not name $placeholder"
for message in "${no_runtime[@]}"; do
  grep -qF -- "\"$message\"" "$readme" || fail "$readme does not quote \"$message\""
done

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
crate=$tmp/my-crate
export CARGO_TARGET_DIR=$tmp/target
# write_crate DEPENDENCY_TO_LEAVE_OUT: the crate in a new empty folder, as
# the README has it, patched onto this checkout; with a dependency's line
# left out when one is named.
write_crate() {
  local path line manifest='' checkout
  rm -rf "$crate"
  mkdir -p "$crate"
  for path in "${files[@]}"; do
    mkdir -p "$(dirname "$crate/$path")"
    printf '%s' "${blocks["file $path"]}" >"$crate/$path"
  done
  while IFS= read -r line; do
    if [ -z "$1" ] || [[ $line != "$1 "=* && $line != "$1"=* ]]; then manifest+=$line$'\n'; fi
  done <<<"${blocks["file Cargo.toml"]}"
  checkout=$(toml_string "$root")
  checkout=${checkout:1:${#checkout}-2}
  printf '%s\n%s' "$manifest" "${blocks[patch]//"$placeholder"/"$checkout"}" >"$crate/Cargo.toml"
}

write_crate ""
if ! (cd "$crate" && cargo test --offline) >"$tmp/test.log" 2>&1; then
  cat "$tmp/test.log" >&2
  fail "the crate of the README does not build, or its test fails (above)"
fi
grep -qE '^test result: ok\. [1-9][0-9]* passed' "$tmp/test.log" || {
  cat "$tmp/test.log" >&2
  fail "the crate of the README ran no test (above)"
}

(cd "$crate" && RUSTC_BOOTSTRAP=1 cargo rustc --offline --quiet --lib -- -Zunpretty=expanded) >"$tmp/expanded.rs"
expanded=$(tr -d '[:space:]' <"$tmp/expanded.rs")
wanted=$(tr -d '[:space:]' <<<"${blocks[expansion]}")
if [[ $expanded != *"$wanted"* ]]; then
  printf '%s' "${blocks[expansion]}" >&2
  echo "--- is not in what rustc expands the crate to:" >&2
  cat "$tmp/expanded.rs" >&2
  fail "the README's rewrite is not the attribute's (white space aside)"
fi

write_crate vandrel2
if (cd "$crate" && cargo build --offline) >"$tmp/no-runtime.log" 2>&1; then
  fail "the crate of the README built without its vandrel2 dependency"
fi
said=
for message in "${no_runtime[@]}"; do
  if grep -qF -- "$message" "$tmp/no-runtime.log"; then
    said=$message
    break
  fi
done
if [ -z "$said" ]; then
  cat "$tmp/no-runtime.log" >&2
  fail "without vandrel2 the build failed, but with none of the messages the README quotes (above)"
fi
echo "README, Use it: its crate, in a new folder on this checkout, builds and its test passes;" \
  "the rewrite is rustc's; without vandrel2 the build says \"$said\""
