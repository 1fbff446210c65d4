#!/usr/bin/env python3
"""What `#[vandrel]` costs its users, side by side with an identity
attribute (the floor), a pure-Rust rewrite (the comparator) and the bare
Rust-C++ boundary. See bench/README.md.

    python3 bench/run.py                    # everything, about 17 minutes here
    python3 bench/run.py --quick            # every table, small and once: about 4 minutes
    python3 bench/run.py --only per-call    # or build, graph, or a list: per-call,graph
    python3 bench/run.py --crate ../other   # another checkout of the attribute crate

Each attribute is measured as cargo builds it for a user, a dependency of
the user's own proc-macro crate built with the default dev and release
profiles, and as the root package in release. Prints Markdown.
"""

import argparse
import datetime
import os
import platform
import shutil
import subprocess
import sys
import tempfile

sys.dont_write_bytecode = True  # keep the source tree clean
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import breakdown  # noqa: E402
import builds  # noqa: E402
import crates  # noqa: E402
import percall  # noqa: E402
import report  # noqa: E402
import toolchain  # noqa: E402
import workloads as wl  # noqa: E402

BENCH = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(BENCH)
MANIFESTS = {
    "identity": os.path.join(BENCH, "identity", "Cargo.toml"),
    "comparator": os.path.join(BENCH, "comparator", "Cargo.toml"),
    "boundary": os.path.join(BENCH, "boundary", "Cargo.toml"),
    "vandrel": os.path.join(REPO, "Cargo.toml"),
}
SECTIONS = ("per-call", "build", "graph")
# How cargo builds the attribute: (root package or a user's dependency, profile).
ATTRIBUTE_BUILDS = {
    "user-dev": "users' dev build",
    "user-release": "users' release build",
    "root-release": "root package, release",
}
GRAPH = {"plain": "serde_derive", "comparator": "with comparator", "vandrel": "with vandrel"}


def parse_args():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--quick", action="store_true", help="a tenth of the workloads, one round of builds")
    p.add_argument("--only", default=",".join(SECTIONS), help=f"comma-separated subset of {','.join(SECTIONS)}")
    p.add_argument("--rounds", type=int, help="wall-time rounds (default 31, quick 3)")
    p.add_argument("--callgrind-runs", type=int, help="callgrind runs per cell (default 2, quick 1)")
    p.add_argument("--no-callgrind", action="store_true", help="skip the instruction counts")
    p.add_argument("--build-rounds", type=int, help="clean builds per crate and cell (default 5, quick 1)")
    p.add_argument("--graph-rounds", type=int, help="clean builds of serde_derive per cell (default 5, quick 1)")
    p.add_argument("--impls", default=",".join(MANIFESTS),
                   help=f"comma-separated subset of {','.join(MANIFESTS)}")
    p.add_argument("--crate", metavar="DIR",
                   help="measure the attribute crate in DIR (another checkout) instead of this one")
    p.add_argument("--keep", metavar="DIR", help="work in DIR and keep it (crates, callgrind files)")
    p.add_argument("--markdown", metavar="FILE", help="also write the tables to FILE")
    p.add_argument("--jobs", type=int, default=os.cpu_count() or 1, help="parallel callgrind runs")
    args = p.parse_args()
    args.rounds = args.rounds or (3 if args.quick else 31)
    args.callgrind_runs = args.callgrind_runs or (1 if args.quick else 2)
    args.build_rounds = args.build_rounds or (1 if args.quick else 5)
    args.graph_rounds = args.graph_rounds or (1 if args.quick else 5)
    args.only = [s.strip() for s in args.only.split(",") if s.strip()]
    if not args.only or set(args.only) - set(SECTIONS):
        p.error(f"--only takes a subset of {','.join(SECTIONS)}")
    args.impls = [i.strip() for i in args.impls.split(",") if i.strip()]
    if set(args.impls) - set(MANIFESTS) or report.FLOOR not in args.impls:
        p.error(f"--impls takes a subset of {','.join(MANIFESTS)} that includes {report.FLOOR}")
    args.impls = [i for i in MANIFESTS if i in args.impls]  # fixed column order
    args.manifests = {i: MANIFESTS[i] for i in args.impls}
    if args.crate and "vandrel" in args.manifests:
        args.manifests["vandrel"] = os.path.join(os.path.abspath(args.crate), "Cargo.toml")
    return args


def shown_options():
    """The options this run was given, with the folders and files they name
    left out: those are this machine's, not part of what was measured."""
    shown = []
    paths = {"--keep": "DIR", "--crate": "DIR", "--markdown": "FILE"}
    argv = iter(sys.argv[1:])
    for arg in argv:
        name = arg.split("=", 1)[0]
        if name in paths:
            if "=" not in arg:
                next(argv, None)
            arg = f"{name} {paths[name]}"
        shown.append(arg)
    return " ".join(shown)


def log(text):
    print(text, file=sys.stderr, flush=True)


def attribute_builds(manifests, user_manifests, work):
    """Each attribute built as a user's dependency in dev and in release,
    and as the root package in release: {(build, impl): shared object}, and
    what cargo gave each build."""
    libs, settings = {}, {}
    for impl, manifest in manifests.items():
        for build, title in ATTRIBUTE_BUILDS.items():
            what, profile = build.split("-")
            root = user_manifests[impl] if what == "user" else manifest
            log(f"building {impl}: {title}")
            libs[(build, impl)], settings[(build, impl)] = toolchain.build_proc_macro(
                root, manifest, os.path.join(work, f"target-{what}-{impl}"), profile)
    return libs, settings


def per_call_section(args, rustc, user_manifests, work):
    libs, settings = attribute_builds(args.manifests, user_manifests, work)
    impls = args.impls
    stub = toolchain.build_stub(rustc, crates.STUB_SOURCE, work)
    percall.check_dep_info_stops_after_expansion(rustc, work, stub)
    percall.check_same_expansion(rustc, work, libs, stub)
    loads = wl.workloads(0.1 if args.quick else 1.0)
    cmds = percall.commands(rustc, loads, libs, stub, work)
    times = percall.wall_times(rustc, cmds, args.rounds)
    counts = None if args.no_callgrind else percall.instruction_counts(
        rustc, cmds, args.callgrind_runs, work, args.jobs)
    versus = set(report.VERSUS) <= set(impls)

    lines = ["## Per call", "", "What cargo gave each build of each attribute (from `cargo build -vv`: the "
             "`-C` flags of the proc-macro's rustc line, and the variables its build script ran with):", ""]
    lines += report.settings_table(settings, ATTRIBUTE_BUILDS, impls)
    for results, what, unit in ((counts, "Instructions", "ir"), (times, "Wall time", "s")):
        if results is None:
            continue
        how = (f"callgrind, median of {args.callgrind_runs} run(s)" if unit == "ir"
               else f"median of {args.rounds} interleaved rounds")
        if unit == "ir" and args.callgrind_runs > 1:
            how += f", which agree within {100 * report.spread(results):.3f}%"
        if versus:
            lines += ["", f"{what} per call above {report.FLOOR}, {report.VERSUS[0]} vs "
                      f"{report.VERSUS[1]} ({how}):", ""]
            lines += report.headline_table(results, loads, ATTRIBUTE_BUILDS, unit)
        lines += ["", f"{what} of the whole rustc run, and per call above {report.FLOOR} ({how}):", ""]
        lines += report.expansion_table(results, loads, ATTRIBUTE_BUILDS, impls, unit)
    lines += ["", "Workload 2, what the huge body costs above identity beyond what the tiny body costs:", ""]
    for build, title in ATTRIBUTE_BUILDS.items():
        for impl in impls[1:]:
            for results, unit in ((counts, "ir"), (times, "s")):
                if results:
                    name = "instructions" if unit == "ir" else "wall time"
                    lines.append(f"- {title}, {name}, {report.body_size_line(results, build, impl, unit)}")
        if counts and versus:
            lines.append(f"- {title}, instructions, vandrel above comparator: " + report.versus_line(
                counts, build, ["huge_body", "tiny_body"], loads))
    if counts and len(impls) > 1:
        shown = [w for w in loads if w.name != "huge_body" and w.calls > 1]
        for build, title in ATTRIBUTE_BUILDS.items():
            lines += ["", f"Where the instructions go, {title}: own cost of each component per call above "
                      f"{report.FLOOR}, {shown[0].title}"
                      + "".join(f" ({w.title} in parentheses)" for w in shown[1:]) + ":", ""]
            files = {(w.name, i): percall.callgrind_file(work, (w.name, build, i)) for w in shown for i in impls}
            lines += breakdown.table(files, {i: libs[(build, i)] for i in impls}, shown, impls[1:], report.FLOOR)
    return lines


def build_section(args, user_manifests, work):
    cells = builds.crate_cells(args.manifests, user_manifests)
    seconds = builds.timed(cells, args.build_rounds, work, log)
    titles = {("user", "dev"): "user's crate, dev", ("user", "release"): "user's crate, release",
              ("root", "release"): "attribute alone (root), release"}
    return (["## Clean builds", "", f"Clean build from an empty target directory, `CARGO_INCREMENTAL=0` "
             f"(median of {args.build_rounds}): a user's small proc-macro crate that depends on the "
             "attribute, with the default profiles, and the attribute crate alone as the root package:", ""]
            + report.crate_build_table(seconds, args.impls, titles, builds.cores_label))


def graph_section(args, stub_manifest, work):
    variants = {}
    for variant in GRAPH:
        attr = args.manifests.get(variant)
        if variant != "plain" and attr is None:
            continue
        variants[variant] = crates.serde_derive(work, variant, attr, stub_manifest)
        toolchain.lock(variants[variant])
    seconds = builds.timed(builds.graph_cells(variants), args.graph_rounds, work, log)
    version = crates.version(variants["plain"])
    return (["## serde_derive", "", f"Clean build of Debian's serde_derive {version} and its dependencies "
             f"(syn, quote, proc-macro2), without and with the attribute on its two derives, "
             f"`CARGO_INCREMENTAL=0` (median of {args.graph_rounds}):", ""]
            + report.graph_table(seconds, {v: GRAPH[v] for v in variants}, "plain", builds.cores_label))


def commit(manifest):
    """HEAD of the attribute crate's checkout, and the last commit that
    changed anything but bench/ (the crate as measured)."""
    def git(*args):
        done = subprocess.run(["git", "-C", os.path.dirname(manifest), *args], capture_output=True, text=True)
        return done.stdout.strip() if done.returncode == 0 else ""

    head = git("rev-parse", "--short", "HEAD")
    if not head:
        return "unknown"
    crate = git("log", "-1", "--format=%h", "--", ".", ":!bench")
    dirty = git("status", "--porcelain", "--untracked-files=no", "--", ".", ":!bench")
    return (f"{head}" + (f" (the crate as of {crate})" if crate != head else "")
            + (" with uncommitted changes" if dirty else ""))


def machine():
    model = platform.processor() or platform.machine()
    try:
        with open("/proc/cpuinfo") as f:
            model = next(line.split(":", 1)[1].strip() for line in f if line.startswith("model name"))
    except (OSError, StopIteration):
        pass
    return f"{os.cpu_count()} CPUs (nproc), {model}"


def main():
    args = parse_args()
    work = os.path.abspath(args.keep) if args.keep else tempfile.mkdtemp(prefix="vandrel-bench-")
    os.makedirs(work, exist_ok=True)
    started = datetime.datetime.now()
    try:
        rustc = toolchain.real_rustc()
        stub_manifest = crates.stub(work)
        user_manifests = {impl: crates.user_crate(work, impl, manifest, stub_manifest)
                          for impl, manifest in args.manifests.items()}
        for manifest in user_manifests.values():
            toolchain.lock(manifest)
        lines = []
        if "per-call" in args.only:
            lines += [""] + per_call_section(args, rustc, user_manifests, work)
        if "build" in args.only:
            lines += [""] + build_section(args, user_manifests, work)
        if "graph" in args.only:
            lines += [""] + graph_section(args, stub_manifest, work)
        date = subprocess.run(["date"], capture_output=True, text=True).stdout.strip()
        load = "/".join(f"{x:.1f}" for x in os.getloadavg())
        minutes = (datetime.datetime.now() - started).total_seconds() / 60
        head = [f"Measured {date}, commit {commit(args.manifests.get('vandrel', MANIFESTS['vandrel']))} "
                f"of the attribute crate; {machine()}; {rustc.version}; load average {load} at the end; "
                f"`run.py {shown_options()}` took {minutes:.0f} min."]
        text = "\n".join(head + lines) + "\n"
        print(text)
        if args.markdown:
            with open(args.markdown, "w") as f:
                f.write(text)
    finally:
        if args.keep is None:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
