"""The toolchain the benchmark drives: the real rustc binary behind rustup's
proxy, and cargo builds of the attribute crates."""

import json
import os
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
# that cargo can resolve a manifest's dev-dependencies (never built here).
DEBIAN_REGISTRY = "/usr/share/cargo/registry"


def _cargo(manifest, target_dir, release, extra=()):
    cmd = ["cargo", "build", "--manifest-path", manifest, "--target-dir", target_dir, *extra]
    if os.path.isdir(DEBIAN_REGISTRY):
        cmd += ["--config", 'source.crates-io.replace-with="debian"',
                "--config", f'source.debian.directory="{DEBIAN_REGISTRY}"']
    if release:
        cmd.append("--release")
    return cmd


def build_proc_macro(manifest, target_dir, release=True):
    """Builds the proc-macro library of `manifest`; returns the path of the
    shared object rustc loads."""
    cmd = _cargo(manifest, target_dir, release, ["--message-format=json-render-diagnostics"])
    done = subprocess.run(cmd, capture_output=True, text=True)
    if done.returncode != 0:
        raise BuildError(f"{' '.join(cmd)} failed:\n{done.stderr[-4000:]}")
    manifest = os.path.realpath(manifest)
    for line in done.stdout.splitlines():
        message = json.loads(line)
        if (
            message.get("reason") == "compiler-artifact"
            and "proc-macro" in message["target"]["kind"]
            and os.path.realpath(message["manifest_path"]) == manifest
        ):
            return message["filenames"][0]
    raise BuildError(f"{manifest} built no proc-macro library")


def clean_build_seconds(manifest, target_dir, release):
    """Wall time of one build from an empty target directory."""
    shutil.rmtree(target_dir, ignore_errors=True)
    cmd = _cargo(manifest, target_dir, release, ["--quiet"])
    start = time.perf_counter()
    done = subprocess.run(cmd, capture_output=True, text=True)
    seconds = time.perf_counter() - start
    if done.returncode != 0:
        raise BuildError(f"{' '.join(cmd)} failed:\n{done.stderr[-4000:]}")
    return seconds


def build_stub(rustc, source, out_dir):
    """The metadata of the runtime stub that rewritten bodies name."""
    out = os.path.join(out_dir, "libvandrel2.rmeta")
    subprocess.run(
        [rustc.path, "--edition", "2021", "--crate-type", "rlib", "--crate-name", "vandrel2",
         "--emit=metadata", "-o", out, source],
        env=rustc.env, check=True,
    )
    return out
