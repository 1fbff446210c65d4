# shellcheck shell=bash
# Sourced by the scripts: what more than one of them needs.
# Sets `root`, the repository's top directory.

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

# Takes crates from Debian's registry of crate sources (the librust-*-dev
# packages) instead of crates.io, which this machine cannot reach; trybuild,
# a dev-dependency, comes from there. The replacement is the configuration
# of a cargo home of the scripts' own, under target/, so that every cargo
# run from the caller on sees it: subcommands that start cargo again
# (clippy passes no `--config` on), the cargo that trybuild starts, and any
# toolchain's cargo. Toolchains stay where rustup keeps them (RUSTUP_HOME).
use_debian_registry() {
  local registry=/usr/share/cargo/registry
  export CARGO_HOME="$root/target/cargo-home"
  mkdir -p "$CARGO_HOME"
  printf '[source.crates-io]\nreplace-with = "debian-registry"\n\n[source.debian-registry]\ndirectory = "%s"\n' \
    "$registry" >"$CARGO_HOME/config.toml.$$"
  mv "$CARGO_HOME/config.toml.$$" "$CARGO_HOME/config.toml"
}

# check_misuse STDERR: the demo's misuse (examples/misuse of the tree in the
# current directory) must not compile, and rustc must report the
# attribute's diagnostics for it; what rustc printed is left in STDERR.
check_misuse() {
  local stderr=$1 message
  if cargo check --quiet --manifest-path examples/Cargo.toml -p demo-misuse 2>"$stderr"; then
    echo "the demo's misuse compiled, which it must not" >&2
    return 1
  fi
  for message in "#[vandrel] attribute can be used only with procedural macros" \
      "unknown setting \`allow_not_macros\`"; do
    if ! grep -qF -- "error: $message" "$stderr"; then
      cat "$stderr" >&2
      echo "the misuse did not get the diagnostic: $message" >&2
      return 1
    fi
  done
}

# build_and_test DIR CXX [CMAKE-ARGUMENT...]: configures the C++ of the
# tree in DIR for the compiler CXX, builds it on every core this process may
# use and runs its suite with CTest.
build_and_test() {
  local dir=$1 cxx=$2 jobs
  shift 2
  jobs=$(nproc)
  cmake -S "$root" -B "$dir" -DCMAKE_CXX_COMPILER="$cxx" "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
  ctest --test-dir "$dir" --output-on-failure -j "$jobs"
}

# rustup_bin NAME: the bin directory of rustup's toolchain NAME; without
# rustup, the stable toolchain is whatever rustc comes first on PATH.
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

# use_toolchain BIN: the rustc, rustdoc and cargo of directory BIN from now
# on, also for the tools and tests that start them.
use_toolchain() {
  export PATH="$1:$PATH" RUSTC="$1/rustc" RUSTDOC="$1/rustdoc"
  unset RUSTUP_TOOLCHAIN
}

# proc_macro_file NAME [TARGET]: the file name of the procedural-macro
# library NAME for TARGET (default: this machine), as the rustc on PATH
# names it (libNAME.so, libNAME.dylib, NAME.dll).
proc_macro_file() {
  local for_target=()
  [ $# -lt 2 ] || for_target=(--target "$2")
  rustc --print file-names --crate-type proc-macro --crate-name "$1" "${for_target[@]}" - </dev/null
}

# rustc_with_attribute DEBUG ARGUMENT...: the rustc on PATH compiling a
# procedural-macro crate that uses the attribute and the runtime as built in
# DEBUG (a target directory's debug folder).
rustc_with_attribute() {
  local debug=$1 attribute
  shift
  attribute=$(proc_macro_file vandrel)
  RUSTC_BOOTSTRAP=1 rustc --edition 2021 --crate-type proc-macro -L "dependency=$debug/deps" \
    --extern "vandrel=$debug/$attribute" --extern "vandrel2=$debug/libvandrel2.rlib" "$@"
}

# expand_crate DEBUG SOURCE OUT [FLAG...]: SOURCE, a crate named after its file,
# expanded by rustc_with_attribute DEBUG with FLAG...: the expansion into
# OUT.expanded, rustc's messages into OUT.stderr. A source that does not
# compile is no failure here: what rustc printed is the result, for the
# caller to compare.
expand_crate() {
  local debug=$1 source=$2 out=$3
  shift 3
  rustc_with_attribute "$debug" "$@" --crate-name "$(basename "$source" .rs)" -Zunpretty=expanded "$source" \
    >"$out.expanded" 2>"$out.stderr" || true
}

# work_tree_files ARRAY PATHSPEC...: the files of the work tree that match
# PATHSPEC, committed or not, neither ignored nor deleted, into the array
# named ARRAY (paths from the top). Fails outside a git work tree, and when
# no file matches.
work_tree_files() {
  local -n files_=$1
  local listed=() file
  shift
  mapfile -d '' -t listed < <(git -C "$root" ls-files -z --cached --others --exclude-standard -- "$@")
  wait $! || { echo "cannot list the files of $root (not a git work tree?)" >&2; return 1; }
  files_=()
  for file in "${listed[@]}"; do
    if [ -f "$root/$file" ]; then files_+=("$file"); fi
  done
  if [ ${#files_[@]} -eq 0 ]; then
    echo "no file of $root matches $*" >&2
    return 1
  fi
}

# select_lines GREP-ARGUMENT...: grep, where finding no line is no failure
# (an error still is).
select_lines() { grep "$@" || [ $? -eq 1 ]; }

# count_entries DIR: how many entries DIR holds, hidden ones included.
count_entries() {
  local entries=()
  mapfile -d '' -t entries < <(find "$1" -mindepth 1 -maxdepth 1 -print0)
  wait $! || return 1
  echo "${#entries[@]}"
}

# make_dependencies FILE...: the files that the rules of the dependency
# files FILE depend on, as rustc and the C++ compilers write them
# (`target: file file \`, a blank in a name escaped), one a line,
# normalised, in their order.
make_dependencies() {
  local text rules=() rule words=() word names=()
  text=$(cat -- "$@")
  text=${text//\\$'\n'/ }
  mapfile -t rules <<<"$text"
  for rule in "${rules[@]}"; do
    # Rustc does not escape the blanks of its targets; a target ends at the
    # first colon and blank, and a line of a target alone depends on nothing.
    [[ $rule == *': '* ]] || continue
    rule=${rule#*: }
    # An escaped blank belongs to a name: kept aside while the rest is split.
    rule=${rule//\\ /$'\x1f'}
    read -ra words <<<"$rule"
    for word in "${words[@]}"; do names+=("${word//$'\x1f'/ }"); done
  done
  if [ ${#names[@]} -gt 0 ]; then realpath -ms -- "${names[@]}"; fi
}

# toml_string TEXT: TEXT as a TOML basic string, quotes included.
toml_string() {
  local text=${1//\\/\\\\}
  printf '"%s"' "${text//\"/\\\"}"
}

# cargo_env RUSTC JOBS TARGET HOST: the variables cargo gives a build script
# that RUSTC builds for TARGET on HOST with JOBS jobs, as NAME=VALUE words
# (the CARGO_CFG_* from RUSTC's cfg of the target).
cargo_env() {
  local rustc=$1 jobs=$2 target=$3 host=$4 cfg line key value
  cfg=$("$rustc" --print cfg --target "$target")
  declare -A vars=()
  while IFS= read -r line; do
    if [[ $line =~ ^([a-z_]+)=\"(.*)\"$ ]]; then
      key=CARGO_CFG_${BASH_REMATCH[1]^^}
      value=${BASH_REMATCH[2]}
      vars[$key]=${vars[$key]:+${vars[$key]},}$value
    elif [[ $line =~ ^[a-z_]+$ ]]; then
      vars[CARGO_CFG_${line^^}]=
    fi
  done <<<"$cfg"
  for key in "${!vars[@]}"; do
    printf '%s\n' "$key=${vars[$key]}"
  done
  printf '%s\n' "TARGET=$target" "HOST=$host" OPT_LEVEL=0 DEBUG=true PROFILE=debug "NUM_JOBS=$jobs" "RUSTC=$rustc"
}
