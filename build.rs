//! Compiles the attribute's C++ logic (`src/*.cpp`) and its compiler-facing
//! half of the token boundary (`host/token.cpp`, `host/abi*.cpp`) into a
//! static library, and links it together with the C++ runtime.
//!
//! It needs nothing but a C++20 compiler and `ar`. The tools and flags come
//! from the environment the way the `cc` crate reads it: `CXX`, `CXXFLAGS`,
//! `AR` and `CXXSTDLIB`, each first looked up with the target triple as a
//! suffix and then with a `HOST_` prefix. A procedural macro runs inside the
//! compiler, so cargo always builds it, and this script, for the host; the
//! `HOST_` variables therefore apply even when the user cross-compiles.

use std::env;
use std::ffi::OsString;
use std::fs;
use std::path::{Path, PathBuf};
use std::process::{exit, Command};
use std::sync::atomic::{AtomicUsize, Ordering};
use std::sync::{Arc, Mutex};
use std::thread;

const LIB_NAME: &str = "vandrel_cpp";

fn main() {
    let root = PathBuf::from(env::var_os("CARGO_MANIFEST_DIR").expect("CARGO_MANIFEST_DIR"));
    let out_dir = PathBuf::from(env::var_os("OUT_DIR").expect("OUT_DIR"));
    let target = env::var("TARGET").unwrap_or_default();

    let sources = cpp_sources(&root);
    announce_inputs(&root, &sources);

    let cxx = tool(&target, "CXX").unwrap_or_else(|| OsString::from("c++"));
    let ar = tool(&target, "AR").unwrap_or_else(|| OsString::from("ar"));
    let flags = compile_flags(&root, &target);

    let obj_dir = out_dir.join("obj");
    fs::create_dir_all(&obj_dir).unwrap_or_else(|e| fail(&format!("cannot create {}: {}", obj_dir.display(), e)));
    let objects = compile_all(&cxx, &flags, &root, &sources, &obj_dir);

    let archive = out_dir.join(format!("lib{}.a", LIB_NAME));
    archive_objects(&ar, &archive, &objects);

    println!("cargo:rustc-link-search=native={}", out_dir.display());
    println!("cargo:rustc-link-lib=static={}", LIB_NAME);
    match tool(&target, "CXXSTDLIB") {
        Some(stdlib) if stdlib.is_empty() => {}
        Some(stdlib) => println!("cargo:rustc-link-lib={}", stdlib.to_string_lossy()),
        None => link_default_cxx_stdlib(&cxx, &target),
    }
}

/// The C++ files of the library, in a stable order. The text lexer
/// (`host/text_*.cpp`) serves tests and tools only and is left out.
fn cpp_sources(root: &Path) -> Vec<PathBuf> {
    let mut sources = Vec::new();
    for (dir, accept) in [("src", accept_logic as fn(&str) -> bool), ("host", accept_host)] {
        let dir = root.join(dir);
        let entries = fs::read_dir(&dir).unwrap_or_else(|e| fail(&format!("cannot read {}: {}", dir.display(), e)));
        for entry in entries.flatten() {
            let name = entry.file_name().to_string_lossy().into_owned();
            if name.ends_with(".cpp") && accept(&name) {
                sources.push(entry.path());
            }
        }
    }
    sources.sort();
    sources
}

fn accept_logic(_name: &str) -> bool {
    true
}

fn accept_host(name: &str) -> bool {
    name == "token.cpp" || name.starts_with("abi")
}

/// Tells cargo to run this script again when a C++ file or a variable it
/// reads changes, and not when only Rust files do.
fn announce_inputs(root: &Path, sources: &[PathBuf]) {
    println!("cargo:rerun-if-changed=build.rs");
    // The whole of `src/` is C++; a directory entry also catches new files.
    println!("cargo:rerun-if-changed={}", root.join("src").display());
    for source in sources.iter().filter(|s| s.starts_with(root.join("host"))) {
        println!("cargo:rerun-if-changed={}", source.display());
    }
    if let Ok(entries) = fs::read_dir(root.join("host")) {
        for entry in entries.flatten() {
            let name = entry.file_name().to_string_lossy().into_owned();
            if name.ends_with(".hpp") || name.ends_with(".h") {
                println!("cargo:rerun-if-changed={}", entry.path().display());
            }
        }
    }
}

/// Looks `name` up as `cc` does for a host build: `NAME_<target>`, then
/// `NAME_<target with underscores>`, then `HOST_NAME`, then `NAME`. An
/// empty value counts as set (it switches the C++ runtime off).
fn tool(target: &str, name: &str) -> Option<OsString> {
    let candidates = [
        format!("{}_{}", name, target),
        format!("{}_{}", name, target.replace('-', "_")),
        format!("HOST_{}", name),
        name.to_string(),
    ];
    let mut found = None;
    for var in &candidates {
        println!("cargo:rerun-if-env-changed={}", var);
        if found.is_none() {
            found = env::var_os(var);
        }
    }
    found
}

fn compile_flags(root: &Path, target: &str) -> Vec<OsString> {
    let mut flags: Vec<OsString> = [
        "-std=c++20",
        "-fPIC",
        "-fvisibility=hidden",
        "-fvisibility-inlines-hidden",
        "-ffunction-sections",
        "-fdata-sections",
    ]
    .iter()
    .map(OsString::from)
    .collect();
    flags.push(opt_flag(&env::var("OPT_LEVEL").unwrap_or_default()).into());
    if let Some(debug) = debug_flag(&env::var("DEBUG").unwrap_or_default()) {
        flags.push(debug.into());
    }
    for dir in ["src", "host"] {
        let mut include = OsString::from("-I");
        include.push(root.join(dir));
        flags.push(include);
    }
    if let Some(extra) = tool(target, "CXXFLAGS") {
        flags.extend(extra.to_string_lossy().split_whitespace().map(OsString::from));
    }
    flags
}

fn opt_flag(level: &str) -> &'static str {
    match level {
        "1" => "-O1",
        "2" => "-O2",
        "3" => "-O3",
        "s" | "z" => "-Os",
        _ => "-O0",
    }
}

/// Cargo's `DEBUG` is `true`/`false` or a debuginfo level by name or number.
fn debug_flag(debug: &str) -> Option<&'static str> {
    match debug {
        "" | "false" | "0" | "none" => None,
        "1" | "limited" | "line-tables-only" | "line-directives-only" => Some("-g1"),
        _ => Some("-g"),
    }
}

/// Compiles every source into `obj_dir`, as many at once as cargo allows
/// this script (`NUM_JOBS`). Stops with the compiler's messages on failure.
fn compile_all(cxx: &OsString, flags: &[OsString], root: &Path, sources: &[PathBuf], obj_dir: &Path) -> Vec<PathBuf> {
    let jobs = env::var("NUM_JOBS")
        .ok()
        .and_then(|n| n.parse::<usize>().ok())
        .or_else(|| thread::available_parallelism().ok().map(|n| n.get()))
        .unwrap_or(1)
        .max(1)
        .min(sources.len().max(1));

    let work: Arc<Vec<(PathBuf, PathBuf)>> = Arc::new(
        sources
            .iter()
            .map(|source| {
                let rel = source.strip_prefix(root).unwrap_or(source);
                let name = rel.to_string_lossy().replace(|c| c == '/' || c == '\\', "_");
                (source.clone(), obj_dir.join(format!("{}.o", name)))
            })
            .collect(),
    );
    let next = Arc::new(AtomicUsize::new(0));
    let failures: Arc<Mutex<Vec<String>>> = Arc::new(Mutex::new(Vec::new()));

    let workers: Vec<_> = (0..jobs)
        .map(|_| {
            let (work, next, failures) = (Arc::clone(&work), Arc::clone(&next), Arc::clone(&failures));
            let (cxx, flags) = (cxx.clone(), flags.to_vec());
            thread::spawn(move || loop {
                let i = next.fetch_add(1, Ordering::SeqCst);
                if i >= work.len() {
                    break;
                }
                let (source, object) = &work[i];
                if let Err(message) = compile_one(&cxx, &flags, source, object) {
                    failures.lock().unwrap_or_else(|e| e.into_inner()).push(message);
                }
            })
        })
        .collect();
    for worker in workers {
        if worker.join().is_err() {
            fail("a compiler thread panicked");
        }
    }

    let mut failures = failures.lock().unwrap_or_else(|e| e.into_inner());
    // A missing compiler fails every file the same way: say it once.
    failures.sort();
    failures.dedup();
    if !failures.is_empty() {
        fail(&failures.join("\n\n"));
    }
    work.iter().map(|(_, object)| object.clone()).collect()
}

fn compile_one(cxx: &OsString, flags: &[OsString], source: &Path, object: &Path) -> Result<(), String> {
    let mut command = Command::new(cxx);
    command.args(flags).arg("-c").arg(source).arg("-o").arg(object);
    run(&mut command, cxx, "C++ compiler", "CXX")
}

fn archive_objects(ar: &OsString, archive: &Path, objects: &[PathBuf]) {
    // `ar` adds to an existing archive; start afresh so no stale member stays.
    let _ = fs::remove_file(archive);
    let mut command = Command::new(ar);
    command.arg("crs").arg(archive).args(objects);
    if let Err(message) = run(&mut command, ar, "archiver", "AR") {
        fail(&message);
    }
}

/// Runs a tool; on failure, a message that names it, shows the command and
/// passes on what the tool printed.
fn run(command: &mut Command, program: &OsString, what: &str, var: &str) -> Result<(), String> {
    let shown = format!("{:?}", command);
    let output = match command.output() {
        Ok(output) => output,
        Err(e) => {
            return Err(format!(
                "could not run the {} `{}`: {}\n(install one, or name it with the environment variable {})",
                what,
                program.to_string_lossy(),
                e,
                var
            ))
        }
    };
    if output.status.success() {
        return Ok(());
    }
    Err(format!(
        "the {} failed ({}):\n{}\n{}{}",
        what,
        output.status,
        shown,
        String::from_utf8_lossy(&output.stdout),
        String::from_utf8_lossy(&output.stderr)
    ))
}

/// The C++ runtime the compiler would link by default. On GNU/Linux its
/// static archive is taken when the compiler has one: then loading the macro
/// into rustc does not load and resolve `libstdc++.so` in every compilation,
/// and only the parts the C++ code uses are linked in (the linker takes
/// members of an archive on demand and rustc drops unused sections). The
/// runtime's symbols stay private to the library.
fn link_default_cxx_stdlib(cxx: &OsString, target: &str) {
    if target.contains("apple") || target.contains("freebsd") || target.contains("openbsd") {
        println!("cargo:rustc-link-lib=c++");
        return;
    }
    if target.contains("linux-gnu") {
        if let Some(dir) = static_archive_dir(cxx, "libstdc++.a") {
            println!("cargo:rustc-link-search=native={}", dir.display());
            println!("cargo:rustc-link-lib=static=stdc++");
            // Newer rustc exports only the macro table anyway; older ones
            // (1.63) export every global symbol, the runtime's included.
            println!("cargo:rustc-link-arg=-Wl,--exclude-libs,libstdc++.a");
            return;
        }
    }
    println!("cargo:rustc-link-lib=stdc++");
}

/// The directory of the archive `name` that the compiler links from, if it
/// has one: `-print-file-name` answers the bare name when it finds none.
fn static_archive_dir(cxx: &OsString, name: &str) -> Option<PathBuf> {
    let output = Command::new(cxx).arg(format!("-print-file-name={}", name)).output().ok()?;
    if !output.status.success() {
        return None;
    }
    let path = PathBuf::from(String::from_utf8(output.stdout).ok()?.trim());
    if !path.is_absolute() || !path.is_file() {
        return None;
    }
    Some(path.parent()?.to_path_buf())
}

fn fail(message: &str) -> ! {
    eprintln!("error: building the C++ part of vandrel: {}", message);
    exit(1);
}
