//! One expansion: the trees handed to the C++ side, its answer, and the
//! output stream replayed from it.

use crate::abi::vandrel_expand;
use crate::call::{Call, StackRoom};
use crate::callbacks::callbacks;
use crate::output::{broken, Output};
use crate::replay::Replay;
use proc_macro::TokenStream;
use std::mem::MaybeUninit;

pub(crate) fn expand(args: TokenStream, item: TokenStream) -> TokenStream {
    let mut room = MaybeUninit::<StackRoom>::uninit();
    let mut call = Call::new(&mut room);
    let args = call.adopt(args.into_iter());
    let item = call.adopt(item.into_iter());
    let (args, item) = (call.run(args), call.run(item));
    let callbacks = callbacks(&mut call);
    let mut output = Output::empty();
    // SAFETY: `callbacks` points at `call`, which outlives the call and is
    // touched only through the callbacks until it returns; `args` and
    // `item` describe trees that `call` keeps, and their descriptions stay
    // as they are until the first callback.
    unsafe { vandrel_expand(&callbacks, args, item, &mut output.0) };
    if let Some(what) = call.refused {
        broken(what);
    }
    Replay::collect(call, output.ops(), output.0.trees)
}
