"""The toolchain the benchmark drives: the real rustc binary behind rustup's
proxy, and cargo builds of proc-macro crates, as the root package or as a
dependency of another."""

import json
import os
import re
import shutil
import subprocess
import time
from dataclasses import dataclass


@dataclass(frozen=True)
class Rustc:
    path: str
    env: dict
    version: str


def real_rustc():
    """The toolchain's own rustc, not the rustup proxy: the proxy would add
    its start-up to every wall time and its instructions to every count."""
    sysroot = subprocess.run(
        ["rustc", "--print", "sysroot"], capture_output=True, text=True, check=True
    ).stdout.strip()
    path = os.path.join(sysroot, "bin", "rustc")
    env = dict(os.environ)
    lib = os.path.join(sysroot, "lib")
    env["LD_LIBRARY_PATH"] = lib + (":" + env["LD_LIBRARY_PATH"] if env.get("LD_LIBRARY_PATH") else "")
    env.pop("RUSTC_BOOTSTRAP", None)
    version = subprocess.run(
        [path, "-V"], env=env, capture_output=True, text=True, check=True
    ).stdout.strip()
    return Rustc(path, env, version)


class BuildError(Exception):
    pass


# crates.io is out of reach; Debian's packaged crates stand in for it, so
# that cargo can resolve the dependencies (syn, quote, proc-macro2 for
# serde_derive) and a manifest's dev-dependencies (never built here).
DEBIAN_REGISTRY = "/usr/share/cargo/registry"

# A registry dependency is never built incrementally, and cargo would build a
# local path dependency incrementally in dev: off for every build here.
CARGO_ENV = dict(os.environ, CARGO_INCREMENTAL="0")


def cargo(subcommand, manifest, extra=()):
    cmd = ["cargo", subcommand, "--manifest-path", manifest, *extra]
    if os.path.isdir(DEBIAN_REGISTRY):
        cmd += ["--config", 'source.crates-io.replace-with="debian"',
                "--config", f'source.debian.directory="{DEBIAN_REGISTRY}"']
    return cmd


def _build(manifest, target_dir, profile, extra=()):
    """`cargo build` with the named default profile ("dev" or "release")."""
    release = ["--release"] if profile == "release" else []
    return cargo("build", manifest, ["--target-dir", target_dir, *release, *extra])


def _run(cmd, **kwargs):
    done = subprocess.run(cmd, env=CARGO_ENV, capture_output=True, text=True, **kwargs)
    if done.returncode != 0:
        raise BuildError(f"{' '.join(cmd)} failed:\n{done.stderr[-4000:]}")
    return done


def lock(manifest):
    """Resolves once, so that timed builds resolve nothing."""
    _run(cargo("generate-lockfile", manifest))


def build_proc_macro(root_manifest, package_manifest, target_dir, profile):
    """Builds `root_manifest` and returns the shared object rustc loads for
    the proc-macro library of `package_manifest` (the root itself or one of
    its dependencies), with what cargo gave that library: see `_settings`."""
    done = _run(_build(root_manifest, target_dir, profile, ["-vv", "--message-format=json-render-diagnostics"]))
    package_manifest = os.path.realpath(package_manifest)
    messages = [json.loads(line) for line in done.stdout.splitlines() if line.startswith("{")]
    for m in messages:
        if (m.get("reason") == "compiler-artifact" and "proc-macro" in m["target"]["kind"]
                and os.path.realpath(m["manifest_path"]) == package_manifest):
            out_dirs = [b["out_dir"] for b in messages if b.get("reason") == "build-script-executed"
                        and b["package_id"] == m["package_id"]]
            crate = m["target"]["name"].replace("-", "_")
            return m["filenames"][0], _settings(done.stderr, crate, out_dirs)
    raise BuildError(f"{root_manifest} built no proc-macro library of {package_manifest}")


_RUSTC_FLAG = re.compile(r"-C (opt-level|debuginfo|debug-assertions|overflow-checks)=(\S+)")
_SCRIPT_VAR = re.compile(r"\b(OPT_LEVEL|DEBUG|PROFILE)=(\S+)")


def _settings(verbose_log, crate, out_dirs):
    """What cargo's `-vv` log shows it gave the library: the optimisation
    flags on its rustc line (none means rustc's defaults: opt-level 0), and
    the variables its build script, if any, ran with."""
    settings = {}
    for line in verbose_log.splitlines():
        if "Running `" not in line:
            continue
        if f"--crate-name {crate} " in line and "--crate-type proc-macro" in line:
            flags = " ".join(f"{k}={v}" for k, v in _RUSTC_FLAG.findall(line))
            settings["rustc"] = flags or "none (opt-level 0)"
        elif "build-script-build`" in line and any(f"OUT_DIR={d} " in line for d in out_dirs):
            settings["script"] = " ".join(f"{k}={v}" for k, v in _SCRIPT_VAR.findall(line))
    return settings


def clean_build_seconds(manifest, target_dir, profile, cores=None):
    """Wall time of one build from an empty target directory; on the first
    `cores` CPUs with as many jobs when given, else on all of them."""
    return clean_build(manifest, target_dir, profile, cores)[0]


def clean_build(manifest, target_dir, profile, cores=None, timings=False):
    """`clean_build_seconds`, and with `timings` what `cargo build --timings`
    recorded of each unit it built: {(package, target): seconds}, where
    target is "lib", "build-script" (compiling it) or "build-script (run)"."""
    shutil.rmtree(target_dir, ignore_errors=True)
    jobs = ["-j", str(cores)] if cores else []
    cmd = _build(manifest, target_dir, profile, ["--quiet", *jobs, *(["--timings"] if timings else [])])
    if cores:
        cmd = ["taskset", "-c", ",".join(str(c) for c in range(cores))] + cmd
    start = time.perf_counter()
    _run(cmd)
    seconds = time.perf_counter() - start
    return seconds, (_unit_times(target_dir) if timings else None)


_UNIT_DATA = "const UNIT_DATA = "


def _unit_times(target_dir):
    """The units of cargo's timing report: stable cargo writes it only as
    HTML, whose script holds the units as a JSON array."""
    folder = os.path.join(target_dir, "cargo-timings")
    reports = sorted(f for f in os.listdir(folder) if f.startswith("cargo-timing-") and f.endswith(".html"))
    if not reports:
        raise BuildError(f"cargo --timings wrote no report in {folder}")
    with open(os.path.join(folder, reports[-1])) as f:
        html = f.read()
    at = html.find(_UNIT_DATA)
    if at < 0:
        raise BuildError(f"{reports[-1]} holds no {_UNIT_DATA.strip()}")
    units, _ = json.JSONDecoder().raw_decode(html, at + len(_UNIT_DATA))
    times = {}
    for unit in units:
        key = (unit["name"], unit["target"].strip() or "lib")
        times[key] = times.get(key, 0.0) + float(unit["duration"])
    return times


def build_stub(rustc, source, out_dir):
    """The metadata of the runtime stub that rewritten bodies name."""
    out = os.path.join(out_dir, "libvandrel2.rmeta")
    subprocess.run(
        [rustc.path, "--edition", "2021", "--crate-type", "rlib", "--crate-name", "vandrel2",
         "--emit=metadata", "-o", out, source],
        env=rustc.env, check=True,
    )
    return out
