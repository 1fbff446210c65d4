"""Runs rustc up to the end of expansion and measures it: wall time, and
instructions under callgrind."""

import os
import subprocess
import time


class RunError(Exception):
    pass


def expand_command(rustc, source, crate_name, out_dir, macro_lib, stub):
    """rustc on `source` with `--emit=dep-info`, which stops once macros are
    expanded and names resolved, before any type checking or code generation."""
    return [
        rustc.path, "--edition", "2021", "--crate-type", "lib", "--crate-name", crate_name,
        "--cap-lints", "allow", "--emit=dep-info", "-o", os.path.join(out_dir, f"{crate_name}.d"),
        "--extern", f"attr_impl={macro_lib}", "--extern", f"vandrel2={stub}", source,
    ]


def run(cmd, env):
    done = subprocess.run(cmd, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    if done.returncode != 0:
        raise RunError(f"{' '.join(cmd)} exited with {done.returncode}:\n{done.stderr[-4000:]}")


def wall_seconds(cmd, env):
    start = time.perf_counter()
    run(cmd, env)
    return time.perf_counter() - start


def callgrind_instructions(cmd, env, out_file):
    """Instructions executed by the whole run, every thread included."""
    run(["valgrind", "--tool=callgrind", "--quiet", "--fair-sched=yes",
         f"--callgrind-out-file={out_file}", *cmd], env)
    return read_total(out_file)


def read_total(out_file):
    with open(out_file, encoding="utf-8", errors="replace") as f:
        for line in f:
            if line.startswith(("summary:", "totals:")):
                return int(line.split()[1])
    raise RunError(f"{out_file} holds no total")
