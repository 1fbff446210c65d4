#!/usr/bin/env bash
# Installs what the build and the tests need and the machine lacks. Safe to
# run again: it installs only the packages that are missing.
set -euo pipefail

packages=(
  cmake g++ clang libgtest-dev libgmock-dev libbenchmark-dev valgrind
  libclang-rt-14-dev librust-trybuild-dev
  # The build environments of scripts/test-build-envs.sh: a compiler
  # wrapper, and clang's C++ library as macOS has it.
  ccache libc++-14-dev libc++abi-14-dev
  # Debian's rustc 1.63 and its cargo: the oldest supported compiler
  # (scripts/test-rust.sh); rustup's toolchains stay first on PATH.
  rustc cargo
  # Windows and macOS as far as this machine goes (scripts/test-platforms.sh):
  # Debian's Windows std for its rustc, MinGW, wine to run what they make;
  # clang-cl (clang-tools-14), llvm-lib, lld-link and ld64.lld (lld, lld-14),
  # llvm-nm (llvm); GoogleTest's sources to build it with MinGW.
  libstd-rust-dev-windows g++-mingw-w64-x86-64 wine wine64 clang-tools-14 lld lld-14 llvm googletest
  # The other Linux architectures (scripts/test-architectures.sh, and the
  # object check's table tests in tests/build_script.rs): their cross
  # compilers, qemu-user to run what they make, dpkg-buildflags (dpkg-dev);
  # each architecture's rustc is downloaded by the script.
  g++-aarch64-linux-gnu g++-arm-linux-gnueabihf g++-i686-linux-gnu g++-s390x-linux-gnu
  g++-powerpc64le-linux-gnu g++-riscv64-linux-gnu qemu-user dpkg-dev
  # The C++ style check (scripts/test-cpp.sh) and the ABI's Rust mirror,
  # which bindgen makes of the header (scripts/check-abi-mirror.sh).
  clang-format bindgen
)

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [ "$status" = "install ok installed" ] || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq "${missing[@]}" >/dev/null
fi

command -v cargo >/dev/null || { echo "setup: cargo (rustup's stable toolchain) is required" >&2; exit 1; }
