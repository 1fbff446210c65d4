//! Expands the macros of `vandrel-e2e-macros`, whose functions `#[vandrel]`
//! rewrote, and checks at run time what they produced.

use vandrel_e2e_macros::{count, scaled, sum, Named};

#[derive(Named)]
pub struct Widget;

#[derive(Named)]
pub enum Gadget {}

#[scaled(3)]
pub fn seven() -> u64 {
    7
}

pub const SUM: u64 = sum!(1 2 3);
pub const EMPTY_SUM: u64 = sum!();
pub const COUNT: u64 = count!(a b (c d));

#[cfg(test)]
mod tests {
    use super::*;

    #[test]
    fn function_like_macro() {
        assert_eq!(SUM, 6);
        assert_eq!(EMPTY_SUM, 0, "the early return inside the body");
    }

    #[test]
    fn function_like_macro_with_flag_true() {
        assert_eq!(COUNT, 3);
    }

    #[test]
    fn derive_macro() {
        assert_eq!(Widget::NAME, "Widget");
        assert_eq!(Gadget::NAME, "Gadget");
    }

    #[test]
    fn attribute_macro_keeps_the_item_and_adds_one() {
        assert_eq!(seven(), 7);
        assert_eq!(seven_scaled(), 21);
    }
}
