fn main() {
    println!("{}", build_env_macros::count_tokens!(a + b, [c]));
}
