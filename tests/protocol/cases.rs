// Each use of the attribute below gets an answer from broken_answer.cpp
// that breaks the protocol in the way its argument names, and must fail
// with the message in the comment above it and nothing else; `echo` keeps
// to the protocol and compiles. scripts/test-rust.sh compiles this file
// against the vandrel-protocol crate and compares.

#[vandrel_protocol::vandrel(echo)]
fn kept() {}

// vandrel: the C++ side returned an unknown token
#[vandrel_protocol::vandrel(unknown_handle)]
fn unknown_handle() {}

// vandrel: the C++ side returned an unknown token
#[vandrel_protocol::vandrel(run_past_the_end)]
fn run_past_the_end() {}

// vandrel: the C++ side returned an unknown token
#[vandrel_protocol::vandrel(empty_run)]
fn empty_run() {}

// vandrel: the C++ side left a group open
#[vandrel_protocol::vandrel(left_open)]
fn left_open() {}

// vandrel: the C++ side closed a group it did not open
#[vandrel_protocol::vandrel(stray_close)]
fn stray_close() {}

// vandrel: the C++ side returned an operation with flags set
#[vandrel_protocol::vandrel(flags)]
fn flags() {}

// vandrel: the C++ side returned a group of an unknown delimiter
#[vandrel_protocol::vandrel(unknown_delimiter)]
fn unknown_delimiter() {}

// vandrel: the C++ side returned a punct of an unknown spacing
#[vandrel_protocol::vandrel(unknown_spacing)]
fn unknown_spacing() {}

// vandrel: the C++ side returned an unknown operation
#[vandrel_protocol::vandrel(unknown_operation)]
fn unknown_operation() {}

// vandrel: the C++ side returned a token twice
#[vandrel_protocol::vandrel(overlapping_runs)]
fn overlapping_runs() {}

// vandrel: the C++ side returned a token twice
#[vandrel_protocol::vandrel(twice_out_of_order)]
fn twice_out_of_order() {}

// vandrel: the C++ side returned text that is not UTF-8
#[vandrel_protocol::vandrel(not_utf8)]
fn not_utf8() {}

// vandrel: the C++ side returned a text without its bytes
#[vandrel_protocol::vandrel(null_text)]
fn null_text() {}

// vandrel: the C++ side named the span of an unknown token
#[vandrel_protocol::vandrel(unknown_span)]
fn unknown_span() {}

// vandrel: the C++ side returned neither an answer nor a failure
#[vandrel_protocol::vandrel(no_answer)]
fn no_answer() {}

// the call failed as the test asked
#[vandrel_protocol::vandrel(failure)]
fn failure() {}

// vandrel: the C++ side asked for the text of a token that is no identifier
#[vandrel_protocol::vandrel(text_of_group)]
fn text_of_group() {}

// vandrel: the C++ side asked for the text of a token that is no identifier
#[vandrel_protocol::vandrel(text_of_unknown_handle)]
fn text_of_unknown_handle() {}

// vandrel: the C++ side asked for the contents of a token that is no group
#[vandrel_protocol::vandrel(contents_of_ident)]
fn contents_of_ident() {}

fn main() {
    kept();
}
