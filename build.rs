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
use std::process::{exit, Child, Command, ExitStatus, Stdio};
use std::thread;
use std::time::Duration;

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
    let objects = compile_all(&cxx, &flags, &sources, &obj_dir);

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

/// The C++ files of the library, in a stable order: the logic's first, since
/// they include everything the boundary's do and more, so that when there
/// are fewer jobs than files the longest compiles start first. The text
/// lexer (`host/text_*.cpp`) serves tests and tools only and is left out.
fn cpp_sources(root: &Path) -> Vec<PathBuf> {
    let mut sources = Vec::new();
    for (dir, accept) in [("src", accept_logic as fn(&str) -> bool), ("host", accept_host)] {
        let dir = root.join(dir);
        let entries = fs::read_dir(&dir).unwrap_or_else(|e| fail(&format!("cannot read {}: {}", dir.display(), e)));
        let start = sources.len();
        for entry in entries.flatten() {
            let name = entry.file_name().to_string_lossy().into_owned();
            if name.ends_with(".cpp") && accept(&name) {
                sources.push(entry.path());
            }
        }
        sources[start..].sort();
    }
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
fn compile_all(cxx: &OsString, flags: &[OsString], sources: &[PathBuf], obj_dir: &Path) -> Vec<PathBuf> {
    let jobs = env::var("NUM_JOBS").ok().and_then(|n| n.parse::<usize>().ok()).unwrap_or(1).max(1);
    let mut objects = Vec::with_capacity(sources.len());
    let mut running = Vec::with_capacity(jobs.min(sources.len()));
    let mut failures = Vec::new();
    for source in sources {
        // `src/lib.cpp` becomes `src_lib.cpp.o`.
        let dir = source.parent().and_then(Path::file_name).unwrap_or_default();
        let file = source.file_name().unwrap_or_default();
        let name = format!("{}_{}", dir.to_string_lossy(), file.to_string_lossy());
        let object = obj_dir.join(format!("{}.o", name));
        while running.len() >= jobs {
            reap(&mut running, &mut failures);
        }
        match Compile::start(cxx, flags, source, &object, &obj_dir.join(format!("{}.log", name))) {
            Ok(compile) => running.push(compile),
            Err(message) => failures.push(message),
        }
        objects.push(object);
    }
    while !running.is_empty() {
        reap(&mut running, &mut failures);
    }
    if !failures.is_empty() {
        // A missing compiler fails every file the same way: say it once.
        let mut message = String::new();
        for (i, failure) in failures.iter().enumerate() {
            if !failures[..i].contains(failure) {
                if !message.is_empty() {
                    message.push_str("\n\n");
                }
                message.push_str(failure);
            }
        }
        fail(&message);
    }
    objects
}

/// One compiler run under way. Its messages go to a file rather than a
/// pipe, so that it can finish without being read while others run.
struct Compile {
    child: Child,
    shown: String,
    log: PathBuf,
}

impl Compile {
    fn start(cxx: &OsString, flags: &[OsString], source: &Path, object: &Path, log: &Path) -> Result<Compile, String> {
        let mut command = Command::new(cxx);
        command.args(flags).arg("-c").arg(source).arg("-o").arg(object);
        let shown = format!("{:?}", command);
        let file = fs::File::create(log).map_err(|e| format!("cannot create {}: {}", log.display(), e))?;
        let copy = file.try_clone().map_err(|e| format!("cannot write {}: {}", log.display(), e))?;
        command.stdin(Stdio::null()).stdout(copy).stderr(file);
        match command.spawn() {
            Ok(child) => Ok(Compile { child, shown, log: log.to_path_buf() }),
            Err(e) => Err(cannot_run(cxx, "C++ compiler", "CXX", &e)),
        }
    }

    /// The failure message of a finished run, if it failed.
    fn failure(&self, status: std::io::Result<ExitStatus>) -> Option<String> {
        match status {
            Ok(status) if status.success() => None,
            Ok(status) => {
                let printed = String::from_utf8_lossy(&fs::read(&self.log).unwrap_or_default()).into_owned();
                Some(format!("the C++ compiler failed ({}):\n{}\n{}", status, self.shown, printed))
            }
            Err(e) => Some(format!("could not wait for the C++ compiler: {}\n{}", e, self.shown)),
        }
    }
}

/// Waits until at least one of the running compilers has finished, and
/// takes the finished ones off the list.
fn reap(running: &mut Vec<Compile>, failures: &mut Vec<String>) {
    loop {
        let before = running.len();
        let mut i = 0;
        while i < running.len() {
            let status = match running[i].child.try_wait() {
                Ok(None) => {
                    i += 1;
                    continue;
                }
                Ok(Some(status)) => Ok(status),
                Err(e) => Err(e),
            };
            let compile = running.swap_remove(i);
            failures.extend(compile.failure(status));
        }
        if running.len() < before {
            return;
        }
        thread::sleep(Duration::from_millis(2));
    }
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
    let output = command.output().map_err(|e| cannot_run(program, what, var, &e))?;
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

fn cannot_run(program: &OsString, what: &str, var: &str, error: &std::io::Error) -> String {
    format!(
        "could not run the {} `{}`: {}\n(install one, or name it with the environment variable {})",
        what,
        program.to_string_lossy(),
        error,
        var
    )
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
