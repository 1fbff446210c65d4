//! Compile-fail cases: each diagnostic that real source can reach, and
//! where rustc points for it. `TRYBUILD=overwrite` rewrites the `.stderr`
//! files after a deliberate change.

#[test]
fn ui() {
    trybuild::TestCases::new().compile_fail("tests/ui/*.rs");
}
