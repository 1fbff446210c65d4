//! Compiles `broken_answer.cpp`, which needs no C++ runtime, into the
//! static library the Rust entry links against.

use std::env;
use std::path::PathBuf;
use std::process::Command;

fn main() {
    let here = PathBuf::from(env::var_os("CARGO_MANIFEST_DIR").expect("CARGO_MANIFEST_DIR"));
    let out = PathBuf::from(env::var_os("OUT_DIR").expect("OUT_DIR"));
    let cxx = env::var_os("CXX").unwrap_or_else(|| "c++".into());
    let object = out.join("broken_answer.o");
    let status = Command::new(&cxx)
        .args(["-std=c++20", "-O1", "-fPIC", "-fno-exceptions", "-fno-rtti", "-Wall", "-Wextra", "-Werror", "-c"])
        .arg("-I")
        .arg(here.join("../../host/boundary"))
        .arg(here.join("broken_answer.cpp"))
        .arg("-o")
        .arg(&object)
        .status()
        .expect("cannot run the C++ compiler");
    assert!(status.success(), "compiling broken_answer.cpp failed");
    let archive = out.join("libvandrel_cpp.a");
    let _ = std::fs::remove_file(&archive);
    let status = Command::new("ar").arg("crs").arg(&archive).arg(&object).status().expect("cannot run ar");
    assert!(status.success(), "ar failed");
    println!("cargo:rustc-link-search=native={}", out.display());
    println!("cargo:rustc-link-lib=static=vandrel_cpp");
    println!("cargo:rerun-if-changed=broken_answer.cpp");
    println!("cargo:rerun-if-changed=build.rs");
}
