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
# case NAME EXPECT [VAR=VALUE...]: EXPECT is `runs`, or `warns:TEXT` (runs,
# and the build says TEXT), or `fails:TEXT` (the build fails and says TEXT),
# or `once:TEXT` (fails, saying TEXT once).
case_() {
  local name=$1 expect=$2
  shift 2
  local vars=(-u CXX -u CXXFLAGS -u AR -u ARFLAGS -u CXXSTDLIB -u HOST_CXX -u HOST_CXXFLAGS
    -u "CXX_$host" -u "CXX_$host_" -u "CXXFLAGS_$host" -u "CXXFLAGS_$host_" -u RUSTC_WRAPPER
    -u CRATE_CC_NO_DEFAULTS -u RUSTFLAGS)
  local ok=1 quiet=(-q)
  # cargo -q keeps the build's warnings to itself.
  [[ $expect == warns:* ]] && quiet=()
  if env "${vars[@]}" "$@" cargo run "${quiet[@]}" --manifest-path "$fixture/Cargo.toml" -p build-env-app >"$log" 2>&1; then
    case $expect in
      runs) [ "$(cat "$log")" = "5 tokens" ] || ok=0 ;;
      warns:*) [ "$(tail -n 1 "$log")" = "5 tokens" ] && grep -qF -- "${expect#warns:}" "$log" || ok=0 ;;
      *) ok=0 ;;
    esac
  else
    case $expect in
      fails:*) grep -qF -- "${expect#fails:}" "$log" || ok=0 ;;
      once:*) [ "$(grep -cF -- "${expect#once:}" "$log")" -eq 1 ] || ok=0 ;;
      *) ok=0 ;;
    esac
  fi
  tally "$name" "$ok" "expected $expect; "
}

# tally NAME OK [WHAT]: counts a case as passed (OK is 1) or failed, then
# shows WHAT it expected and the end of its log.
tally() {
  if [ "$2" -eq 1 ]; then
    passed=$((passed + 1))
    echo "ok   $1"
  else
    failed=$((failed + 1))
    echo "FAIL $1: ${3-}got:" >&2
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
case_ "C++17 in CXXFLAGS with g++" runs CXXFLAGS=-std=c++17
case_ "C++17 in CXXFLAGS with clang++" runs CXX=clang++ CXXFLAGS=-std=c++17
case_ "-fno-pic in CXXFLAGS with g++" runs CXXFLAGS=-fno-pic
case_ "-fno-pic in CXXFLAGS with clang++" runs CXX=clang++ "CXXFLAGS=-fno-pic -fno-pie"
case_ "CRATE_CC_NO_DEFAULTS" runs CRATE_CC_NO_DEFAULTS=1
case_ "a compiler's warning, shown by cargo" "warns:warning: vandrel@0.1.0: warning: unknown warning option '-Wno-such'" \
  CXX=clang++ CXXFLAGS=-Wno-such
case_ "strict lints on the crate" runs CARGO_TARGET_DIR="$CARGO_TARGET_DIR/strict" \
  "RUSTFLAGS=-D rust_2018_idioms -D unreachable_pub -D unused_qualifications -D unsafe_op_in_unsafe_fn"
case_ "warnings as errors with g++" runs "CXXFLAGS=-Werror -Wall -Wextra"
case_ "warnings as errors with clang++" runs CXX=clang++ "CXXFLAGS=-Werror -Wall -Wextra"
case_ "one job: the layers one after another" runs CARGO_BUILD_JOBS=1
case_ "a compiler for another target" "fails:wrote a COFF object, but the target $host needs ELF" \
  CXX=x86_64-w64-mingw32-g++
case_ "a cross compiler for another architecture" \
  "fails:set CXX to a compiler for that target. Cargo builds a procedural macro for the host: where CXX names a cross compiler for another target, name the host's compiler in HOST_CXX" \
  CXX=aarch64-linux-gnu-g++
case_ "a flag for another architecture" "fails:or remove from CXXFLAGS the flag that chose another one" CXXFLAGS=-m32
case_ "clang for another target" "fails:the C++ compiler named by CXX wrote an object for aarch64" \
  "CXX=clang++ --target=aarch64-linux-gnu"
case_ "a bad flag, said once" "once:unrecognized command-line option" CXXFLAGS=-fno-such-flag
case_ "no compiler" "fails:could not run the C++ compiler \`no-such-c++\`" CXX=no-such-c++
case_ "a compiler that writes nothing" "fails:the C++ compiler \`/usr/bin/true\` named by CXX reported success but wrote no object" \
  CXX=/usr/bin/true
case_ "no archiver" "fails:could not run the archiver \`no-such-ar\`" AR=no-such-ar

# check NAME COMMAND...: a step of the checks below, counted as a case.
check() {
  local name=$1 ok=1
  shift
  "$@" >"$log" 2>&1 || ok=0
  tally "$name" "$ok"
}

# The crate as a user's checkout whose path holds a quote and a backslash,
# built with its fixture, which names it by a relative path.
checkout="$CARGO_TARGET_DIR/a \"quoted\" back\\slashed checkout"
copy_checkout() {
  local files
  rm -rf "$checkout"
  mkdir -p "$checkout"
  mapfile -t files < <(git ls-files --cached --others --exclude-standard -- Cargo.toml 'LICENSE-*' README.md build src host \
    support/vandrel2 "$fixture")
  cp --parents -- "${files[@]}" "$checkout"
}
# in_checkout [VAR=VALUE...] CARGO-ARGS...: cargo on the fixture of the
# copy, with its own target folder inside the copy, as a user's would be.
in_checkout() {
  local vars=()
  while [[ ${1-} == *=* ]]; do
    vars+=("$1")
    shift
  done
  env -u CARGO_TARGET_DIR "${vars[@]}" cargo "$@" --manifest-path "$checkout/$fixture/Cargo.toml"
}
# built CARGO-ARGS...: cargo on the copy, its output kept in $out (and
# shown in the log).
built() {
  local status=0
  out=$(in_checkout "$@" 2>&1) || status=$?
  printf '%s\n' "$out"
  return "$status"
}
# Cargo rebuilds the attribute only when the user's environment or its
# sources change: not when what cargo sets for the build script differs in
# the user's shell.
fresh_after_cargo_s_variables() {
  built build -v || return 1
  built DEBUG=1 HOST=elsewhere TARGET=elsewhere OUT_DIR=/nowhere CARGO_MANIFEST_DIR=/nowhere build -v || return 1
  grep -q 'Fresh vandrel v' <<<"$out" || return 1
  built build -v && grep -q 'Fresh vandrel v' <<<"$out"
}
# A file added to a layer's folder is compiled by the next build.
added_file_compiled() {
  built build -v || return 1
  printf '#error "an added file is compiled"\n' >"$checkout/src/added.cpp"
  if built build -v; then
    return 1
  fi
  grep -qF 'an added file is compiled' <<<"$out" || return 1
  rm "$checkout/src/added.cpp"
  built build -v || return 1
  printf '// An added header.\n' >"$checkout/host/model/added.hpp"
  built build -v && grep -q 'Running .*build-script-main' <<<"$out"
}
odd_path_runs() {
  built run -q -p build-env-app && [ "$(tail -n 1 <<<"$out")" = "5 tokens" ]
}
copy_checkout
check "a checkout path with a quote and a backslash" odd_path_runs
check "fresh whatever the shell says of cargo's own variables" fresh_after_cargo_s_variables
check "an added source compiled, an added header rebuilt" added_file_compiled

echo "build environments: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
