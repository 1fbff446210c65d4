//! The build script of the crates that link the Rust entry
//! (host/boundary/lib.rs) with a C++ side of their own: bench/boundary and
//! tests/protocol. It compiles the one `.cpp` file beside the crate's
//! manifest, which needs no C++ runtime, into the static library the entry
//! links against, at `-O1` whatever cargo's `OPT_LEVEL`, as the attribute's
//! own build script does.

use std::env;
use std::fs;
use std::path::PathBuf;
use std::process::Command;

fn main() {
    let here = PathBuf::from(env::var_os("CARGO_MANIFEST_DIR").expect("CARGO_MANIFEST_DIR"));
    let out = PathBuf::from(env::var_os("OUT_DIR").expect("OUT_DIR"));
    let cxx = env::var_os("CXX").unwrap_or_else(|| "c++".into());
    let sources: Vec<PathBuf> = fs::read_dir(&here)
        .expect("cannot list the crate's folder")
        .map(|entry| entry.expect("cannot list the crate's folder").path())
        .filter(|path| path.extension().map_or(false, |extension| extension == "cpp"))
        .collect();
    let source = match &sources[..] {
        [source] => source,
        _ => panic!("expected one .cpp file beside {}, found {:?}", here.display(), sources),
    };
    let object = out.join("answer.o");
    let status = Command::new(&cxx)
        .args(["-std=c++20", "-O1", "-fPIC", "-fno-exceptions", "-fno-rtti", "-Wall", "-Wextra", "-Werror", "-c"])
        .arg("-I")
        .arg(here.join("../../host/boundary"))
        .arg(source)
        .arg("-o")
        .arg(&object)
        .status()
        .expect("cannot run the C++ compiler");
    assert!(status.success(), "compiling {} failed", source.display());
    let archive = out.join("libvandrel_cpp.a");
    let _ = fs::remove_file(&archive);
    let status = Command::new("ar").arg("crs").arg(&archive).arg(&object).status().expect("cannot run ar");
    assert!(status.success(), "ar failed");
    println!("cargo:rustc-link-search=native={}", out.display());
    println!("cargo:rustc-link-lib=static=vandrel_cpp");
    println!("cargo:rerun-if-changed={}", source.display());
    println!("cargo:rerun-if-changed={}", here.display());
}
