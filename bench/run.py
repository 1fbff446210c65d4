#!/usr/bin/env python3
"""What `#[vandrel]` costs its users, side by side with an identity
attribute (the floor), a pure-Rust rewrite (the comparator) and the bare
Rust-C++ boundary. See bench/README.md.

    python3 bench/run.py                    # everything, within 20 minutes here
    python3 bench/run.py --quick            # every table, small and once, no 10M input: within 5
    python3 bench/run.py --only per-call    # or memory, build, graph, or a list: per-call,graph
    python3 bench/run.py --crate ../other   # another checkout of the attribute crate

Each attribute is measured as cargo builds it for a user, a dependency of
the user's own proc-macro crate built with the default dev and release
profiles, and as the root package in release. Prints Markdown.
"""

import argparse
import concurrent.futures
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
import memory  # noqa: E402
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
SECTIONS = ("per-call", "memory", "build", "graph")
# How cargo builds the attribute: (root package or a user's dependency, profile).
ATTRIBUTE_BUILDS = {
    "user-dev": "users' dev build",
    "user-release": "users' release build",
    "root-release": "root package, release",
}
GRAPH = {"plain": "serde_derive", "comparator": "with comparator", "vandrel": "with vandrel"}
# The build whose memory is measured: the one users get.
MEMORY_BUILD = "user-dev"
# The boundary's fixed answer is no expansion of these inputs.
MEMORY_IMPLS = ("identity", "comparator", "vandrel")
# Bisections for the smallest `--as` limit, (first step, precision) as
# shares of the run's peak address space: the inputs of a million tokens
# or fewer take seconds a run; the ten-million one half a minute.
BISECTION = {"full": (0.05, 0.005), "quick": (0.05, 0.05), "10m": (0.01, 0.01)}


def parse_args():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--quick", action="store_true", help="a tenth of the workloads, one round of builds")
    p.add_argument("--only", default=",".join(SECTIONS), help=f"comma-separated subset of {','.join(SECTIONS)}")
    p.add_argument("--rounds", type=int, help="wall-time rounds (default 15, quick 3)")
    p.add_argument("--callgrind-runs", type=int, help="callgrind runs per cell (default 2, quick 1)")
    p.add_argument("--no-callgrind", action="store_true", help="skip the instruction counts")
    p.add_argument("--build-rounds", type=int, help="clean builds per crate and cell (default 5, quick 1)")
    p.add_argument("--graph-rounds", type=int, help="clean builds of serde_derive per cell (default 3, quick 1)")
    p.add_argument("--no-10m", action="store_true", help="skip the 10M-token input of the memory section "
                   "(--quick skips it too)")
    p.add_argument("--impls", default=",".join(MANIFESTS),
                   help=f"comma-separated subset of {','.join(MANIFESTS)}")
    p.add_argument("--crate", metavar="DIR",
                   help="measure the attribute crate in DIR (another checkout) instead of this one")
    p.add_argument("--keep", metavar="DIR", help="work in DIR and keep it (crates, callgrind files)")
    p.add_argument("--markdown", metavar="FILE", help="also write the tables to FILE")
    p.add_argument("--jobs", type=int, default=os.cpu_count() or 1, help="parallel callgrind runs")
    args = p.parse_args()
    args.rounds = args.rounds or (3 if args.quick else 15)
    args.callgrind_runs = args.callgrind_runs or (1 if args.quick else 2)
    args.build_rounds = args.build_rounds or (1 if args.quick else 5)
    args.graph_rounds = args.graph_rounds or (1 if args.quick else 3)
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


def attribute_builds(manifests, user_manifests, work, builds=ATTRIBUTE_BUILDS):
    """Each attribute built as a user's dependency in dev and in release,
    and as the root package in release: {(build, impl): shared object}, and
    what cargo gave each build."""
    libs, settings = {}, {}
    for impl, manifest in manifests.items():
        for build, title in builds.items():
            what, profile = build.split("-")
            root = user_manifests[impl] if what == "user" else manifest
            log(f"building {impl}: {title}")
            libs[(build, impl)], settings[(build, impl)] = toolchain.build_proc_macro(
                root, manifest, os.path.join(work, f"target-{what}-{impl}"), profile)
    return libs, settings


def per_call_section(args, rustc, libs, settings, stub, work, untimed_done):
    """Instructions under callgrind first, while the untimed work that
    `untimed_done()` waits for (the memory section) may still run beside
    it, then wall time alone."""
    impls = args.impls
    loads = wl.workloads(0.1 if args.quick else 1.0)
    cmds = percall.commands(rustc, loads, libs, stub, work)
    counts = None if args.no_callgrind else percall.instruction_counts(
        rustc, cmds, args.callgrind_runs, work, args.jobs)
    untimed_done()
    times = percall.wall_times(rustc, cmds, args.rounds)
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
                      + (f" ({' and '.join(w.title for w in shown[1:])} in parentheses)" if shown[1:] else "")
                      + ":", ""]
            files = {(w.name, i): percall.callgrind_file(work, (w.name, build, i)) for w in shown for i in impls}
            lines += breakdown.table(files, {i: libs[(build, i)] for i in impls}, shown, impls[1:], report.FLOOR)
    return lines


def memory_inputs(args):
    """The hostile inputs, each with its bisection."""
    ten_m = not (args.quick or args.no_10m)
    return [(name, title, source(), BISECTION["10m" if name.endswith("_10m") else
                                              "quick" if args.quick else "full"])
            for name, title, source in wl.hostile(ten_m)]


def memory_measure(args, rustc, libs, stub, work):
    impls = [i for i in args.impls if i in MEMORY_IMPLS]
    folder = os.path.join(work, "memory")
    os.makedirs(folder, exist_ok=True)
    hook = memory.build_hook(folder)
    inputs = memory_inputs(args)
    started = datetime.datetime.now()
    # The 10M-token input, gigabytes a run, one run at a time; the others,
    # each a few hundred megabytes, one at a time beside it.
    largest = [entry for entry in inputs if entry[0].endswith("_10m")]
    chains = [chain for chain in (largest, [entry for entry in inputs if entry not in largest]) if chain]
    chosen = {i: libs[(MEMORY_BUILD, i)] for i in impls}
    results = {}
    with concurrent.futures.ThreadPoolExecutor(max_workers=len(chains)) as pool:
        for done in [pool.submit(memory.measure_inputs, rustc, chain, chosen, stub, folder, hook)
                     for chain in chains]:
            results.update(done.result())
    minutes = (datetime.datetime.now() - started).total_seconds() / 60
    return impls, [(name, title) for name, title, _, _ in inputs], results, minutes


def memory_section(args, measured):
    impls, inputs, results, minutes = measured
    wide, narrow = BISECTION["quick" if args.quick else "full"], BISECTION["10m"]
    lines = ["## Memory", "", f"Peak resident set (`VmHWM`) and peak address space (`VmPeak`) of the whole "
             f"rustc run that expands one hostile item, each attribute as in {ATTRIBUTE_BUILDS[MEMORY_BUILD]}, "
             f"and each one's excess over {report.FLOOR} (one unlimited run each):", ""]
    lines += report.memory_table(results, inputs, impls)
    lines += ["", f"Smallest address-space limit (`prlimit --as`, whole MiB) under which the run still expands "
              f"the item, and the highest seen to fail: a bisection from the run's peak address space, to "
              f"{100 * wide[1]:g}% of it"
              + (f" ({100 * narrow[1]:g}% for the 10M-token input)" if any(n.endswith("_10m") for n, _ in inputs)
                 else "")
              + f"; the last column counts the limited runs of each attribute. The section took {minutes:.1f} min"
              + (", beside the callgrind runs" if "per-call" in args.only and not args.no_callgrind else "")
              + ":", ""]
    lines += report.limit_table(results, inputs, impls)
    return lines


CRATE_BUILDS = {("user", "dev"): "user's crate, dev", ("user", "release"): "user's crate, release",
                ("root", "release"): "attribute alone (root), release"}


def build_section(args, user_manifests, work):
    cells = builds.crate_cells(args.manifests, user_manifests)
    stages = {}
    seconds = builds.timed(cells, args.build_rounds, work, log, stages)
    packages = {impl: {"attr": crates.package_name(manifest), "user": crates.package_name(user_manifests[impl])}
                for impl, manifest in args.manifests.items()}
    root_cells = {key for key in stages if key[0] == "root"}
    for key in root_cells:  # the attribute alone: no user's crate
        stages[key] = [{k: v for k, v in units.items() if k[0] != packages[key[3]]["user"]}
                       for units in stages[key]]
    return (["## Clean builds", "", f"Clean build from an empty target directory, `CARGO_INCREMENTAL=0`, "
             f"`--timings` (median of {args.build_rounds}): a user's small proc-macro crate that depends on the "
             "attribute, with the default profiles, and the attribute crate alone as the root package:", ""]
            + report.crate_build_table(seconds, args.impls, CRATE_BUILDS, builds.cores_label)
            + ["", "Each stage of those builds, as `cargo build --timings` reports it (median of the same "
               "rounds); the stages of one build may overlap, so they need not add up to the whole:", ""]
            + report.stage_table(stages, seconds, args.impls, CRATE_BUILDS, builds.cores_label, packages))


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
        if {"per-call", "memory"} & set(args.only):
            only_memory = "per-call" not in args.only
            manifests = ({i: m for i, m in args.manifests.items() if i in MEMORY_IMPLS} if only_memory
                         else args.manifests)
            built = {MEMORY_BUILD: ATTRIBUTE_BUILDS[MEMORY_BUILD]} if only_memory else ATTRIBUTE_BUILDS
            libs, settings = attribute_builds(manifests, user_manifests, work, built)
            stub = toolchain.build_stub(rustc, crates.STUB_SOURCE, work)
            percall.check_dep_info_stops_after_expansion(rustc, work, stub)
            percall.check_same_expansion(rustc, work, libs, stub)
            with concurrent.futures.ThreadPoolExecutor(max_workers=1) as pool:
                measured = (pool.submit(memory_measure, args, rustc, libs, stub, work)
                            if "memory" in args.only else None)
                if "per-call" in args.only:
                    lines += [""] + per_call_section(args, rustc, libs, settings, stub, work,
                                                     lambda: measured and measured.result())
                if measured:
                    lines += [""] + memory_section(args, measured.result())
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
