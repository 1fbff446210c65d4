//! Expands the macros of `vandrel-e2e-macros`, whose functions `#[vandrel]`
//! rewrote, and checks at run time what they produced.

use vandrel_e2e_macros::{count, lanes, scaled, sum, twice, Named};

#[derive(Named)]
pub struct Widget;

#[derive(Named)]
pub enum Gadget {}

#[scaled(3)]
pub fn seven() -> u64 {
    7
}

// Each is the macro's value and the flag its body was handed.
pub const SUM: (u64, bool) = sum!(1 2 3);
pub const EMPTY_SUM: (u64, bool) = sum!();
pub const COUNT: (u64, bool) = count!(a b (c d));
pub const LANES: (u64, bool) = lanes!();
pub const TWICE: (u64, bool) = twice!(21);

#[cfg(test)]
mod tests {
    use super::*;

    #[test]
    fn function_like_macro() {
        assert_eq!(SUM, (6, false));
        assert_eq!(EMPTY_SUM, (0, false), "the early return inside the body");
    }

    #[test]
    fn function_like_macro_with_flag_true() {
        assert_eq!(COUNT, (3, true));
    }

    #[test]
    fn const_block_in_the_signature_before_the_body() {
        assert_eq!(LANES, (3, false));
    }

    #[test]
    fn body_written_by_a_declarative_macro() {
        assert_eq!(TWICE, (42, false));
    }

    #[test]
    fn derive_macro() {
        assert_eq!((Widget::NAME, Widget::FLAG), ("Widget", false));
        assert_eq!((Gadget::NAME, Gadget::FLAG), ("Gadget", false));
    }

    #[test]
    fn attribute_macro_keeps_the_item_and_adds_one() {
        assert_eq!(seven(), 7);
        assert_eq!(seven_scaled(), 21);
    }
}
