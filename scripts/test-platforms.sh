#!/usr/bin/env bash
# Windows and macOS, as far as a Linux machine goes. Cargo builds a
# procedural macro and its build script for the machine it runs on only, so
# this script runs the build script itself, with the variables cargo gives
# it (TARGET, HOST, OUT_DIR, CARGO_CFG_TARGET_* from rustc's cfg of the
# target...), and takes what it made on from there:
#
#   windows-gnu   the crate for x86_64-pc-windows-gnu with Debian's rustc 1.63
#                 and MinGW: the layout checks for LLP64, the proc-macro DLL
#                 linked, the archive's C++ driven through the C ABI under
#                 wine, the GoogleTest suite built with MinGW under wine;
#   msvc-style    clang-cl with the build script's cl flags (-MD and -MT),
#                 no include path, -W4 -WX; llvm-lib; a DLL linked by
#                 lld-link whose C++ runs under wine;
#   discovery     the build script built for Windows, under wine, finds a
#                 made-up Visual Studio installation (vswhere.exe, cl.exe,
#                 lib.exe of tests/platforms/fake_msvc.c) with nothing on PATH;
#   apple         arm64 and x86_64 macOS objects from clang's Darwin mode
#                 with the build script's flags, archived, linked into a
#                 dylib by ld64.lld against libSystem only.
#
# Each check ends in one pass or fail line (a failing one shows the end of
# its log, kept under target/platforms/logs/); the last line is
# `platforms: N passed, N failed`, and the exit status is non-zero if one failed.
# Names of checks as arguments run only those.
set -uo pipefail
only=("$@")
. "$(dirname "$0")/lib.sh"
cd "$root"
bash scripts/setup.sh

work=$root/target/platforms
rm -rf "$work"
mkdir -p "$work/logs" "$work/bin"
jobs=2
rustc163=/usr/bin/rustc
mingw_gcc=x86_64-w64-mingw32-gcc-posix
mingw_gxx=x86_64-w64-mingw32-g++-posix

# Wine: a prefix of the project's own under target/, made on first use
# without a display, a question or a console.
export WINEPREFIX=$root/target/wine WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" DISPLAY=
wine=$(command -v wine || command -v wine64 || true)
[ -n "$wine" ] || { [ -x /usr/lib/wine/wine64 ] && wine=/usr/lib/wine/wine64; }
wine_ready() {
  [ -n "$wine" ] || { echo "no wine (install wine64)"; return 1; }
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    "$wine" wineboot --init </dev/null >"$work/logs/wineboot.log" 2>&1 || {
      echo "wineboot failed"
      return 1
    }
  fi
}
# Runs a Windows program under wine; its output loses the CRs.
run_wine() {
  local out status
  out=$("$wine" "$@" </dev/null)
  status=$?
  printf '%s\n' "${out//$'\r'/}"
  return $status
}
# The Windows form of a path of this machine, as wine maps it (Z: is /).
winpath() { local p=${1//\//\\}; printf 'Z:%s' "$p"; }

passed=0
failed=0
# check NAME FUNCTION: runs FUNCTION in a subshell that stops at its first
# failure, its output in target/platforms/logs/NAME.log; passes with the last
# line it printed.
check() {
  local name=$1 log=$work/logs/$1.log summary status
  shift
  if [ ${#only[@]} -gt 0 ] && ! [[ " ${only[*]} " == *" $name "* ]]; then
    return 0
  fi
  # Not in an `if`: there the subshell would not stop at a failure.
  (set -euo pipefail; "$@") >"$log" 2>&1 </dev/null
  status=$?
  if [ $status -eq 0 ]; then
    summary=$(tail -n 1 "$log")
    echo "pass: $name: $summary"
    passed=$((passed + 1))
  else
    echo "FAIL: $name (log: target/platforms/logs/$name.log), it ended with:"
    tail -n 25 "$log" | sed 's/^/    /'
    failed=$((failed + 1))
  fi
}

# The build script, the folder build/ (Cargo.toml's `build`).
script_source=build/main.rs

# A wrapper that logs the command lines of the tools it runs, named in CXX
# as a known wrapper (CC_KNOWN_WRAPPER_CUSTOM), so that the log shows the
# exact flags the build script gave.
cat >"$work/bin/logrun" <<'EOF'
#!/usr/bin/env bash
printf '%s\n' "$*" >>"$LOGRUN_FILE"
exec "$@"
EOF
chmod +x "$work/bin/logrun"

# Builds the build script for this machine, once.
linux_script=$work/build-script
linux_script() {
  [ -x "$linux_script" ] || "$rustc163" --edition 2021 --crate-name build_script_build "$script_source" \
    -o "$linux_script"
}

# run_script TARGET OUT_DIR [NAME=VALUE...]: runs the build script as cargo
# would for TARGET, in an environment of only cargo's variables, PATH and
# the ones given; what it printed is in OUT_DIR/output. Extra features for
# CARGO_CFG_TARGET_FEATURE come as FEATURES=a,b.
run_script() {
  local target=$1 out=$2 env_words=() word features="" extra=() i value
  shift 2
  linux_script
  mkdir -p "$out"
  mapfile -t env_words < <(cargo_env "$rustc163" "$jobs" "$target" x86_64-unknown-linux-gnu)
  for word in "$@"; do
    case $word in
      FEATURES=*) features=${word#FEATURES=} ;;
      *) extra+=("$word") ;;
    esac
  done
  if [ -n "$features" ]; then
    for i in "${!env_words[@]}"; do
      case ${env_words[$i]} in
        CARGO_CFG_TARGET_FEATURE=*)
          value=${env_words[$i]#*=}
          env_words[$i]=CARGO_CFG_TARGET_FEATURE=${value:+$value,}$features
          ;;
      esac
    done
  fi
  env -i PATH="$work/bin:$PATH" HOME="$HOME" "${env_words[@]}" OUT_DIR="$out" CARGO_MANIFEST_DIR="$root" \
    "${extra[@]}" "$linux_script" >"$out/output"
}

# The expansions of tests/platforms/abi_driver.c on Linux, the lines every
# other platform must print.
baseline() {
  [ -f "$work/baseline.txt" ] && return 0
  run_script x86_64-unknown-linux-gnu "$work/linux/out" CXX=g++ AR=ar
  gcc -std=c11 -Wall -Wextra -Werror -Ihost/boundary tests/platforms/abi_driver.c "$work/linux/out/libvandrel_cpp.a" \
    -o "$work/linux/driver"
  "$work/linux/driver" >"$work/baseline.txt"
}

# same_as_baseline FILE WHAT: FILE holds the lines of the baseline.
same_as_baseline() {
  if ! diff -u "$work/baseline.txt" "$1"; then
    echo "$2 expands otherwise than on Linux (above)"
    return 1
  fi
}

# --- Windows, GNU --------------------------------------------------------

gnu=$work/windows-gnu
windows_gnu_crate() {
  run_script x86_64-pc-windows-gnu "$gnu/out" CXX="$mingw_gxx" AR=x86_64-w64-mingw32-ar
  grep -qx 'cargo:rustc-link-lib=static=vandrel_cpp' "$gnu/out/output"
  cmake -DNM=x86_64-w64-mingw32-nm -DARCHIVE="$gnu/out/libvandrel_cpp.a" -P testkit/core_symbols.cmake
  # The crate, with the layout checks of its ABI structs, for LLP64.
  "$rustc163" --edition 2021 --crate-type proc-macro --crate-name vandrel --target x86_64-pc-windows-gnu \
    -C "linker=$mingw_gcc" -L "native=$gnu/out" -l static=vandrel_cpp host/boundary/lib.rs --out-dir "$gnu"
  local dll imports
  dll=$(proc_macro_file vandrel x86_64-pc-windows-gnu)
  imports=$(x86_64-w64-mingw32-objdump -p "$gnu/$dll" | sed -n 's/^\tDLL Name: //p' | sort -u | tr '\n' ' ')
  echo "$dll linked for x86_64-pc-windows-gnu by rustc 1.63 (imports: $imports)"
}

windows_gnu_abi() {
  wine_ready
  baseline
  [ -f "$gnu/out/libvandrel_cpp.a" ] || { echo "no archive: the windows-gnu crate check failed"; return 1; }
  "$mingw_gcc" -std=c11 -Wall -Wextra -Werror -static -Ihost/boundary tests/platforms/abi_driver.c \
    "$gnu/out/libvandrel_cpp.a" -o "$gnu/driver.exe"
  run_wine "$gnu/driver.exe" >"$gnu/driver.txt"
  same_as_baseline "$gnu/driver.txt" "the MinGW archive under wine"
  echo "the build script's MinGW archive expands $(wc -l <"$gnu/driver.txt") cases under wine as on Linux"
}

windows_gnu_suite() {
  wine_ready
  local prefix=$gnu/gtest suite=$gnu/suite out
  export VANDREL_MINGW_PREFIX=$prefix
  cmake -S /usr/src/googletest -B "$gnu/gtest-build" -DCMAKE_TOOLCHAIN_FILE="$root/tests/platforms/mingw.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DBUILD_GMOCK=OFF -DCMAKE_INSTALL_PREFIX="$prefix" >/dev/null
  cmake --build "$gnu/gtest-build" -j "$jobs" >/dev/null
  cmake --install "$gnu/gtest-build" >/dev/null
  cmake -S . -B "$suite" -DCMAKE_TOOLCHAIN_FILE="$root/tests/platforms/mingw.cmake" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CROSSCOMPILING_EMULATOR="$wine" -DGTest_DIR="$prefix/lib/cmake/GTest" >/dev/null
  cmake --build "$suite" -j "$jobs" --target vandrel_tests vandrel_core
  cmake -DNM=x86_64-w64-mingw32-nm -DARCHIVE="$suite/libvandrel_core.a" -P testkit/core_symbols.cmake
  out=$(cd "$suite" && run_wine ./vandrel_tests.exe --gtest_brief=1)
  printf '%s\n' "$out" >"$gnu/suite.txt"
  local ran
  ran=$(sed -n 's/^\[  PASSED  \] \([0-9]*\) tests\?\.$/\1/p' "$gnu/suite.txt")
  if [ -z "$ran" ] || grep -q '^\[  FAILED  \]' "$gnu/suite.txt"; then
    tail -n 40 "$gnu/suite.txt"
    echo "the GoogleTest suite failed under wine"
    return 1
  fi
  echo "the GoogleTest suite built with MinGW passes under wine: $ran tests"
}

# --- Windows, MSVC style -------------------------------------------------

# msvc_style CRT: the build script's command lines for clang-cl and
# llvm-lib, with -MD (dynamic C runtime) or -MT (crt-static), no include
# path, -W4 -WX; the archive linked by lld-link into a DLL that the driver
# loads under wine.
msvc_style() {
  local crt=$1 dir=$work/msvc-$1 features=""
  if [ "$crt" = MT ]; then features="crt-static"; fi
  wine_ready
  baseline
  mkdir -p "$dir"
  run_script x86_64-pc-windows-msvc "$dir/out" CC_KNOWN_WRAPPER_CUSTOM=logrun CXX="logrun clang-cl-14" \
    AR=llvm-lib CXXFLAGS="-W4 -WX" FEATURES=$features LOGRUN_FILE="$dir/commands.txt" || {
    if [ -f "$dir/commands.txt" ]; then cat "$dir/commands.txt"; fi
    echo "the build script failed for x86_64-pc-windows-msvc with clang-cl (-$crt)"
    return 1
  }
  cat "$dir/commands.txt"
  grep -q -- " -$crt " "$dir/commands.txt"
  # The C runtime the objects ask the linker for.
  local directives
  directives=$(llvm-readobj --coff-directives "$dir/out/vandrel_cpp.lib")
  echo "$directives"
  case $crt in
    MD) grep -qi 'defaultlib:msvcrt' <<<"$directives" ;;
    MT) grep -qi 'defaultlib:libcmt' <<<"$directives" ;;
  esac
  cmake -DNM=llvm-nm -DARCHIVE="$dir/out/vandrel_cpp.lib" -P testkit/core_symbols.cmake
  # No Windows SDK here: the C library comes from MinGW's import library of
  # msvcrt.dll, and what clang-cl's stack protection needs from the test's
  # stand-in (tests/platforms/msvc_crt.c).
  clang-cl-14 -nologo -c -O2 -GS- -W4 -WX -Fo"$dir/msvc_crt.obj" tests/platforms/msvc_crt.c
  lld-link -nologo -dll -noentry -nodefaultlib -machine:x64 -out:"$dir/vandrel.dll" \
    -export:vandrel_expand -export:vandrel_output_free "$dir/out/vandrel_cpp.lib" "$dir/msvc_crt.obj" \
    /usr/x86_64-w64-mingw32/lib/libmsvcrt.a
  "$mingw_gcc" -std=c11 -Wall -Wextra -Werror -DVANDREL_DRIVER_DLL -Ihost/boundary tests/platforms/abi_driver.c \
    -o "$dir/driver.exe"
  run_wine "$dir/driver.exe" "$(winpath "$dir/vandrel.dll")" >"$dir/driver.txt"
  same_as_baseline "$dir/driver.txt" "the lld-link DLL (-$crt) under wine"
  echo "clang-cl -$crt with the build script's flags, llvm-lib, lld-link: the DLL expands as on Linux under wine"
}

# --- MSVC discovery under wine ---------------------------------------------

discovery() {
  wine_ready
  local dir=$work/discovery vs=$WINEPREFIX/drive_c/VandrelBuildTools
  local installer="$WINEPREFIX/drive_c/Program Files (x86)/Microsoft Visual Studio/Installer"
  mkdir -p "$dir" "$installer"
  "$rustc163" --edition 2021 --crate-name build_script_build --target x86_64-pc-windows-gnu -C "linker=$mingw_gcc" \
    "$script_source" -o "$dir/build-script.exe"
  "$mingw_gcc" -std=c11 -Wall -Wextra -Werror -static tests/platforms/fake_msvc.c -o "$dir/fake.exe"
  # A Visual Studio installation with two tool versions; the default file
  # names the older one, as after an update that kept it.
  rm -rf "$vs"
  local version tool
  for version in 14.29.30133 14.38.33130; do
    for tool in Hostx64/x64/cl Hostx64/x64/lib Hostx64/x86/cl Hostx64/x86/lib; do
      mkdir -p "$vs/VC/Tools/MSVC/$version/bin/${tool%/*}"
      cp "$dir/fake.exe" "$vs/VC/Tools/MSVC/$version/bin/$tool.exe"
    done
  done
  mkdir -p "$vs/VC/Auxiliary/Build"
  printf '14.29.30133\r\n' >"$vs/VC/Auxiliary/Build/Microsoft.VCToolsVersion.default.txt"
  cp "$dir/fake.exe" "$installer/vswhere.exe"
  local bin='C:\VandrelBuildTools\VC\Tools\MSVC\14.29.30133\bin'

  # discover TARGET NAME [VAR=VALUE...]: the Windows build script under wine
  # for an MSVC target, no CXX, AR or tools on PATH.
  discover() {
    local target=$1 name=$2 out=$dir/$2 env_words
    shift 2
    mkdir -p "$out"
    : >"$out/tools.log"
    mapfile -t env_words < <(cargo_env "$rustc163" "$jobs" "$target" x86_64-pc-windows-msvc)
    (cd "$out" && env -i PATH="$PATH" HOME="$HOME" WINEPREFIX="$WINEPREFIX" WINEDEBUG=-all \
      WINEDLLOVERRIDES="$WINEDLLOVERRIDES" "${env_words[@]}" OUT_DIR="$(winpath "$out")" \
      CARGO_MANIFEST_DIR="$(winpath "$root")" VANDREL_FAKE_LOG="$(winpath "$out/tools.log")" "$@" \
      "$wine" "$dir/build-script.exe" </dev/null >"$out/output" 2>"$out/stderr")
  }
  # expect FILE WORDS: FILE holds the line WORDS (fixed text).
  expect() {
    if ! grep -qF -- "$2" "$1"; then
      echo "--- $1:"
      cat "$1"
      echo "lacks: $2"
      return 1
    fi
  }

  discover x86_64-pc-windows-msvc x64 VANDREL_FAKE_VS='C:\VandrelBuildTools' ||
    { cat "$dir/x64/stderr"; echo "the build script failed under wine"; return 1; }
  cat "$dir/x64/tools.log"
  expect "$dir/x64/tools.log" "vswhere.exe -latest -products * -requires Microsoft.VisualStudio.Component.VC.Tools.x86.x64 -property installationPath"
  expect "$dir/x64/tools.log" "cl.exe -nologo -MD -O2"
  expect "$dir/x64/tools.log" "lib.exe -nologo -out:"
  expect "$dir/x64/tools.log" "PATH=$bin\\Hostx64\\x64;"
  expect "$dir/x64/output" "cargo:rustc-link-lib=static=vandrel_cpp"
  [ -f "$dir/x64/vandrel_cpp.lib" ] || { echo "lib.exe wrote no vandrel_cpp.lib"; return 1; }

  # A cross compiler runs with the host's own folder on PATH too.
  discover i686-pc-windows-msvc x86 VANDREL_FAKE_VS='C:\VandrelBuildTools' ||
    { cat "$dir/x86/stderr"; echo "the build script failed under wine for i686"; return 1; }
  expect "$dir/x86/tools.log" "PATH=$bin\\Hostx64\\x86;$bin\\Hostx64\\x64;"

  # Without an installation: one message that says what to install.
  if discover x86_64-pc-windows-msvc none; then
    echo "the build script succeeded with no Visual Studio installation"
    return 1
  fi
  cat "$dir/none/stderr"
  expect "$dir/none/stderr" '"Desktop development with C++"'
  expect "$dir/none/stderr" "vswhere.exe failed"
  echo "under wine the Windows build script finds cl.exe and lib.exe of the default version through vswhere (x64, and x86 with the host's folder on PATH), and says what to install without them"
}

# --- Apple ---------------------------------------------------------------

# apple TARGET CLANG_TARGET ARCH: the build script's flags for Apple's
# clang, no standard headers, an archive, a dylib against libSystem only.
apple() {
  local target=$1 clang_target=$2 arch=$3 dir=$work/apple-$3
  mkdir -p "$dir"
  run_script "$target" "$dir/out" CC_KNOWN_WRAPPER_CUSTOM=logrun CXX="logrun clang++-14 --target=$clang_target" \
    AR=llvm-ar CXXFLAGS="-nostdinc -nostdinc++ -Wall -Wextra -Wpedantic -Werror" LOGRUN_FILE="$dir/commands.txt" || {
    if [ -f "$dir/commands.txt" ]; then cat "$dir/commands.txt"; fi
    echo "the build script failed for $target with clang's Darwin mode"
    return 1
  }
  cat "$dir/commands.txt"
  cmake -DNM=llvm-nm -DARCHIVE="$dir/out/libvandrel_cpp.a" -P testkit/core_symbols.cmake
  local version=${clang_target##*macos} dylib
  dylib=$(proc_macro_file vandrel "$target")
  ld64.lld-14 -dylib -arch "$arch" -platform_version macos "$version" "$version" \
    -install_name "@rpath/$dylib" -o "$dir/$dylib" -all_load "$dir/out/libvandrel_cpp.a" \
    tests/platforms/libSystem.tbd
  # The entry is in the dylib (hidden: rustc links the archive statically),
  # and libSystem is the one library it needs.
  local used symbols
  used=$(llvm-objdump --macho --dylibs-used "$dir/$dylib")
  symbols=$(llvm-nm "$dir/$dylib")
  echo "$used"
  grep -q ' _vandrel_expand$' <<<"$symbols" || { echo "the dylib lacks _vandrel_expand"; return 1; }
  [ "$(grep -c '^[[:space:]]/' <<<"$used")" -eq 1 ] || { echo "the dylib needs more than libSystem"; return 1; }
  echo "$clang_target: the build script's flags with -nostdinc, archived, linked by ld64.lld into a dylib that needs libSystem only"
}

# --- The symbol check, on archives of each format ----------------------------

# core_symbols: testkit/core_symbols.cmake accepts an archive whose objects
# call only the listed functions of their platform (Mach-O's underscore
# and all), and refuses one that calls the C++ runtime or another
# platform's name.
core_symbols() {
  local dir=$work/core-symbols case target nm flavour want got
  mkdir -p "$dir"
  printf '%s\n' '#include <stddef.h>' 'extern "C" void* malloc(size_t); extern "C" void bzero(void*, size_t);' \
    'void* make(size_t n) { return malloc(n); }' >"$dir/c_only.cpp"
  # Its address, so that the compiler cannot turn the call into memset.
  printf '%s\n' '#include <stddef.h>' 'extern "C" void bzero(void*, size_t);' \
    'void (*clear)(void*, size_t) = bzero;' >"$dir/bzero.cpp"
  printf '%s\n' 'struct S { int x; };' 'S* make() { return new S(); }' >"$dir/cxx_runtime.cpp"
  # case: source, clang target, nm, whether the check must pass.
  for case in "c_only x86_64-linux-gnu nm pass" "bzero x86_64-linux-gnu nm fail" \
      "cxx_runtime x86_64-linux-gnu nm fail" "c_only arm64-apple-macos11 llvm-nm pass" \
      "bzero arm64-apple-macos11 llvm-nm pass" "cxx_runtime arm64-apple-macos11 llvm-nm fail" \
      "c_only x86_64-pc-windows-msvc llvm-nm pass" "cxx_runtime x86_64-pc-windows-msvc llvm-nm fail"; do
    read -r flavour target nm want <<<"$case"
    clang++-14 --target="$target" -O1 -c "$dir/$flavour.cpp" -o "$dir/$flavour-$target.o"
    rm -f "$dir/$flavour-$target.a"
    llvm-ar crs "$dir/$flavour-$target.a" "$dir/$flavour-$target.o"
    if cmake -DNM="$nm" -DARCHIVE="$dir/$flavour-$target.a" -P testkit/core_symbols.cmake; then got=pass; else got=fail; fi
    if [ "$got" != "$want" ]; then
      echo "core_symbols.cmake: $flavour for $target: $got, where it should $want"
      return 1
    fi
  done
  # Each architecture's own: the stack protector's guard where it is a
  # global (arm64), and not where the C library has none (x86_64); and the
  # crate's C++ from each Linux cross compiler with Ubuntu's and Fedora's
  # hardening at -Os (i386's GOT and local failure routine, ppc64le's TOC and
  # register save routines, armhf's unwinder), archived.
  printf '%s\n' 'extern "C" void use(char*);' 'void f() { char b[64]; use(b); }' >"$dir/guarded.cpp"
  printf '%s\n' 'extern "C" void use(char*) {}' >"$dir/uses.cpp"
  for case in "aarch64-linux-gnu pass" "x86_64-linux-gnu pass" "x86_64-linux-gnu-global fail"; do
    read -r target want <<<"$case"
    local flags=(-fstack-protector-all -fPIC)
    [ "$target" = x86_64-linux-gnu-global ] && flags+=(-mstack-protector-guard=global)
    clang++-14 --target="${target%-global}" -O1 "${flags[@]}" -c "$dir/guarded.cpp" -o "$dir/guarded-$target.o"
    clang++-14 --target="${target%-global}" -O1 -c "$dir/uses.cpp" -o "$dir/uses-$target.o"
    rm -f "$dir/guarded-$target.a"
    llvm-ar crs "$dir/guarded-$target.a" "$dir/guarded-$target.o" "$dir/uses-$target.o"
    if cmake -DNM=nm -DARCHIVE="$dir/guarded-$target.a" -P testkit/core_symbols.cmake; then got=pass; else got=fail; fi
    if [ "$got" != "$want" ]; then
      echo "core_symbols.cmake: the guarded function for $target: $got, where it should $want"
      return 1
    fi
  done
  local cxx name folder source layer layers includes objects
  mapfile -t layers < <(grep -v '^#' build/layers.txt)
  for cxx in aarch64-linux-gnu-g++ arm-linux-gnueabihf-g++ i686-linux-gnu-g++ s390x-linux-gnu-g++ \
      powerpc64le-linux-gnu-g++ riscv64-linux-gnu-g++; do
    # Each layer of build/layers.txt as one unit, its sources by name, its
    # own folder and those below it the include roots.
    includes=()
    objects=()
    for layer in "${layers[@]}"; do
      read -r name folder <<<"$layer"
      includes=("-I$root/$folder" "${includes[@]}")
      : >"$dir/$cxx-$name.cpp"
      for source in "$root/$folder"/*.cpp; do echo "#include \"${source##*/}\"" >>"$dir/$cxx-$name.cpp"; done
      "$cxx" -Os -fPIC -std=c++20 -fstack-protector-strong -fstack-clash-protection -fasynchronous-unwind-tables \
        -fvisibility=hidden -fno-exceptions -fno-rtti -nostdinc -nostdinc++ "${includes[@]}" \
        -c "$dir/$cxx-$name.cpp" -o "$dir/$cxx-$name.o"
      objects+=("$dir/$cxx-$name.o")
    done
    rm -f "$dir/$cxx.a"
    ar crs "$dir/$cxx.a" "${objects[@]}"
    cmake -DNM=nm -DARCHIVE="$dir/$cxx.a" -P testkit/core_symbols.cmake || return 1
  done
  echo "core_symbols.cmake tells the allowed C functions from the C++ runtime and other platforms' names in ELF, Mach-O and COFF archives, and takes each Linux architecture's own"
}

check core-symbols core_symbols
check windows-gnu-crate windows_gnu_crate
check windows-gnu-abi windows_gnu_abi
check windows-gnu-suite windows_gnu_suite
check msvc-style-MD msvc_style MD
check msvc-style-MT msvc_style MT
check msvc-discovery discovery
check apple-arm64 apple aarch64-apple-darwin arm64-apple-macos11 arm64
check apple-x86_64 apple x86_64-apple-darwin x86_64-apple-macos10.12 x86_64
echo "platforms: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
