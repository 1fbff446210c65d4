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
