//! Compiles the attribute's C++ (every `.cpp` of `src/` and `host/`) into a
//! static library for the Rust entry in `host/boundary/lib.rs`.
//!
//! Tools and flags are read the way the `cc` crate reads them: `CXX` (a
//! compiler, possibly behind a known wrapper such as `ccache` or `sccache`,
//! possibly followed by arguments), `CXXFLAGS`, `AR`, `ARFLAGS` and
//! `CXXSTDLIB`, each looked up as `NAME_<target>`, `NAME_<target with
//! underscores>`, `HOST_NAME` and `NAME`. GNU-style compilers (g++, clang++,
//! Apple's clang) and MSVC-style ones (cl.exe, clang-cl) are handled.
//!
//! The sources are compiled as one translation unit: the headers are read
//! once, a bad flag is reported once, and the one compiler process runs
//! within the job cargo gave this script, so `-j` holds without a jobserver.
//!
//! The C++ is optimised whatever cargo's `OPT_LEVEL`. Cargo builds a
//! procedural macro and its build script at opt-level 0 unless the user says
//! otherwise, yet this code runs at every expansion in every build of every
//! crate that uses the attribute. GNU-style compilers get `-O1`: for this
//! code it is within 1% of `-O2`'s instructions per expansion, at two thirds
//! of its compile time. `cl` gets `-O2`, its only level that optimises for
//! speed.
//!
//! The code needs no C++ runtime: no exceptions, no RTTI, nothing but
//! `malloc`, `free` and the `mem*` functions of the C library. So no runtime
//! is linked unless `CXXSTDLIB` names one. Before the object is archived it
//! is checked for what would leave a library the compiler cannot load: no
//! machine code (link-time-optimisation bytecode), or references to a
//! runtime that the compiler's process does not have (sanitizers,
//! coverage, the C++ runtime); the build then fails and names the setting.

use std::env;
use std::ffi::OsString;
use std::fs;
use std::path::{Path, PathBuf};
use std::process::{exit, Command};

const LIB_NAME: &str = "vandrel_cpp";

#[cfg(windows)]
#[path = "build/msvc.rs"]
mod msvc;

fn main() {
    let env = Env::process();
    let root = PathBuf::from(env.required("CARGO_MANIFEST_DIR"));
    let out_dir = PathBuf::from(env.required("OUT_DIR"));
    let sources = cpp_sources(&root).unwrap_or_else(|e| fail(&e));
    let build = Build::new(&env, &root);
    for var in env.read() {
        println!("cargo:rerun-if-env-changed={}", var);
    }
    announce_sources(&root);

    let unity = out_dir.join("vandrel.cpp");
    fs::write(&unity, unity_source(&sources))
        .unwrap_or_else(|e| fail(&format!("cannot write {}: {}", unity.display(), e)));
    let object = out_dir.join(build.object_name());
    let _ = fs::remove_file(&object);
    let mut compile = build.compile_command(&unity, &object);
    run(&mut compile, "C++ compiler", &build.compiler).unwrap_or_else(|e| fail(&e));
    let bytes = fs::read(&object).unwrap_or_else(|e| fail(&format!("cannot read {}: {}", object.display(), e)));
    build.check_object(&bytes).unwrap_or_else(|e| fail(&e));

    let archive = out_dir.join(build.archive_name());
    let _ = fs::remove_file(&archive);
    let mut ar = build.archive_command(&archive, &object);
    run(&mut ar, "archiver", &build.archiver).unwrap_or_else(|e| fail(&e));

    println!("cargo:rustc-link-search=native={}", out_dir.display());
    println!("cargo:rustc-link-lib=static={}", LIB_NAME);
    if let Some(stdlib) = &build.cxx_stdlib {
        println!("cargo:rustc-link-lib={}", stdlib);
    }
}

/// The environment the build reads: the process's, or a table in tests.
/// Every name it was asked for is remembered, so that cargo reruns the
/// script when one of them changes.
pub struct Env {
    table: Option<Vec<(String, String)>>,
    read: std::cell::RefCell<Vec<String>>,
}

impl Env {
    fn process() -> Env {
        Env { table: None, read: Default::default() }
    }

    /// An environment of only these variables.
    #[allow(dead_code)]
    pub fn table(vars: &[(&str, &str)]) -> Env {
        let table = vars.iter().map(|(k, v)| (k.to_string(), v.to_string())).collect();
        Env { table: Some(table), read: Default::default() }
    }

    fn get(&self, name: &str) -> Option<OsString> {
        self.read.borrow_mut().push(name.to_string());
        match &self.table {
            Some(table) => table.iter().find(|(k, _)| k == name).map(|(_, v)| OsString::from(v)),
            None => env::var_os(name),
        }
    }

    fn get_string(&self, name: &str) -> String {
        self.get(name).map(|v| v.to_string_lossy().into_owned()).unwrap_or_default()
    }

    fn required(&self, name: &str) -> OsString {
        self.get(name).unwrap_or_else(|| fail(&format!("cargo did not set {}", name)))
    }

    /// Looks `name` up as `cc` does for the target it builds for:
    /// `NAME_<target>`, `NAME_<target with underscores>`, `HOST_NAME`, then
    /// `NAME`. Returns the variable found and its value; an empty value
    /// counts as set.
    fn tool_var(&self, target: &str, name: &str) -> Option<(String, String)> {
        let candidates = [
            format!("{}_{}", name, target),
            format!("{}_{}", name, target.replace('-', "_")),
            format!("HOST_{}", name),
            name.to_string(),
        ];
        candidates.into_iter().find_map(|var| {
            let value = self.get(&var)?;
            Some((var, value.to_string_lossy().into_owned()))
        })
    }

    fn read(&self) -> Vec<String> {
        let mut read = self.read.borrow().clone();
        read.sort();
        read.dedup();
        read
    }
}

/// A program and the arguments that come with it, and the variable that
/// named it (for messages).
#[derive(Debug, PartialEq)]
pub struct Tool {
    pub wrapper: Option<String>,
    pub program: String,
    pub args: Vec<String>,
    pub var: String,
}

/// Wrappers that `cc` recognises in front of a compiler.
const KNOWN_WRAPPERS: [&str; 6] = ["ccache", "distcc", "sccache", "icecc", "cachepot", "buildcache"];

impl Tool {
    /// A tool as `cc` reads it from a variable: a path that exists is taken
    /// whole (it may hold spaces); otherwise the words are a program and
    /// its arguments, the program possibly behind a known wrapper.
    pub fn parse(value: &str, var: &str, custom_wrapper: Option<&str>) -> Option<Tool> {
        let value = value.trim();
        if value.is_empty() {
            return None;
        }
        let tool = |wrapper, program: &str, args: Vec<&str>| Tool {
            wrapper,
            program: program.to_string(),
            args: args.into_iter().map(String::from).collect(),
            var: var.to_string(),
        };
        if Path::new(value).exists() {
            return Some(tool(None, value, Vec::new()));
        }
        let mut words = value.split_whitespace();
        let first = words.next()?;
        let stem = file_stem(first);
        if KNOWN_WRAPPERS.contains(&stem) || custom_wrapper == Some(stem) {
            if let Some(program) = words.next() {
                return Some(tool(Some(first.to_string()), program, words.collect()));
            }
        }
        Some(tool(None, first, words.collect()))
    }

    fn command(&self) -> Command {
        let mut command = match &self.wrapper {
            Some(wrapper) => {
                let mut command = Command::new(wrapper);
                command.arg(&self.program);
                command
            }
            None => Command::new(&self.program),
        };
        command.args(&self.args);
        command
    }

    /// The program's name without directory and `.exe`, in lower case.
    fn stem(&self) -> String {
        file_stem(&self.program).to_ascii_lowercase()
    }
}

/// A program's name without its directory and extension.
fn file_stem(program: &str) -> &str {
    Path::new(program).file_stem().and_then(|s| s.to_str()).unwrap_or("")
}

/// Everything the build decides before it runs a tool.
pub struct Build {
    pub compiler: Tool,
    pub archiver: Tool,
    pub msvc: bool,
    /// The static library is `<name>.lib` for an MSVC target, `lib<name>.a`
    /// elsewhere.
    msvc_target: bool,
    flags: Vec<String>,
    flags_var: String,
    ar_flags: Vec<String>,
    include: Vec<PathBuf>,
    pub cxx_stdlib: Option<String>,
    /// `PATH` for the tools when they were looked for (`found_msvc_tools`).
    tool_path: Option<OsString>,
}

impl Build {
    pub fn new(env: &Env, root: &Path) -> Build {
        let target = env.get_string("TARGET");
        let custom_wrapper = env.get("CC_KNOWN_WRAPPER_CUSTOM").map(|v| v.to_string_lossy().into_owned());
        let named =
            env.tool_var(&target, "CXX").and_then(|(var, value)| Tool::parse(&value, &var, custom_wrapper.as_deref()));
        let (found_cl, found_lib, tool_path) = found_msvc_tools(env, &target, named.is_some());
        let compiler = named.unwrap_or_else(|| Tool {
            wrapper: None,
            program: found_cl.unwrap_or_else(|| if target.contains("msvc") { "cl.exe" } else { "c++" }.to_string()),
            args: Vec::new(),
            var: "CXX".to_string(),
        });
        let compiler = with_rustc_wrapper(env, compiler);
        let stem = compiler.stem();
        let msvc = stem == "cl" || stem.starts_with("clang-cl");
        let archiver =
            env.tool_var(&target, "AR").and_then(|(var, value)| Tool::parse(&value, &var, None)).unwrap_or_else(|| {
                let program = if !target.contains("msvc") {
                    "ar".to_string()
                } else if stem.starts_with("clang-cl") {
                    "llvm-lib".to_string()
                } else {
                    found_lib.unwrap_or_else(|| "lib.exe".to_string())
                };
                Tool { wrapper: None, program, args: Vec::new(), var: "AR".to_string() }
            });
        let (flags_var, flags) = match env.tool_var(&target, "CXXFLAGS") {
            Some((var, value)) => (var, value.split_whitespace().map(String::from).collect()),
            None => ("CXXFLAGS".to_string(), Vec::new()),
        };
        let ar_flags = env
            .tool_var(&target, "ARFLAGS")
            .map(|(_, v)| v.split_whitespace().map(String::from).collect())
            .unwrap_or_default();
        let cxx_stdlib =
            env.tool_var(&target, "CXXSTDLIB").map(|(_, v)| v.trim().to_string()).filter(|v| !v.is_empty());

        let mut build = Build {
            compiler,
            archiver,
            msvc,
            msvc_target: target.contains("msvc"),
            flags: Vec::new(),
            flags_var,
            ar_flags,
            include: vec![root.join("host/model"), root.join("src"), root.join("host/boundary")],
            cxx_stdlib,
            tool_path,
        };
        build.flags = build.full_flags(env, &target, flags);
        build
    }

    /// The flags in `cc`'s order: its defaults (optimisation, debug
    /// information, code model), the language standard, the user's
    /// flags, then what this code needs, which the user's flags must not
    /// undo.
    fn full_flags(&self, env: &Env, target: &str, user: Vec<String>) -> Vec<String> {
        let debug = !matches!(env.get_string("DEBUG").as_str(), "" | "false" | "0" | "none");
        let mut flags: Vec<String> = Vec::new();
        let mut add = |list: &[&str]| flags.extend(list.iter().map(|s| s.to_string()));
        if self.msvc {
            let features = env.get_string("CARGO_CFG_TARGET_FEATURE");
            let crt = if features.split(',').any(|f| f == "crt-static") { "-MT" } else { "-MD" };
            add(&["-nologo", crt, "-O2", "-Brepro"]);
            if debug {
                add(&["-Z7"]);
            }
            add(&["-std:c++20"]);
        } else {
            add(&["-O1", "-ffunction-sections", "-fdata-sections"]);
            if !target.contains("windows") {
                add(&["-fPIC"]);
            }
            if debug {
                add(&["-g"]);
            }
            add(&["-std=c++20"]);
        }
        flags.extend(user);
        if self.msvc {
            // No exceptions, no RTTI, no whole-program optimisation objects.
            flags.extend(["-GR-", "-EHs-c-", "-D_HAS_EXCEPTIONS=0", "-GL-"].iter().map(|s| s.to_string()));
        } else {
            // No exceptions, no RTTI, machine code rather than bytecode.
            flags.extend(
                ["-fvisibility=hidden", "-fno-exceptions", "-fno-rtti", "-fno-lto"].iter().map(|s| s.to_string()),
            );
        }
        flags
    }

    fn object_name(&self) -> &'static str {
        if self.msvc {
            "vandrel.obj"
        } else {
            "vandrel.o"
        }
    }

    fn archive_name(&self) -> String {
        if self.msvc_target {
            format!("{}.lib", LIB_NAME)
        } else {
            format!("lib{}.a", LIB_NAME)
        }
    }

    pub fn compile_command(&self, source: &Path, object: &Path) -> Command {
        let mut command = self.compiler.command();
        if let Some(path) = &self.tool_path {
            command.env("PATH", path);
        }
        command.args(&self.flags);
        for dir in &self.include {
            let mut include = OsString::from("-I");
            include.push(dir);
            command.arg(include);
        }
        if self.msvc && self.compiler.stem().starts_with("clang-cl") {
            // clang-cl takes a path that starts with `/` (any absolute
            // path where it cross-compiles from Linux or macOS) for an
            // option, unless `--` ends the options.
            let mut out = OsString::from("-Fo");
            out.push(object);
            command.arg("-c").arg(out).arg("--").arg(source);
        } else if self.msvc {
            let mut out = OsString::from("-Fo");
            out.push(object);
            command.arg("-c").arg(source).arg(out);
        } else {
            command.arg("-c").arg(source).arg("-o").arg(object);
        }
        command
    }

    pub fn archive_command(&self, archive: &Path, object: &Path) -> Command {
        let mut command = self.archiver.command();
        if let Some(path) = &self.tool_path {
            command.env("PATH", path);
        }
        let stem = self.archiver.stem();
        if stem == "lib" || stem.starts_with("llvm-lib") {
            let mut out = OsString::from("-out:");
            out.push(archive);
            command.arg("-nologo").arg(out).args(&self.ar_flags).arg(object);
        } else {
            command.arg("crs").args(&self.ar_flags).arg(archive).arg(object);
        }
        command
    }

    /// Fails for an object that would leave a library the compiler cannot
    /// load, naming the setting that caused it.
    pub fn check_object(&self, object: &[u8]) -> Result<(), String> {
        let flags = &self.flags_var;
        let bitcode = object.starts_with(b"BC\xc0\xde") || object.starts_with(&[0xde, 0xc0, 0x17, 0x0b]);
        let symbols = symbols(object);
        let slim_lto = symbols.iter().any(|s| s.name.contains("__gnu_lto_slim"));
        if bitcode || slim_lto {
            return Err(format!(
                "the C++ compiler wrote no machine code, only link-time-optimisation bytecode, which the \
                 linker of a procedural macro cannot use; remove the LTO flags from {} (or, with GCC, add \
                 -ffat-lto-objects)",
                flags
            ));
        }
        const INSTRUMENTATION: [&str; 10] = [
            "__asan_",
            "__hwasan_",
            "__msan_",
            "__tsan_",
            "__ubsan_",
            "__sanitizer_",
            "__gcov_",
            "__llvm_profile",
            "llvm_gcda_",
            "llvm_gcov",
        ];
        const CXX_RUNTIME: [&str; 11] = [
            "__cxa_",
            "__gxx_personality",
            "_Unwind_",
            "_Znw",
            "_Zna",
            "_Zdl",
            "_Zda",
            "_ZSt",
            "_ZTV",
            "_ZTI",
            "__dynamic_cast",
        ];
        for symbol in symbols.iter().filter(|s| s.undefined) {
            let name = symbol.name.as_str();
            if INSTRUMENTATION.iter().any(|p| name.contains(p)) {
                return Err(format!(
                    "the C++ object calls `{}` of the runtime of a sanitizer or of coverage, which a procedural \
                     macro cannot bring into the compiler's process; remove -fsanitize, --coverage or -fprofile-* \
                     from {}",
                    name, flags
                ));
            }
            let bare = name.strip_prefix('_').filter(|_| name.starts_with("__Z")).unwrap_or(name);
            if self.cxx_stdlib.is_none() && CXX_RUNTIME.iter().any(|p| bare.starts_with(p) || name.starts_with(p)) {
                return Err(format!(
                    "the C++ object calls `{}` of the C++ runtime, which this build does not link: a flag in {} \
                     turned on something the code does without; remove it, or name the runtime in CXXSTDLIB (for \
                     instance stdc++ or c++) if it is linked on purpose",
                    name, flags
                ));
            }
        }
        Ok(())
    }
}

/// A symbol of an object file, and whether the object needs it from
/// elsewhere.
pub struct Symbol {
    pub name: String,
    pub undefined: bool,
}

/// The symbols of an ELF object; none for another format. (An ELF linker
/// leaves what a shared library lacks to be found when it is loaded, so a
/// missing runtime shows only then; the Mach-O and COFF linkers refuse such
/// a library when it is linked.)
pub fn symbols(o: &[u8]) -> Vec<Symbol> {
    if o.starts_with(b"\x7fELF") {
        elf_symbols(o).unwrap_or_default()
    } else {
        Vec::new()
    }
}

/// Little- or big-endian reads that fail past the end.
struct Bytes<'a> {
    data: &'a [u8],
    big: bool,
}

impl Bytes<'_> {
    fn int(&self, at: usize, len: usize) -> Option<u64> {
        let bytes = self.data.get(at..at.checked_add(len)?)?;
        let fold = |v: u64, b: &u8| v << 8 | u64::from(*b);
        Some(if self.big { bytes.iter().fold(0, fold) } else { bytes.iter().rev().fold(0, fold) })
    }
    fn at(&self, at: usize, len: usize) -> Option<usize> {
        usize::try_from(self.int(at, len)?).ok()
    }
    fn name(&self, at: usize) -> Option<String> {
        let tail = self.data.get(at..)?;
        let end = tail.iter().position(|&b| b == 0)?;
        Some(String::from_utf8_lossy(&tail[..end]).into_owned())
    }
}

fn elf_symbols(o: &[u8]) -> Option<Vec<Symbol>> {
    let wide = *o.get(4)? == 2;
    let b = Bytes { data: o, big: *o.get(5)? == 2 };
    let word = if wide { 8 } else { 4 };
    let (shoff, shentsize, shnum) = if wide { (0x28, 0x3a, 0x3c) } else { (0x20, 0x2e, 0x30) };
    let (shoff, shentsize, shnum) = (b.at(shoff, word)?, b.at(shentsize, 2)?, b.at(shnum, 2)?);
    // A field of section header `i`, at its offset in 32- and in 64-bit
    // headers; `sized` fields are a word long, the others four bytes.
    let field = |i: usize, narrow: usize, wide_at: usize, sized: bool| {
        let at = shoff + i * shentsize + if wide { wide_at } else { narrow };
        b.at(at, if sized { word } else { 4 })
    };
    let mut out = Vec::new();
    for i in 0..shnum {
        if field(i, 4, 4, false)? != 2 {
            continue; // not the symbol table
        }
        let (offset, size) = (field(i, 0x10, 0x18, true)?, field(i, 0x14, 0x20, true)?);
        let strtab = field(field(i, 0x18, 0x28, false)?, 0x10, 0x18, true)?;
        let (entry, info, shndx) = if wide { (24, 4, 6) } else { (16, 12, 14) };
        for at in (offset..offset + size).step_by(entry) {
            let name = b.at(at, 4)?;
            if name != 0 {
                // No section, and bound (global or weak) rather than local.
                let undefined = b.int(at + shndx, 2)? == 0 && b.int(at + info, 1)? >> 4 != 0;
                out.push(Symbol { name: b.name(strtab + name)?, undefined });
            }
        }
    }
    Some(out)
}

/// On Windows, for an MSVC target whose compiler no variable names, the
/// MSVC tools as rustc finds its linker (`build/msvc.rs`): `cl.exe` and
/// `lib.exe`, and the `PATH` to run them with when it needs more than the
/// caller's. Nothing elsewhere; the build fails when nothing is found.
#[cfg(windows)]
fn found_msvc_tools(env: &Env, target: &str, named: bool) -> (Option<String>, Option<String>, Option<OsString>) {
    if named || !target.contains("msvc") {
        return (None, None, None);
    }
    let arch = |var: &str| env.get_string(var).split('-').next().unwrap_or("").to_string();
    let (host, target_arch) = (arch("HOST"), arch("TARGET"));
    let read = |path: &Path| {
        // For the programs, whether they are there is all that counts.
        if path.extension().map_or(false, |e| e.eq_ignore_ascii_case("exe")) {
            path.is_file().then(Vec::new)
        } else {
            fs::read(path).ok()
        }
    };
    let run = |program: &Path, args: &[&str]| {
        let output = Command::new(program).args(args).output().ok()?;
        output.status.success().then(|| output.stdout)
    };
    let tools = msvc::find(&|name| env.get(name), &read, &run, &host, &target_arch).unwrap_or_else(|e| fail(&e));
    let path = if tools.path.is_empty() {
        None
    } else {
        let inherited = env.get("PATH").unwrap_or_default();
        let dirs = tools.path.iter().cloned().chain(env::split_paths(&inherited));
        Some(env::join_paths(dirs).unwrap_or_else(|e| fail(&format!("cannot make PATH for the MSVC tools: {}", e))))
    };
    let text = |p: &Path| p.to_string_lossy().into_owned();
    (Some(text(&tools.cl)), Some(text(&tools.lib)), path)
}

#[cfg(not(windows))]
fn found_msvc_tools(_: &Env, _: &str, _: bool) -> (Option<String>, Option<String>, Option<OsString>) {
    (None, None, None)
}

/// `cc` uses a caching `RUSTC_WRAPPER` for the C++ compiler too when `CXX`
/// names no wrapper.
fn with_rustc_wrapper(env: &Env, mut compiler: Tool) -> Tool {
    if compiler.wrapper.is_none() {
        if let Some(wrapper) = env.get("RUSTC_WRAPPER") {
            let wrapper = wrapper.to_string_lossy().into_owned();
            if ["sccache", "cachepot", "buildcache"].contains(&file_stem(&wrapper)) {
                compiler.wrapper = Some(wrapper);
            }
        }
    }
    compiler
}

/// The C++ files to compile, in a stable order.
fn cpp_sources(root: &Path) -> Result<Vec<PathBuf>, String> {
    let mut sources = Vec::new();
    for dir in ["host/model", "src", "host/boundary"] {
        let dir = root.join(dir);
        let entries = fs::read_dir(&dir).map_err(|e| format!("cannot read {}: {}", dir.display(), e))?;
        for entry in entries.flatten() {
            let path = entry.path();
            if path.extension().map_or(false, |e| e == "cpp") {
                sources.push(path);
            }
        }
    }
    sources.sort();
    Ok(sources)
}

/// One translation unit that includes every source.
fn unity_source(sources: &[PathBuf]) -> String {
    let mut text = String::from("// Generated by build.rs: every C++ source of the crate, compiled as one.\n");
    for source in sources {
        // Forward slashes work in an include path everywhere.
        text.push_str(&format!("#include \"{}\"\n", source.display().to_string().replace('\\', "/")));
    }
    text
}

/// Tells cargo to run this script again when a C++ file changes, and not
/// when only the Rust entry does.
fn announce_sources(root: &Path) {
    println!("cargo:rerun-if-changed=build.rs");
    println!("cargo:rerun-if-changed={}", root.join("src").display());
    println!("cargo:rerun-if-changed={}", root.join("host/model").display());
    let boundary = root.join("host/boundary");
    if let Ok(entries) = fs::read_dir(&boundary) {
        for entry in entries.flatten() {
            let path = entry.path();
            if path.extension().map_or(false, |e| e == "cpp" || e == "hpp" || e == "h") {
                println!("cargo:rerun-if-changed={}", path.display());
            }
        }
    }
}

/// Runs a tool; on failure, a message that names it, shows the command and
/// passes on what the tool printed.
fn run(command: &mut Command, what: &str, tool: &Tool) -> Result<(), String> {
    let shown = format!("{:?}", command);
    let output = command.output().map_err(|e| {
        let program = tool.wrapper.as_ref().unwrap_or(&tool.program);
        format!(
            "could not run the {} `{}`: {}\n(install one, or name it with the environment variable {})",
            what, program, e, tool.var
        )
    })?;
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

fn fail(message: &str) -> ! {
    eprintln!("error: building the C++ part of vandrel: {}", message);
    exit(1);
}
