#!/usr/bin/env bash
# Runs cargo on this workspace with crates taken from Debian's registry of
# crate sources (the librust-*-dev packages) instead of crates.io, which
# this machine cannot reach; trybuild, a dev-dependency, comes from there.
#
# The source replacement is written to <target dir>/.cargo/config.toml. The
# cargo started here reads it through --config; the cargo that trybuild
# starts inside <target dir>/tests/trybuild finds it on its own, as the
# configuration of a parent directory.
#
# Usage: scripts/cargo-offline.sh [+toolchain] <cargo arguments>
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
registry=/usr/share/cargo/registry
export CARGO_TARGET_DIR="${CARGO_TARGET_DIR:-$root/target}"
config="$CARGO_TARGET_DIR/.cargo/config.toml"
mkdir -p "${config%/*}"
printf '[source.crates-io]\nreplace-with = "debian-registry"\n\n[source.debian-registry]\ndirectory = "%s"\n' \
  "$registry" >"$config.$$"
mv "$config.$$" "$config"
toolchain=()
if [[ ${1:-} == +* ]]; then
  toolchain=("$1")
  shift
fi
cd "$root"
exec cargo "${toolchain[@]}" --config "$config" "$@"
