"""Clean builds, timed: every cell of a table a few rounds over, the crates
of a cell in an order rotated each round, so that drift in the machine's
speed spreads evenly over them."""

import os
import re

import toolchain

# All cores (cargo's default jobs), then the first two with two jobs.
CORES = (None, 2)


def cores_label(cores):
    return f"{cores} (`taskset -c 0,1`, `-j{cores}`)" if cores else f"all {os.cpu_count()}"


def timed(cells, rounds, work, log, stages=None):
    """`cells` is a list of cells, each a list of (key, manifest, profile,
    cores); returns {key: [seconds of each round]}. Given a dict `stages`,
    builds with `--timings` and fills it with {key: [{(package, target):
    seconds} of each round]} (see `toolchain.clean_build`)."""
    seconds = {}
    warmed = set()
    for key, manifest, profile, cores in (job for cell in cells for job in cell):
        if manifest not in warmed:  # untimed: the page cache, and a failing build stops here
            log(f"warm-up build: {key}")
            toolchain.clean_build_seconds(manifest, os.path.join(work, "clean", "warm-up"), profile)
            warmed.add(manifest)
    for r in range(rounds):
        for cell in cells:
            shift = r % len(cell)
            for key, manifest, profile, cores in cell[shift:] + cell[:shift]:
                log(f"clean build {r + 1}/{rounds}: {key}")
                target = os.path.join(work, "clean", re.sub(r"\W+", "-", str(key)).strip("-"))
                took, units = toolchain.clean_build(manifest, target, profile, cores, stages is not None)
                seconds.setdefault(key, []).append(took)
                if stages is not None:
                    stages.setdefault(key, []).append(units)
    return seconds


def crate_cells(root_manifests, user_manifests):
    """The attribute crates alone as the root package in release, and the
    users' crates that depend on them in dev and in release; keys are
    (what, profile, cores, impl)."""
    cells = []
    for what, manifests, profiles in (("user", user_manifests, ("dev", "release")),
                                      ("root", root_manifests, ("release",))):
        for profile in profiles:
            for cores in CORES:
                cells.append([((what, profile, cores, impl), manifest, profile, cores)
                              for impl, manifest in manifests.items()])
    return cells


def graph_cells(variants):
    """serde_derive in each variant; keys are (profile, cores, variant)."""
    return [[((profile, cores, name), manifest, profile, cores) for name, manifest in variants.items()]
            for profile in ("dev", "release") for cores in CORES]
