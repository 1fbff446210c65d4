"""What rustc spends expanding each attribute, per build of the attribute:
the checks that make the runs comparable, then wall time over interleaved
rounds and instructions under callgrind. Keys are (workload, build, impl)."""

import concurrent.futures
import difflib
import os
import subprocess
import sys

import measure
import report
import workloads as wl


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
    whichever way they were built, or the comparison would not be of the
    same work. (The boundary gives one fixed answer, right only for the
    workloads' shape.) `libs` is {(build, impl): shared object}."""
    path = os.path.join(work, "sample.rs")
    with open(path, "w") as f:
        f.write(wl.sample())
    env = dict(rustc.env, RUSTC_BOOTSTRAP="1")
    expanded = {}
    for (build, impl), lib in libs.items():
        if impl in (report.FLOOR, "boundary"):
            continue
        cmd = [rustc.path, "--edition", "2021", "--crate-type", "lib", "-Zunpretty=expanded",
               "--extern", f"attr_impl={lib}", "--extern", f"vandrel2={stub}", path]
        done = subprocess.run(cmd, env=env, capture_output=True, text=True)
        if done.returncode != 0:
            sys.exit(f"{impl} ({build}) failed to expand the sample:\n{done.stderr}")
        expanded[f"{impl} ({build})"] = done.stdout
    names = list(expanded)
    for name in names[1:]:
        if expanded[name] != expanded[names[0]]:
            diff = difflib.unified_diff(expanded[names[0]].splitlines(), expanded[name].splitlines(),
                                        names[0], name, lineterm="")
            sys.exit(f"{name} and {names[0]} expand differently:\n" + "\n".join(diff))


def commands(rustc, loads, libs, stub, work):
    cmds = {}
    for w in loads:
        src = os.path.join(work, f"{w.name}.rs")
        with open(src, "w") as f:
            f.write(w.source)
        for (build, impl), lib in libs.items():
            cmds[(w.name, build, impl)] = measure.expand_command(rustc, src, w.name, work, lib, stub)
    return cmds


def wall_times(rustc, cmds, rounds):
    """Medians need many runs; rotating the order each round spreads drift in
    the machine's speed evenly over the builds and implementations."""
    times = {key: [] for key in cmds}
    for cmd in cmds.values():  # warm-up: caches, and a failing run stops here
        measure.run(cmd, rustc.env)
    by_workload = {}
    for key in cmds:
        by_workload.setdefault(key[0], []).append(key)
    for r in range(rounds):
        log(f"wall time, round {r + 1}/{rounds}")
        for group in by_workload.values():
            shift = r % len(group)
            for key in group[shift:] + group[:shift]:
                times[key].append(measure.wall_seconds(cmds[key], rustc.env))
    return times


def callgrind_file(work, key, n=0):
    return os.path.join(work, "callgrind." + ".".join(key) + f".{n}.out")


def instruction_counts(rustc, cmds, runs, work, jobs):
    jobs_list = [(key, n) for key in cmds for n in range(runs)]
    log(f"callgrind: {len(jobs_list)} runs, {jobs} at a time")

    def one(job):
        key, n = job
        return key, measure.callgrind_instructions(cmds[key], rustc.env, callgrind_file(work, key, n))

    counts = {key: [] for key in cmds}
    with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
        for key, total in pool.map(one, jobs_list):
            counts[key].append(total)
    return counts
