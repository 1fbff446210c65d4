//! The build script's decisions, for targets and tools this machine may not
//! have: how the variables are read, the command lines for GNU-style and
//! MSVC-style compilers, and the check of the compiled object (ELF of both
//! widths and byte orders).

#[allow(dead_code)]
#[path = "../build.rs"]
mod build_script;

use build_script::{symbols, Build, Env, Tool};
use std::path::Path;
use std::process::Command;

fn args(command: &Command) -> Vec<String> {
    let mut words = vec![command.get_program().to_string_lossy().into_owned()];
    words.extend(command.get_args().map(|a| a.to_string_lossy().into_owned()));
    words
}

fn build(vars: &[(&str, &str)]) -> Build {
    Build::new(&Env::table(vars), Path::new("/crate"))
}

fn compile_line(build: &Build) -> String {
    args(&build.compile_command(Path::new("/out/vandrel.cpp"), Path::new("/out/vandrel.o"))).join(" ")
}

/// A tool's wrapper, program and arguments.
type Parsed<'a> = (Option<&'a str>, &'a str, &'a [&'a str]);

#[test]
fn tools_are_read_as_cc_reads_them() {
    let cases: &[(&str, Option<Parsed>)] = &[
        ("g++", Some((None, "g++", &[]))),
        ("  clang++  ", Some((None, "clang++", &[]))),
        ("g++ -fdiagnostics-color=never -m64", Some((None, "g++", &["-fdiagnostics-color=never", "-m64"]))),
        ("ccache g++", Some((Some("ccache"), "g++", &[]))),
        ("/usr/bin/sccache clang++ -v", Some((Some("/usr/bin/sccache"), "clang++", &["-v"]))),
        ("distcc", Some((None, "distcc", &[]))),
        ("mywrap g++", Some((Some("mywrap"), "g++", &[]))),
        ("", None),
        ("   ", None),
    ];
    for (value, expected) in cases {
        let tool = Tool::parse(value, "CXX", Some("mywrap"));
        let got = tool.as_ref().map(|t| (t.wrapper.as_deref(), t.program.as_str(), t.args.clone()));
        let want = expected.map(|(w, p, a)| (w, p, a.iter().map(|s| s.to_string()).collect::<Vec<_>>()));
        assert_eq!(got, want, "CXX={:?}", value);
    }
    // A path that exists is one program, spaces and all.
    let here = env!("CARGO_MANIFEST_DIR");
    assert_eq!(Tool::parse(here, "CXX", None).unwrap().program, here);
}

#[test]
fn the_most_specific_variable_wins() {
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
}

#[test]
fn a_caching_rustc_wrapper_wraps_the_compiler_too() {
    let b = build(&[("TARGET", "x86_64-unknown-linux-gnu"), ("RUSTC_WRAPPER", "/opt/bin/sccache")]);
    assert_eq!(b.compiler.wrapper.as_deref(), Some("/opt/bin/sccache"));
    let b = build(&[("TARGET", "x86_64-unknown-linux-gnu"), ("RUSTC_WRAPPER", "/opt/bin/other")]);
    assert_eq!(b.compiler.wrapper, None);
}

#[test]
fn gnu_style_command_lines() {
    let b = build(&[("TARGET", "x86_64-unknown-linux-gnu"), ("CXX", "ccache g++ -m64"), ("CXXFLAGS", "-Wall  -O3")]);
    assert_eq!(
        compile_line(&b),
        "ccache g++ -m64 -O1 -ffunction-sections -fdata-sections -fPIC -std=c++20 -Wall -O3 \
         -fvisibility=hidden -fno-exceptions -fno-rtti -fno-lto -I/crate/host/model -I/crate/src -I/crate/host/boundary \
         -c /out/vandrel.cpp -o /out/vandrel.o"
    );
    let ar = b.archive_command(Path::new("/out/libvandrel_cpp.a"), Path::new("/out/vandrel.o"));
    assert_eq!(args(&ar).join(" "), "ar crs /out/libvandrel_cpp.a /out/vandrel.o");
    assert_eq!(b.cxx_stdlib, None);

    // Apple's toolchain: the same flags with its clang, and its ar.
    let b = build(&[("TARGET", "aarch64-apple-darwin"), ("DEBUG", "true")]);
    assert!(compile_line(&b).starts_with("c++ -O1 -ffunction-sections -fdata-sections -fPIC -g -std=c++20 "));
    assert_eq!(b.archiver.program, "ar");

    // MinGW: no -fPIC on Windows.
    let b = build(&[("TARGET", "x86_64-pc-windows-gnu"), ("CXX", "x86_64-w64-mingw32-g++")]);
    assert!(!compile_line(&b).contains("-fPIC"));
}

#[test]
fn msvc_style_command_lines() {
    let b = build(&[("TARGET", "x86_64-pc-windows-msvc"), ("CXXFLAGS", "-W4")]);
    assert!(b.msvc);
    assert_eq!(
        compile_line(&b),
        "cl.exe -nologo -MD -O2 -Brepro -std:c++20 -W4 -GR- -EHs-c- -D_HAS_EXCEPTIONS=0 -GL- \
         -I/crate/host/model -I/crate/src -I/crate/host/boundary -c /out/vandrel.cpp -Fo/out/vandrel.o"
    );
    let ar = b.archive_command(Path::new("/out/vandrel_cpp.lib"), Path::new("/out/vandrel.o"));
    assert_eq!(args(&ar).join(" "), "lib.exe -nologo -out:/out/vandrel_cpp.lib /out/vandrel.o");

    // A static C runtime when the target asks for one, as rustc links it;
    // debug information in the object itself.
    let b = build(&[
        ("TARGET", "x86_64-pc-windows-msvc"),
        ("CARGO_CFG_TARGET_FEATURE", "fxsr,crt-static,sse"),
        ("DEBUG", "2"),
    ]);
    assert!(compile_line(&b).starts_with("cl.exe -nologo -MT -O2 -Brepro -Z7 -std:c++20 "));

    // clang-cl speaks cl's language and comes with llvm-lib.
    let b = build(&[("TARGET", "aarch64-pc-windows-msvc"), ("CXX", "clang-cl")]);
    assert!(b.msvc);
    assert_eq!(b.archiver.program, "llvm-lib");
}

#[test]
fn a_named_runtime_is_linked_and_an_empty_one_is_none() {
    let target = ("TARGET", "x86_64-unknown-linux-gnu");
    assert_eq!(build(&[target, ("CXXSTDLIB", "c++")]).cxx_stdlib.as_deref(), Some("c++"));
    assert_eq!(build(&[target, ("CXXSTDLIB", "")]).cxx_stdlib, None);
    assert_eq!(build(&[target]).cxx_stdlib, None);
}

/// An object for `target` from `source`, compiled by clang, which writes
/// ELF, Mach-O and COFF alike.
fn object(name: &str, target: &str, source: &str, flags: &[&str]) -> Vec<u8> {
    let dir = Path::new(env!("CARGO_TARGET_TMPDIR")).join("build_script");
    std::fs::create_dir_all(&dir).unwrap();
    let src = dir.join(format!("{}.cpp", name));
    let obj = dir.join(format!("{}.o", name));
    std::fs::write(&src, source).unwrap();
    let status = Command::new("clang++")
        .arg(format!("--target={}", target))
        .args(flags)
        .arg("-c")
        .arg(&src)
        .arg("-o")
        .arg(&obj)
        .status()
        .expect("clang++ is needed for this test");
    assert!(status.success(), "clang++ failed for {}", name);
    std::fs::read(obj).unwrap()
}

const NEEDS: &str = "extern \"C\" void NEEDED(); extern \"C\" void defined() {} void calls() { NEEDED(); }";

#[test]
fn elf_objects_list_what_they_need() {
    for target in ["x86_64-unknown-linux-gnu", "i686-unknown-linux-gnu", "powerpc64-unknown-linux-gnu"] {
        let o = object(&format!("needs-{}", target), target, NEEDS, &["-O1"]);
        let names = |undefined: bool| -> Vec<String> {
            let mut names: Vec<String> = symbols(&o)
                .into_iter()
                .filter(|s| s.undefined == undefined)
                .map(|s| s.name.trim_start_matches('_').to_string())
                .collect();
            names.sort();
            names
        };
        // (32-bit code also needs the linker's _GLOBAL_OFFSET_TABLE_.)
        assert!(names(true).iter().any(|n| n == "NEEDED"), "{}: {:?}", target, names(true));
        assert!(!names(true).iter().any(|n| n == "defined"), "{}: {:?}", target, names(true));
        assert!(names(false).iter().any(|n| n == "defined"), "{}: {:?}", target, names(false));
    }
}

#[test]
fn objects_that_cannot_load_in_the_compiler_are_refused() {
    let linux = "x86_64-unknown-linux-gnu";
    let b = build(&[("TARGET", linux), ("CXXFLAGS_x86_64_unknown_linux_gnu", "-flag")]);
    let plain = object("plain", linux, "int f(int x) { return x + 1; }", &["-O2"]);
    assert_eq!(b.check_object(&plain), Ok(()));

    let cases: &[(&str, &str, &[&str], &str)] = &[
        ("asan", "int f(int* p) { return *p; }", &["-fsanitize=address"], "sanitizer or of coverage"),
        ("coverage", "int f(int x) { return x ? 1 : 2; }", &["--coverage"], "sanitizer or of coverage"),
        ("bitcode", "int f(int x) { return x; }", &["-flto"], "link-time-optimisation bytecode"),
        ("runtime", "struct A { ~A(); }; void g(); void f() { A a; g(); }", &["-fexceptions"], "C++ runtime"),
        ("new", "void* f() { return new int; }", &["-fno-exceptions"], "C++ runtime"),
    ];
    for (name, source, flags, message) in cases {
        let o = object(name, linux, source, flags);
        let error = b.check_object(&o).expect_err(name);
        assert!(error.contains(message), "{}: {}", name, error);
        assert!(error.contains("CXXFLAGS_x86_64_unknown_linux_gnu"), "{} names the variable: {}", name, error);
    }

    // The C++ runtime is fine where it is linked on purpose.
    let linked = build(&[("TARGET", linux), ("CXXSTDLIB", "stdc++")]);
    assert_eq!(linked.check_object(&object("new", linux, cases[4].1, &[])), Ok(()));
}
