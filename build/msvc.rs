//! Finds the MSVC compiler and librarian for an MSVC target when no `CXX`
//! or `AR` names them, the way rustc finds its linker: a Developer Command
//! Prompt's tools first, else the newest Visual Studio installation with the
//! C++ tools that `vswhere.exe` lists.
//!
//! Everything it reads comes through its parameters (the environment, a
//! file reader, a program runner), so that tests run it against made-up
//! installations on any machine. Paths are Windows paths, joined with `\`
//! and split on `;`, whatever the machine the tests run on.

use std::ffi::OsString;
use std::path::{Path, PathBuf};

/// The tools found, and the folders to put in front of `PATH` when running
/// them (a cross compiler loads DLLs of the build machine's own compiler
/// folder, as a Developer Command Prompt arranges).
#[derive(Debug, PartialEq)]
pub(crate) struct Tools {
    pub(crate) cl: PathBuf,
    pub(crate) lib: PathBuf,
    pub(crate) path: Vec<PathBuf>,
}

/// Runs a program with arguments and gives its standard output, `None` if
/// it could not run or failed.
pub(crate) type Runner<'a> = dyn Fn(&Path, &[&str]) -> Option<Vec<u8>> + 'a;

/// Where the Visual Studio installer keeps `vswhere.exe`, under
/// `%ProgramFiles(x86)%` (under `%ProgramFiles%` on 32-bit Windows).
const VSWHERE: &str = "Microsoft Visual Studio\\Installer\\vswhere.exe";

/// Finds `cl.exe` and `lib.exe` for `target_arch` on a build machine of
/// `machine_arch` (Rust's names: `x86_64`, `x86`/`i686`/`i586`, `aarch64`;
/// Visual Studio calls the build machine the host, as in `bin\Host<arch>`):
///
/// 1. `cl.exe` on `PATH`, unless a Developer Command Prompt set up for
///    another target put it there (`VSCMD_ARG_TGT_ARCH`);
/// 2. the tools of a Developer Command Prompt's `VCToolsInstallDir`, for the
///    prompt's build machine (`VSCMD_ARG_HOST_ARCH`) or this one;
/// 3. the installation `vswhere.exe -latest` names among those with the C++
///    tools of the build machine's architecture, at the version its
///    `VC\Auxiliary\Build\Microsoft.VCToolsVersion.default.txt` names.
///
/// `env` reads a variable; `fs` reads a file, `None` if it is absent (for
/// the programs only whether it answers matters, so a caller may answer
/// `Some(Vec::new())` for a file that exists without reading it); `run`
/// runs a program and gives its standard output, `None` if it could not run
/// or failed. On failure the message says what was looked for and what to
/// install.
pub(crate) fn find(
    env: &dyn Fn(&str) -> Option<OsString>,
    fs: &dyn Fn(&Path) -> Option<Vec<u8>>,
    run: &Runner<'_>,
    machine_arch: &str,
    target_arch: &str,
) -> Result<Tools, String> {
    let machine = arch_name(machine_arch).ok_or_else(|| format!("no MSVC tools run on a {} machine", machine_arch))?;
    let target = arch_name(target_arch).ok_or_else(|| format!("MSVC has no compiler for {}", target_arch))?;
    let exists = |path: &Path| fs(path).is_some();
    let mut looked = Vec::new();

    let prompt_target = env_string(env, "VSCMD_ARG_TGT_ARCH");
    match &prompt_target {
        Some(t) if !t.eq_ignore_ascii_case(target) => {
            looked.push(format!("not cl.exe on PATH: the Developer Command Prompt is set up for {}, not {}", t, target))
        }
        _ => {
            let path = env_string(env, "PATH").unwrap_or_default();
            let mut found = None;
            for dir in path.split(';').map(str::trim).filter(|d| !d.is_empty()) {
                let cl = join(Path::new(dir), "cl.exe");
                if exists(&cl) {
                    found = Some((cl, join(Path::new(dir), "lib.exe")));
                    break;
                }
            }
            match found {
                Some((cl, lib)) => {
                    let lib = if exists(&lib) { lib } else { PathBuf::from("lib.exe") };
                    return Ok(Tools { cl, lib, path: Vec::new() });
                }
                None => looked.push("cl.exe on PATH: none".to_string()),
            }
        }
    }

    if let Some(dir) = env("VCToolsInstallDir") {
        let dir = PathBuf::from(dir);
        let mut machines = Vec::new();
        if let Some(h) = env_string(env, "VSCMD_ARG_HOST_ARCH") {
            machines.push(h.to_ascii_lowercase());
        }
        if !machines.iter().any(|h| h == machine) {
            machines.push(machine.to_string());
        }
        for h in &machines {
            match tools_in(&dir, h, target, &exists) {
                Ok(tools) => return Ok(tools),
                Err(missing) => {
                    looked.push(format!("the Developer Command Prompt's tools (VCToolsInstallDir): {}", missing))
                }
            }
        }
    }

    let component = if machine == "arm64" {
        "Microsoft.VisualStudio.Component.VC.Tools.ARM64"
    } else {
        "Microsoft.VisualStudio.Component.VC.Tools.x86.x64"
    };
    let program_files = env("ProgramFiles(x86)").or_else(|| env("ProgramFiles"));
    match program_files {
        None => looked.push("vswhere.exe: neither ProgramFiles(x86) nor ProgramFiles is set".to_string()),
        Some(program_files) => {
            let vswhere = join(Path::new(&program_files), VSWHERE);
            if exists(&vswhere) {
                match installations(&vswhere, component, run) {
                    None => looked.push(format!("{} failed", vswhere.display())),
                    Some(found) if found.is_empty() => looked.push(format!(
                        "{} lists no installation with {} (the C++ tools for {})",
                        vswhere.display(),
                        component,
                        machine
                    )),
                    Some(found) => {
                        for installation in found {
                            match tools_of(&installation, machine, target, fs) {
                                Ok(tools) => return Ok(tools),
                                Err(missing) => looked.push(missing),
                            }
                        }
                    }
                }
            } else {
                looked.push(format!("{}: absent", vswhere.display()));
            }
        }
    }

    Err(format!(
        "no MSVC C++ compiler (cl.exe) for {} on this {} machine; looked for:\n  {}\nInstall Visual Studio Build Tools \
         with the \"Desktop development with C++\" workload (the MSVC build tools for {}), or name a compiler and a \
         librarian in CXX and AR",
        target,
        machine,
        looked.join("\n  "),
        target
    ))
}

/// MSVC's name of an architecture, from Rust's.
fn arch_name(arch: &str) -> Option<&'static str> {
    match arch {
        "x86_64" => Some("x64"),
        "x86" | "i686" | "i586" | "i386" => Some("x86"),
        "aarch64" => Some("arm64"),
        _ => None,
    }
}

fn env_string(env: &dyn Fn(&str) -> Option<OsString>, name: &str) -> Option<String> {
    env(name).map(|v| v.to_string_lossy().trim().to_string()).filter(|v| !v.is_empty())
}

/// `base\rel`, with a Windows separator on every machine.
fn join(base: &Path, rel: &str) -> PathBuf {
    let mut path = base.as_os_str().to_os_string();
    let text = base.to_string_lossy();
    if !(text.is_empty() || text.ends_with('\\') || text.ends_with('/')) {
        path.push("\\");
    }
    path.push(rel);
    PathBuf::from(path)
}

/// The installation folders `vswhere.exe` names, newest first. An older
/// `vswhere.exe` that does not know `-utf8` is asked again without it.
fn installations(vswhere: &Path, component: &str, run: &Runner) -> Option<Vec<PathBuf>> {
    let args = ["-latest", "-products", "*", "-requires", component, "-property", "installationPath", "-nologo"];
    let out = run(vswhere, &[&args[..], &["-utf8"]].concat()).or_else(|| run(vswhere, &args))?;
    let text = String::from_utf8_lossy(&out);
    Some(text.lines().map(str::trim).filter(|l| !l.is_empty()).map(PathBuf::from).collect())
}

/// The tools of one installation, at its default version.
fn tools_of(
    installation: &Path,
    machine: &str,
    target: &str,
    fs: &dyn Fn(&Path) -> Option<Vec<u8>>,
) -> Result<Tools, String> {
    let version_file = join(installation, "VC\\Auxiliary\\Build\\Microsoft.VCToolsVersion.default.txt");
    let version = match fs(&version_file) {
        Some(bytes) => String::from_utf8_lossy(&bytes).trim_start_matches('\u{feff}').trim().to_string(),
        None => return Err(format!("{}: absent (no C++ tools in this installation)", version_file.display())),
    };
    if version.is_empty() || version.contains(['\\', '/', '\n']) {
        return Err(format!("{}: holds no version", version_file.display()));
    }
    let dir = join(installation, &format!("VC\\Tools\\MSVC\\{}", version));
    tools_in(&dir, machine, target, &|p: &Path| fs(p).is_some())
}

/// `cl.exe` and `lib.exe` of an MSVC tools folder (`VC\Tools\MSVC\<version>`)
/// for a build machine and a target, or what is missing.
fn tools_in(dir: &Path, machine: &str, target: &str, exists: &dyn Fn(&Path) -> bool) -> Result<Tools, String> {
    let bin = join(dir, &format!("bin\\Host{}\\{}", machine, target));
    let cl = join(&bin, "cl.exe");
    let lib = join(&bin, "lib.exe");
    for tool in [&cl, &lib] {
        if !exists(tool) {
            return Err(format!("{}: absent", tool.display()));
        }
    }
    let mut path = vec![bin];
    if machine != target {
        path.push(join(dir, &format!("bin\\Host{}\\{}", machine, machine)));
    }
    Ok(Tools { cl, lib, path })
}
