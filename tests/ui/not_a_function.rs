// Items without a brace-delimited body.
#![allow(dead_code)]

use vandrel::vandrel;

#[vandrel]
struct Unit;

#[vandrel(allow_not_macro)]
static VALUE: u8 = 1;

// The item's fault is reported; the bad setting is never looked at.
#[vandrel(no_such_setting)]
type Alias = u8;

fn main() {}
