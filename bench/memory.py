"""What rustc needs in memory to expand hostile items with each attribute:
the peak resident set and the peak address space of the whole run, and the
smallest address-space limit (`prlimit --as`) under which the expansion
still succeeds, found by bisection.

The peaks come from the kernel's own high-water marks, `VmHWM` and `VmPeak`
in /proc/self/status, read by a tiny library preloaded into rustc whose
destructor runs as the process exits: the figures of the whole process,
read at no cost while it runs. Keys are (input, impl)."""

import math
import os
import subprocess
import sys
from dataclasses import dataclass

import measure

MIB = 1 << 20

_HOOK_SOURCE = r"""
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Copies the process's peaks to the file named by VANDREL_BENCH_PEAKS as it exits. */
__attribute__((destructor)) static void write_peaks(void) {
  const char *path = getenv("VANDREL_BENCH_PEAKS");
  if (path == NULL) return;
  FILE *status = fopen("/proc/self/status", "r");
  if (status == NULL) return;
  FILE *out = fopen(path, "w");
  char line[256];
  while (out != NULL && fgets(line, sizeof line, status) != NULL)
    if (strncmp(line, "VmPeak:", 7) == 0 || strncmp(line, "VmHWM:", 6) == 0) fputs(line, out);
  if (out != NULL) fclose(out);
  fclose(status);
}
"""


def log(text):
    print(text, file=sys.stderr, flush=True)


def build_hook(work):
    """Compiles the preloaded library with the C compiler (`CC`, else cc)."""
    source = os.path.join(work, "peaks.c")
    library = os.path.join(work, "peaks.so")
    with open(source, "w") as f:
        f.write(_HOOK_SOURCE)
    compiler = os.environ.get("CC", "cc").split()
    subprocess.run([*compiler, "-O1", "-shared", "-fPIC", "-o", library, source], check=True)
    return library


@dataclass(frozen=True)
class Peaks:
    rss: int  # bytes: VmHWM, the peak resident set
    address_space: int  # bytes: VmPeak, the peak of mapped memory


def _read_peaks(path):
    fields = {}
    with open(path) as f:
        for line in f:
            name, _, value = line.partition(":")
            fields[name] = int(value.split()[0]) * 1024  # the kernel writes kB
    return Peaks(fields["VmHWM"], fields["VmPeak"])


def run(cmd, env, hook, peaks_file, limit=None):
    """One expansion; its Peaks if it succeeded, else None. With `limit`,
    under `prlimit --as=limit` (which execs rustc, so only rustc writes)."""
    if os.path.exists(peaks_file):
        os.remove(peaks_file)
    preload = " ".join(p for p in (hook, env.get("LD_PRELOAD")) if p)
    env = dict(env, LD_PRELOAD=preload, VANDREL_BENCH_PEAKS=peaks_file)
    if limit is not None:
        cmd = ["prlimit", f"--as={limit}", *cmd]
    done = subprocess.run(cmd, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    if done.returncode != 0 or not os.path.exists(peaks_file):
        return None
    return _read_peaks(peaks_file)


def _mib_up(n):
    return int(math.ceil(n / MIB)) * MIB


def smallest_limit(expands_under, peak, width, precision, widenings=4):
    """Bisection for the smallest `--as` limit, in whole MiB, under which
    `expands_under(limit)` holds, starting next to the run's peak address
    space `peak` (where it lies, as a rule): first the peak itself, then a
    step of `width` (a share of the peak) down or up to bracket it, widened
    up to `widenings` times, then halving until the bracket is at most
    `precision` of the peak. Returns (fails, expands, runs): the highest
    limit seen to fail (None if none did) and the lowest seen to expand
    (None if none did)."""
    runs = 0

    def tried(limit):
        nonlocal runs
        runs += 1
        return expands_under(limit)

    step = max(MIB, _mib_up(peak * width))
    first = _mib_up(peak)
    if tried(first):
        hi, lo = first, None
        for _ in range(widenings):
            candidate = max(MIB, hi - step)
            if not tried(candidate):
                lo = candidate
                break
            hi, step = candidate, step * 2
    else:
        lo, hi = first, None
        for _ in range(widenings):
            candidate = lo + step
            if tried(candidate):
                hi = candidate
                break
            lo, step = candidate, step * 2
    if lo is None or hi is None:
        return lo, hi, runs
    while hi - lo > max(MIB, precision * peak):
        mid = _mib_up((lo + hi) / 2)
        if mid >= hi:
            break
        if tried(mid):
            hi = mid
        else:
            lo = mid
    return lo, hi, runs


@dataclass(frozen=True)
class Result:
    peaks: Peaks
    fails: int  # the highest `--as` limit seen to fail (None: none did)
    expands: int  # the lowest seen to expand (None: none did)
    runs: int  # rustc runs the bisection took


def measure_inputs(rustc, inputs, libs, stub, work, hook):
    """`inputs` is a list of (name, title, source, bisection) where
    bisection is a (first step, precision) pair for `smallest_limit`;
    `libs` is {impl: shared object}. One input at a time and one rustc at a
    time. Returns {(name, impl): Result}."""
    results = {}
    for name, title, source, bisection in inputs:
        path = os.path.join(work, f"{name}.rs")
        with open(path, "w") as f:
            f.write(source)
        for impl, lib in libs.items():
            cmd = measure.expand_command(rustc, path, name, work, lib, stub)
            peaks_file = os.path.join(work, f"peaks.{name}.{impl}")
            log(f"memory: {title}, {impl}")
            peaks = run(cmd, rustc.env, hook, peaks_file)
            if peaks is None:
                raise measure.RunError(f"{impl} failed to expand {title} ({' '.join(cmd)})")
            width, precision = bisection
            fails, expands, runs = smallest_limit(
                lambda limit: run(cmd, rustc.env, hook, peaks_file, limit) is not None,
                peaks.address_space, width, precision)
            results[(name, impl)] = Result(peaks, fails, expands, runs)
        os.remove(path)  # the largest is tens of megabytes
    return results
