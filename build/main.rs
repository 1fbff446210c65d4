//! Compiles the attribute's C++ into a static library for the Rust entry in
//! `host/boundary/lib.rs`: each layer of `layers.txt` as one translation
//! unit that sees only its own include roots and those below it, the units
//! at once as far as cargo's jobserver allows, each object checked, all of
//! them archived into one library.
//!
//! The tools and flags (`tools.rs`) are read as the `cc` crate reads them.
//! The code includes no header from outside the crate and needs no C++
//! runtime, only the C functions of `c_functions.txt`; so no runtime is
//! linked unless `CXXSTDLIB` names one, and `object.rs` refuses an object
//! that needs more.

#[cfg(windows)]
mod msvc;
mod object;
mod run;
mod tools;

use std::path::Path;
use std::process::exit;
use tools::cat;

const LIB_NAME: &str = "vandrel_cpp";

/// The layers, from the bottom up, each a line `NAME FOLDER`.
const LAYERS: &str = include_str!("layers.txt");

fn main() {
    let mut env = tools::Env::process();
    // What cargo reads, printed at once at the end (one `print!` keeps the
    // script small to compile, unlike a `println!` a line).
    let mut said = String::new();
    let built = build(&mut env, &mut said);
    print!("{}", said);
    if let Err(message) = built {
        eprintln!("error: building the C++ part of vandrel: {}", message);
        exit(1);
    }
}

/// Adds the line `cargo:<key><value>` for cargo to `said`.
fn say(said: &mut String, key: &str, value: &str) {
    said.push_str("cargo:");
    said.push_str(key);
    said.push_str(value);
    said.push('\n');
}

fn build(env: &mut tools::Env, said: &mut String) -> Result<(), String> {
    let root = required(env, "CARGO_MANIFEST_DIR")?;
    let out = required(env, "OUT_DIR")?;
    let build = tools::Build::new(env)?;
    for var in &env.read {
        say(said, "rerun-if-env-changed=", var);
    }

    let mut jobs = Vec::new();
    let mut names = Vec::new();
    let mut objects = Vec::new();
    // The folders of the layers so far.
    let mut folders: Vec<String> = Vec::new();
    let mut next = 0;
    while let Some((start, end)) = tools::next_line(LAYERS, next) {
        next = end;
        let line = tools::words(&LAYERS[start..end]);
        let (layer, folder) = (&line[0], join(&root, &line[1]));
        // A folder is watched whole, so that a file added to it counts.
        say(said, "rerun-if-changed=", &folder);
        let unit = join(&out, &cat(&[layer, ".cpp"]));
        let text = unity_source(&folder)?;
        if let Err(e) = std::fs::write(unit.as_str(), text.as_bytes()) {
            return Err(cannot("write", &unit, &e));
        }
        folders.push(folder);
        // The layer's own folder first: the unit names its sources as they
        // are found in the include roots, and they must be found there.
        let mut include = Vec::new();
        let mut at = folders.len();
        while at > 0 {
            at -= 1;
            include.push(folders[at].clone());
        }
        let object = join(&out, &build.object_name(layer));
        let _ = std::fs::remove_file(object.as_str());
        jobs.push(run::Job {
            command: build.compile_command(&include, &unit, &object),
            what: "C++ compiler",
            program: build.compiler.wrapper.as_ref().unwrap_or(&build.compiler.program),
            var: &build.compiler.var,
            log: join(&out, &cat(&[layer, ".log"])),
            echo: cat(&[layer, ".cpp"]),
        });
        names.push(build.object_name(layer));
        objects.push(object);
    }
    // A token for each compiler beyond the first, as many as are free; they
    // go back before anything else can fail.
    let makeflags = env.value("CARGO_MAKEFLAGS").unwrap_or_default();
    let tokens = run::Tokens::take(run::jobserver_auth(&makeflags), jobs.len() - 1);
    let compiled = run::run_all(&mut jobs, 1 + tokens.count());
    drop(tokens);
    compiled?;
    run::warnings(&jobs, said);

    let mut bytes = Vec::new();
    for object in &objects {
        match std::fs::read(object.as_str()) {
            Ok(read) => bytes.push(read),
            Err(e) if e.kind() == std::io::ErrorKind::NotFound => {
                let compiler = &build.compiler;
                return Err(cat(&[
                    "the C++ compiler `",
                    &compiler.program,
                    "` named by ",
                    &compiler.var,
                    " reported success but wrote no object (",
                    object,
                    "): set ",
                    &compiler.var,
                    " to a C++ compiler",
                ]));
            }
            Err(e) => return Err(cannot("read", object, &e)),
        }
    }
    // What cargo says of the target, for the check of the objects' machine
    // and of what they need, and the user's flags, which a message blames
    // only when there are some.
    let read = [
        "CARGO_CFG_TARGET_OS",
        "CARGO_CFG_TARGET_ARCH",
        "CARGO_CFG_TARGET_POINTER_WIDTH",
        "CARGO_CFG_TARGET_ENDIAN",
        build.flags_var.as_str(),
    ];
    let mut cfg = Vec::new();
    while cfg.len() < read.len() {
        cfg.push(env.value(read[cfg.len()]).unwrap_or_default());
    }
    let rules = object::Rules {
        target: &build.target,
        os: &cfg[0],
        arch: &cfg[1],
        pointer_width: &cfg[2],
        endian: &cfg[3],
        compiler_var: &build.compiler.var,
        flags_var: &build.flags_var,
        user_flags: !tools::trimmed(&cfg[4]).is_empty(),
        cxx_runtime: build.cxx_stdlib.is_some(),
    };
    object::check(&bytes, &rules)?;

    let archive = join(&out, &build.archive_name(LIB_NAME));
    let _ = std::fs::remove_file(archive.as_str());
    if build.own_archive {
        if let Some(library) = object::gnu_archive(&names, &bytes, &rules) {
            if let Err(e) = std::fs::write(archive.as_str(), library.as_slice()) {
                return Err(cannot("write", &archive, &e));
            }
            link_lines(said, &out, &build);
            return Ok(());
        }
    }
    let job = run::Job {
        command: build.archive_command(&archive, &objects),
        what: "archiver",
        program: &build.archiver.program,
        var: &build.archiver.var,
        log: join(&out, "archive.log"),
        echo: String::new(),
    };
    run::run_all(&mut [job], 1)?;
    link_lines(said, &out, &build);
    Ok(())
}

/// Tells cargo to link the library in `out`, and the C++ runtime named.
fn link_lines(said: &mut String, out: &str, build: &tools::Build) {
    say(said, "rustc-link-search=native=", out);
    say(said, "rustc-link-lib=static=", LIB_NAME);
    if let Some(stdlib) = &build.cxx_stdlib {
        say(said, "rustc-link-lib=", stdlib);
    }
}

/// One translation unit that includes every `.cpp` of `dir`, in name order,
/// by its name alone, as it is found in the include roots: a path to it
/// would have to be written in the `#include`, and no quoting there holds
/// a path with `"` or `\` in it.
// `while let` rather than `for`: the listing is borrowed, which a `for`
// over it would do through one more adaptor to compile.
#[allow(clippy::while_let_on_iterator)]
fn unity_source(dir: &str) -> Result<String, String> {
    // The listing and its entries are not dropped, only freed when the
    // script exits: their drop (a shared, counted handle) is code of the
    // standard library to compile in the script.
    let mut entries = match std::fs::read_dir(dir) {
        Ok(entries) => std::mem::ManuallyDrop::new(entries),
        Err(e) => return Err(cannot("read", dir, &e)),
    };
    let mut sources: Vec<String> = Vec::new();
    while let Some(entry) = entries.next() {
        let name = match entry {
            Ok(entry) => std::mem::ManuallyDrop::new(entry).file_name().to_string_lossy().into_owned(),
            Err(_e) => continue,
        };
        if has_extension(&name, ".cpp") {
            sources.push(name);
            let mut at = sources.len() - 1;
            while at > 0 && sources[at - 1] > sources[at] {
                sources.swap(at - 1, at);
                at -= 1;
            }
        }
    }
    let mut text = String::from("// Generated by the build script: the layer's C++ sources, compiled as one.\n");
    for source in &sources {
        text.push_str("#include <");
        text.push_str(source);
        text.push_str(">\n");
    }
    Ok(text)
}

/// Whether the file name `name` has the extension `dot_ext` (`.cpp`, say),
/// as `Path::extension` finds it: after the name's last dot, which does not
/// start the name.
fn has_extension(name: &str, dot_ext: &str) -> bool {
    let (name, ext) = (name.as_bytes(), dot_ext.as_bytes());
    name.len() > ext.len() && &name[name.len() - ext.len()..] == ext
}

/// A variable that cargo sets for the script.
fn required(env: &tools::Env, name: &str) -> Result<String, String> {
    match env.value(name) {
        Some(value) => Ok(value),
        None => Err(cat(&["cargo did not set ", name])),
    }
}

/// A path as text, as `Path::display` shows it.
fn shown(path: &Path) -> String {
    path.to_string_lossy().into_owned()
}

/// `name` within the folder `dir`, as `Path::join` puts it.
fn join(dir: &str, name: &str) -> String {
    shown(&Path::new(dir).join(name))
}

fn cannot(what: &str, path: &str, e: &std::io::Error) -> String {
    cat(&["cannot ", what, " ", path, ": ", &tools::text(e)])
}
