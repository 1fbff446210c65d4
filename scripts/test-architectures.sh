#!/usr/bin/env bash
# The Linux architectures other than x86_64 that Rust runs on as a host,
# with Debian's cross compilers, qemu-user and each architecture's own
# rustc, as far as one x86_64 machine goes. For each architecture:
#
#   NAME-build-script  the build script as cargo runs it for a procedural
#                      macro built on that host (TARGET=HOST=<target>, the
#                      CARGO_CFG_TARGET_* of rustc's cfg of it), with the
#                      cross g++ as CXX, under no CXXFLAGS and under each
#                      distribution's default flags (Ubuntu's, Fedora's,
#                      dpkg-buildflags'); every object is of the
#                      architecture's machine, class and byte order, and
#                      needs only the C functions of build/c_functions.txt;
#   NAME-suite         GoogleTest built from Debian's sources with the cross
#                      compiler, then the C++ suite cross-built with CMake
#                      and run by CTest under qemu-user (i386 natively:
#                      qemu-i386 hangs in std::latch);
#   NAME-rustc         Debian's rustc of that architecture (its packages
#                      unpacked into a root of their own, run under
#                      qemu-user; i386 natively) builds the procedural macro
#                      on the build script's library, expands the expansion
#                      snapshots (tests/expand) byte for byte as x86_64's
#                      rustc does, and builds the end-to-end crates
#                      (tests/e2e), whose test binary then runs.
#
# Debian 12 has no rustc for riscv64, so riscv64 has no rustc check. Cargo
# cannot drive an emulated rustc here (no binfmt_misc), so rustc is called
# directly, with the arguments cargo would give it.
#
# What is downloaded (the architectures' package lists, and their rustc
# unpacked into roots, about 450 MB each) and GoogleTest for each
# architecture stay in target/architectures/cache/ and are reused. Architectures run side by
# side as far as there are cores (two each). Each check ends in one pass or
# fail line (a failing one shows the end of its log, kept under
# target/architectures/logs/); the last line is
# `architectures: N passed, N failed`. Names of architectures or checks as
# arguments run only those.
set -uo pipefail
only=("$@")
. "$(dirname "$0")/lib.sh"
cd "$root"
bash scripts/setup.sh || exit 1

work=$root/target/architectures
cache=$work/cache
rustc163=/usr/bin/rustc
mkdir -p "$cache"
find "$work" -mindepth 1 -maxdepth 1 ! -name cache -exec rm -rf {} +
mkdir -p "$work/logs" "$work/results"

# name, Rust target, GNU triple of the cross tools, Debian architecture
# ("-" where Debian 12 has no rustc), how its programs run.
architectures=(
  "arm64 aarch64-unknown-linux-gnu aarch64-linux-gnu arm64 qemu-aarch64"
  "armhf armv7-unknown-linux-gnueabihf arm-linux-gnueabihf armhf qemu-arm"
  "i386 i686-unknown-linux-gnu i686-linux-gnu i386 native"
  "s390x s390x-unknown-linux-gnu s390x-linux-gnu s390x qemu-s390x"
  "ppc64le powerpc64le-unknown-linux-gnu powerpc64le-linux-gnu ppc64el qemu-ppc64le"
  "riscv64 riscv64gc-unknown-linux-gnu riscv64-linux-gnu - qemu-riscv64"
)

# Two cores for each architecture at a time, at most all of them at once.
cores=$(nproc)
parallel=$((cores / 2))
[ "$parallel" -ge 1 ] || parallel=1
[ "$parallel" -le ${#architectures[@]} ] || parallel=${#architectures[@]}
jobs=$((cores / parallel))

wanted() {
  [ ${#only[@]} -eq 0 ] && return 0
  local word
  for word in "$@"; do
    [[ " ${only[*]} " == *" $word "* ]] && return 0
  done
  return 1
}

# check NAME FUNCTION [ARGUMENT...]: runs FUNCTION in a subshell that stops
# at its first failure, its output in target/architectures/logs/NAME.log;
# records a pass with the last line it printed, or a failure with the end
# of its log, in the architecture's results.
check() {
  local name=$1 log=$work/logs/$1.log status
  shift
  # Not in an `if`: there the subshell would not stop at a failure.
  (set -euo pipefail; shopt -s inherit_errexit; "$@") >"$log" 2>&1 </dev/null
  status=$?
  if [ $status -eq 0 ]; then
    echo "pass: $name: $(tail -n 1 "$log")" >>"$results"
  else
    {
      echo "FAIL: $name (log: target/architectures/logs/$name.log), it ended with:"
      tail -n 25 "$log" | sed 's/^/    /'
    } >>"$results"
    return 1
  fi
}

# The build script, built for this machine: what it does depends on the
# variables it is given, not on the machine it runs on.
script=$work/build-script
build_script() {
  "$rustc163" --edition 2021 --crate-name build_script_build build/main.rs -o "$script"
  echo "build/main.rs built for this machine by $("$rustc163" --version)"
}

# run_script TARGET OUT_DIR [NAME=VALUE...]: the build script as cargo
# runs it for a procedural macro on a TARGET host, in an environment of
# only cargo's variables, PATH and the ones given; what it printed for
# cargo is in OUT_DIR/output.
run_script() {
  local target=$1 out=$2 env_words=()
  shift 2
  mkdir -p "$out"
  mapfile -t env_words < <(cargo_env "$rustc163" "$jobs" "$target" "$target")
  env -i PATH="$PATH" HOME="$HOME" "${env_words[@]}" OUT_DIR="$out" CARGO_MANIFEST_DIR="$root" "$@" \
    "$script" >"$out/output"
}

# link_args OUTPUT: rustc's arguments for the library that the build
# script's OUTPUT tells cargo to link.
link_args() {
  sed -n -e 's/^cargo:rustc-link-search=\(.*\)$/-L\n\1/p' -e 's/^cargo:rustc-link-lib=\(.*\)$/-l\n\1/p' "$1"
}

# macro_crates RUSTC DIR [ARGUMENT...]: the procedural macro on the build
# script's library in DIR/out, and the stand-in runtime, built into DIR by
# the command RUSTC (a function) with the ARGUMENTs.
macro_crates() {
  local rustc=$1 dir=$2 link
  shift 2
  mapfile -t link < <(link_args "$dir/out/output")
  [ ${#link[@]} -gt 0 ] || { echo "the build script told cargo to link nothing"; return 1; }
  "$rustc" --edition 2021 --crate-type proc-macro --crate-name vandrel "$@" "${link[@]}" \
    host/boundary/lib.rs --out-dir "$dir"
  "$rustc" --edition 2021 --crate-type lib --crate-name vandrel2 "$@" support/vandrel2/src/lib.rs \
    --out-dir "$dir"
}

# expand RUSTC DIR: each expansion snapshot's source, expanded by RUSTC
# against the crates in DIR, into DIR/expand/<case>.expanded and .stderr.
expand() {
  local rustc=$1 dir=$2 source name
  mkdir -p "$dir/expand"
  for source in tests/expand/*.rs; do
    name=$(basename "$source" .rs)
    RUSTC_BOOTSTRAP=1 "$rustc" --edition 2021 --crate-type proc-macro --crate-name "$name" \
      -Zunpretty=expanded -L "dependency=$dir" --extern "vandrel=$dir/libvandrel.so" \
      --extern "vandrel2=$dir/libvandrel2.rlib" "$source" >"$dir/expand/$name.expanded" \
      2>"$dir/expand/$name.stderr" || true
  done
}

# The expansions of x86_64's rustc (Debian's 1.63, the release every
# architecture's rustc is), on the build script's library for x86_64 with
# the compiler's defaults: what every architecture must print.
baseline=$work/x86_64
x86_64_rustc() { "$rustc163" "$@"; }
baseline() {
  run_script x86_64-unknown-linux-gnu "$baseline/out" CXX=g++
  macro_crates x86_64_rustc "$baseline"
  expand x86_64_rustc "$baseline"
  grep -q '::vandrel2::entry_point' "$baseline"/expand/*.expanded
  echo "x86_64: $(ls "$baseline"/expand/*.expanded | wc -l) snapshots expanded by $("$rustc163" --version)"
}

# --- Each architecture's packages ------------------------------------------

# An apt of the script's own (its lists and downloads under the cache, no
# installed packages), for the architectures' packages: the machine's own
# apt and dpkg are left as they are.
apt_options=(-o "Dir::State::Lists=$cache/apt/lists" -o "Dir::State::status=$cache/apt/status"
  -o "Dir::Cache=$cache/apt/cache")
for entry in "${architectures[@]}"; do
  read -r _ _ _ deb _ <<<"$entry"
  [ "$deb" = - ] || apt_options+=(-o "APT::Architectures::=$deb")
done

apt_lists() {
  mkdir -p "$cache/apt/lists/partial" "$cache/apt/cache/archives/partial"
  touch "$cache/apt/status"
  apt-get -qq "${apt_options[@]}" update
  echo "package lists of $(sed -n 's/^APT::Architectures::=//p' <(printf '%s\n' "${apt_options[@]}") | paste -sd ' ')"
}

# rustc_root DEB TREE: Debian's rustc for architecture DEB, its standard
# library and the libraries they load, unpacked into TREE (once). rustc's
# own dependencies on gcc, binutils and the C library's headers are its
# linker, which the cross toolchain stands in for.
rustc_root() {
  local deb=$1 tree=$2 debs=$cache/debs-$1 packages package link points_to
  [ -f "$tree/.complete" ] && return 0
  rm -rf "$tree" "$debs"
  mkdir -p "$tree" "$debs"
  packages=$(apt-cache "${apt_options[@]}" -o "APT::Architecture=$deb" depends --recurse --no-recommends \
    --no-suggests --no-conflicts --no-breaks --no-replaces --no-enhances libstd-rust-1.63 | grep -v '^ ')
  # shellcheck disable=SC2086
  (cd "$debs" && apt-get -qq "${apt_options[@]}" -o "APT::Architecture=$deb" download rustc libstd-rust-dev \
    $packages)
  for package in "$debs"/*.deb; do
    dpkg-deb -x "$package" "$tree"
  done
  # qemu's -L finds the root's files by their paths inside it: a link that
  # names an absolute path (ppc64le's /lib64/ld64.so.2) would leave it.
  while IFS= read -r link; do
    points_to=$(readlink "$link")
    ln -sfn "$(realpath -m --relative-to="$(dirname "$link")" "$tree$points_to")" "$link"
  done < <(find "$tree" -type l -lname '/*')
  # The root is what is kept; the packages would only double it.
  rm -rf "$debs"
  touch "$tree/.complete"
}

# --- The checks of one architecture ------------------------------------------

# run_in TREE PROGRAM [ARGUMENT...]: PROGRAM of the architecture, with the
# libraries of TREE.
run_in() {
  local tree=$1
  shift
  if [ "$runner" = native ]; then
    "$tree/lib/ld-linux.so.2" --library-path "$(library_path "$tree")" "$@"
  else
    "$runner" -L "$tree" "$@"
  fi
}
library_path() { printf '%s' "$1/lib:$1/lib/$multiarch:$1/usr/lib/$multiarch"; }

# The CXXFLAGS of each distribution's builds, as NAME=FLAGS lines: Ubuntu's
# compiler defaults, Fedora's package flags (redhat-rpm-config) and
# Debian's (dpkg-buildflags) for this architecture.
flag_sets() {
  local ubuntu="-fstack-protector-strong -fstack-clash-protection"
  local fedora="-O2 -flto=auto -ffat-lto-objects -fexceptions -g -grecord-gcc-switches -pipe -Wall"
  fedora+=" -Werror=format-security -Wp,-U_FORTIFY_SOURCE,-D_FORTIFY_SOURCE=3 -Wp,-D_GLIBCXX_ASSERTIONS"
  fedora+=" -fstack-protector-strong -fasynchronous-unwind-tables -fstack-clash-protection"
  case $arch in
    i386)
      ubuntu+=" -fcf-protection"
      fedora+=" -m32 -march=i686 -mtune=generic -msse2 -mfpmath=sse -mstackrealign -fcf-protection"
      ;;
    # Fedora builds no armhf (since 37).
    armhf) fedora= ;;
    arm64) fedora+=" -mbranch-protection=standard -fno-omit-frame-pointer -mno-omit-leaf-frame-pointer" ;;
    s390x) fedora+=" -march=z13 -mtune=z14" ;;
    ppc64le) fedora+=" -mcpu=power8 -mtune=power8" ;;
  esac
  local dpkg
  dpkg=$(DEB_HOST_ARCH=$dpkg_arch dpkg-buildflags --get CXXFLAGS)
  printf '%s\n' "none=" "ubuntu=$ubuntu" ${fedora:+"fedora=$fedora"} "dpkg=$dpkg"
}

# elf_kind FILE: the machine, class and byte order of an ELF object.
elf_kind() {
  local header
  header=$("$gnu-readelf" -h "$1")
  sed -n -e 's/^ *Class: *//p' -e 's/^ *Data: *//p' -e 's/^ *Machine: *//p' <<<"$header" | paste -sd ' '
}

# The build script for this host, under each flag set; the archive of the
# first set (none) is what the rustc check links.
build_script_check() {
  local sets set name flags out want member kind shown=()
  # What the cross compiler makes of nothing: the kind every object must be.
  "$gnu-g++" -x c++ -c /dev/null -o "$dir/empty.o"
  want=$(elf_kind "$dir/empty.o")
  [ -n "$want" ]
  sets=$(flag_sets)
  while IFS= read -r set; do
    name=${set%%=*}
    flags=${set#*=}
    out=$dir/script-$name
    [ "$name" = none ] && out=$dir/out
    echo "== $name: CXXFLAGS=$flags"
    run_script "$target" "$out" CXX="$gnu-g++" CXXFLAGS="$flags"
    grep -qx 'cargo:rustc-link-lib=static=vandrel_cpp' "$out/output"
    mkdir -p "$out/members"
    (cd "$out/members" && "$gnu-ar" x ../libvandrel_cpp.a)
    for member in "$out"/members/*; do
      kind=$(elf_kind "$member")
      if [ "$kind" != "$want" ]; then
        echo "$(basename "$member") is $kind, not $want"
        return 1
      fi
    done
    cmake -DNM="$gnu-nm" -DARCHIVE="$out/libvandrel_cpp.a" -P testkit/core_symbols.cmake
    shown+=("$name")
  done <<<"$sets"
  echo "TARGET=HOST=$target, CXX=$gnu-g++, flags ${shown[*]}: $want objects needing only the listed C functions"
}

# gtest PREFIX: GoogleTest for this architecture, built from Debian's
# sources with the cross compiler and installed in PREFIX (once for each
# compiler and GoogleTest version).
gtest() {
  local prefix=$1 stamp
  stamp="$("$gnu-g++" -dumpfullversion) $(dpkg-query -W -f='${Version}' googletest)"
  if [ "$(cat "$prefix/stamp" 2>/dev/null)" != "$stamp" ]; then
    rm -rf "$prefix" "$dir/gtest-build"
    cmake -S /usr/src/googletest -B "$dir/gtest-build" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
      -DCMAKE_BUILD_TYPE=Release -DBUILD_GMOCK=OFF -DCMAKE_INSTALL_PREFIX="$prefix" >/dev/null
    cmake --build "$dir/gtest-build" -j "$jobs" >/dev/null
    cmake --install "$dir/gtest-build" >/dev/null
    printf '%s\n' "$stamp" >"$prefix/stamp"
  fi
}

suite_check() {
  local prefix=$cache/gtest-$arch emulator summary
  export VANDREL_CROSS_TRIPLE=$gnu VANDREL_CROSS_PROCESSOR=${gnu%%-*} VANDREL_CROSS_PREFIX=$prefix
  gtest "$prefix"
  if [ "$runner" = native ]; then
    emulator="/usr/$gnu/lib/ld-linux.so.2;--library-path;/usr/$gnu/lib"
  else
    emulator="$runner;-L;/usr/$gnu"
  fi
  cmake -S . -B "$dir/suite" -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    "-DCMAKE_CROSSCOMPILING_EMULATOR=$emulator" -DGTest_DIR="$prefix/lib/cmake/GTest" >/dev/null
  cmake --build "$dir/suite" -j "$jobs"
  ctest --test-dir "$dir/suite" --output-on-failure -j "$jobs" --timeout 300 | tee "$dir/ctest.txt"
  summary=$(grep -E '^[0-9]+% tests passed' "$dir/ctest.txt")
  echo "the C++ suite built by $gnu-g++, run $([ "$runner" = native ] && echo natively || echo "under $runner"): $summary"
}

# The architecture's own rustc: the macro built on the build script's
# library, the snapshots expanded as on x86_64, the end-to-end crates built
# and their tests run.
rustc_tree=
arch_rustc() {
  local tree=$rustc_tree
  if [ "$runner" = native ]; then
    # Started through its loader, rustc cannot tell its sysroot by itself.
    run_in "$tree" "$tree/usr/bin/rustc" --sysroot "$tree/usr" "$@"
  else
    run_in "$tree" "$tree/usr/bin/rustc" "$@"
  fi
}

rustc_check() {
  local tree=$cache/root-$arch version case kind failed=0 tests
  [ -d "$baseline/expand" ] || { echo "no x86_64 expansions to compare with"; return 1; }
  # The library of the build-script check, or of the compiler's defaults.
  if [ ! -f "$dir/out/libvandrel_cpp.a" ]; then
    run_script "$target" "$dir/out" CXX="$gnu-g++"
  fi
  rustc_root "$deb" "$tree"
  rustc_tree=$tree
  version=$(arch_rustc -vV)
  echo "$version"
  grep -qx "host: $target" <<<"$version" || { echo "this rustc's host is not $target"; return 1; }
  macro_crates arch_rustc "$dir" -C "linker=$gnu-gcc"
  expand arch_rustc "$dir"
  for case in tests/expand/*.rs; do
    case=$(basename "$case" .rs)
    for kind in expanded stderr; do
      if ! diff -u --label "x86_64: $case.$kind" --label "$arch: $case.$kind" "$baseline/expand/$case.$kind" \
          "$dir/expand/$case.$kind"; then
        failed=1
      fi
    done
  done
  [ "$failed" -eq 0 ] || { echo "$arch's rustc expands otherwise than x86_64's (above)"; return 1; }

  arch_rustc --edition 2021 --crate-type proc-macro --crate-name vandrel_e2e_macros -C "linker=$gnu-gcc" \
    -L "dependency=$dir" --extern "vandrel=$dir/libvandrel.so" --extern "vandrel2=$dir/libvandrel2.rlib" \
    tests/e2e/macros/src/lib.rs --out-dir "$dir"
  arch_rustc --edition 2021 --test --crate-name vandrel_e2e_uses -C "linker=$gnu-gcc" -L "dependency=$dir" \
    --extern "vandrel_e2e_macros=$dir/libvandrel_e2e_macros.so" tests/e2e/uses/src/lib.rs -o "$dir/e2e-uses"
  run_in "$tree" "$dir/e2e-uses" | tee "$dir/e2e.txt"
  tests=$(sed -n 's/^test result: ok\. \([0-9]*\) passed; 0 failed.*/\1/p' "$dir/e2e.txt")
  if [ -z "$tests" ] || [ "$tests" -eq 0 ]; then
    echo "the end-to-end tests did not pass"
    return 1
  fi
  echo "$(head -n 1 <<<"$version") ($target) loads the macro: $(ls tests/expand/*.rs | wc -l) snapshots as on x86_64; the end-to-end crates' $tests tests pass"
}

# One architecture's checks, its results in target/architectures/results/.
architecture() {
  read -r arch target gnu deb runner <<<"$1"
  dpkg_arch=$deb multiarch=$gnu
  [ "$deb" = - ] && dpkg_arch=$arch
  [ "$arch" = i386 ] && multiarch=i386-linux-gnu
  dir=$work/$arch
  results=$work/results/$arch
  toolchain=$root/tests/architectures/linux-cross.cmake
  mkdir -p "$dir"
  : >"$results"
  # Each check alone on its line: in a condition or a list, `set -e` would
  # not hold inside it.
  if wanted "$arch" "$arch-build-script"; then
    check "$arch-build-script" build_script_check
  fi
  if wanted "$arch" "$arch-suite"; then
    check "$arch-suite" suite_check
  fi
  if ! wanted "$arch" "$arch-rustc"; then
    :
  elif [ "$deb" = - ]; then
    echo "skip: $arch-rustc: Debian 12 has no rustc for $arch" >>"$results"
  else
    check "$arch-rustc" rustc_check
  fi
}

# --- The run --------------------------------------------------------------

arch=x86_64 results=$work/results/0-prepare
: >"$results"
check build-script build_script
prepared=$?
if [ "$prepared" -eq 0 ]; then
  # The x86_64 baseline and the package lists only where a rustc check runs.
  need_lists=false
  need_baseline=false
  for entry in "${architectures[@]}"; do
    read -r name _ _ deb _ <<<"$entry"
    [ "$deb" = - ] && continue
    if wanted "$name" "$name-rustc"; then
      need_baseline=true
      [ -f "$cache/root-$name/.complete" ] || need_lists=true
    fi
  done
  if $need_baseline; then
    check x86_64-baseline baseline
  fi
  if $need_lists; then
    check package-lists apt_lists
  fi
fi
cat "$results"

running=0
for entry in "${architectures[@]}"; do
  read -r name _ <<<"$entry"
  [ "$prepared" -eq 0 ] || break
  if [ ${#only[@]} -gt 0 ] && ! wanted "$name" "$name-build-script" "$name-suite" "$name-rustc"; then
    continue
  fi
  if [ "$running" -ge "$parallel" ]; then
    wait -n
    running=$((running - 1))
  fi
  echo "architectures: $name started ($jobs jobs)"
  (
    start=$SECONDS
    architecture "$entry"
    echo "time: $name: $((SECONDS - start))s" >>"$work/results/$name"
  ) &
  running=$((running + 1))
done
wait

passed=0
failed=0
for entry in "${architectures[@]}"; do
  read -r name _ <<<"$entry"
  [ -f "$work/results/$name" ] || continue
  cat "$work/results/$name"
done
for file in "$work"/results/*; do
  passed=$((passed + $(grep -c '^pass: ' "$file")))
  failed=$((failed + $(grep -c '^FAIL: ' "$file")))
done
echo "architectures: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
