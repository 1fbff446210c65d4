#!/usr/bin/env bash
# The crate under the build environments its users have: each case sets
# the compiler variables (CXX, CXXFLAGS, AR, CXXSTDLIB in their forms) and
# builds tests/build_env, a procedural macro written with #[vandrel] and a
# program that runs it. A case ends either in a program that prints what the
# macro expanded to (the library loaded into rustc and ran), or in a failed
# build whose message is checked.
set -uo pipefail
cd "$(dirname "$0")/.." || exit 1
root=$PWD
fixture=tests/build_env
export CARGO_TARGET_DIR=$root/target/build-env
log=$CARGO_TARGET_DIR/case.log
mkdir -p "$CARGO_TARGET_DIR"
host=$(rustc -vV | sed -n 's/^host: //p')
host_=${host//-/_}
forced="$root/$fixture/force-flags.sh"

passed=0
failed=0
# case NAME EXPECT [VAR=VALUE...]: EXPECT is `runs`, or `fails:TEXT` (the
# build fails and says TEXT), or `once:TEXT` (fails, saying TEXT once).
case_() {
  local name=$1 expect=$2
  shift 2
  local vars=(-u CXX -u CXXFLAGS -u AR -u ARFLAGS -u CXXSTDLIB -u HOST_CXX -u HOST_CXXFLAGS
    -u "CXX_$host" -u "CXX_$host_" -u "CXXFLAGS_$host" -u "CXXFLAGS_$host_" -u RUSTC_WRAPPER)
  local ok=1
  if env "${vars[@]}" "$@" cargo run -q --manifest-path "$fixture/Cargo.toml" -p build-env-app >"$log" 2>&1; then
    [ "$expect" = runs ] && [ "$(cat "$log")" = "5 tokens" ] || ok=0
  else
    case $expect in
      fails:*) grep -qF -- "${expect#fails:}" "$log" || ok=0 ;;
      once:*) [ "$(grep -cF -- "${expect#once:}" "$log")" -eq 1 ] || ok=0 ;;
      *) ok=0 ;;
    esac
  fi
  if [ "$ok" -eq 1 ]; then
    passed=$((passed + 1))
    echo "ok   $name"
  else
    failed=$((failed + 1))
    echo "FAIL $name: expected $expect; got:" >&2
    tail -n 30 "$log" >&2
  fi
}

case_ "the default compiler" runs
case_ "g++" runs CXX=g++
case_ "clang++" runs CXX=clang++
case_ "a wrapper in CXX" runs "CXX=ccache g++" CCACHE_DIR="$CARGO_TARGET_DIR/ccache"
case_ "arguments in CXX" runs "CXX=g++ -fdiagnostics-color=never -Wall"
case_ "CXX for the target before HOST_CXX and CXX" runs "CXX_$host_=clang++" HOST_CXX=no-such-c++ CXX=no-such-c++
case_ "HOST_CXX before CXX" runs HOST_CXX=g++ CXX=no-such-c++
case_ "clang++ with libc++, as on macOS" runs CXX=clang++ CXXFLAGS=-stdlib=libc++ CXXSTDLIB=c++
case_ "CXXSTDLIB empty: no runtime" runs CXXSTDLIB=
case_ "CXXSTDLIB naming a runtime" runs CXXSTDLIB=stdc++
case_ "-flto with g++" runs CXXFLAGS=-flto
case_ "-flto with clang++" runs CXX=clang++ CXXFLAGS=-flto
case_ "-fexceptions" runs CXXFLAGS=-fexceptions
case_ "LTO bytecode only" "fails:only link-time-optimisation bytecode" \
  "CXX=$forced g++" "FORCE_CXXFLAGS=-flto -fno-fat-lto-objects"
case_ "-fsanitize=address" "fails:the runtime of a sanitizer or of coverage" CXXFLAGS=-fsanitize=address
case_ "--coverage" "fails:the runtime of a sanitizer or of coverage" "CXXFLAGS_$host=--coverage"
case_ "warnings as errors with g++" runs "CXXFLAGS=-Werror -Wall -Wextra"
case_ "warnings as errors with clang++" runs CXX=clang++ "CXXFLAGS=-Werror -Wall -Wextra"
case_ "one job: the layers one after another" runs CARGO_BUILD_JOBS=1
case_ "a compiler for another target" "fails:wrote a COFF object, but the target $host needs ELF" \
  CXX=x86_64-w64-mingw32-g++
case_ "a bad flag, said once" "once:unrecognized command-line option" CXXFLAGS=-fno-such-flag
case_ "no compiler" "fails:could not run the C++ compiler \`no-such-c++\`" CXX=no-such-c++
case_ "no archiver" "fails:could not run the archiver \`no-such-ar\`" AR=no-such-ar

echo "build environments: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
