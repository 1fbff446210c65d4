//! Which tools build the C++ and with which flags: the variables are read
//! the way the `cc` crate reads them, and the flags this code needs are put
//! after the user's, so that no user flag undoes them.

#[cfg(any(windows, test))]
use std::ffi::OsString;
use std::mem::ManuallyDrop;
use std::path::Path;
use std::process::Command;

/// The environment as the script saw it when it started, and the names of
/// the user's variables it looked up since (cargo reruns the script when
/// one of them changes).
pub(crate) struct Env {
    /// Each `NAME=value`, or none for the process's own environment (tests
    /// give one of their own).
    #[cfg(test)]
    vars: Option<Vec<String>>,
    pub(crate) read: Vec<String>,
}

impl Env {
    /// The environment of `vars`, each written `NAME=value` (for tests).
    #[cfg(test)]
    pub(crate) fn new(vars: Vec<String>) -> Env {
        Env { vars: Some(vars), read: Vec::new() }
    }

    /// The environment of this process.
    pub(crate) fn process() -> Env {
        Env {
            #[cfg(test)]
            vars: None,
            read: Vec::new(),
        }
    }

    /// The value of the user's variable `name`, which cargo is told to
    /// watch.
    pub(crate) fn get(&mut self, name: &str) -> Option<String> {
        let mut read = false;
        for var in &self.read {
            read |= var == name;
        }
        if !read {
            self.read.push(name.to_string());
        }
        self.value(name)
    }

    /// The value of `name`, not watched: for what cargo sets for the script
    /// (`TARGET`, `HOST`, `DEBUG`, `RUSTC`, `OUT_DIR`, `CARGO_*`). Cargo
    /// compares a watched variable with the user's own environment, where
    /// these are unset or differ, and would rerun the script at every build.
    pub(crate) fn value(&self, name: &str) -> Option<String> {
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
pub(crate) struct Tool {
    pub(crate) wrapper: Option<String>,
    pub(crate) program: String,
    args: Vec<String>,
    pub(crate) var: String,
    /// Only the MSVC tools found on Windows come with directories (and the
    /// tests' tools).
    #[cfg(any(windows, test))]
    pub(crate) path: OsString,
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

    /// Whether the tool's own arguments name a target for clang.
    fn names_target(&self) -> bool {
        for arg in &self.args {
            if after(arg, "--target=").is_some() || arg == "-target" || arg == "--target" {
                return true;
            }
        }
        false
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
pub(crate) fn listed(list: &[&str], word: &str) -> bool {
    for item in list {
        if *item == word {
            return true;
        }
    }
    false
}

/// `text` without `prefix`, if it starts with it.
pub(crate) fn after<'a>(text: &'a str, prefix: &str) -> Option<&'a str> {
    if text.as_bytes().starts_with(prefix.as_bytes()) {
        text.get(prefix.len()..)
    } else {
        None
    }
}

/// Whether `part` occurs in `text`.
pub(crate) fn has(text: &str, part: &str) -> bool {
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
pub(crate) fn next_word(text: &str, from: usize) -> Option<(usize, usize)> {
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
pub(crate) fn words(text: &str) -> Vec<String> {
    let mut words = Vec::new();
    let mut next = 0;
    while let Some((start, end)) = next_word(text, next) {
        words.push(text[start..end].to_string());
        next = end;
    }
    words
}

/// `text` without whitespace at either end, as `str::trim` leaves it.
pub(crate) fn trimmed(text: &str) -> &str {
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
pub(crate) fn push_replacing(to: &mut String, text: &str, from: u8, into: &str) {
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
pub(crate) fn number(text: &[u8]) -> Option<usize> {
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
pub(crate) fn cat(parts: &[&str]) -> String {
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
pub(crate) fn text(thing: &dyn std::fmt::Display) -> String {
    thing.to_string()
}

/// The compiler and archiver for an MSVC target when the environment names
/// no compiler: `cl.exe` and `lib.exe` on `PATH` (`llvm-lib` to go with a
/// clang-cl named in `CXX`). On Windows, they are looked for as rustc looks
/// for its linker (`msvc.rs`), and run with the folders found on `PATH`.
#[cfg(windows)]
fn default_msvc_tools(env: &mut Env, build_machine: &str, target: &str) -> Result<(Tool, Tool), String> {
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
    let tools = crate::msvc::find(&var, &read, &run, &arch(build_machine), &arch(target))?;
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
/// names none: the build machine's own `c++` and `ar`; for another target,
/// that target's GNU cross tools, or clang told the target.
fn default_gnu_tool(build_machine: &str, target: &str, archiver: bool) -> Tool {
    let (var, suffix) = if archiver { ("AR", "-ar") } else { ("CXX", "-g++") };
    if build_machine.is_empty() || build_machine == target {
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
pub(crate) struct Build {
    pub(crate) target: String,
    pub(crate) compiler: Tool,
    pub(crate) archiver: Tool,
    /// The script writes the library itself rather than run the default
    /// archiver: no variable names an archiver or its flags, and the
    /// target's objects are ELF, whose archives every linker reads alike.
    pub(crate) own_archive: bool,
    /// The compiler takes cl's options.
    msvc: bool,
    /// It is clang in cl's guise.
    clang_cl: bool,
    /// The variable that names the compiler names its target too.
    target_in_cxx: bool,
    flags: Vec<String>,
    /// The variable the user's flags came from, for messages.
    pub(crate) flags_var: String,
    ar_flags: Vec<String>,
    pub(crate) cxx_stdlib: Option<String>,
}

impl Build {
    pub(crate) fn new(env: &mut Env) -> Result<Build, String> {
        let mut b = Build {
            target: env.value("TARGET").unwrap_or_default(),
            compiler: Tool::named("", "CXX"),
            archiver: Tool::named("", "AR"),
            own_archive: false,
            msvc: false,
            clang_cl: false,
            target_in_cxx: false,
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
        // The machine the build runs on, cargo's `HOST` (the target's triple
        // when the proc macro is built for the machine it runs on).
        let build_machine = env.value("HOST").unwrap_or_default();
        let msvc_target = has(&b.target, "msvc");
        let custom_wrapper = env.get("CC_KNOWN_WRAPPER_CUSTOM");
        let mut msvc_lib = false;
        if named_tool(env, &b.target, "CXX", custom_wrapper.as_deref(), &mut b.compiler) {
            b.target_in_cxx = b.compiler.names_target();
        } else if msvc_target {
            let (cl, lib) = default_msvc_tools(env, &build_machine, &b.target)?;
            b.compiler = cl;
            b.archiver = lib;
            msvc_lib = true;
        } else {
            b.compiler = default_gnu_tool(&build_machine, &b.target, false);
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
                b.archiver = default_gnu_tool(&build_machine, &b.target, true);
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

    /// The flags in `cc`'s order: its defaults (unless
    /// `CRATE_CC_NO_DEFAULTS` says to leave them out, as `cc` does), the
    /// user's flags (the words of `user`), then what this code needs
    /// (`flags.txt`), which the user's flags must not undo.
    fn full_flags(&mut self, env: &mut Env, user: &str) {
        let msvc = self.msvc;
        let defaults = !is_set(env.get("CRATE_CC_NO_DEFAULTS"));
        if msvc {
            if defaults {
                push_all(&mut self.flags, &["-nologo"]);
            }
            // The C runtime that rustc links (crt-static or not): an object
            // asking for the other one does not link with it.
            let features = env.value("CARGO_CFG_TARGET_FEATURE").unwrap_or_default();
            let crt_static = has(&cat(&[",", &features, ","]), ",crt-static,");
            push_all(&mut self.flags, &[if crt_static { "-MT" } else { "-MD" }]);
        }
        if defaults {
            self.default_flags(env);
        }
        let all = &mut self.flags;
        let mut next = 0;
        while let Some((start, end)) = next_word(user, next) {
            all.push(user[start..end].to_string());
            next = end;
        }
        let style = if !msvc {
            "gnu"
        } else if self.clang_cl {
            "clang-cl"
        } else {
            "cl"
        };
        // clang for MSVC has no C++ directories to leave out, and warns of
        // -nostdinc++ (elsewhere it warns without it).
        let clang_for_msvc = !msvc && has(&self.target, "msvc") && has(&self.compiler.stem(), "clang");
        let mut flags = data_line(NEEDED, style).unwrap_or_default();
        while let Some((start, end)) = next_word(flags, 0) {
            let flag = &flags[start..end];
            if !(clang_for_msvc && flag == "-nostdinc++") {
                all.push(flag.to_string());
            }
            flags = &flags[end..];
        }
        // Code that loads into rustc's process as part of a shared library;
        // Windows' code is position-independent as it is.
        if !msvc && !has(&self.target, "windows") {
            push_all(all, &["-fPIC"]);
        }
    }

    /// The flags `cc` would give by default, but cl's `-nologo`:
    /// optimisation, debug information, sections, and on Apple's targets the
    /// architecture and the oldest macOS to run on.
    ///
    /// The C++ is optimised whatever cargo's `OPT_LEVEL`: cargo builds a
    /// procedural macro at opt-level 0 unless the user says otherwise, yet
    /// this code runs at every expansion. GNU-style compilers get `-O1`:
    /// with g++ 12 its call of the C++ takes 1.04 times as long as at `-O2`
    /// (`BM_AbiExpand` of `bench/abi_bench.cpp`, each item shape, 3.6–5%),
    /// and its three units compile in 0.68 times the time (246 against
    /// 360 ms, one after another), measured in January 2027. `cl` gets
    /// `-O2`, its only level that optimises for speed.
    fn default_flags(&mut self, env: &mut Env) {
        let debug = !matches!(env.value("DEBUG").as_deref(), None | Some("" | "false" | "0" | "none"));
        let all = &mut self.flags;
        if self.msvc {
            push_all(all, &["-O2", "-Brepro"]);
            if debug {
                push_all(all, &["-Z7"]);
            }
            return;
        }
        push_all(all, &["-O1", "-ffunction-sections", "-fdata-sections"]);
        if debug {
            push_all(all, &["-g"]);
        }
        // A target named in `CXX` (`clang++ --target=x86_64-apple-macos10.12`)
        // says the architecture and the macOS itself; clang refuses to be
        // told another version besides.
        if has(&self.target, "-apple-") && !self.target_in_cxx {
            let mut dash = 0;
            while dash < self.target.len() && self.target.as_bytes()[dash] != b'-' {
                dash += 1;
            }
            let arch = match &self.target[..dash] {
                "aarch64" => "arm64",
                "i686" | "i586" => "i386",
                arch => arch,
            };
            push_all(all, &["-arch", arch]);
            if has(&self.target, "-darwin") {
                let version = macos_version(env, &self.target, arch);
                all.push(cat(&["-mmacosx-version-min=", &version]));
            }
        }
    }

    /// The object file for a translation unit called `stem`.
    pub(crate) fn object_name(&self, stem: &str) -> String {
        cat(&[stem, if self.msvc { ".obj" } else { ".o" }])
    }

    /// The static library `name`: `<name>.lib` for an MSVC target,
    /// `lib<name>.a` elsewhere.
    pub(crate) fn archive_name(&self, name: &str) -> String {
        if has(&self.target, "msvc") {
            cat(&[name, ".lib"])
        } else {
            cat(&["lib", name, ".a"])
        }
    }

    /// Compiles `source` into `object`, with only `include` as include
    /// directories.
    pub(crate) fn compile_command(&self, include: &[String], source: &str, object: &str) -> ManuallyDrop<Command> {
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

    pub(crate) fn archive_command(&self, archive: &str, objects: &[String]) -> ManuallyDrop<Command> {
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

/// The flags each style of compiler needs.
const NEEDED: &str = include_str!("flags.txt");

/// Whether a variable read as `cc` reads a yes-or-no one is set: to
/// anything but nothing, `0` or `false`.
fn is_set(value: Option<String>) -> bool {
    !matches!(value.as_deref(), None | Some("" | "0" | "false"))
}

/// The oldest macOS that code for the Apple target `target` (of `cc`'s
/// architecture `arch`) is to run on, as rustc links it:
/// `MACOSX_DEPLOYMENT_TARGET`, else what rustc prints as its default, else,
/// for a rustc too old to print it, the defaults of those (11.0 on arm64,
/// 10.7 elsewhere). Objects for a newer macOS than the link make the
/// linker warn.
fn macos_version(env: &mut Env, target: &str, arch: &str) -> String {
    if let Some(version) = env.get("MACOSX_DEPLOYMENT_TARGET") {
        if !trimmed(&version).is_empty() {
            return trimmed(&version).to_string();
        }
    }
    if let Some(rustc) = env.value("RUSTC") {
        let mut command = ManuallyDrop::new(Command::new(rustc.as_str()));
        command.arg("--print").arg("deployment-target").arg("--target").arg(target);
        if let Ok(output) = command.output() {
            // `MACOSX_DEPLOYMENT_TARGET=11.0`
            let printed = String::from_utf8_lossy(&output.stdout);
            let mut equals = 0;
            while equals < printed.len() && printed.as_bytes()[equals] != b'=' {
                equals += 1;
            }
            let version = trimmed(printed.get(equals + 1..).unwrap_or(""));
            if output.status.success() && !version.is_empty() {
                return version.to_string();
            }
        }
    }
    if arch == "arm64" { "11.0" } else { "10.7" }.to_string()
}

/// The rest of the line of `data` that starts with the word `key`; lines
/// that start with `#` are comments.
fn data_line<'a>(data: &'a str, key: &str) -> Option<&'a str> {
    let mut next = 0;
    while let Some((start, end)) = next_line(data, next) {
        next = end;
        let line = &data[start..end];
        if let Some((word_start, word_end)) = next_word(line, 0) {
            if &line[word_start..word_end] == key {
                return Some(&line[word_end..]);
            }
        }
    }
    None
}

/// The byte range of the next line of `data` from `from` on that is
/// neither blank nor a comment (`#` first).
pub(crate) fn next_line(data: &str, from: usize) -> Option<(usize, usize)> {
    let bytes = data.as_bytes();
    let mut start = from;
    while start < bytes.len() {
        let mut end = start;
        while end < bytes.len() && bytes[end] != b'\n' {
            end += 1;
        }
        let line = trimmed(&data[start..end]);
        if !line.is_empty() && line.as_bytes()[0] != b'#' {
            return Some((start, end));
        }
        start = end + 1;
    }
    None
}
