//! The build script's decisions, for targets and tools this machine may not
//! have: how the variables are read, the command lines for GNU-style and
//! MSVC-style compilers (and what clang-cl and the cross compilers here do
//! with them), the jobserver, and the check of the compiled objects on
//! objects that clang, GCC and MinGW write for several targets, and on the
//! crate's own C++ from each Linux cross compiler and each ELF host's clang.

#[path = "../build/object.rs"]
mod object;
#[path = "../build/run.rs"]
mod run;
#[path = "../build/tools.rs"]
mod tools;

use object::Rules;
use run::{jobserver_auth, run_all, Auth, Job, Tokens};
use std::path::{Path, PathBuf};
use std::process::Command;
use tools::{Build, Env};

fn env(vars: &[(&str, &str)]) -> Env {
    Env::new(vars.iter().map(|(k, v)| format!("{}={}", k, v)).collect())
}

/// Variables and their values.
type Vars<'a> = &'a [(&'a str, &'a str)];

fn build(vars: &[(&str, &str)]) -> Build {
    Build::new(&mut env(vars)).unwrap()
}

fn words(command: &Command) -> Vec<String> {
    let mut words = vec![command.get_program().to_string_lossy().into_owned()];
    words.extend(command.get_args().map(|a| a.to_string_lossy().into_owned()));
    words
}

/// The compile line of the logic layer.
fn compile_line(build: &Build) -> String {
    let include = ["/crate/host/model".to_string(), "/crate/src".to_string()];
    let object = format!("/out/{}", build.object_name("logic"));
    words(&build.compile_command(&include, "/out/logic.cpp", &object)).join(" ")
}

/// A path as the build script takes it.
fn text(path: &Path) -> String {
    path.to_string_lossy().into_owned()
}

/// A directory of this test's own for `name`, empty.
fn scratch(name: &str) -> PathBuf {
    let dir = Path::new(env!("CARGO_TARGET_TMPDIR")).join("build_script").join(name);
    let _ = std::fs::remove_dir_all(&dir);
    std::fs::create_dir_all(&dir).unwrap();
    dir
}

#[test]
fn tools_are_read_as_cc_reads_them() {
    // What CXX says, the wrapper and program read from it, and how the
    // compile line starts.
    let cases: &[(&str, Option<&str>, &str, &str)] = &[
        ("g++", None, "g++", "g++ -O1"),
        ("  clang++  ", None, "clang++", "clang++ -O1"),
        ("g++ -fdiagnostics-color=never -m64", None, "g++", "g++ -fdiagnostics-color=never -m64 -O1"),
        ("ccache g++", Some("ccache"), "g++", "ccache g++ -O1"),
        ("/usr/bin/sccache clang++ -v", Some("/usr/bin/sccache"), "clang++", "/usr/bin/sccache clang++ -v -O1"),
        ("distcc", None, "distcc", "distcc -O1"),
        ("mywrap g++", Some("mywrap"), "g++", "mywrap g++ -O1"),
        ("", None, "c++", "c++ -O1"),
        ("   ", None, "c++", "c++ -O1"),
    ];
    for (value, wrapper, program, line) in cases {
        let b = build(&[("TARGET", LINUX), ("CXX", value), ("CC_KNOWN_WRAPPER_CUSTOM", "mywrap")]);
        assert_eq!((b.compiler.wrapper.as_deref(), b.compiler.program.as_str()), (*wrapper, *program), "{:?}", value);
        assert!(compile_line(&b).starts_with(&format!("{} ", line)), "{:?}: {}", value, compile_line(&b));
    }
    // A path that exists is one program, spaces and all.
    let here = env!("CARGO_MANIFEST_DIR");
    assert_eq!(build(&[("TARGET", LINUX), ("CXX", here)]).compiler.program, here);
}

#[test]
fn the_most_specific_variable_wins_and_every_one_read_is_watched() {
    let target = "x86_64-unknown-linux-gnu";
    let cases: &[(&[(&str, &str)], &str)] = &[
        (&[("CXX", "a++")], "a++"),
        (&[("CXX", "a++"), ("HOST_CXX", "b++")], "b++"),
        (&[("CXX", "a++"), ("HOST_CXX", "b++"), ("CXX_x86_64_unknown_linux_gnu", "c++x")], "c++x"),
        (&[("CXX_x86_64_unknown_linux_gnu", "c++x"), ("CXX_x86_64-unknown-linux-gnu", "d++")], "d++"),
        (&[], "c++"),
    ];
    for (vars, program) in cases {
        let mut vars = vars.to_vec();
        vars.push(("TARGET", target));
        assert_eq!(build(&vars).compiler.program, *program, "{:?}", vars);
    }
    // Messages name the variable a tool or its flags came from.
    let named = [("TARGET", target), ("CXX", "g++"), ("CXX_x86_64_unknown_linux_gnu", "clang++")];
    assert_eq!(build(&named).compiler.var, "CXX_x86_64_unknown_linux_gnu");
    assert_eq!(build(&[("TARGET", target)]).archiver.var, "AR");
    let flags = [("TARGET", target), ("CXXFLAGS", "-a"), ("HOST_CXXFLAGS", "-b")];
    assert_eq!(build(&flags).flags_var, "HOST_CXXFLAGS");
    assert_eq!(build(&[("TARGET", target)]).flags_var, "CXXFLAGS");
    // Cargo reruns the script when any variable it looked up changes,
    // set or not; each is named once.
    let mut env = env(&[("TARGET", target), ("CXX", "g++")]);
    Build::new(&mut env).unwrap();
    for var in [
        "CXX_x86_64-unknown-linux-gnu",
        "CXX_x86_64_unknown_linux_gnu",
        "HOST_CXX",
        "CXX",
        "CXXFLAGS_x86_64_unknown_linux_gnu",
        "HOST_CXXFLAGS",
        "AR",
        "ARFLAGS",
        "CXXSTDLIB",
        "RUSTC_WRAPPER",
        "CC_KNOWN_WRAPPER_CUSTOM",
    ] {
        assert_eq!(env.read.iter().filter(|v| *v == var).count(), 1, "{} in {:?}", var, env.read);
    }
    // What cargo sets for the script is read but not watched: cargo
    // compares a watched variable with the user's own environment.
    let cargo = [
        ("TARGET", "x86_64-apple-darwin"),
        ("HOST", target),
        ("DEBUG", "true"),
        ("OPT_LEVEL", "0"),
        ("RUSTC", "rustc"),
        ("CARGO_CFG_TARGET_FEATURE", "crt-static"),
        ("CARGO_MAKEFLAGS", "-j2"),
    ];
    let mut set = self::env(&cargo);
    let b = Build::new(&mut set).unwrap();
    assert!(flag_words(&b).contains("-g -arch x86_64 -mmacosx-version-min=10."), "{}", flag_words(&b));
    assert_eq!(b.compiler.program, "clang++");
    for (var, _) in cargo {
        assert!(!set.read.iter().any(|v| v == var), "{} in {:?}", var, set.read);
    }
    for var in ["MACOSX_DEPLOYMENT_TARGET", "CRATE_CC_NO_DEFAULTS"] {
        assert!(set.read.iter().any(|v| v == var), "{} not in {:?}", var, set.read);
    }
}

#[test]
fn a_caching_rustc_wrapper_wraps_the_compiler_too() {
    let b = build(&[("TARGET", "x86_64-unknown-linux-gnu"), ("RUSTC_WRAPPER", "/opt/bin/sccache")]);
    assert_eq!(b.compiler.wrapper.as_deref(), Some("/opt/bin/sccache"));
    let b = build(&[("TARGET", "x86_64-unknown-linux-gnu"), ("RUSTC_WRAPPER", "/opt/bin/other")]);
    assert_eq!(b.compiler.wrapper, None);
}

#[cfg(unix)]
#[test]
fn a_tool_runs_with_its_directories_in_front_of_path() {
    use std::os::unix::fs::PermissionsExt;
    let dir = scratch("path");
    let script = dir.join("vandrel-found-on-path");
    std::fs::write(&script, "#!/bin/sh\necho found \"$@\"\n").unwrap();
    std::fs::set_permissions(&script, std::fs::Permissions::from_mode(0o755)).unwrap();
    let mut b = build(&[("TARGET", LINUX), ("CXX", "vandrel-found-on-path -x")]);
    let compile = |b: &Build| b.compile_command(&[], "u.cpp", "u.o").output();
    assert!(compile(&b).is_err(), "not on PATH by itself");
    b.compiler.path = dir.into_os_string();
    let output = compile(&b).expect("found through the tool's own PATH");
    let printed = String::from_utf8_lossy(&output.stdout).into_owned();
    assert!(printed.starts_with("found -x -O1 ") && printed.ends_with(" -c u.cpp -o u.o\n"), "{}", printed);
}

#[test]
fn gnu_style_command_lines() {
    let b = build(&[("TARGET", "x86_64-unknown-linux-gnu"), ("CXX", "ccache g++ -m64"), ("CXXFLAGS", "-Wall  -O3")]);
    assert_eq!(
        compile_line(&b),
        "ccache g++ -m64 -O1 -ffunction-sections -fdata-sections -Wall -O3 \
         -std=c++20 -fvisibility=hidden -fno-exceptions -fno-rtti -fno-lto -nostdinc -nostdinc++ -fPIC \
         -I/crate/host/model -I/crate/src -c /out/logic.cpp -o /out/logic.o"
    );
    let objects = ["/out/model.o".to_string(), "/out/logic.o".to_string()];
    let ar = b.archive_command("/out/libvandrel_cpp.a", &objects);
    assert_eq!(words(&ar).join(" "), "ar crs /out/libvandrel_cpp.a /out/model.o /out/logic.o");
    assert_eq!(b.archive_name("vandrel_cpp"), "libvandrel_cpp.a");
    assert_eq!(b.cxx_stdlib, None);

    // clang for MSVC has no C++ directories to leave out.
    let b = build(&[("TARGET", "x86_64-pc-windows-msvc"), ("CXX", "clang++-14"), ("AR", "ar"), ("ARFLAGS", "-v")]);
    assert!(compile_line(&b).contains(" -fno-lto -nostdinc -I/crate/host/model "), "{}", compile_line(&b));
    let ar = b.archive_command("/out/libvandrel_cpp.a", &objects[..1]);
    assert_eq!(words(&ar).join(" "), "ar crs -v /out/libvandrel_cpp.a /out/model.o");

    // Apple's toolchain: its clang, and its ar.
    let b = build(&[("TARGET", "aarch64-apple-darwin"), ("HOST", "aarch64-apple-darwin"), ("DEBUG", "true")]);
    assert!(compile_line(&b).starts_with("c++ -O1 -ffunction-sections -fdata-sections -g -arch arm64 "));
    assert_eq!(b.archiver.program, "ar");

    // MinGW: no -fPIC on Windows.
    let b = build(&[("TARGET", "x86_64-pc-windows-gnu"), ("CXX", "x86_64-w64-mingw32-g++")]);
    assert!(!compile_line(&b).contains("-fPIC"));
    assert_eq!(b.archive_name("vandrel_cpp"), "libvandrel_cpp.a");
}

/// The flags of the compile line, without the program and from the
/// include roots on.
fn flag_words(build: &Build) -> String {
    let line = compile_line(build);
    let start = line.find(" -").unwrap_or(line.len());
    let end = line.find(" -I").unwrap_or(line.len());
    line[start..end].trim().to_string()
}

const NEEDED: &str = "-std=c++20 -fvisibility=hidden -fno-exceptions -fno-rtti -fno-lto -nostdinc -nostdinc++";
const CL_NEEDED: &str = "-std:c++20 -GR- -EHs-c- -D_HAS_EXCEPTIONS=0 -GL- -X";

#[test]
fn what_the_code_needs_comes_after_the_users_flags() {
    let cases: &[(&str, &str, &str)] = &[
        (LINUX, "-std=c++17", "-O1 -ffunction-sections -fdata-sections -std=c++17 NEEDED -fPIC"),
        (LINUX, "-fno-pic -fno-PIE", "-O1 -ffunction-sections -fdata-sections -fno-pic -fno-PIE NEEDED -fPIC"),
        ("x86_64-pc-windows-gnu", "-std=gnu++17", "-O1 -ffunction-sections -fdata-sections -std=gnu++17 NEEDED"),
        ("x86_64-pc-windows-msvc", "-std:c++17 -MT", "-nologo -MD -O2 -Brepro -std:c++17 -MT CL_NEEDED"),
    ];
    for (target, user, line) in cases {
        let b = build(&[("TARGET", target), ("CXXFLAGS", user)]);
        assert_eq!(flag_words(&b), line.replace("CL_NEEDED", CL_NEEDED).replace("NEEDED", NEEDED), "{}", user);
    }
}

#[test]
fn user_flags_undo_nothing_the_code_needs_when_compiled() {
    // C++20, and code that links into a shared library
    // (the address of data, which code that is not position-independent
    // holds as an absolute 32-bit value).
    let source = "struct S { int x; friend bool operator==(S, S) = default; };\n\
                  static int counter;\n\
                  extern \"C\" __attribute__((visibility(\"default\"))) bool same(int a) { \
                  counter += a; return S{a} == S{counter}; }\n\
                  extern \"C\" __attribute__((visibility(\"default\"))) const void* where() { return &counter; }\n";
    for (cxx, user) in [("g++", "-std=c++17"), ("clang++", "-std=c++17"), ("g++", "-fno-pic"), ("clang++", "-fno-pic")]
    {
        let name = format!("after-{}{}", cxx, user);
        // clang only warns of C++20 code under -std=c++17.
        let flags = format!("{} -Werror", user);
        let object = compile_with(&name, &[("TARGET", LINUX), ("CXX", cxx), ("CXXFLAGS", &flags)], source);
        let object = object.unwrap_or_else(|e| panic!("{} {}: {}", cxx, user, e));
        let dir = scratch(&format!("{}-link", name));
        std::fs::write(dir.join("unit.o"), object).unwrap();
        let output =
            Command::new(cxx).args(["-shared", "-nostdlib", "unit.o", "-o", "unit.so"]).current_dir(&dir).output();
        let output = output.unwrap();
        assert!(output.status.success(), "{} {}: {}", cxx, user, String::from_utf8_lossy(&output.stderr));
    }
}

#[test]
fn crate_cc_no_defaults_leaves_out_cc_s_defaults_only() {
    let apple = "aarch64-apple-darwin";
    let cases: &[(&str, &str, &str)] = &[
        (LINUX, "1", "-Wall NEEDED -fPIC"),
        (LINUX, "true", "-Wall NEEDED -fPIC"),
        (LINUX, "0", "-O1 -ffunction-sections -fdata-sections -Wall NEEDED -fPIC"),
        (LINUX, "false", "-O1 -ffunction-sections -fdata-sections -Wall NEEDED -fPIC"),
        (LINUX, "", "-O1 -ffunction-sections -fdata-sections -Wall NEEDED -fPIC"),
        (apple, "1", "-Wall NEEDED -fPIC"),
        (
            apple,
            "0",
            "-O1 -ffunction-sections -fdata-sections -arch arm64 -mmacosx-version-min=11.0 -Wall NEEDED -fPIC",
        ),
        ("x86_64-pc-windows-msvc", "1", "-MD -Wall CL_NEEDED"),
    ];
    for (target, value, line) in cases {
        let b = build(&[("TARGET", target), ("CXXFLAGS", "-Wall"), ("CRATE_CC_NO_DEFAULTS", value), ("DEBUG", "true")]);
        let line = line.replace("CL_NEEDED", CL_NEEDED).replace("NEEDED", NEEDED);
        let line = if value.is_empty() || *value == "0" || *value == "false" {
            line.replace(" -fdata-sections", " -fdata-sections -g")
        } else {
            line
        };
        assert_eq!(flag_words(&b), line, "{} CRATE_CC_NO_DEFAULTS={:?}", target, value);
    }
}

/// An executable script of `text` named `name` in a directory of its own,
/// written by a shell: a file this process had open for writing could not
/// be run while a child of another test's thread still held it.
#[cfg(unix)]
fn script(dir: &str, name: &str, body: &str) -> String {
    let path = text(&scratch(dir).join(name));
    let written = Command::new("sh").args(["-c", "printf %s \"$1\" >\"$0\" && chmod 755 \"$0\"", &path, body]).status();
    assert!(written.map_or(false, |s| s.success()), "{}", path);
    path
}

#[cfg(unix)]
#[test]
fn apple_targets_get_the_architecture_and_the_oldest_macos_rustc_links_for() {
    let prints = script("rustc-prints", "rustc", "#!/bin/sh\n[ \"$*\" = '--print deployment-target --target x86_64-apple-darwin' ] || exit 1\necho MACOSX_DEPLOYMENT_TARGET=10.13\n");
    let too_old = script("rustc-too-old", "rustc", "#!/bin/sh\necho 'error: unknown print request' >&2\nexit 1\n");
    let x86 = "x86_64-apple-darwin";
    let on_linux = "--target=x86_64-apple-darwin";
    let in_cxx = "--target=x86_64-apple-macos10.12";
    // The target, variables, the arguments that come with the compiler, and
    // the flags for Apple.
    let cases: &[(&str, Vars, &str, &str)] = &[
        ("aarch64-apple-darwin", &[], "", "-arch arm64 -mmacosx-version-min=11.0"),
        (x86, &[], "", "-arch x86_64 -mmacosx-version-min=10.7"),
        (x86, &[("RUSTC", &prints)], "", "-arch x86_64 -mmacosx-version-min=10.13"),
        (x86, &[("RUSTC", &too_old)], "", "-arch x86_64 -mmacosx-version-min=10.7"),
        (
            x86,
            &[("RUSTC", &prints), ("MACOSX_DEPLOYMENT_TARGET", " 12.3 ")],
            "",
            "-arch x86_64 -mmacosx-version-min=12.3",
        ),
        (x86, &[("RUSTC", &prints), ("MACOSX_DEPLOYMENT_TARGET", "")], "", "-arch x86_64 -mmacosx-version-min=10.13"),
        ("i686-apple-darwin", &[], "", "-arch i386 -mmacosx-version-min=10.7"),
        ("x86_64h-apple-darwin", &[], "", "-arch x86_64h -mmacosx-version-min=10.7"),
        ("aarch64-apple-ios", &[], "", "-arch arm64"),
        // The cross compiler of another machine is told the target by the
        // script, and the flags too; a target in CXX says both itself.
        (x86, &[("HOST", LINUX)], on_linux, "-arch x86_64 -mmacosx-version-min=10.7"),
        (x86, &[("CXX", "clang++ --target=x86_64-apple-macos10.12")], in_cxx, ""),
        (x86, &[("CXX", "clang++ -target x86_64-apple-macos10.12")], "-target x86_64-apple-macos10.12", ""),
    ];
    for (target, vars, args, apple) in cases {
        let mut vars = vars.to_vec();
        vars.push(("TARGET", target));
        let mut line: Vec<&str> = args.split_whitespace().collect();
        line.extend(["-O1", "-ffunction-sections", "-fdata-sections"]);
        line.extend(apple.split_whitespace());
        line.extend(NEEDED.split(' '));
        line.push("-fPIC");
        assert_eq!(flag_words(&build(&vars)), line.join(" "), "{:?}", vars);
    }
    // What rustc of this machine prints, in the form it prints it.
    let b = build(&[("TARGET", x86), ("RUSTC", "rustc")]);
    assert!(flag_words(&b).contains(" -mmacosx-version-min=10."), "{}", flag_words(&b));
    assert!(!flag_words(&build(&[("TARGET", LINUX)])).contains("-arch"));
}

#[test]
fn msvc_style_command_lines() {
    let b = build(&[("TARGET", "x86_64-pc-windows-msvc"), ("CXXFLAGS", "-W4")]);
    assert_eq!(
        compile_line(&b),
        "cl.exe -nologo -MD -O2 -Brepro -W4 -std:c++20 -GR- -EHs-c- -D_HAS_EXCEPTIONS=0 -GL- -X \
         -I/crate/host/model -I/crate/src -c -Tp/out/logic.cpp -Fo/out/logic.obj"
    );
    let ar = b.archive_command("/out/vandrel_cpp.lib", &["/out/logic.obj".to_string()]);
    assert_eq!(words(&ar).join(" "), "lib.exe -nologo -out:/out/vandrel_cpp.lib /out/logic.obj");
    assert_eq!(b.archive_name("vandrel_cpp"), "vandrel_cpp.lib");

    // A static C runtime when the target asks for one, as rustc links it;
    // debug information in the object itself.
    let b = build(&[
        ("TARGET", "x86_64-pc-windows-msvc"),
        ("CARGO_CFG_TARGET_FEATURE", "fxsr,crt-static,sse"),
        ("DEBUG", "2"),
    ]);
    assert!(compile_line(&b).starts_with("cl.exe -nologo -MT -O2 -Brepro -Z7 -std:c++20 "));

    // clang-cl speaks cl's language and comes with llvm-lib; it undoes
    // -flto and drops every header directory with its own flags.
    let b = build(&[("TARGET", "aarch64-pc-windows-msvc"), ("CXX", "clang-cl")]);
    assert_eq!(b.archiver.program, "llvm-lib");
    assert!(
        compile_line(&b).contains(" -D_HAS_EXCEPTIONS=0 /clang:-fno-lto /clang:-nostdinc -I"),
        "{}",
        compile_line(&b)
    );
}

#[test]
fn clang_in_cl_mode_is_msvc_style() {
    let cases: &[(&str, bool)] = &[
        ("cl", true),
        ("C:/VS/bin/CL.EXE", true),
        ("clang-cl", true),
        ("/usr/bin/clang-cl-14", true),
        ("clang --driver-mode=cl", true),
        ("clang++ --driver-mode=cl -m64", true),
        ("sccache clang --driver-mode=cl", true),
        ("clang-14 --driver-mode=cl", true),
        ("clang --driver-mode=cl --driver-mode=g++", false),
        ("clang-cl --driver-mode=g++", false),
        ("clang++", false),
        ("g++ --driver-mode=cl", false),
        ("c++", false),
    ];
    for (cxx, msvc) in cases {
        let b = build(&[("TARGET", "x86_64-pc-windows-msvc"), ("CXX", cxx)]);
        assert_eq!(b.object_name("model"), if *msvc { "model.obj" } else { "model.o" }, "CXX={}", cxx);
        let flag = if *msvc { " -std:c++20 " } else { " -std=c++20 " };
        assert!(compile_line(&b).contains(flag), "CXX={}: {}", cxx, compile_line(&b));
    }
}

#[test]
fn a_named_runtime_is_linked_and_an_empty_one_is_none() {
    let target = ("TARGET", "x86_64-unknown-linux-gnu");
    assert_eq!(build(&[target, ("CXXSTDLIB", "c++")]).cxx_stdlib.as_deref(), Some("c++"));
    assert_eq!(build(&[target, ("CXXSTDLIB", "")]).cxx_stdlib, None);
    assert_eq!(build(&[target]).cxx_stdlib, None);
}

#[test]
fn the_defaults_build_for_the_target_not_the_host() {
    let linux = "x86_64-unknown-linux-gnu";
    let cases: &[(&str, &str, &str, &str)] = &[
        (linux, linux, "c++", "ar"),
        ("", linux, "c++", "ar"),
        (linux, "x86_64-pc-windows-gnu", "x86_64-w64-mingw32-g++", "x86_64-w64-mingw32-ar"),
        (linux, "aarch64-unknown-linux-gnu", "aarch64-linux-gnu-g++", "aarch64-linux-gnu-ar"),
        (linux, "aarch64-apple-darwin", "clang++ --target=aarch64-apple-darwin", "llvm-ar"),
        ("aarch64-apple-darwin", "x86_64-apple-darwin", "clang++ --target=x86_64-apple-darwin", "llvm-ar"),
        (linux, "x86_64-pc-windows-msvc", "cl.exe", "lib.exe"),
    ];
    for (host, target, compiler, archiver) in cases {
        let b = build(&[("HOST", host), ("TARGET", target)]);
        assert!(compile_line(&b).starts_with(&format!("{} -", compiler)), "{}: {}", target, compile_line(&b));
        let archive = words(&b.archive_command("/out/l", &[])).join(" ");
        assert!(archive.starts_with(&format!("{} ", archiver)), "{}: {}", target, archive);
    }
    // What the cross defaults here write is an object for the target.
    for (target, source) in [("x86_64-apple-darwin", "f.cpp"), ("x86_64-pc-windows-gnu", "f.cpp")] {
        let b = build(&[("HOST", linux), ("TARGET", target)]);
        let dir = scratch(&format!("cross-{}", target));
        std::fs::write(dir.join(source), "extern \"C\" int f(int x) { return x + 1; }").unwrap();
        let object = dir.join(b.object_name("f"));
        let status = b.compile_command(&[], &text(&dir.join(source)), &text(&object)).status();
        assert!(status.map_or(false, |s| s.success()), "{}: {}", target, compile_line(&b));
        let bytes = std::fs::read(&object).unwrap();
        assert_eq!(object::check(&[bytes], &rules(target, false)), Ok(()), "{}", target);
    }
}

/// The first of `names` that runs.
fn program(names: &[&str]) -> String {
    for name in names {
        if Command::new(name).arg("--version").output().is_ok() {
            return name.to_string();
        }
    }
    panic!("this test needs one of {:?}", names);
}

/// Compiles `source` with the command line the build gives `vars`.
fn compile_with(name: &str, vars: &[(&str, &str)], source: &str) -> Result<Vec<u8>, String> {
    let b = build(vars);
    let dir = scratch(name);
    std::fs::write(dir.join("unit.cpp"), source).unwrap();
    let object = dir.join(b.object_name("unit"));
    let mut command = b.compile_command(&[], &text(&dir.join("unit.cpp")), &text(&object));
    // Only the flags decide which headers are in reach.
    for var in ["CPATH", "CPLUS_INCLUDE_PATH", "C_INCLUDE_PATH", "INCLUDE"] {
        command.env_remove(var);
    }
    let output = command.output().map_err(|e| e.to_string())?;
    if !output.status.success() {
        return Err(format!("{:?}\n{}", *command, String::from_utf8_lossy(&output.stderr)));
    }
    Ok(std::fs::read(object).unwrap())
}

const FREE: &str = "extern \"C\" void* memcpy(void*, const void*, decltype(sizeof 0));\n\
                    extern \"C\" void copy(char* to, const char* from) { memcpy(to, from, 64); }\n";

#[test]
fn the_flags_hold_under_clang_cl_with_warnings_as_errors() {
    let clang_cl = program(&["clang-cl", "clang-cl-14"]);
    let msvc = ("TARGET", "x86_64-pc-windows-msvc");
    let quiet = compile_with("cl-wx", &[msvc, ("CXX", &clang_cl), ("CXXFLAGS", "-W4 -WX")], FREE);
    assert!(quiet.is_ok(), "{:?}", quiet);
    // -flto asked for bytecode; the script's own flag gets machine code.
    let flto = compile_with("cl-flto", &[msvc, ("CXX", &clang_cl), ("CXXFLAGS", "-flto -WX")], FREE).unwrap();
    assert_eq!(object::check(&[flto], &rules("x86_64-pc-windows-msvc", false)), Ok(()));
    // clang in cl's mode under another name gets cl's flags.
    let clang_mode = format!("{} --driver-mode=cl", program(&["clang", "clang-14"]));
    let mode = compile_with("clang-mode", &[msvc, ("CXX", &clang_mode), ("CXXFLAGS", "-W4 -WX")], FREE).unwrap();
    assert_eq!(object::check(&[mode], &rules("x86_64-pc-windows-msvc", false)), Ok(()));
}

#[test]
fn no_header_is_in_reach() {
    let clang_cl = program(&["clang-cl", "clang-cl-14"]);
    let linux = ("TARGET", "x86_64-unknown-linux-gnu");
    let msvc = ("TARGET", "x86_64-pc-windows-msvc");
    let compilers: &[(&str, (&str, &str), &str)] = &[
        ("g++", linux, "-Werror"),
        ("clang++", linux, "-Werror"),
        ("clang++ --target=x86_64-apple-darwin", ("TARGET", "x86_64-apple-darwin"), "-Werror"),
        ("clang++ --target=x86_64-pc-windows-msvc", msvc, "-Werror"),
        (&clang_cl, msvc, "-WX"),
    ];
    for (cxx, target, strict) in compilers {
        let vars = [*target, ("CXX", *cxx), ("CXXFLAGS", *strict)];
        let name = format!("headers-{}", cxx.replace(' ', "_"));
        assert!(compile_with(&name, &vars, FREE).is_ok(), "{}: {:?}", cxx, compile_with(&name, &vars, FREE));
        for header in ["stddef.h", "stdint.h", "new", "initializer_list"] {
            let source = format!("#include <{}>\n{}", header, FREE);
            assert!(compile_with(&name, &vars, &source).is_err(), "{} found <{}>", cxx, header);
        }
    }
}

/// A jobserver as the test tables write it.
fn shown(auth: Option<Auth>) -> Option<String> {
    Some(match auth? {
        Auth::Pipe(read) => format!("pipe {}", read),
        Auth::Fifo(path) => format!("fifo {}", path),
        Auth::Semaphore => "semaphore".to_string(),
    })
}

#[test]
fn cargo_makeflags_name_the_jobserver() {
    let cases: &[(&str, Option<&str>)] = &[
        ("", None),
        ("-j8", None),
        ("-j --jobserver-fds=6,7 --jobserver-auth=6,7", Some("pipe 6")),
        ("--jobserver-fds=3,4", Some("pipe 3")),
        ("-j4 --jobserver-auth=fifo:/run/GMfifo123", Some("fifo /run/GMfifo123")),
        ("--jobserver-auth=3,4 --jobserver-auth=fifo:/x", Some("fifo /x")),
        ("--jobserver-auth=fifo:/x --jobserver-auth=3,4", Some("pipe 3")),
        ("-j --jobserver-auth=-2,-2", None),
        ("--jobserver-auth=a,b", None),
        ("--jobserver-auth=", None),
        ("-j --jobserver-auth=gmake_semaphore_1234", Some("semaphore")),
    ];
    for (makeflags, auth) in cases {
        assert_eq!(shown(jobserver_auth(makeflags)).as_deref(), *auth, "{:?}", makeflags);
    }
}

/// A jobserver of `tokens` tokens in a named pipe; the pipe stays open as
/// long as the returned file lives, as make keeps it open.
#[cfg(unix)]
fn jobserver(name: &str, tokens: usize) -> (String, std::fs::File) {
    use std::io::Write;
    let fifo = scratch(name).join("jobserver");
    assert!(Command::new("mkfifo").arg(&fifo).status().unwrap().success());
    let mut holder = std::fs::OpenOptions::new().read(true).write(true).open(&fifo).unwrap();
    holder.write_all(&b"++++++++"[..tokens]).unwrap();
    (fifo.to_string_lossy().into_owned(), holder)
}

#[cfg(unix)]
fn shell_job(dir: &Path, name: &str, script: &str) -> Job<'static> {
    let mut command = Command::new("sh");
    command.arg("-c").arg(script).current_dir(dir);
    let command = std::mem::ManuallyDrop::new(command);
    let log = text(&dir.join(format!("{}.log", name)));
    Job { command, what: "C++ compiler", program: "sh", var: "CXX", log, echo: format!("{}.cpp", name) }
}

#[cfg(unix)]
#[test]
fn tokens_are_taken_only_when_free_and_always_returned() {
    let (fifo, _holder) = jobserver("tokens", 2);
    let makeflags = format!("-j --jobserver-auth=fifo:{}", fifo);
    let auth = || jobserver_auth(&makeflags);
    let first = Tokens::take(auth(), 5);
    assert_eq!(first.count(), 2);
    assert_eq!(Tokens::take(auth(), 5).count(), 0, "none free right now: no wait");
    drop(first);
    let again = Tokens::take(auth(), 1);
    assert_eq!(again.count(), 1);
    assert_eq!(Tokens::take(auth(), 5).count(), 1);
    // No jobserver, or one this process cannot use: no tokens.
    assert_eq!(Tokens::take(None, 3).count(), 0);
    assert_eq!(Tokens::take(jobserver_auth("--jobserver-auth=987,988"), 3).count(), 0);
    assert_eq!(Tokens::take(jobserver_auth("--jobserver-auth=fifo:/nonexistent/x"), 3).count(), 0);
}

/// Jobs that each succeed only when the others run at the same time, or
/// only when no other does.
#[cfg(unix)]
fn jobs(dir: &Path, together: bool) -> Vec<Job<'static>> {
    let script = if together {
        "touch $0; for i in $(seq 100); do [ -e a ] && [ -e b ] && [ -e c ] && exit 0; sleep 0.05; done; exit 1"
    } else {
        "mkdir lock || exit 1; sleep 0.2; rmdir lock"
    };
    ["a", "b", "c"].iter().map(|n| shell_job(dir, n, &script.replace("$0", n))).collect()
}

#[cfg(unix)]
#[test]
fn tools_run_at_once_as_far_as_the_tokens_go() {
    let dir = scratch("together");
    let (fifo, _holder) = jobserver("together-jobserver", 2);
    let tokens = Tokens::take(jobserver_auth(&format!("--jobserver-auth=fifo:{}", fifo)), 2);
    assert_eq!(tokens.count(), 2);
    assert_eq!(run_all(&mut jobs(&dir, true), 1 + tokens.count()), Ok(()));
    let dir = scratch("one-by-one");
    assert_eq!(run_all(&mut jobs(&dir, false), 1 + Tokens::take(None, 2).count()), Ok(()));
}

#[cfg(unix)]
#[test]
fn a_failed_tool_is_reported_once_and_its_tokens_go_back() {
    let dir = scratch("failing");
    let (fifo, _holder) = jobserver("failing-jobserver", 2);
    let makeflags = format!("--jobserver-auth=fifo:{}", fifo);
    let auth = || jobserver_auth(&makeflags);
    let tokens = Tokens::take(auth(), 1);
    let mut jobs = vec![
        shell_job(&dir, "first", "echo 'first: bad flag' >&2; exit 3"),
        shell_job(&dir, "second", "echo 'second: bad flag' >&2; exit 4"),
        shell_job(&dir, "third", "touch third-ran"),
    ];
    let error = run_all(&mut jobs, 1 + tokens.count()).unwrap_err();
    drop(tokens);
    assert!(error.starts_with("the C++ compiler failed (exit status: 3):\n"), "{}", error);
    assert!(error.contains("first: bad flag") && !error.contains("second"), "{}", error);
    assert!(!dir.join("third-ran").exists(), "no job starts after a failure (two at once here)");
    assert_eq!(Tokens::take(auth(), 5).count(), 2);

    let mut missing = shell_job(&dir, "missing", "");
    missing.command = std::mem::ManuallyDrop::new(Command::new("no-such-c++"));
    missing.program = "no-such-c++";
    let error = run_all(&mut [missing], 1).unwrap_err();
    assert!(error.starts_with("could not run the C++ compiler `no-such-c++`: "), "{}", error);
    assert!(error.ends_with("(install one, or name it with the environment variable CXX)"), "{}", error);
}

#[cfg(unix)]
#[test]
fn what_a_compiler_prints_is_shown_as_cargo_s_warnings() {
    let dir = scratch("warnings");
    let mut jobs = vec![
        shell_job(&dir, "model", "echo model.cpp; echo 'model.cpp:3:1: warning: unused' >&2; echo '    #x' >&2"),
        shell_job(&dir, "logic", "printf 'logic.cpp\\r\\n\\r\\nlogic.cpp(2): warning C4100\\r\\n'"),
        shell_job(&dir, "boundary", ""),
    ];
    assert_eq!(run_all(&mut jobs, 1), Ok(()));
    let mut said = String::new();
    run::warnings(&jobs, &mut said);
    assert_eq!(
        said,
        "cargo:warning=model.cpp:3:1: warning: unused\ncargo:warning=    #x\n\
         cargo:warning=logic.cpp(2): warning C4100\n"
    );
}

/// What cargo tells a build script of `target` (a triple rustc knows):
/// its `CARGO_CFG_TARGET_OS`, `_ARCH`, `_POINTER_WIDTH` and `_ENDIAN`, as
/// `rustc --print cfg` prints them. Each target is asked once.
fn target_cfg(target: &str) -> [&'static str; 4] {
    static ASKED: std::sync::Mutex<Vec<(String, [&'static str; 4])>> = std::sync::Mutex::new(Vec::new());
    let mut asked = ASKED.lock().unwrap();
    if let Some((_, cfg)) = asked.iter().find(|(t, _)| t == target) {
        return *cfg;
    }
    let output = Command::new("rustc").args(["--print", "cfg", "--target", target]).output().expect("rustc runs");
    assert!(output.status.success(), "rustc does not know {}: {}", target, String::from_utf8_lossy(&output.stderr));
    let printed = String::from_utf8_lossy(&output.stdout).into_owned();
    let mut cfg = [""; 4];
    for (i, key) in ["target_os", "target_arch", "target_pointer_width", "target_endian"].iter().enumerate() {
        let line = printed.lines().find(|l| l.starts_with(&format!("{}=", key))).expect(key);
        cfg[i] = Box::leak(line[key.len() + 1..].trim_matches('"').to_string().into_boxed_str());
    }
    asked.push((target.to_string(), cfg));
    cfg
}

/// The rules for `target`, a Rust triple or one of clang's that
/// `rust_triple` maps to one; the flags variable set.
fn rules(target: &str, cxx_runtime: bool) -> Rules<'_> {
    let [os, arch, pointer_width, endian] = target_cfg(rust_triple(target));
    Rules {
        target,
        os,
        arch,
        pointer_width,
        endian,
        compiler_var: "CXX_T",
        flags_var: "CXXFLAGS_T",
        user_flags: true,
        cxx_runtime,
    }
}

/// The Rust triple of one of clang's that the tests use.
fn rust_triple(target: &str) -> &str {
    match target {
        "x86_64-apple-macosx10.15" => "x86_64-apple-darwin",
        "arm64-apple-macosx11.0" => "aarch64-apple-darwin",
        _ => target,
    }
}

/// An object for `target` from `source`, compiled by clang (which writes
/// ELF, Mach-O and COFF alike) without any header directory.
fn clang_object(target: &str, source: &str, flags: &[&str]) -> Vec<u8> {
    static NEXT: std::sync::atomic::AtomicUsize = std::sync::atomic::AtomicUsize::new(0);
    let n = NEXT.fetch_add(1, std::sync::atomic::Ordering::Relaxed);
    let dir = scratch(&format!("clang-{}-{}", target, n));
    std::fs::write(dir.join("o.cpp"), source).unwrap();
    let output = Command::new("clang++")
        .arg(format!("--target={}", target))
        .args(["-c", "-nostdinc", "-O1", "o.cpp", "-o", "o.o"])
        .args(flags)
        .current_dir(&dir)
        .output()
        .expect("clang++ is needed for this test");
    assert!(output.status.success(), "{} {:?}: {}", target, flags, String::from_utf8_lossy(&output.stderr));
    std::fs::read(dir.join("o.o")).unwrap()
}

const LINUX: &str = "x86_64-unknown-linux-gnu";
const TARGETS: [&str; 8] = [
    LINUX,
    "i686-unknown-linux-gnu",
    "powerpc64-unknown-linux-gnu",
    "x86_64-apple-darwin",
    "aarch64-apple-darwin",
    "x86_64-pc-windows-msvc",
    "i686-pc-windows-msvc",
    "x86_64-pc-windows-gnu",
];

const NEEDS: &str = "extern \"C\" void needed(); extern \"C\" void defined() { needed(); }";
const DEFINES: &str = "extern \"C\" void needed() {}";

#[test]
fn objects_may_need_only_each_other_and_the_listed_c_functions() {
    // Copies, fills, comparisons and lengths, as the code does them.
    let plain = "extern \"C\" { void* memcpy(void*, const void*, decltype(sizeof 0)); \
                 decltype(sizeof 0) strlen(const char*); void* malloc(decltype(sizeof 0)); void free(void*); \
                 int memcmp(const void*, const void*, decltype(sizeof 0)); }\n\
                 struct Big { char bytes[512]; };\n\
                 extern \"C\" bool f(const char* s, Big* b, Big* c) { Big z{}; *b = z; memcpy(c, s, strlen(s)); \
                 void* p = malloc(8); free(p); return memcmp(b, c, 512) == 0; }";
    for target in TARGETS {
        let rules = rules(target, false);
        assert_eq!(object::check(&[clang_object(target, plain, &[])], &rules), Ok(()), "{}", target);
        let needs = clang_object(target, NEEDS, &[]);
        let error = object::check(std::slice::from_ref(&needs), &rules).unwrap_err();
        assert!(error.starts_with("the C++ object needs `needed`, which is not one of the symbols"), "{}", error);
        assert!(error.contains("CXXFLAGS_T"), "{}: {}", target, error);
        let defines = clang_object(target, DEFINES, &[]);
        assert_eq!(object::check(&[needs, defines], &rules), Ok(()), "{}", target);
    }
}

#[test]
fn each_platform_has_its_own_c_functions() {
    let source = "extern \"C\" void bzero(void*, decltype(sizeof 0)); extern \"C\" int bcmp(const void*, const \
                  void*, decltype(sizeof 0)); extern \"C\" int f(char* p) { bzero(p, 8); return bcmp(p, p + 8, 8); }";
    let cases: &[(&str, Option<&str>)] =
        &[(LINUX, Some("bzero")), ("aarch64-apple-darwin", Some("bcmp")), ("x86_64-pc-windows-msvc", Some("bzero"))];
    for (target, refused) in cases {
        let result = object::check(&[clang_object(target, source, &["-fno-builtin"])], &rules(target, false));
        let calls = |name: &str| result.as_ref().err().map_or(false, |e| e.contains(&format!("`{}`", name)));
        assert!(refused.map_or(result.is_ok(), calls), "{}: {:?}", target, result);
    }
    // Zeroing on Apple's platforms, as a deployment target makes it.
    let zeroes = "extern \"C\" void zero(char* p, decltype(sizeof 0) n) { __builtin_memset(p, 0, n); }";
    for target in ["x86_64-apple-macosx10.15", "arm64-apple-macosx11.0", "x86_64-apple-darwin"] {
        let rules = rules(target, false);
        assert_eq!(object::check(&[clang_object(target, zeroes, &[])], &rules), Ok(()), "{}", target);
    }
    // What the linker defines is no C function.
    let image = "extern \"C\" char __ImageBase; extern \"C\" char* base() { return &__ImageBase; }";
    let msvc = "x86_64-pc-windows-msvc";
    assert_eq!(object::check(&[clang_object(msvc, image, &[])], &rules(msvc, false)), Ok(()));
    // clang's stack protection on Apple's platforms, cl's on Windows.
    let guarded = "extern \"C\" void use(char*); extern \"C\" void f() { char b[64]; use(b); }";
    for target in ["x86_64-apple-darwin", "x86_64-pc-windows-msvc", "i686-pc-windows-msvc", LINUX] {
        let defines_use = clang_object(target, "extern \"C\" void use(char*) {}", &[]);
        let strong = clang_object(target, guarded, &["-fstack-protector-strong"]);
        assert_eq!(object::check(&[strong, defines_use], &rules(target, false)), Ok(()), "{}", target);
    }
}

#[test]
fn an_object_in_another_format_than_the_targets_is_refused() {
    let cases: &[(&str, &str, &str)] = &[
        (LINUX, "x86_64-pc-windows-msvc", "wrote an ELF object, but the target x86_64-pc-windows-msvc needs COFF"),
        ("x86_64-pc-windows-gnu", LINUX, "wrote a COFF object, but the target x86_64-unknown-linux-gnu needs ELF"),
        (LINUX, "aarch64-apple-darwin", "wrote an ELF object, but the target aarch64-apple-darwin needs Mach-O"),
        ("x86_64-apple-darwin", "x86_64-pc-windows-gnu", "wrote a Mach-O object, but the target"),
    ];
    for (written, target, message) in cases {
        let error = object::check(&[clang_object(written, DEFINES, &[])], &rules(target, false)).unwrap_err();
        assert!(error.contains(message), "{}", error);
        assert!(error.starts_with("the C++ compiler named by CXX_T "), "{}", error);
        assert!(error.contains(": set CXX_T to a compiler for that target, or remove from CXXFLAGS_T "), "{}", error);
        assert!(error.ends_with("name the host's compiler in HOST_CXX"), "{}", error);
    }
    let error = object::check(&[b"!<arch>\n".to_vec()], &rules(LINUX, false)).unwrap_err();
    assert!(error.contains("wrote a file that is no object"), "{}", error);
}

#[test]
fn objects_that_cannot_load_in_the_compiler_are_refused() {
    let asan = "int f(int* p) { return *p; }";
    let coverage = "int f(int x) { return x ? 1 : 2; }";
    let bitcode = "int f(int x) { return x; }";
    let unwinds = "struct A { ~A(); }; void g(); void f() { A a; g(); }";
    let news = "void* operator new(decltype(sizeof 0)); void* f() { return new int; }";
    let sanitizer = "runtime of a sanitizer or of coverage";
    let lto = "link-time-optimisation bytecode";
    let runtime = "of the C++ runtime";
    let cases: &[(&str, &str, &[&str], &str)] = &[
        (LINUX, asan, &["-fsanitize=address"], sanitizer),
        (LINUX, coverage, &["--coverage"], sanitizer),
        (LINUX, bitcode, &["-flto"], lto),
        (LINUX, unwinds, &["-fexceptions"], runtime),
        (LINUX, news, &["-fno-exceptions"], runtime),
        ("aarch64-apple-darwin", asan, &["-fsanitize=address"], sanitizer),
        ("x86_64-apple-darwin", coverage, &["-fprofile-instr-generate"], sanitizer),
        ("aarch64-apple-darwin", bitcode, &["-flto"], lto),
        ("x86_64-apple-darwin", unwinds, &["-fexceptions"], runtime),
        ("aarch64-apple-darwin", news, &[], runtime),
        ("x86_64-pc-windows-msvc", asan, &["-fsanitize=address"], sanitizer),
        ("x86_64-pc-windows-msvc", coverage, &["-fprofile-instr-generate"], sanitizer),
        ("x86_64-pc-windows-msvc", bitcode, &["-flto"], lto),
        ("x86_64-pc-windows-msvc", unwinds, &["-fexceptions"], runtime),
        ("i686-pc-windows-msvc", news, &[], runtime),
        ("x86_64-pc-windows-gnu", unwinds, &["-fexceptions"], runtime),
        ("x86_64-pc-windows-gnu", news, &[], runtime),
        ("x86_64-pc-windows-gnu", bitcode, &["-flto=thin"], lto),
    ];
    for (target, source, flags, message) in cases {
        let error = object::check(&[clang_object(target, source, flags)], &rules(target, false));
        let error = error.expect_err(&format!("{} {:?}", target, flags));
        assert!(error.contains(message), "{} {:?}: {}", target, flags, error);
        assert!(error.contains("CXXFLAGS_T"), "{} {:?} names the variable: {}", target, flags, error);
    }
    // Bitcode beside the machine code does no harm.
    for target in ["aarch64-apple-darwin", LINUX, "x86_64-pc-windows-msvc"] {
        let embedded = clang_object(target, bitcode, &["-fembed-bitcode"]);
        assert_eq!(object::check(&[embedded], &rules(target, false)), Ok(()), "{}", target);
    }
    // The C++ runtime is fine where it is linked on purpose.
    for target in [LINUX, "aarch64-apple-darwin", "x86_64-pc-windows-msvc"] {
        assert_eq!(object::check(&[clang_object(target, news, &[])], &rules(target, true)), Ok(()), "{}", target);
    }
}

/// An object GCC or MinGW's GCC writes, without any header directory.
fn gcc_object(gcc: &str, name: &str, source: &str, flags: &[&str]) -> Vec<u8> {
    let dir = scratch(name);
    std::fs::write(dir.join("o.cpp"), source).unwrap();
    let status = Command::new(gcc)
        .args(["-c", "-nostdinc", "-nostdinc++", "-O1", "o.cpp", "-o", "o.o"])
        .args(flags)
        .current_dir(&dir)
        .status()
        .unwrap_or_else(|e| panic!("{} is needed for this test: {}", gcc, e));
    assert!(status.success(), "{} {:?}", gcc, flags);
    std::fs::read(dir.join("o.o")).unwrap()
}

#[test]
fn gcc_objects_are_read_as_well() {
    let mingw = program(&["x86_64-w64-mingw32-g++"]);
    for (gcc, target) in [("g++", LINUX), (mingw.as_str(), "x86_64-pc-windows-gnu")] {
        let rules = rules(target, false);
        let name = format!("gcc-{}", target);
        let plain = gcc_object(gcc, &format!("{}-plain", name), DEFINES, &[]);
        assert_eq!(object::check(&[plain], &rules), Ok(()), "{}", gcc);
        let needs = gcc_object(gcc, &format!("{}-needs", name), NEEDS, &[]);
        assert!(object::check(&[needs], &rules).unwrap_err().contains("`needed`"), "{}", gcc);
        // Slim LTO objects: GCC's bytecode and nothing else.
        let slim = gcc_object(gcc, &format!("{}-slim", name), DEFINES, &["-flto", "-fno-fat-lto-objects"]);
        let error = object::check(&[slim], &rules).unwrap_err();
        assert!(error.contains("bytecode") && error.ends_with("(or add -ffat-lto-objects)"), "{}: {}", gcc, error);
        let fat = gcc_object(gcc, &format!("{}-fat", name), DEFINES, &["-flto", "-ffat-lto-objects"]);
        assert_eq!(object::check(&[fat], &rules), Ok(()), "{}", gcc);
        let big = gcc_object(gcc, &format!("{}-new", name), "void* f() { return new int; }", &[]);
        assert!(object::check(&[big], &rules).unwrap_err().contains("C++ runtime"), "{}", gcc);
    }
    // A big COFF object, as MinGW writes it with -mbig-obj.
    let big = gcc_object(&mingw, "mingw-bigobj", NEEDS, &["-Wa,-mbig-obj"]);
    let error = object::check(&[big], &rules("x86_64-pc-windows-gnu", false)).unwrap_err();
    assert!(error.contains("`needed`"), "{}", error);
}

#[test]
fn the_scripts_own_text_helpers_agree_with_std() {
    let texts = ["", " ", "a", " a ", "g++ -x  -y\t-z\n", "\u{a0}ccache\u{2003}g++\u{a0}", "é -Dé=ü ", "a,b, c"];
    for text in texts {
        let std_words: Vec<String> = text.split_whitespace().map(String::from).collect();
        assert_eq!(tools::words(text), std_words, "{:?}", text);
        assert_eq!(tools::trimmed(text), text.trim(), "{:?}", text);
        for part in ["", "a", "g++", " -", "é", "ü ", "zz", ",b,"] {
            assert_eq!(tools::has(text, part), text.contains(part), "{:?} in {:?}", part, text);
            assert_eq!(tools::after(text, part), text.strip_prefix(part), "{:?} before {:?}", part, text);
        }
    }
}

#[test]
fn the_scripts_environment_is_the_process_s_own() {
    let mut env = Env::process();
    assert_eq!(env.get("PATH"), std::env::var("PATH").ok());
    assert_eq!(env.get("VANDREL_UNSET_VARIABLE"), None);
    assert_eq!(env.value("CARGO_MANIFEST_DIR").as_deref(), Some(env!("CARGO_MANIFEST_DIR")));
    assert_eq!(env.read, ["PATH", "VANDREL_UNSET_VARIABLE"]);
}

/// A cut or scrambled object is refused as damaged (or, where what is left
/// still reads as a whole object, accepted), never read out of bounds.
#[test]
fn a_damaged_object_is_refused_not_misread() {
    for target in TARGETS {
        let rules = rules(target, false);
        let whole = clang_object(target, NEEDS, &[]);
        let format = match target {
            t if t.contains("apple") => "Mach-O",
            t if t.contains("windows") => "COFF",
            _ => "ELF",
        };
        let damaged = format!("the C++ compiler wrote a damaged {} object", format);
        let mut refused = 0;
        for len in (20..whole.len()).step_by(7) {
            match object::check(&[whole[..len].to_vec()], &rules) {
                Err(e) if e == damaged => refused += 1,
                Err(e) => assert!(e.contains("`needed`"), "{} cut at {}: {}", target, len, e),
                Ok(()) => panic!("{} cut at {}: accepted though it needs `needed`", target, len),
            }
        }
        assert!(refused > 0, "{}", target);
        // Offsets and counts of all ones point past the end.
        for at in (16..whole.len().min(400)).step_by(4) {
            let mut scrambled = whole.clone();
            scrambled[at..at + 4].copy_from_slice(&[0xff; 4]);
            let _ = object::check(&[scrambled], &rules);
        }
    }
}

/// The library the script writes for ELF targets is the one `ar crsD`
/// writes, index and all, for objects of several kinds: weak and common
/// symbols, sections of their own, other machines and byte orders, GCC's.
#[test]
fn the_scripts_own_archive_is_what_ar_writes() {
    let source = "extern \"C\" { int common_one; __attribute__((weak)) int weak_one() { return 1; } \
                  int defined(int x) { return x + common_one; } void needed(); void calls() { needed(); } } \
                  static int local_one(int x) { return x * 3; } int (*keep)(int) = local_one;";
    let mut objects = Vec::new();
    for target in [LINUX, "i686-unknown-linux-gnu", "powerpc64-unknown-linux-gnu"] {
        objects.push(clang_object(target, source, &["-fcommon", "-ffunction-sections"]));
    }
    objects.push(gcc_object("g++", "archive-gcc", source, &["-fcommon"]));
    // An object one byte longer than itself (padded in the archive), and
    // one more symbol of a name of either parity (the index padded or not).
    let mut odd = gcc_object("g++", "archive-gcc-odd", "extern \"C\" int odd() { return 7; }", &["-Os"]);
    odd.push(0);
    objects.push(odd);
    for extra in ["a", "ab"] {
        let mut objects = objects.clone();
        objects.push(clang_object(LINUX, &format!("extern \"C\" int {}() {{ return 0; }}", extra), &[]));
        let dir = scratch(&format!("archive-{}", extra));
        let mut names = Vec::new();
        let mut command = Command::new("ar");
        command.arg("crsD").arg(dir.join("ar.a")).current_dir(&dir);
        for (i, object) in objects.iter().enumerate() {
            let name = format!("o{}.o", i);
            std::fs::write(dir.join(&name), object).unwrap();
            command.arg(&name);
            names.push(name);
        }
        assert!(command.status().map_or(false, |s| s.success()), "{:?}", command);
        let written = object::gnu_archive(&names, &objects, &rules(LINUX, false)).expect("an archive");
        assert!(written == std::fs::read(dir.join("ar.a")).unwrap(), "the archive differs from ar's ({})", extra);
    }

    // Only where no variable names an archiver or its flags, and for ELF.
    let cases: &[(&[(&str, &str)], bool)] = &[
        (&[("TARGET", LINUX)], true),
        (&[("TARGET", LINUX), ("HOST", LINUX)], true),
        (&[("TARGET", "aarch64-unknown-linux-gnu"), ("HOST", LINUX)], true),
        (&[("TARGET", LINUX), ("AR", "llvm-ar")], false),
        (&[("TARGET", LINUX), ("AR_x86_64_unknown_linux_gnu", "ar")], false),
        (&[("TARGET", LINUX), ("ARFLAGS", "-v")], false),
        (&[("TARGET", "aarch64-apple-darwin")], false),
        (&[("TARGET", "x86_64-pc-windows-gnu")], false),
        (&[("TARGET", "x86_64-pc-windows-msvc"), ("CXX", "clang++")], false),
    ];
    for (vars, own) in cases {
        assert_eq!(build(vars).own_archive, *own, "{:?}", vars);
    }
}

/// The crate's layers from the bottom up (`build/layers.txt`): each
/// layer's folder.
fn layer_folders() -> Vec<String> {
    let table = include_str!("../build/layers.txt");
    let rows = table.lines().filter(|l| !l.starts_with('#') && !l.trim().is_empty());
    rows.map(|l| l.split_whitespace().nth(1).expect("NAME FOLDER").to_string()).collect()
}

/// The crate's C++, each layer compiled as one unit with the command line
/// the build gives `vars`, into `dir`: its sources by name, its include
/// roots its own folder and those of the layers below, as the build
/// script compiles them.
fn layer_objects(dir: &Path, vars: &[(&str, &str)]) -> Result<Vec<Vec<u8>>, String> {
    let root = Path::new(env!("CARGO_MANIFEST_DIR"));
    let b = build(vars);
    let mut objects = Vec::new();
    let mut include: Vec<String> = Vec::new();
    for (i, folder) in layer_folders().iter().enumerate() {
        include.insert(0, text(&root.join(folder)));
        let mut sources: Vec<String> = std::fs::read_dir(root.join(folder))
            .unwrap()
            .map(|e| e.unwrap().file_name().to_string_lossy().into_owned())
            .filter(|name| name.ends_with(".cpp"))
            .collect();
        sources.sort();
        let unit = dir.join(format!("layer{}.cpp", i));
        let includes: String = sources.iter().map(|s| format!("#include \"{}\"\n", s)).collect();
        std::fs::write(&unit, includes).unwrap();
        let object = dir.join(b.object_name(&format!("layer{}", i)));
        let mut command = b.compile_command(&include, &text(&unit), &text(&object));
        for var in ["CPATH", "CPLUS_INCLUDE_PATH", "C_INCLUDE_PATH"] {
            command.env_remove(var);
        }
        let output = command.output().map_err(|e| format!("{:?}: {}", *command, e))?;
        if !output.status.success() {
            return Err(format!("{:?}\n{}", *command, String::from_utf8_lossy(&output.stderr)));
        }
        objects.push(std::fs::read(object).unwrap());
    }
    Ok(objects)
}

/// What the objects in `dir` need from outside (by `nm`): their undefined
/// symbols that none of them defines.
fn outside_needs(dir: &Path) -> Vec<String> {
    let objects: Vec<PathBuf> = (0..layer_folders().len()).map(|i| dir.join(format!("layer{}.o", i))).collect();
    let nm = |what: &str| {
        let output = Command::new("nm").args([what, "--format=posix"]).args(&objects).output().expect("nm runs");
        assert!(output.status.success(), "nm {}: {}", what, String::from_utf8_lossy(&output.stderr));
        let listing = String::from_utf8_lossy(&output.stdout).into_owned();
        listing.lines().filter(|l| !l.ends_with(':')).filter_map(|l| l.split(' ').next().map(String::from)).collect()
    };
    let defined: Vec<String> = nm("--defined-only");
    let mut needs: Vec<String> = nm("--undefined-only").into_iter().filter(|n| !defined.contains(n)).collect();
    needs.sort();
    needs.dedup();
    needs
}

/// One build of the crate's C++ for a table test: the Rust target, the
/// compiler (`CXX`) and the user's flags (`CXXFLAGS`).
struct Case {
    target: &'static str,
    cxx: String,
    flags: String,
}

/// Builds every case as the build script would (on `min(4, cores)`
/// threads) and checks its objects: each must pass. Gives what each case's
/// objects need from outside.
fn build_cases(name: &str, cases: &[Case]) -> Vec<Vec<String>> {
    let next = std::sync::atomic::AtomicUsize::new(0);
    let threads = std::thread::available_parallelism().map_or(1, |n| n.get()).min(4);
    let results = std::sync::Mutex::new(vec![Vec::new(); cases.len()]);
    std::thread::scope(|scope| {
        for _ in 0..threads {
            scope.spawn(|| loop {
                let i = next.fetch_add(1, std::sync::atomic::Ordering::Relaxed);
                let case = match cases.get(i) {
                    Some(case) => case,
                    None => break,
                };
                let dir = scratch(&format!("{}-{}", name, i));
                let vars = [
                    ("TARGET", case.target),
                    ("HOST", LINUX),
                    ("CXX", case.cxx.as_str()),
                    ("CXXFLAGS", case.flags.as_str()),
                ];
                let shown = format!("{} CXX={:?} CXXFLAGS={:?}", case.target, case.cxx, case.flags);
                let objects = layer_objects(&dir, &vars).unwrap_or_else(|e| panic!("{}: {}", shown, e));
                let mut rules = rules(case.target, false);
                rules.user_flags = !case.flags.trim().is_empty();
                assert_eq!(object::check(&objects, &rules), Ok(()), "{}", shown);
                results.lock().unwrap()[i] = outside_needs(&dir);
            });
        }
    });
    results.into_inner().unwrap()
}

/// `program` runs, or the test says what to install.
fn needed(program: &str, package: &str) {
    if Command::new(program).arg("--version").output().is_err() {
        panic!("this test needs {} (package {}, which scripts/setup.sh installs)", program, package);
    }
}

/// The flags of Ubuntu's compilers (its GCC's defaults), Fedora's package
/// builds and Debian's (`dpkg-buildflags`) for a Rust target's
/// architecture, and none; Debian's architecture name for it.
fn distribution_flags(arch: &str, debian: &str) -> Vec<String> {
    let x86 = arch == "x86_64" || arch == "x86";
    let ubuntu =
        format!("-fstack-protector-strong -fstack-clash-protection{}", if x86 { " -fcf-protection" } else { "" });
    let fedora = format!(
        "-O2 -flto=auto -ffat-lto-objects -fexceptions -g -grecord-gcc-switches -pipe -Wall -Werror=format-security \
         -Wp,-D_FORTIFY_SOURCE=3 -Wp,-D_GLIBCXX_ASSERTIONS -fstack-protector-strong -fasynchronous-unwind-tables \
         -fstack-clash-protection{}",
        match arch {
            "x86_64" | "x86" => " -fcf-protection",
            "aarch64" => " -mbranch-protection=standard",
            _ => "",
        }
    );
    needed("dpkg-buildflags", "dpkg-dev");
    let output = Command::new("dpkg-buildflags").args(["--get", "CXXFLAGS"]).env("DEB_HOST_ARCH", debian).output();
    let output = output.expect("dpkg-buildflags runs");
    assert!(output.status.success(), "dpkg-buildflags for {}", debian);
    let dpkg = String::from_utf8_lossy(&output.stdout).trim().to_string();
    vec![String::new(), ubuntu, fedora, dpkg]
}

/// Whether the line `words` of `c_functions.txt` lets `target` need `name`.
fn line_allows(words: &[&str], target: &str, name: &str) -> bool {
    let [os, arch, ..] = target_cfg(target);
    let format = if target.contains("apple") {
        "macho"
    } else if target.contains("windows") {
        "coff"
    } else {
        "elf"
    };
    let here = match words.len() {
        1 => true,
        2 => words[0] == format || words[0] == os,
        _ => (words[0] == format || words[0] == os) && words[1] == arch,
    };
    let listed = words[words.len() - 1];
    here && listed.strip_suffix('*').map_or(listed == name, |stem| name.starts_with(stem))
}

/// Every Linux architecture Rust hosts its tools on, and the other ELF
/// hosts (FreeBSD, NetBSD, OpenBSD, illumos and Solaris, musl): the crate's
/// C++ from each cross compiler and from clang, at -O0, -O2 and -Os, with
/// and without each system's default flags, passes the object check; and
/// every line of `c_functions.txt` for ELF is something one of them needs,
/// so the table holds nothing that no compiler emits.
#[test]
fn every_elf_hosts_compilers_pass_and_the_table_holds_nothing_else() {
    // Rust's target, GCC's cross compiler and its package (none: clang
    // only), clang's target and Debian's name of the architecture.
    let linux: &[[&str; 5]] = &[
        [LINUX, "g++", "g++", "x86_64-linux-gnu", "amd64"],
        ["aarch64-unknown-linux-gnu", "aarch64-linux-gnu-g++", "g++-aarch64-linux-gnu", "aarch64-linux-gnu", "arm64"],
        [
            "armv7-unknown-linux-gnueabihf",
            "arm-linux-gnueabihf-g++",
            "g++-arm-linux-gnueabihf",
            "armv7-linux-gnueabihf",
            "armhf",
        ],
        ["i686-unknown-linux-gnu", "i686-linux-gnu-g++", "g++-i686-linux-gnu", "i686-linux-gnu", "i386"],
        ["s390x-unknown-linux-gnu", "s390x-linux-gnu-g++", "g++-s390x-linux-gnu", "s390x-linux-gnu", "s390x"],
        [
            "powerpc64le-unknown-linux-gnu",
            "powerpc64le-linux-gnu-g++",
            "g++-powerpc64le-linux-gnu",
            "powerpc64le-linux-gnu",
            "ppc64el",
        ],
        [
            "riscv64gc-unknown-linux-gnu",
            "riscv64-linux-gnu-g++",
            "g++-riscv64-linux-gnu",
            "riscv64-linux-gnu",
            "riscv64",
        ],
        ["powerpc64-unknown-linux-gnu", "", "", "powerpc64-linux-gnu", "ppc64"],
        ["powerpc-unknown-linux-gnu", "", "", "powerpc-linux-gnu", "powerpc"],
    ];
    let opt = ["-O0", "-O2", "-Os"];
    let mut cases = Vec::new();
    for [target, gcc, package, clang, debian] in linux {
        let flag_sets = distribution_flags(target_cfg(target)[1], debian);
        if !gcc.is_empty() {
            needed(gcc, package);
            for flags in &flag_sets {
                for o in opt {
                    cases.push(Case { target, cxx: gcc.to_string(), flags: format!("{} {}", flags, o) });
                }
            }
        }
        // clang turns on no hardening of its own on Linux: none, and
        // Ubuntu's GCC's.
        for flags in &flag_sets[..2] {
            for o in opt {
                cases.push(Case {
                    target,
                    cxx: format!("clang++ --target={}", clang),
                    flags: format!("{} {}", flags, o),
                });
            }
        }
    }
    // The other systems' clang (OpenBSD's turns on the stack protector by
    // itself), and the flags their packages are built with: FreeBSD's
    // ports, NetBSD's (USE_SSP, PIE), the stack protector of illumos' and
    // Solaris' builds, Alpine's compiler defaults and abuild's flags on musl.
    let freebsd = "-O2 -pipe -fstack-protector-strong -fno-strict-aliasing";
    let sun = "-O2 -fstack-protector-strong";
    let alpine = "-fstack-protector-strong -fPIE -D_FORTIFY_SOURCE=2 -Os -fstack-clash-protection -Wformat \
                  -Werror=format-security";
    let others: &[(&str, &str, &str)] = &[
        ("x86_64-unknown-freebsd", "x86_64-unknown-freebsd", freebsd),
        ("aarch64-unknown-freebsd", "aarch64-unknown-freebsd", freebsd),
        ("x86_64-unknown-netbsd", "x86_64-unknown-netbsd", "-O2 -fstack-protector --param ssp-buffer-size=1 -fPIE"),
        ("x86_64-unknown-openbsd", "x86_64-unknown-openbsd", "-O2 -pipe"),
        ("x86_64-unknown-illumos", "x86_64-unknown-illumos", sun),
        ("x86_64-pc-solaris", "x86_64-pc-solaris", sun),
        ("x86_64-unknown-linux-musl", "x86_64-alpine-linux-musl", alpine),
        ("aarch64-unknown-linux-musl", "aarch64-alpine-linux-musl", alpine),
        ("i686-unknown-linux-musl", "i686-alpine-linux-musl", alpine),
    ];
    for (target, clang, flags) in others {
        for flags in ["", flags] {
            for o in opt {
                cases.push(Case {
                    target,
                    cxx: format!("clang++ --target={}", clang),
                    flags: format!("{} {}", flags, o),
                });
            }
        }
    }
    let needs = build_cases("elf-hosts", &cases);

    let table = include_str!("../build/c_functions.txt");
    for line in table.lines() {
        let words: Vec<&str> = line.split('#').next().unwrap().split_whitespace().collect();
        if words.is_empty() || ["macho", "coff", "windows"].contains(&words[0]) {
            continue;
        }
        let used =
            cases.iter().zip(&needs).any(|(case, needs)| needs.iter().any(|n| line_allows(&words, case.target, n)));
        assert!(used, "no compiler's objects need `{}` of c_functions.txt", line);
    }
}

/// An object for each architecture of `machines.txt` passes the check for
/// its own target, and one for another architecture (machine, class or
/// byte order) is refused with a message that names the compiler's
/// variable, the flags only when the user gave some, and HOST_CXX.
#[test]
fn an_object_for_another_architecture_is_refused() {
    // Rust's target, clang's, and the architecture's name in messages.
    let own: &[(&str, &str, &str)] = &[
        (LINUX, "x86_64-linux-gnu", "x86_64"),
        ("i686-unknown-linux-gnu", "i686-linux-gnu", "x86"),
        ("aarch64-unknown-linux-gnu", "aarch64-linux-gnu", "aarch64"),
        ("armv7-unknown-linux-gnueabihf", "armv7-linux-gnueabihf", "arm"),
        ("riscv64gc-unknown-linux-gnu", "riscv64-linux-gnu", "riscv64"),
        ("riscv32gc-unknown-linux-gnu", "riscv32-linux-gnu", "riscv32"),
        ("powerpc64le-unknown-linux-gnu", "powerpc64le-linux-gnu", "powerpc64"),
        ("powerpc64-unknown-linux-gnu", "powerpc64-linux-gnu", "powerpc64"),
        ("powerpc-unknown-linux-gnu", "powerpc-linux-gnu", "powerpc"),
        ("s390x-unknown-linux-gnu", "s390x-linux-gnu", "s390x"),
        ("sparc64-unknown-linux-gnu", "sparc64-linux-gnu", "sparc64"),
        ("mips64-unknown-linux-gnuabi64", "mips64-linux-gnuabi64", "mips64"),
        ("mips-unknown-linux-gnu", "mips-linux-gnu", "mips"),
        ("x86_64-apple-darwin", "x86_64-apple-darwin", "x86_64"),
        ("aarch64-apple-darwin", "arm64-apple-macos11", "aarch64"),
        ("x86_64-pc-windows-msvc", "x86_64-pc-windows-msvc", "x86_64"),
        ("i686-pc-windows-msvc", "i686-pc-windows-msvc", "x86"),
        ("aarch64-pc-windows-msvc", "aarch64-pc-windows-msvc", "aarch64"),
        ("thumbv7a-pc-windows-msvc", "thumbv7a-pc-windows-msvc", "arm"),
    ];
    for (target, clang, arch) in own {
        // SPARC's clang 14 writes objects only with its own assembler.
        let object = clang_object(clang, DEFINES, &["-fintegrated-as"]);
        assert_eq!(object::check(std::slice::from_ref(&object), &rules(target, false)), Ok(()), "{}", target);
        // Against the x86_64 target of its format.
        let other = if target.contains("apple") {
            "aarch64-apple-darwin"
        } else if target.contains("windows") {
            "x86_64-pc-windows-msvc"
        } else {
            LINUX
        };
        if *arch != target_cfg(other)[1] {
            let error = object::check(&[object], &rules(other, false)).unwrap_err();
            assert!(error.contains(&format!(" wrote an object for {} (", arch)), "{}: {}", target, error);
        }
    }
    // Every architecture of the table but loongarch64, which clang 14
    // does not know, is among them.
    for line in include_str!("../build/machines.txt").lines().filter(|l| !l.starts_with('#') && !l.is_empty()) {
        let arch = line.split_whitespace().next().unwrap();
        assert!(arch == "loongarch64" || own.iter().any(|o| o.2 == arch), "no object for {}", arch);
    }

    // What the user set, and what the message says.
    let aarch64_gcc = gcc_object("aarch64-linux-gnu-g++", "arch-aarch64", DEFINES, &[]);
    let m32 = gcc_object("g++", "arch-m32", DEFINES, &["-m32"]);
    let aarch64_clang = clang_object("aarch64-linux-gnu", DEFINES, &[]);
    let ppc64le = clang_object("powerpc64le-linux-gnu", DEFINES, &[]);
    let x32 = clang_object("x86_64-linux-gnux32", DEFINES, &[]);
    let arm_coff = clang_object("thumbv7a-pc-windows-msvc", DEFINES, &[]);
    let host_cxx = "Cargo builds a procedural macro for the host: where CXX names a cross compiler for another \
                    target, name the host's compiler in HOST_CXX";
    let cases: &[(&[u8], &str, &str, bool, &str)] = &[
        (
            &aarch64_gcc,
            LINUX,
            "CXX",
            false,
            "the C++ compiler named by CXX wrote an object for aarch64 (ELF machine 183, 64-bit, little-endian), but \
             the target x86_64-unknown-linux-gnu is x86_64 (ELF machine 62, 64-bit, little-endian): set CXX to a \
             compiler for that target. ",
        ),
        (
            &m32,
            LINUX,
            "CXX",
            true,
            "wrote an object for x86 (ELF machine 3, 32-bit, little-endian), but the target x86_64-unknown-linux-gnu \
             is x86_64 (ELF machine 62, 64-bit, little-endian): set CXX to a compiler for that target, or remove from \
             CXXFLAGS_T the flag that chose another one (-m32, --target=, -march=). ",
        ),
        (&aarch64_clang, LINUX, "CXX_x86_64_unknown_linux_gnu", false, "named by CXX_x86_64_unknown_linux_gnu wrote"),
        (
            &ppc64le,
            "powerpc64-unknown-linux-gnu",
            "CXX",
            false,
            "wrote an object for powerpc64 (ELF machine 21, 64-bit, little-endian), but the target \
             powerpc64-unknown-linux-gnu is powerpc64 (ELF machine 21, 64-bit, big-endian)",
        ),
        (&x32, LINUX, "CXX", false, "wrote an object for another architecture (ELF machine 62, 32-bit, little-endian)"),
        (
            &arm_coff,
            "aarch64-pc-windows-msvc",
            "CXX",
            false,
            "wrote an object for arm (COFF machine 452), but the target aarch64-pc-windows-msvc is aarch64 (COFF \
             machine 43620)",
        ),
    ];
    for (object, target, var, user_flags, message) in cases {
        let mut rules = rules(target, false);
        rules.compiler_var = var;
        rules.user_flags = *user_flags;
        let error = object::check(&[object.to_vec()], &rules).expect_err(message);
        assert!(error.contains(message), "{}", error);
        assert!(error.ends_with(&host_cxx.replace("CXX names", &format!("{} names", var))), "{}", error);
        assert_eq!(error.contains("CXXFLAGS_T"), *user_flags, "{}", error);
    }
}

/// A symbol the table does not list is named as what the objects need
/// (a variable is not called), and blamed on the user's flags only when
/// there are some; else on the compiler's own defaults.
#[test]
fn a_refused_symbol_is_blamed_on_what_brought_it_in() {
    let guarded = "extern \"C\" void use(char*); extern \"C\" void f() { char b[64]; use(b); }";
    let uses = |target: &str| clang_object(target, "extern \"C\" void use(char*) {}", &[]);
    // A global guard where the canary is the thread's: no C library of
    // x86_64 Linux exports one.
    let global =
        [clang_object(LINUX, guarded, &["-fstack-protector-strong", "-mstack-protector-guard=global"]), uses(LINUX)];
    let mut rules = rules(LINUX, false);
    for user_flags in [true, false] {
        rules.user_flags = user_flags;
        let error = object::check(&global, &rules).unwrap_err();
        let start = "the C++ object needs `__stack_chk_guard`, which is not one of the symbols it may take from the \
                     C library or the linker on linux x86_64 (build/c_functions.txt): ";
        let cause = if user_flags {
            "a flag in CXXFLAGS_T may have brought it in; remove it".to_string()
        } else {
            "the compiler named by CXX_T does this by default (CXXFLAGS_T adds no flag); set CXX_T to another \
             compiler, or turn it off in CXXFLAGS_T"
                .to_string()
        };
        assert_eq!(error, format!("{}{}", start, cause));
    }
    // The same guard on arm64 Linux, where the C library has it.
    let arm64 = [clang_object("aarch64-linux-gnu", guarded, &["-fstack-protector-strong"]), uses("aarch64-linux-gnu")];
    assert_eq!(object::check(&arm64, &self::rules("aarch64-unknown-linux-gnu", false)), Ok(()));
}
