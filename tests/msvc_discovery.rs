//! How the build script finds the MSVC tools on Windows, run against
//! made-up machines: Visual Studio installations (with several tool
//! versions, without the C++ tools, for an arm64 host), a `vswhere.exe` that
//! answers as the real one does, and Developer Command Prompts.

#[path = "../build/msvc.rs"]
mod msvc;

use std::cell::RefCell;
use std::ffi::OsString;
use std::path::Path;

const PF86: &str = "C:\\Program Files (x86)";
const VSWHERE: &str = "C:\\Program Files (x86)\\Microsoft Visual Studio\\Installer\\vswhere.exe";
const BT: &str = "C:\\Program Files (x86)\\Microsoft Visual Studio\\2022\\BuildTools";
const COMMUNITY: &str = "C:\\Program Files\\Microsoft Visual Studio\\2022\\Community";
const X64_TOOLS: &str = "Microsoft.VisualStudio.Component.VC.Tools.x86.x64";
const ARM64_TOOLS: &str = "Microsoft.VisualStudio.Component.VC.Tools.ARM64";

/// A machine: its environment, its files, and the installations its
/// `vswhere.exe` knows, oldest first, each with its components.
#[derive(Default)]
struct Machine {
    env: Vec<(&'static str, String)>,
    files: Vec<(String, Vec<u8>)>,
    installs: Vec<(String, Vec<&'static str>)>,
    /// A `vswhere.exe` older than `-utf8`, which fails on it.
    old_vswhere: bool,
    /// A `vswhere.exe` that fails whatever it is asked.
    broken_vswhere: bool,
    runs: RefCell<Vec<String>>,
}

impl Machine {
    fn new() -> Machine {
        let mut m = Machine::default();
        m.env.push(("ProgramFiles(x86)", PF86.to_string()));
        m.env.push(("ProgramFiles", "C:\\Program Files".to_string()));
        m.env.push(("PATH", "C:\\Windows\\system32;C:\\Windows".to_string()));
        m
    }

    fn with_vswhere(mut self) -> Machine {
        self.file(VSWHERE, b"MZ");
        self
    }

    fn file(&mut self, path: &str, bytes: &[u8]) {
        self.files.push((path.to_string(), bytes.to_vec()));
    }

    fn set(mut self, name: &'static str, value: &str) -> Machine {
        self.env.retain(|(k, _)| *k != name);
        self.env.push((name, value.to_string()));
        self
    }

    fn unset(mut self, name: &str) -> Machine {
        self.env.retain(|(k, _)| *k != name);
        self
    }

    /// An installation at `root` with the MSVC tools `versions`, each for
    /// the `(host, target)` pairs, its default-version file holding
    /// `default` (no file when `None`), listed by vswhere with `components`.
    fn install(
        mut self,
        root: &str,
        components: &[&'static str],
        versions: &[&str],
        pairs: &[(&str, &str)],
        default: Option<&[u8]>,
    ) -> Machine {
        for version in versions {
            for (host, target) in pairs {
                for tool in ["cl.exe", "lib.exe", "link.exe"] {
                    let path =
                        format!("{}\\VC\\Tools\\MSVC\\{}\\bin\\Host{}\\{}\\{}", root, version, host, target, tool);
                    self.file(&path, b"MZ");
                }
            }
        }
        if let Some(default) = default {
            self.file(&format!("{}\\VC\\Auxiliary\\Build\\Microsoft.VCToolsVersion.default.txt", root), default);
        }
        self.installs.push((root.to_string(), components.to_vec()));
        self
    }

    /// What vswhere prints: with `-latest`, the newest installation that
    /// has every `-requires` component; `None` for arguments it rejects.
    fn vswhere(&self, args: &[&str]) -> Option<Vec<u8>> {
        if self.broken_vswhere || (self.old_vswhere && args.contains(&"-utf8")) {
            return None;
        }
        let mut required = Vec::new();
        let mut words = args.iter();
        while let Some(word) = words.next() {
            if *word == "-requires" {
                required.push(*words.next()?);
            }
        }
        let mut listed: Vec<&String> =
            self.installs.iter().filter(|(_, c)| required.iter().all(|r| c.contains(r))).map(|(p, _)| p).collect();
        if args.contains(&"-latest") {
            listed = listed.into_iter().rev().take(1).collect();
        }
        Some(listed.iter().map(|p| format!("{}\r\n", p)).collect::<String>().into_bytes())
    }

    fn find(&self, host: &str, target: &str) -> Result<msvc::Tools, String> {
        let env = |name: &str| self.env.iter().find(|(k, _)| *k == name).map(|(_, v)| OsString::from(v));
        let fs = |path: &Path| {
            let path = path.to_str().unwrap();
            self.files.iter().find(|(p, _)| p == path).map(|(_, b)| b.clone())
        };
        let run = |program: &Path, args: &[&str]| {
            self.runs.borrow_mut().push(format!("{} {}", program.display(), args.join(" ")));
            if program.to_str() == Some(VSWHERE) && self.files.iter().any(|(p, _)| p == VSWHERE) {
                self.vswhere(args)
            } else {
                None
            }
        };
        msvc::find(&env, &fs, &run, host, target)
    }
}

/// The folder of the tools of `root` at `version` for a host and a target.
fn bin(root: &str, version: &str, host: &str, target: &str) -> String {
    format!("{}\\VC\\Tools\\MSVC\\{}\\bin\\Host{}\\{}", root, version, host, target)
}

enum Want {
    /// The folder of cl.exe and lib.exe, and the folders for PATH.
    Found(String, Vec<String>),
    /// Words of the message.
    Fails(&'static [&'static str]),
}

fn check(name: &str, machine: &Machine, host: &str, target: &str, want: Want) {
    let got = machine.find(host, target);
    match (want, got) {
        (Want::Found(dir, path), Ok(tools)) => {
            assert_eq!(tools.cl.to_str().unwrap(), format!("{}\\cl.exe", dir), "{}", name);
            assert_eq!(tools.lib.to_str().unwrap(), format!("{}\\lib.exe", dir), "{}", name);
            let got: Vec<&str> = tools.path.iter().map(|p| p.to_str().unwrap()).collect();
            assert_eq!(got, path, "{}: the folders for PATH", name);
        }
        (Want::Fails(words), Err(message)) => {
            for word in words {
                assert!(message.contains(word), "{}: the message lacks {:?}:\n{}", name, word, message);
            }
        }
        (Want::Found(..), Err(message)) => panic!("{}: nothing found:\n{}", name, message),
        (Want::Fails(_), Ok(tools)) => panic!("{}: found {:?}, where nothing should be", name, tools),
    }
}

#[test]
fn installations_found_through_vswhere() {
    let v38 = "14.38.33130";
    let v29 = "14.29.30133";
    let x64 = &[("x64", "x64"), ("x64", "x86"), ("x64", "arm64")][..];
    let one = |default: &[u8]| Machine::new().with_vswhere().install(BT, &[X64_TOOLS], &[v38], x64, Some(default));
    let cases: Vec<(&str, Machine, &str, &str, Want)> = vec![
        (
            "version file with CRLF",
            one(b"14.38.33130\r\n"),
            "x86_64",
            "x86_64",
            Want::Found(bin(BT, v38, "x64", "x64"), vec![bin(BT, v38, "x64", "x64")]),
        ),
        (
            "version file with trailing spaces and a BOM",
            one(b"\xef\xbb\xbf14.38.33130  \t\n"),
            "x86_64",
            "x86_64",
            Want::Found(bin(BT, v38, "x64", "x64"), vec![bin(BT, v38, "x64", "x64")]),
        ),
        (
            "the version the file names, not the newest",
            Machine::new().with_vswhere().install(
                BT,
                &[X64_TOOLS],
                &[v29, v38, "14.40.33807"],
                x64,
                Some(b"14.29.30133\n"),
            ),
            "x86_64",
            "x86_64",
            Want::Found(bin(BT, v29, "x64", "x64"), vec![bin(BT, v29, "x64", "x64")]),
        ),
        (
            "an x86 target on an x64 host: the cross compiler and the host's own folder",
            one(b"14.38.33130"),
            "x86_64",
            "i686",
            Want::Found(bin(BT, v38, "x64", "x86"), vec![bin(BT, v38, "x64", "x86"), bin(BT, v38, "x64", "x64")]),
        ),
        (
            "i586 is x86 too",
            one(b"14.38.33130"),
            "x86_64",
            "i586",
            Want::Found(bin(BT, v38, "x64", "x86"), vec![bin(BT, v38, "x64", "x86"), bin(BT, v38, "x64", "x64")]),
        ),
        (
            "an arm64 target on an x64 host",
            one(b"14.38.33130"),
            "x86_64",
            "aarch64",
            Want::Found(bin(BT, v38, "x64", "arm64"), vec![bin(BT, v38, "x64", "arm64"), bin(BT, v38, "x64", "x64")]),
        ),
        (
            "an arm64 host asks for the ARM64 tools",
            Machine::new()
                .with_vswhere()
                .install(BT, &[ARM64_TOOLS], &[v38], &[("arm64", "arm64"), ("arm64", "x64")], Some(b"14.38.33130"))
                .install(COMMUNITY, &[X64_TOOLS], &[v38], x64, Some(b"14.38.33130")),
            "aarch64",
            "aarch64",
            Want::Found(bin(BT, v38, "arm64", "arm64"), vec![bin(BT, v38, "arm64", "arm64")]),
        ),
        (
            "the newest installation lacks the C++ tools: the one that has them",
            Machine::new().with_vswhere().install(BT, &[X64_TOOLS], &[v29], x64, Some(b"14.29.30133")).install(
                COMMUNITY,
                &["Microsoft.VisualStudio.Workload.ManagedDesktop"],
                &[],
                &[],
                None,
            ),
            "x86_64",
            "x86_64",
            Want::Found(bin(BT, v29, "x64", "x64"), vec![bin(BT, v29, "x64", "x64")]),
        ),
        (
            "32-bit Windows: vswhere under ProgramFiles",
            Machine::new().unset("ProgramFiles(x86)").set("ProgramFiles", PF86).with_vswhere().install(
                BT,
                &[X64_TOOLS],
                &[v38],
                &[("x86", "x86")],
                Some(b"14.38.33130"),
            ),
            "i686",
            "i686",
            Want::Found(bin(BT, v38, "x86", "x86"), vec![bin(BT, v38, "x86", "x86")]),
        ),
        (
            "no vswhere",
            Machine::new().install(BT, &[X64_TOOLS], &[v38], x64, Some(b"14.38.33130")),
            "x86_64",
            "x86_64",
            Want::Fails(&[
                VSWHERE,
                "absent",
                "Visual Studio Build Tools",
                "\"Desktop development with C++\"",
                "CXX and AR",
                "cl.exe on PATH",
            ]),
        ),
        (
            "only installations without the C++ tools",
            Machine::new().with_vswhere().install(
                COMMUNITY,
                &["Microsoft.VisualStudio.Workload.ManagedDesktop"],
                &[],
                &[],
                None,
            ),
            "x86_64",
            "x86_64",
            Want::Fails(&[
                "lists no installation with Microsoft.VisualStudio.Component.VC.Tools.x86.x64",
                "\"Desktop development with C++\"",
            ]),
        ),
        (
            "listed, but the version file is gone",
            Machine::new().with_vswhere().install(BT, &[X64_TOOLS], &[v38], x64, None),
            "x86_64",
            "x86_64",
            Want::Fails(&["Microsoft.VCToolsVersion.default.txt: absent", "CXX and AR"]),
        ),
        ("an empty version file", one(b" \r\n"), "x86_64", "x86_64", Want::Fails(&["holds no version"])),
        (
            "the tools of the version are not there for this target",
            Machine::new().with_vswhere().install(BT, &[X64_TOOLS], &[v38], &[("x64", "x64")], Some(b"14.38.33130")),
            "x86_64",
            "i686",
            Want::Fails(&["Hostx64\\x86\\cl.exe: absent", "MSVC build tools for x86"]),
        ),
        (
            "a vswhere that fails",
            Machine { broken_vswhere: true, ..one(b"14.38.33130") },
            "x86_64",
            "x86_64",
            Want::Fails(&["vswhere.exe failed"]),
        ),
        (
            "an architecture MSVC does not build for",
            one(b"14.38.33130"),
            "x86_64",
            "riscv64",
            Want::Fails(&["no compiler for riscv64"]),
        ),
    ];
    for (name, machine, host, target, want) in cases {
        check(name, &machine, host, target, want);
    }
}

#[test]
fn vswhere_is_asked_for_the_newest_installation_with_the_host_tools() {
    let machine = Machine::new().with_vswhere().install(
        BT,
        &[X64_TOOLS],
        &["14.38.33130"],
        &[("x64", "x64")],
        Some(b"14.38.33130"),
    );
    machine.find("x86_64", "x86_64").unwrap();
    assert_eq!(
        *machine.runs.borrow(),
        [format!("{} -latest -products * -requires {} -property installationPath -nologo -utf8", VSWHERE, X64_TOOLS)]
    );

    // A vswhere older than -utf8 is asked again without it.
    let old = Machine { old_vswhere: true, ..Machine::new().with_vswhere() }.install(
        BT,
        &[X64_TOOLS],
        &["14.16.27023"],
        &[("x64", "x64")],
        Some(b"14.16.27023\r\n"),
    );
    let tools = old.find("x86_64", "x86_64").unwrap();
    assert_eq!(tools.cl.to_str().unwrap(), format!("{}\\cl.exe", bin(BT, "14.16.27023", "x64", "x64")));
    let runs = old.runs.borrow();
    assert_eq!(runs.len(), 2);
    assert!(runs[0].ends_with(" -utf8") && !runs[1].contains("-utf8"), "{:?}", runs);
}

#[test]
fn a_developer_prompt_is_honoured() {
    let v = "14.38.33130";
    let tools_dir = format!("{}\\VC\\Tools\\MSVC\\{}\\", BT, v);
    let pairs = &[("x64", "x64"), ("x64", "x86"), ("x86", "x86"), ("x86", "x64")][..];
    // An installation vswhere would find too, at another version: a prompt's
    // tools must win over it.
    let installed = || {
        Machine::new().with_vswhere().install(BT, &[X64_TOOLS], &[v], pairs, None).install(
            COMMUNITY,
            &[X64_TOOLS],
            &["14.40.33807"],
            pairs,
            Some(b"14.40.33807"),
        )
    };
    let prompt = |host: &str, target: &str| {
        installed()
            .set("VCToolsInstallDir", &tools_dir)
            .set("VSCMD_ARG_HOST_ARCH", host)
            .set("VSCMD_ARG_TGT_ARCH", target)
            .set("PATH", &format!("C:\\Windows\\system32;{};C:\\Windows", bin(BT, v, host, target)))
    };
    // The tools folder as the prompt writes it, with a trailing backslash.
    let at = |host: &str, target: &str| format!("{}bin\\Host{}\\{}", tools_dir, host, target);

    let cases: Vec<(&str, Machine, &str, &str, Want)> = vec![
        (
            "an x64 prompt: cl.exe on its PATH, nothing to add",
            prompt("x64", "x64"),
            "x86_64",
            "x86_64",
            Want::Found(bin(BT, v, "x64", "x64"), vec![]),
        ),
        (
            "an x64 prompt and an x86 target: not the prompt's cl.exe, its tools for x86",
            prompt("x64", "x64"),
            "x86_64",
            "i686",
            Want::Found(at("x64", "x86"), vec![at("x64", "x86"), at("x64", "x64")]),
        ),
        (
            "an x86-hosted prompt on an x64 machine keeps its host",
            prompt("x86", "x86"),
            "x86_64",
            "x86_64",
            Want::Found(at("x86", "x64"), vec![at("x86", "x64"), at("x86", "x86")]),
        ),
        (
            "VCToolsInstallDir alone (cl.exe not on PATH)",
            installed().set("VCToolsInstallDir", &tools_dir),
            "x86_64",
            "x86_64",
            Want::Found(at("x64", "x64"), vec![at("x64", "x64")]),
        ),
        (
            "cl.exe on PATH without a prompt",
            Machine::new().set("PATH", &format!("C:\\tools;{}\\", bin(BT, v, "x64", "x64"))).install(
                BT,
                &[],
                &[v],
                pairs,
                None,
            ),
            "x86_64",
            "x86_64",
            Want::Found(bin(BT, v, "x64", "x64"), vec![]),
        ),
    ];
    for (name, machine, host, target, want) in cases {
        check(name, &machine, host, target, want);
        assert!(machine.runs.borrow().is_empty(), "{}: vswhere ran: {:?}", name, machine.runs.borrow());
    }
}
