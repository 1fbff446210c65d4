//! Uses the macros of `demo-macros`; every one of them ran through the
//! function that `#[vandrel]` rewrote.

use demo_macros::{announce, shout, Describe};

#[derive(Describe)]
struct Point {
    _x: i32,
    _y: i32,
}

#[derive(Describe)]
enum Direction {}

#[announce]
fn add(a: i32, b: i32) -> i32 {
    a + b
}

fn main() {
    println!("shout!(\"hello\")      = {:?}", shout!("hello"));
    println!("Point::describe()     = {:?}", Point::describe());
    println!("Direction::describe() = {:?}", Direction::describe());
    println!("add(2, 3):");
    println!("  = {}", add(2, 3));
}
