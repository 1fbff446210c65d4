#!/usr/bin/env python3
"""Expansion cost of `#[vandrel]` in real rustc, side by side with an
identity attribute (the floor) and a pure-Rust rewrite (the comparator).

    python3 bench/run.py            # full run
    python3 bench/run.py --quick    # smoke run: smaller crates, fewer rounds

Builds the three proc-macro crates once in release mode, generates the
workload crates in a temporary folder, and measures rustc runs that stop
after expansion: wall time over interleaved rounds, and instructions under
callgrind. Then times clean builds of the repository's crate against the
comparator's. Prints Markdown tables.
"""

import argparse
import concurrent.futures
import datetime
import difflib
import os
import platform
import shutil
import subprocess
import sys
import tempfile

sys.dont_write_bytecode = True  # keep the source tree clean
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import breakdown  # noqa: E402
import measure  # noqa: E402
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


def parse_args():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--quick", action="store_true", help="a tenth of the crates, few rounds")
    p.add_argument("--rounds", type=int, help="wall-time rounds (default 31, quick 3)")
    p.add_argument("--callgrind-runs", type=int, help="callgrind runs per cell (default 2, quick 1)")
    p.add_argument("--build-rounds", type=int, help="clean builds per crate and profile (default 5, quick 1)")
    p.add_argument("--no-build-time", action="store_true", help="skip the clean-build timing")
    p.add_argument("--no-callgrind", action="store_true", help="skip the instruction counts")
    p.add_argument("--impls", default="identity,comparator,boundary,vandrel",
                   help="comma-separated subset of identity,comparator,boundary,vandrel")
    p.add_argument("--crate", metavar="DIR",
                   help="measure the attribute crate in DIR (another checkout) instead of this one")
    p.add_argument("--keep", metavar="DIR", help="work in DIR and keep it (crates, callgrind files)")
    p.add_argument("--markdown", metavar="FILE", help="also write the tables to FILE")
    p.add_argument("--jobs", type=int, default=os.cpu_count() or 1, help="parallel callgrind runs")
    args = p.parse_args()
    args.rounds = args.rounds or (3 if args.quick else 31)
    args.callgrind_runs = args.callgrind_runs or (1 if args.quick else 2)
    args.build_rounds = args.build_rounds or (1 if args.quick else 5)
    args.impls = [i.strip() for i in args.impls.split(",") if i.strip()]
    unknown = [i for i in args.impls if i not in MANIFESTS]
    if unknown or report.FLOOR not in args.impls:
        p.error(f"--impls takes a subset of {','.join(MANIFESTS)} that includes {report.FLOOR}")
    args.impls = [i for i in MANIFESTS if i in args.impls]  # fixed column order
    args.manifests = dict(MANIFESTS)
    if args.crate:
        args.manifests["vandrel"] = os.path.join(os.path.abspath(args.crate), "Cargo.toml")
    return args


def log(text):
    print(text, file=sys.stderr, flush=True)


def check_dep_info_stops_after_expansion(rustc, work, stub):
    """`--emit=dep-info` must expand macros (a `compile_error!` fails it) and
    stop before type checking (a type error passes)."""
    cases = {"expands": ('compile_error!("expanded");\n', False),
             "no_typeck": ('pub fn f() -> u32 { let x: u8 = "not a u8"; x }\n', True)}
    for name, (source, should_pass) in cases.items():
        path = os.path.join(work, f"check_{name}.rs")
        with open(path, "w") as f:
            f.write(source)
        cmd = [rustc.path, "--crate-type", "lib", "--emit=dep-info", "-o",
               os.path.join(work, f"check_{name}.d"), "--extern", f"vandrel2={stub}", path]
        passed = subprocess.run(cmd, env=rustc.env, capture_output=True).returncode == 0
        if passed != should_pass:
            sys.exit(f"rustc --emit=dep-info does not stop right after expansion ({name})")


def check_same_expansion(rustc, work, libs, stub):
    """The rewriting implementations must expand every workload shape alike,
    or the comparison would not be of the same work. (The boundary gives one
    fixed answer, right only for the workloads' shape.)"""
    rewriters = [i for i in libs if i not in (report.FLOOR, "boundary")]
    path = os.path.join(work, "sample.rs")
    with open(path, "w") as f:
        f.write(wl.sample())
    env = dict(rustc.env, RUSTC_BOOTSTRAP="1")
    expanded = {}
    for impl in rewriters:
        cmd = [rustc.path, "--edition", "2021", "--crate-type", "lib", "-Zunpretty=expanded",
               "--extern", f"attr_impl={libs[impl]}", "--extern", f"vandrel2={stub}", path]
        done = subprocess.run(cmd, env=env, capture_output=True, text=True)
        if done.returncode != 0:
            sys.exit(f"{impl} failed to expand the sample:\n{done.stderr}")
        expanded[impl] = done.stdout
    for impl in rewriters[1:]:
        if expanded[impl] != expanded[rewriters[0]]:
            diff = difflib.unified_diff(expanded[rewriters[0]].splitlines(), expanded[impl].splitlines(),
                                        rewriters[0], impl, lineterm="")
            sys.exit(f"{impl} and {rewriters[0]} expand differently:\n" + "\n".join(diff))


def build_all(impls, manifests, work):
    libs = {}
    for impl in impls:
        if not os.path.exists(manifests[impl]):
            log(f"skipping {impl}: {manifests[impl]} does not exist")
            continue
        log(f"building {impl} (release)")
        libs[impl] = toolchain.build_proc_macro(manifests[impl], os.path.join(work, f"target-{impl}"))
    return libs


def wall_times(rustc, commands, rounds):
    """Medians need many runs; rotating the order each round spreads drift in
    the machine's speed evenly over the implementations."""
    times = {key: [] for key in commands}
    for key, cmd in commands.items():  # warm-up: caches, and a failing run stops here
        measure.run(cmd, rustc.env)
    keys = list(commands)
    for r in range(rounds):
        log(f"wall time, round {r + 1}/{rounds}")
        by_workload = {}
        for key in keys:
            by_workload.setdefault(key[0], []).append(key)
        for group in by_workload.values():
            shift = r % len(group)
            for key in group[shift:] + group[:shift]:
                times[key].append(measure.wall_seconds(commands[key], rustc.env))
    return times


def instruction_counts(rustc, commands, runs, work, jobs):
    jobs_list = [(key, n) for key in commands for n in range(runs)]
    log(f"callgrind: {len(jobs_list)} runs, {jobs} at a time")

    def one(job):
        (workload, impl), n = job
        out = os.path.join(work, f"callgrind.{workload}.{impl}.{n}.out")
        return job, measure.callgrind_instructions(commands[(workload, impl)], rustc.env, out)

    counts = {key: [] for key in commands}
    with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
        for (key, _), total in pool.map(one, jobs_list):
            counts[key].append(total)
    return counts


def breakdown_section(work, libs, loads, impls):
    """Callgrind's per-function figures, summed by part of the process: the
    bridge calls, the marshalling and the C++ apart."""
    rewriters = [i for i in impls if i != report.FLOOR]
    if not rewriters:
        return []
    lines = []
    for w in loads:
        if w.name == "huge_body":
            continue
        files = {i: os.path.join(work, f"callgrind.{w.name}.{i}.0.out") for i in impls}
        per = "per call" if w.calls > 1 else "per process (one call)"
        lines += ["", f"Where the instructions go, {w.title}: own cost of each part, {per}, "
                  f"above {report.FLOOR}:", ""]
        lines += breakdown.table(files, libs, w, rewriters, report.FLOOR)
    return lines


def build_times(impls, manifests, rounds, work):
    rewriters = [i for i in impls if i != report.FLOOR]
    builds = {}
    for r in range(rounds):
        for profile in ("release", "dev"):
            order = rewriters[r % 2:] + rewriters[:r % 2]
            for impl in order:
                log(f"clean build {r + 1}/{rounds}: {impl} ({profile})")
                seconds = toolchain.clean_build_seconds(
                    manifests[impl], os.path.join(work, f"clean-{impl}"), profile == "release")
                builds.setdefault((profile, impl), []).append(seconds)
    return builds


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
    work = args.keep or tempfile.mkdtemp(prefix="vandrel-bench-")
    os.makedirs(work, exist_ok=True)
    try:
        rustc = toolchain.real_rustc()
        libs = build_all(args.impls, args.manifests, work)
        impls = [i for i in args.impls if i in libs]
        stub = toolchain.build_stub(rustc, os.path.join(BENCH, "vandrel2_stub.rs"), work)
        check_dep_info_stops_after_expansion(rustc, work, stub)
        check_same_expansion(rustc, work, libs, stub)

        loads = wl.workloads(0.1 if args.quick else 1.0)
        commands = {}
        for w in loads:
            src = os.path.join(work, f"{w.name}.rs")
            with open(src, "w") as f:
                f.write(w.source)
            for impl in impls:
                commands[(w.name, impl)] = measure.expand_command(
                    rustc, src, w.name, work, libs[impl], stub)

        times = wall_times(rustc, commands, args.rounds)
        counts = None if args.no_callgrind else instruction_counts(
            rustc, commands, args.callgrind_runs, work, args.jobs)
        builds = None
        if not args.no_build_time and "comparator" in impls and "vandrel" in impls:
            builds = build_times(["comparator", "vandrel"], args.manifests, args.build_rounds, work)

        load = "/".join(f"{x:.1f}" for x in os.getloadavg())
        lines = [f"Measured {datetime.date.today().isoformat()} on {machine()}; {rustc.version}; "
                 f"load average {load} at the end (wall times suffer from other work, "
                 f"instruction counts do not).", ""]
        if counts:
            agree = (f", which agree within {100 * report.spread(counts):.3f}%"
                     if args.callgrind_runs > 1 else "")
            lines += [f"Instructions of the whole rustc run (callgrind; median of "
                      f"{args.callgrind_runs} run(s){agree}):", ""]
            lines += report.expansion_table(counts, loads, impls, "ir")
            lines.append("")
        lines += [f"Wall time of the whole rustc run (median of {args.rounds} interleaved rounds):", ""]
        lines += report.expansion_table(times, loads, impls, "s")
        lines += ["", "Workload 2, what the huge body costs above identity beyond what the tiny body costs:", ""]
        for impl in impls:
            if impl == report.FLOOR:
                continue
            if counts:
                lines.append(f"- instructions, {report.body_size_line(counts, impl, 'ir')}")
            lines.append(f"- wall time, {report.body_size_line(times, impl, 's')}")
        if counts and "comparator" in impls and "vandrel" in impls:
            lines.append("- instructions, vandrel above comparator: " + report.versus_line(
                counts, "vandrel", "comparator", ["huge_body", "tiny_body"], loads))
        if builds:
            lines += ["", f"Clean build of the proc-macro crate, build script and C++ included "
                      f"(cargo, {os.cpu_count()} jobs; median of {args.build_rounds}):", ""]
            lines += report.build_table(builds, ["comparator", "vandrel"])
        if counts:
            lines += breakdown_section(work, libs, loads, impls)

        text = "\n".join(lines) + "\n"
        print(text)
        if args.markdown:
            with open(args.markdown, "w") as f:
                f.write(text)
    finally:
        if args.keep is None:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
