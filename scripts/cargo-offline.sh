#!/usr/bin/env bash
# Runs cargo with the crates this machine cannot fetch from crates.io taken
# from Debian's registry (see use_debian_registry in scripts/lib.sh), for
# example `scripts/cargo-offline.sh test` or
# `scripts/cargo-offline.sh +nightly clippy --all-targets`.
set -euo pipefail
. "$(dirname "$0")/lib.sh"
use_debian_registry
exec cargo "$@"
