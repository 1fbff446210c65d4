//! Which tools build the C++ and with which flags: the variables are read
//! the way the `cc` crate reads them, and the flags this code needs are put
//! after the user's, so that no user flag undoes them.

#[cfg(any(windows, test))]
use std::ffi::OsString;
use std::mem::ManuallyDrop;
use std::path::Path;
use std::process::Command;

/// The environment as the script saw it when it started, and the names it
/// looked up since (cargo reruns the script when one of them changes).
pub struct Env {
    /// Each `NAME=value`, or none for the process's own environment (tests
    /// give one of their own).
    #[cfg(test)]
    vars: Option<Vec<String>>,
    pub read: Vec<String>,
}

impl Env {
    /// The environment of `vars`, each written `NAME=value` (for tests).
    #[cfg(test)]
    pub fn new(vars: Vec<String>) -> Env {
        Env { vars: Some(vars), read: Vec::new() }
    }

    /// The environment of this process.
    pub fn process() -> Env {
        Env {
            #[cfg(test)]
            vars: None,
            read: Vec::new(),
        }
    }

    /// The value of `name`, which cargo is told to watch.
    pub fn get(&mut self, name: &str) -> Option<String> {
        let mut read = false;
        for var in &self.read {
            read |= var == name;
        }
        if !read {
            self.read.push(name.to_string());
        }
        self.value(name)
    }

    /// The value of `name`, not watched.
    pub fn value(&self, name: &str) -> Option<String> {
        #[cfg(test)]
        if let Some(vars) = &self.vars {
            for var in vars {
                if let Some(rest) = after(var, name) {
                    if let Some(value) = after(rest, "=") {
                        return Some(value.to_string());
                    }
                }
            }
            return None;
        }
        // Not `Option::map`: its closure would be one more function to
        // compile.
        #[allow(clippy::manual_map)]
        match std::env::var_os(name) {
            Some(value) => Some(value.to_string_lossy().into_owned()),
            None => None,
        }
    }

    /// `name` as `cc` looks it up for `target`: `NAME_<target>`,
    /// `NAME_<target with underscores>`, `HOST_NAME`, then `NAME`; the
    /// value found (an empty value counts as set), the variable's name in
    /// `var`.
    fn tool_var(&mut self, target: &str, name: &str, var: &mut String) -> Option<String> {
        let mut at = 0;
        while at < 4 {
            var.clear();
            if at == 2 {
                var.push_str("HOST_");
            }
            var.push_str(name);
            if at < 2 {
                var.push('_');
                push_replacing(var, target, if at == 1 { b'-' } else { 0 }, "_");
            }
            if let Some(value) = self.get(var) {
                return Some(value);
            }
            at += 1;
        }
        None
    }
}

/// A program, the arguments that come with it, the variable that named it
/// (for messages), and directories to put in front of `PATH` for it (joined
/// as in `PATH`).
pub struct Tool {
    pub wrapper: Option<String>,
    pub program: String,
    args: Vec<String>,
    pub var: String,
    /// Only the MSVC tools found on Windows come with directories (and the
    /// tests' tools).
    #[cfg(any(windows, test))]
    pub path: OsString,
}

/// Wrappers that `cc` recognises in front of a compiler.
const KNOWN_WRAPPERS: [&str; 6] = ["ccache", "distcc", "sccache", "icecc", "cachepot", "buildcache"];

impl Tool {
    fn named(program: &str, var: &str) -> Tool {
        Tool {
            wrapper: None,
            program: program.to_string(),
            args: Vec::new(),
            var: var.to_string(),
            #[cfg(any(windows, test))]
            path: OsString::new(),
        }
    }

    /// A tool as `cc` reads it from a variable: a path that exists is taken
    /// whole (it may hold spaces); otherwise the words are a program and
    /// its arguments, the program possibly behind a known wrapper.
    fn parse(value: &str, var: &str, custom_wrapper: Option<&str>) -> Option<Tool> {
        let value = trimmed(value);
        if value.is_empty() {
            return None;
        }
        if Path::new(value).exists() {
            return Some(Tool::named(value, var));
        }
        let mut words = words(value);
        let stem = file_stem(&words[0]);
        let custom = matches!(custom_wrapper, Some(custom) if custom == stem);
        let wrapped = (listed(&KNOWN_WRAPPERS, stem) || custom) && words.len() > 1;
        let mut tool = Tool::named("", var);
        let mut i = 0;
        while i < words.len() {
            let word = std::mem::take(&mut words[i]);
            if wrapped && i == 0 {
                tool.wrapper = Some(word);
            } else if tool.program.is_empty() {
                tool.program = word;
            } else {
                tool.args.push(word);
            }
            i += 1;
        }
        Some(tool)
    }

    /// The command that runs the tool, with `path` in front of the
    /// process's `PATH`. Like every command of the script it is never
    /// dropped, only freed when the script exits: dropping a `Command`
    /// brings much of the standard library's code into the script to compile.
    fn command(&self) -> ManuallyDrop<Command> {
        let program = match &self.wrapper {
            Some(wrapper) => wrapper,
            None => &self.program,
        };
        let mut command = ManuallyDrop::new(Command::new(program.as_str()));
        if self.wrapper.is_some() {
            command.arg(self.program.as_str());
        }
        args(&mut command, &self.args);
        #[cfg(any(windows, test))]
        if !self.path.is_empty() {
            let mut path = self.path.clone();
            if let Some(rest) = std::env::var_os("PATH") {
                path.push(if cfg!(windows) { ";" } else { ":" });
                path.push(rest);
            }
            command.env("PATH", path);
        }
        command
    }

    /// The program's name without directory and `.exe`, in lower case.
    fn stem(&self) -> String {
        file_stem(&self.program).to_ascii_lowercase()
    }
}

/// A program's name without its directory and extension.
fn file_stem(program: &str) -> &str {
    match Path::new(program).file_stem() {
        Some(stem) => stem.to_str().unwrap_or(""),
        None => "",
    }
}

// The script is compiled at opt-level 0 in every clean build of a user's
// crate, so its code keeps to what compiles fast: loops over bytes rather
// than `str` patterns and iterator adaptors, few distinct generic types.

/// Whether `list` holds `word`.
pub fn listed(list: &[&str], word: &str) -> bool {
    for item in list {
        if *item == word {
            return true;
        }
    }
    false
}

/// `text` without `prefix`, if it starts with it.
pub fn after<'a>(text: &'a str, prefix: &str) -> Option<&'a str> {
    if text.as_bytes().starts_with(prefix.as_bytes()) {
        text.get(prefix.len()..)
    } else {
        None
    }
}

/// Whether `part` occurs in `text`.
pub fn has(text: &str, part: &str) -> bool {
    let (text, part) = (text.as_bytes(), part.as_bytes());
    let mut at = 0;
    while at + part.len() <= text.len() {
        if &text[at..at + part.len()] == part {
            return true;
        }
        at += 1;
    }
    false
}

/// The length of the whitespace character that `bytes` holds at `at`, 0
/// for none: the characters `char::is_whitespace` takes, in UTF-8.
fn space_at(bytes: &[u8], at: usize) -> usize {
    let next = |i: usize| if at + i < bytes.len() { bytes[at + i] } else { 0 };
    match (next(0), next(1), next(2)) {
        (b'\t'..=b'\r' | b' ', _, _) => 1,
        (0xc2, 0x85 | 0xa0, _) => 2,
        (0xe1, 0x9a, 0x80) | (0xe2, 0x81, 0x9f) | (0xe3, 0x80, 0x80) => 3,
        (0xe2, 0x80, third) if third <= 0x8a || third == 0xa8 || third == 0xa9 || third == 0xaf => 3,
        _ => 0,
    }
}

/// The byte range of the first word of `text` from `from` on, words being
/// split at whitespace as `str::split_whitespace` splits them.
pub fn next_word(text: &str, from: usize) -> Option<(usize, usize)> {
    let bytes = text.as_bytes();
    let mut at = from;
    loop {
        if at >= bytes.len() {
            return None;
        }
        let space = space_at(bytes, at);
        if space == 0 {
            break;
        }
        at += space;
    }
    let start = at;
    while at < bytes.len() && space_at(bytes, at) == 0 {
        at += 1;
    }
    Some((start, at))
}

/// The words of `text`.
pub fn words(text: &str) -> Vec<String> {
    let mut words = Vec::new();
    let mut next = 0;
    while let Some((start, end)) = next_word(text, next) {
        words.push(text[start..end].to_string());
        next = end;
    }
    words
}

/// `text` without whitespace at either end, as `str::trim` leaves it.
pub fn trimmed(text: &str) -> &str {
    let bytes = text.as_bytes();
    let (mut from, mut to, mut at) = (None, 0, 0);
    while at < bytes.len() {
        let space = space_at(bytes, at);
        if space == 0 {
            if from.is_none() {
                from = Some(at);
            }
            at += 1;
            to = at;
        } else {
            at += space;
        }
    }
    match from {
        Some(from) => &text[from..to],
        None => "",
    }
}

/// Adds `text` to `to`, each byte `from` in it as `into`.
pub fn push_replacing(to: &mut String, text: &str, from: u8, into: &str) {
    let bytes = text.as_bytes();
    let (mut start, mut at) = (0, 0);
    while at < bytes.len() {
        if bytes[at] == from {
            // `from` is ASCII wherever it is found, so the slices are text.
            to.push_str(&text[start..at]);
            to.push_str(into);
            start = at + 1;
        }
        at += 1;
    }
    to.push_str(&text[start..]);
}

/// `text` as a decimal number, as `str::parse::<usize>` reads it.
pub fn number(text: &[u8]) -> Option<usize> {
    let digits = if text.first() == Some(&b'+') { &text[1..] } else { text };
    let mut value: usize = 0;
    let mut at = 0;
    while at < digits.len() && digits[at].is_ascii_digit() {
        value = value.checked_mul(10)?.checked_add(usize::from(digits[at] - b'0'))?;
        at += 1;
    }
    if at == digits.len() && at > 0 {
        Some(value)
    } else {
        None
    }
}

/// The texts of `parts`, one after another (as `concat` makes them, with
/// less code to compile).
pub fn cat(parts: &[&str]) -> String {
    let mut len = 0;
    for part in parts {
        len += part.len();
    }
    let mut text = String::with_capacity(len);
    for part in parts {
        text.push_str(part);
    }
    text
}

/// What `thing` displays.
pub fn text(thing: &dyn std::fmt::Display) -> String {
    thing.to_string()
}

/// The compiler and archiver for an MSVC target when the environment names
/// no compiler: `cl.exe` and `lib.exe` on `PATH` (`llvm-lib` to go with a
/// clang-cl named in `CXX`). On Windows, they are looked for as rustc looks
/// for its linker (`msvc.rs`), and run with the folders found on `PATH`.
#[cfg(windows)]
fn default_msvc_tools(env: &mut Env, host: &str, target: &str) -> Result<(Tool, Tool), String> {
    let env = std::cell::RefCell::new(env);
    let var = |name: &str| env.borrow_mut().get(name).map(std::ffi::OsString::from);
    // Of a program, only whether it is there.
    let read = |path: &Path| {
        let exe = match path.extension() {
            Some(e) => e.eq_ignore_ascii_case("exe"),
            None => false,
        };
        if exe {
            if path.is_file() {
                Some(Vec::new())
            } else {
                None
            }
        } else {
            std::fs::read(path).ok()
        }
    };
    let run = |program: &Path, args: &[&str]| {
        let output = std::process::Command::new(program).args(args).output().ok()?;
        if output.status.success() {
            Some(output.stdout)
        } else {
            None
        }
    };
    let arch = |triple: &str| triple.split('-').next().unwrap_or("").to_string();
    let tools = crate::msvc::find(&var, &read, &run, &arch(host), &arch(target))?;
    let mut cl = Tool::named(&tools.cl.to_string_lossy(), "CXX");
    // A folder that `PATH` cannot hold leaves `PATH` as it is.
    cl.path = std::env::join_paths(&tools.path).unwrap_or_default();
    let mut lib = Tool::named(&tools.lib.to_string_lossy(), "AR");
    lib.path = cl.path.clone();
    Ok((cl, lib))
}

#[cfg(not(windows))]
fn default_msvc_tools(_: &mut Env, _: &str, _: &str) -> Result<(Tool, Tool), String> {
    Ok((Tool::named("cl.exe", "CXX"), Tool::named("lib.exe", "AR")))
}

/// The GNU tool prefix `cc` uses for common cross targets.
fn gnu_prefix(target: &str) -> Option<&'static str> {
    const PREFIXES: [(&str, &str); 14] = [
        ("aarch64-unknown-linux-gnu", "aarch64-linux-gnu"),
        ("aarch64-unknown-linux-musl", "aarch64-linux-musl"),
        ("arm-unknown-linux-gnueabi", "arm-linux-gnueabi"),
        ("arm-unknown-linux-gnueabihf", "arm-linux-gnueabihf"),
        ("armv7-unknown-linux-gnueabihf", "arm-linux-gnueabihf"),
        ("i686-pc-windows-gnu", "i686-w64-mingw32"),
        ("i686-unknown-linux-gnu", "i686-linux-gnu"),
        ("powerpc64le-unknown-linux-gnu", "powerpc64le-linux-gnu"),
        ("riscv64gc-unknown-linux-gnu", "riscv64-linux-gnu"),
        ("s390x-unknown-linux-gnu", "s390x-linux-gnu"),
        ("x86_64-pc-windows-gnu", "x86_64-w64-mingw32"),
        ("x86_64-pc-windows-gnullvm", "x86_64-w64-mingw32"),
        ("x86_64-unknown-linux-gnu", "x86_64-linux-gnu"),
        ("x86_64-unknown-linux-musl", "x86_64-linux-musl"),
    ];
    for &(triple, prefix) in &PREFIXES {
        if triple == target {
            return Some(prefix);
        }
    }
    None
}

/// The compiler (or with `archiver`, the archiver) when the environment
/// names none: the host's `c++` and `ar`; for another target, that
/// target's GNU cross tools, or clang told the target.
fn default_gnu_tool(host: &str, target: &str, archiver: bool) -> Tool {
    let (var, suffix) = if archiver { ("AR", "-ar") } else { ("CXX", "-g++") };
    if host.is_empty() || host == target {
        return Tool::named(if archiver { "ar" } else { "c++" }, var);
    }
    if let Some(prefix) = gnu_prefix(target) {
        return Tool::named(&cat(&[prefix, suffix]), var);
    }
    if archiver {
        return Tool::named("llvm-ar", var);
    }
    let mut clang = Tool::named("clang++", var);
    clang.args.push(cat(&["--target=", target]));
    clang
}

/// Whether the compiler takes cl's options: `cl`, `clang-cl`, or clang
/// whose last `--driver-mode=` says `cl`.
fn is_msvc_style(compiler: &Tool) -> bool {
    let stem = compiler.stem();
    let mut msvc = stem == "cl" || after(&stem, "clang-cl").is_some();
    if after(&stem, "clang").is_some() {
        for arg in &compiler.args {
            if let Some(mode) = after(arg, "--driver-mode=") {
                msvc = mode == "cl";
            }
        }
    }
    msvc
}

/// Sets `tool` to the one that `NAME_<target>` or its other forms name,
/// if they name one.
fn named_tool(env: &mut Env, target: &str, name: &str, custom_wrapper: Option<&str>, tool: &mut Tool) -> bool {
    let mut var = String::new();
    if let Some(value) = env.tool_var(target, name, &mut var) {
        if let Some(named) = Tool::parse(&value, &var, custom_wrapper) {
            *tool = named;
            return true;
        }
    }
    false
}

/// Everything the build decides before it runs a tool.
pub struct Build {
    pub target: String,
    pub compiler: Tool,
    pub archiver: Tool,
    /// The script writes the library itself rather than run the default
    /// archiver: no variable names an archiver or its flags, and the
    /// target's objects are ELF, whose archives every linker reads alike.
    pub own_archive: bool,
    /// The compiler takes cl's options.
    msvc: bool,
    /// It is clang in cl's guise.
    clang_cl: bool,
    flags: Vec<String>,
    /// The variable the user's flags came from, for messages.
    pub flags_var: String,
    ar_flags: Vec<String>,
    pub cxx_stdlib: Option<String>,
}

impl Build {
    pub fn new(env: &mut Env) -> Result<Build, String> {
        let mut b = Build {
            target: env.get("TARGET").unwrap_or_default(),
            compiler: Tool::named("", "CXX"),
            archiver: Tool::named("", "AR"),
            own_archive: false,
            msvc: false,
            clang_cl: false,
            flags: Vec::new(),
            flags_var: String::new(),
            ar_flags: Vec::new(),
            cxx_stdlib: None,
        };
        b.fill(env)?;
        Ok(b)
    }

    /// Decides everything but the target. Owning nothing of what it fills
    /// in, it has no clean-up to do on unwinding at each call.
    fn fill(&mut self, env: &mut Env) -> Result<(), String> {
        let b = self;
        let host = env.get("HOST").unwrap_or_default();
        let msvc_target = has(&b.target, "msvc");
        let custom_wrapper = env.get("CC_KNOWN_WRAPPER_CUSTOM");
        let mut msvc_lib = false;
        if !named_tool(env, &b.target, "CXX", custom_wrapper.as_deref(), &mut b.compiler) {
            if msvc_target {
                let (cl, lib) = default_msvc_tools(env, &host, &b.target)?;
                b.compiler = cl;
                b.archiver = lib;
                msvc_lib = true;
            } else {
                b.compiler = default_gnu_tool(&host, &b.target, false);
            }
        }
        if b.compiler.wrapper.is_none() {
            // `cc` puts a caching `RUSTC_WRAPPER` in front of the compiler
            // when `CXX` names no wrapper.
            if let Some(wrapper) = env.get("RUSTC_WRAPPER") {
                if listed(&["sccache", "cachepot", "buildcache"], file_stem(&wrapper)) {
                    b.compiler.wrapper = Some(wrapper);
                }
            }
        }
        b.msvc = is_msvc_style(&b.compiler);
        b.clang_cl = b.msvc && after(&b.compiler.stem(), "clang").is_some();
        if !named_tool(env, &b.target, "AR", None, &mut b.archiver) {
            if b.clang_cl {
                b.archiver = Tool::named("llvm-lib", "AR");
            } else if msvc_target {
                if !msvc_lib {
                    b.archiver = Tool::named("lib.exe", "AR");
                }
            } else {
                b.archiver = default_gnu_tool(&host, &b.target, true);
                b.own_archive = !has(&b.target, "apple") && !has(&b.target, "windows") && !has(&b.target, "uefi");
            }
        }
        let user_flags = env.tool_var(&b.target, "CXXFLAGS", &mut b.flags_var);
        if user_flags.is_none() {
            b.flags_var = "CXXFLAGS".to_string();
        }
        let mut var = String::new();
        if let Some(value) = env.tool_var(&b.target, "ARFLAGS", &mut var) {
            b.ar_flags = words(&value);
        }
        b.own_archive &= b.ar_flags.is_empty();
        if let Some(value) = env.tool_var(&b.target, "CXXSTDLIB", &mut var) {
            if !trimmed(&value).is_empty() {
                b.cxx_stdlib = Some(trimmed(&value).to_string());
            }
        }
        b.full_flags(env, &user_flags.unwrap_or_default());
        Ok(())
    }

    /// The flags in `cc`'s order: its defaults (optimisation, debug
    /// information, code model), the language standard, the user's flags
    /// (the words of `user`), then what this code needs, which the user's
    /// flags must not undo.
    fn full_flags(&mut self, env: &mut Env, user: &str) {
        let debug = !matches!(env.get("DEBUG").as_deref(), None | Some("" | "false" | "0" | "none"));
        let msvc = self.msvc;
        let all = &mut self.flags;
        if msvc {
            let features = env.get("CARGO_CFG_TARGET_FEATURE").unwrap_or_default();
            let crt_static = has(&cat(&[",", &features, ","]), ",crt-static,");
            push_all(all, &["-nologo", if crt_static { "-MT" } else { "-MD" }, "-O2", "-Brepro"]);
            push_all(all, if debug { &["-Z7", "-std:c++20"] } else { &["-std:c++20"] });
        } else {
            push_all(all, &["-O1", "-ffunction-sections", "-fdata-sections"]);
            if !has(&self.target, "windows") {
                push_all(all, &["-fPIC"]);
            }
            push_all(all, if debug { &["-g", "-std=c++20"] } else { &["-std=c++20"] });
        }
        let mut next = 0;
        while let Some((start, end)) = next_word(user, next) {
            all.push(user[start..end].to_string());
            next = end;
        }
        // No exceptions, no RTTI, machine code rather than bytecode, and no
        // header from outside the crate.
        let needed: &[&str] = if !msvc {
            if has(&self.target, "msvc") && has(&self.compiler.stem(), "clang") {
                // clang for MSVC has no C++ directories to leave out, and
                // warns of -nostdinc++ (elsewhere it warns without it).
                &["-fvisibility=hidden", "-fno-exceptions", "-fno-rtti", "-fno-lto", "-nostdinc"]
            } else {
                &["-fvisibility=hidden", "-fno-exceptions", "-fno-rtti", "-fno-lto", "-nostdinc", "-nostdinc++"]
            }
        } else if self.clang_cl {
            // clang-cl takes -GL- without effect and warns of it; /X leaves
            // clang's own headers in reach.
            &["-GR-", "-EHs-c-", "-D_HAS_EXCEPTIONS=0", "/clang:-fno-lto", "/clang:-nostdinc"]
        } else {
            &["-GR-", "-EHs-c-", "-D_HAS_EXCEPTIONS=0", "-GL-", "-X"]
        };
        push_all(all, needed);
    }

    /// The object file for a translation unit called `stem`.
    pub fn object_name(&self, stem: &str) -> String {
        cat(&[stem, if self.msvc { ".obj" } else { ".o" }])
    }

    /// The static library `name`: `<name>.lib` for an MSVC target,
    /// `lib<name>.a` elsewhere.
    pub fn archive_name(&self, name: &str) -> String {
        if has(&self.target, "msvc") {
            cat(&[name, ".lib"])
        } else {
            cat(&["lib", name, ".a"])
        }
    }

    /// Compiles `source` into `object`, with only `include` as include
    /// directories.
    pub fn compile_command(&self, include: &[String], source: &str, object: &str) -> ManuallyDrop<Command> {
        let mut command = self.compiler.command();
        args(&mut command, &self.flags);
        for dir in include {
            command.arg(cat(&["-I", dir]).as_str());
        }
        if self.msvc {
            // -Tp: a C++ source, even where its path starts with a slash.
            command.arg("-c").arg(cat(&["-Tp", source]).as_str()).arg(cat(&["-Fo", object]).as_str());
        } else {
            command.arg("-c").arg(source).arg("-o").arg(object);
        }
        command
    }

    pub fn archive_command(&self, archive: &str, objects: &[String]) -> ManuallyDrop<Command> {
        let mut command = self.archiver.command();
        let stem = self.archiver.stem();
        if stem == "lib" || after(&stem, "llvm-lib").is_some() {
            command.arg("-nologo").arg(cat(&["-out:", archive]).as_str());
            args(&mut command, &self.ar_flags);
        } else {
            command.arg("crs");
            args(&mut command, &self.ar_flags);
            command.arg(archive);
        }
        args(&mut command, objects);
        command
    }
}

/// Adds `args` to `command`.
fn args(command: &mut Command, args: &[String]) {
    for arg in args {
        command.arg(arg.as_str());
    }
}

fn push_all(all: &mut Vec<String>, flags: &[&str]) {
    for flag in flags {
        all.push(flag.to_string());
    }
}
