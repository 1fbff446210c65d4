# Sourced by the test scripts. expand_case SOURCE OUT: expands one
# tests/expand case with the rustc on PATH, against the libraries built in
# $CARGO_TARGET_DIR/debug, into OUT/<case>.expanded and OUT/<case>.stderr.
expand_case() {
  local source=$1 out=$2 debug=$CARGO_TARGET_DIR/debug name
  name=$(basename "$source" .rs)
  RUSTC_BOOTSTRAP=1 rustc --edition 2021 --crate-type proc-macro --crate-name "$name" \
    -Zunpretty=expanded -L "dependency=$debug/deps" \
    --extern "vandrel=$debug/libvandrel.so" --extern "vandrel2=$debug/libvandrel2.rlib" \
    "$source" >"$out/$name.expanded" 2>"$out/$name.stderr" || true
}
