"""The crates of a user's own, generated in the work folder, through which
cargo builds an attribute the way it builds any proc-macro dependency (with
the profile's `build-override` settings): the runtime stub that rewritten
bodies call, a user's small proc-macro crate, and Debian's serde_derive with
the attribute on its two derives.

Each depends on the attribute by path under one name, `attr_impl`, so that
the same source serves every implementation."""

import glob
import os
import re
import shutil
import tomllib

BENCH = os.path.dirname(os.path.abspath(__file__))
STUB_SOURCE = os.path.join(BENCH, "vandrel2_stub.rs")
SERDE_DERIVE = "/usr/share/cargo/registry/serde_derive-*"


def _write(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write(text)
    return path


def package_name(manifest):
    with open(manifest, "rb") as f:
        return tomllib.load(f)["package"]["name"]


def _dependencies(attr_manifest, stub_manifest):
    """Tables that can follow any other in a manifest."""
    return (f"[dependencies.attr_impl]\npackage = \"{package_name(attr_manifest)}\"\n"
            f"path = \"{os.path.dirname(attr_manifest)}\"\n\n"
            f"[dependencies.vandrel2]\npath = \"{os.path.dirname(stub_manifest)}\"\n")


def stub(work):
    """The runtime stub as a crate: `entry_point` just calls the closure."""
    return _write(os.path.join(work, "vandrel2", "Cargo.toml"), f"""\
[package]
name = "vandrel2"
version = "0.0.0"
edition = "2021"
publish = false

[lib]
path = "{STUB_SOURCE}"

[workspace]
""")


def user_crate(work, impl, attr_manifest, stub_manifest):
    """A user's proc-macro crate with one macro that the attribute rewrites."""
    root = os.path.join(work, f"user-{impl}")
    _write(os.path.join(root, "src", "lib.rs"), """\
use proc_macro::TokenStream;

#[attr_impl::vandrel]
#[proc_macro]
pub fn user_macro(input: TokenStream) -> TokenStream {
    input
}
""")
    return _write(os.path.join(root, "Cargo.toml"), f"""\
[package]
name = "user_{impl}"
version = "0.0.0"
edition = "2021"
publish = false

[lib]
proc-macro = true

[workspace]

{_dependencies(attr_manifest, stub_manifest)}""")


def serde_derive(work, variant, attr_manifest=None, stub_manifest=None):
    """Debian's serde_derive as a workspace of its own, its dependencies
    from the registry; with `attr_manifest`, `#[attr_impl::vandrel]` stands
    above each `#[proc_macro_derive(...)]`."""
    sources = sorted(glob.glob(SERDE_DERIVE))
    if not sources:
        raise FileNotFoundError(f"no {SERDE_DERIVE}: apt-get install librust-serde-derive-dev")
    root = os.path.join(work, f"serde_derive-{variant}")
    shutil.rmtree(root, ignore_errors=True)
    shutil.copytree(sources[-1], root)
    manifest = os.path.join(root, "Cargo.toml")
    with open(manifest, "a") as f:
        f.write("\n[workspace]\n")
    if attr_manifest:
        with open(manifest, "a") as f:
            f.write("\n" + _dependencies(attr_manifest, stub_manifest))
        lib = os.path.join(root, "src", "lib.rs")
        with open(lib) as f:
            text = f.read()
        text, n = re.subn(r"^#\[proc_macro_derive\(", "#[attr_impl::vandrel]\n#[proc_macro_derive(",
                          text, flags=re.M)
        if n != 2:
            raise ValueError(f"{lib}: expected two #[proc_macro_derive], found {n}")
        _write(lib, text)
    return manifest


def version(manifest):
    with open(manifest, "rb") as f:
        return tomllib.load(f)["package"]["version"]
