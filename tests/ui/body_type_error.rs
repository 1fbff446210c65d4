// The body goes into the closure as the very tokens written: a type error
// in it is reported at the token that has it.
use vandrel::vandrel;

#[vandrel(allow_not_macro)]
fn number() -> u32 {
    let value: u32 = "one";
    value
}

fn main() {
    number();
}
