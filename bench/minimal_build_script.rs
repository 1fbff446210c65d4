//! The least a build script can do for the attribute's C++: the same three
//! units as `build/main.rs` (each layer's `.cpp` files in one unit, with
//! only its own include roots), compiled all at once by `CXX` or `c++` with
//! the same flags for a GNU-style compiler, and archived by `ar`; no tool
//! variables, no object check, no jobserver, no MSVC. Put in place of
//! `build/main.rs` in a copy of the checkout, and measured with
//! `run.py --only build --crate COPY`, it shows what a clean build costs with
//! this C++ and no build-script features. Nothing else uses it.

use std::env;
use std::process::Command;

/// The layers from the bottom up: include roots (the last holds the
/// sources) and source files. The files are named here, not listed from the
/// folders as `build/main.rs` does: listing and sorting them made this script
/// slower to compile (0.17–0.20 s against 0.15–0.17 s in one run), and its
/// compile is what it measures. A file missing here fails the crate's link.
const LAYERS: [(&str, &[&str], &[&str]); 3] = [
    ("model", &["host/model"], &["arena.cpp", "token.cpp"]),
    ("logic", &["host/model", "src"], &["lib.cpp", "parse.cpp", "settings.cpp"]),
    ("boundary", &["host/model", "src", "host/boundary"], &["abi.cpp", "abi_ops.cpp"]),
];

fn main() {
    let root = env::var("CARGO_MANIFEST_DIR").expect("CARGO_MANIFEST_DIR");
    let out = env::var("OUT_DIR").expect("OUT_DIR");
    let cxx = env::var("CXX").unwrap_or_else(|_| "c++".into());
    let mut children = Vec::new();
    let mut objects = Vec::new();
    for (name, roots, files) in LAYERS {
        let dir = roots[roots.len() - 1];
        let text: String = files.iter().map(|f| format!("#include \"{}/{}/{}\"\n", root, dir, f)).collect();
        let unit = format!("{}/{}.cpp", out, name);
        std::fs::write(&unit, text).expect("cannot write a unit");
        let object = format!("{}/{}.o", out, name);
        let mut command = Command::new(&cxx);
        command.args(["-O1", "-ffunction-sections", "-fdata-sections", "-fPIC", "-std=c++20"]);
        command.args(["-fvisibility=hidden", "-fno-exceptions", "-fno-rtti", "-fno-lto", "-nostdinc", "-nostdinc++"]);
        for dir in roots {
            command.arg(format!("-I{}/{}", root, dir));
        }
        command.arg("-c").arg(&unit).arg("-o").arg(&object);
        children.push(command.spawn().expect("cannot run the C++ compiler"));
        objects.push(object);
    }
    for mut child in children {
        assert!(child.wait().expect("C++ compiler").success(), "compiling the C++ failed");
    }
    let archive = format!("{}/libvandrel_cpp.a", out);
    let _ = std::fs::remove_file(&archive);
    let archived = Command::new("ar").arg("crs").arg(&archive).args(&objects).status();
    assert!(archived.expect("cannot run ar").success(), "ar failed");
    println!("cargo:rustc-link-search=native={}", out);
    println!("cargo:rustc-link-lib=static=vandrel_cpp");
}
