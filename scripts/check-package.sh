#!/usr/bin/env bash
# The package that `cargo package` makes holds what a user's build reads and
# nothing else, and what it holds builds:
#   - unpacked, it is built from nothing in place of the work tree as the
#     dependency of tests/build_env (the macro crate and program of
#     scripts/test-build-envs.sh), a patch on the command line putting it in
#     place of the path that crate names; the program then prints what the
#     macro expanded to;
#   - every file of `cargo package --list` is one that this build read (as
#     rustc's dependency files of the crate and of its build script say,
#     also for Windows, and the C++ compiler's, and as the build script's
#     `rerun-if-changed` lines say), one that cargo writes into every
#     package, or the README or a licence, which must be there.
# Run by scripts/test-rust.sh with the toolchain it chose; the cargo home
# and target directory are the caller's.
set -euo pipefail
. "$(dirname "$0")/lib.sh"
cd "$root"
use_debian_registry
target=${CARGO_TARGET_DIR:-$root/target}
fixture=tests/build_env/Cargo.toml
documents=(README.md LICENSE-MIT LICENSE-APACHE)

listing=$(cargo package --list --offline --allow-dirty --quiet)
mapfile -t listed <<<"$listing"

rm -f "$target"/package/vandrel-[0-9]*.crate
cargo package --offline --no-verify --allow-dirty --quiet
crates=("$target"/package/vandrel-[0-9]*.crate)
if [ ${#crates[@]} -ne 1 ] || [ ! -f "${crates[0]}" ]; then
  echo "check-package: cargo package left no single vandrel-<version>.crate in $target/package" >&2
  exit 1
fi
name=$(basename "${crates[0]}" .crate)
version=${name#vandrel-}

tmp=$target/package-check
rm -rf "$tmp"
mkdir -p "$tmp"
tar -xzf "${crates[0]}" -C "$tmp"
# Cargo knows the work tree by its path with links resolved.
unpacked=$(cd "$tmp/$name" && pwd -P)
patch=$tmp/patch.toml
printf '[patch.%s]\nvandrel = { path = %s }\n' "$(toml_string "file://$(pwd -P)")" "$(toml_string "$unpacked")" >"$patch"

# -MD: the C++ compiler writes the files it read beside each object.
printed=$(CARGO_TARGET_DIR="$tmp/target" CXXFLAGS=-MD cargo run --quiet --offline --config "$patch" \
  --manifest-path "$fixture" -p build-env-app) || {
  echo "check-package: tests/build_env does not build on the package (above)" >&2
  exit 1
}
if [ "$printed" != "5 tokens" ]; then
  echo "check-package: tests/build_env on the package printed '$printed', not '5 tokens'" >&2
  exit 1
fi
# An unused patch is only a warning: make sure that the crate in the
# fixture's graph is the package.
graph=$(cargo tree --offline --quiet --config "$patch" --manifest-path "$fixture" --prefix none --format '{p}')
if ! grep -qxF "vandrel v$version (proc-macro) ($unpacked)" <<<"$graph"; then
  echo "check-package: tests/build_env did not take the unpacked package:" >&2
  echo "$graph" >&2
  exit 1
fi

# What the build read. Rustc's dependency files name the crate's root
# first; the same roots are then read as for Windows, where other modules
# may be compiled.
debug=$tmp/target/debug
rust_deps=("$debug"/deps/vandrel-*.d "$debug"/build/vandrel-*/build_script_*.d)
cpp_deps=("$debug"/build/vandrel-*/out/*.d)
for file in "${rust_deps[@]}" "${cpp_deps[@]}"; do
  if [ ! -f "$file" ]; then
    echo "check-package: the build wrote no dependency file $file" >&2
    exit 1
  fi
done
if [ ${#rust_deps[@]} -ne 2 ]; then
  echo "check-package: expected one dependency file of the crate and one of its build script: ${rust_deps[*]}" >&2
  exit 1
fi
windows=$tmp/windows
mkdir -p "$windows"
roots=()
for file in "${rust_deps[@]}"; do
  deps=$(make_dependencies "$file")
  roots+=("${deps%%$'\n'*}")
done
# What cargo would give these compiles, should the code name it.
outs=("$debug"/build/vandrel-*/out)
export OUT_DIR=${outs[0]} CARGO_MANIFEST_DIR=$unpacked
/usr/bin/rustc --edition 2021 --crate-type proc-macro --crate-name vandrel --target x86_64-pc-windows-gnu \
  --emit "dep-info=$windows/lib.d" "${roots[0]}"
/usr/bin/rustc --edition 2021 --crate-type bin --crate-name build_script --target x86_64-pc-windows-gnu \
  --emit "dep-info=$windows/build_script.d" "${roots[1]}"
watched=()
while IFS= read -r line; do
  case $line in
    cargo:rerun-if-changed=* | cargo::rerun-if-changed=*)
      line=${line#*rerun-if-changed=}
      # Cargo takes a relative path from the package's folder.
      [[ $line == /* ]] || line=$unpacked/$line
      watched+=("$line")
      ;;
  esac
done < <(cat "$debug"/build/vandrel-*/output)
read_files=$(make_dependencies "${rust_deps[@]}" "${cpp_deps[@]}" "$windows/lib.d" "$windows/build_script.d")
if [ ${#watched[@]} -gt 0 ]; then read_files+=$'\n'$(realpath -ms -- "${watched[@]}"); fi

unread=()
missing=("${documents[@]}")
for file in "${listed[@]}"; do
  case $file in
    Cargo.toml | Cargo.toml.orig | Cargo.lock | .cargo_vcs_info.json) continue ;;
  esac
  for i in "${!missing[@]}"; do
    if [ "${missing[$i]}" = "$file" ]; then unset 'missing[i]'; continue 2; fi
  done
  if ! grep -qxF -- "$unpacked/$file" <<<"$read_files"; then unread+=("$file"); fi
done
if [ ${#unread[@]} -gt 0 ]; then
  echo "check-package: the package holds files that a user's build does not read (Cargo.toml's include):" >&2
  printf '  %s\n' "${unread[@]}" >&2
  exit 1
fi
if [ ${#missing[@]} -gt 0 ]; then
  echo "check-package: the package lacks ${missing[*]}" >&2
  exit 1
fi
echo "package: ${#listed[@]} files, each read by a user's build or the README and licences; a macro built on it works"
