// Input groups go back to rustc as the very trees received, so each of
// their delimiters keeps its own span: a second attribute that reports at
// the closing delimiters of the parameter list and of the original body
// (now the closure's) gets rustc to point at exactly `)` and `}`.
use vandrel::vandrel;
use vandrel_probe::point_at_closing_delimiters;

// The closing parenthesis stands alone on its line, which rustfmt would undo.
#[rustfmt::skip]
#[vandrel(allow_not_macro)]
#[point_at_closing_delimiters]
fn double(
    value: u32,
) -> u32 {
    value * 2
}

fn main() {
    double(1);
}
