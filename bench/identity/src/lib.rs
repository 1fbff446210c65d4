//! An attribute that hands the item back untouched: what any attribute macro
//! costs at least, the bridge round trip and nothing else.

use proc_macro::TokenStream;

#[proc_macro_attribute]
pub fn vandrel(_args: TokenStream, item: TokenStream) -> TokenStream {
    item
}
