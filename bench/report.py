"""Markdown tables of the measurements: medians, ratios to the identity
macro, each implementation's cost per call above it, and build times.

Expansion results are keyed (workload, build, impl), where `build` names
how cargo built the attribute; `builds` maps those names to their titles."""

import statistics

FLOOR = "identity"
VERSUS = ("vandrel", "comparator")  # the figure that matters


def _median(values):
    return statistics.median(values)


def _count(n):
    if abs(n) >= 1e9:
        return f"{n / 1e9:.3f} G"
    if abs(n) >= 1e6:
        return f"{n / 1e6:.1f} M"
    if abs(n) >= 1e3:
        return f"{n / 1e3:.1f} k"
    return f"{n:.0f}"


def _ms(seconds):
    return f"{seconds * 1e3:.1f} ms"


def _us(seconds):
    return f"{seconds * 1e6:.1f} µs"


def _ratio(a, b):
    return f"{a / b:.2f}×" if b else "–"


def _rows(rows):
    rows = [rows[0], ["---"] * len(rows[0])] + rows[1:]
    return ["| " + " | ".join(r) + " |" for r in rows]


def _formats(unit):
    """Whole-run and per-call formats: "ir" (instructions) or "s" (seconds)."""
    return (_count, _count) if unit == "ir" else (_ms, _us)


def _per_call(results, w, build, impl):
    return (_median(results[(w.name, build, impl)]) - _median(results[(w.name, build, FLOOR)])) / w.calls


def _spread(values):
    """The median distance of a repeat from the median."""
    m = _median(values)
    return _median([abs(v - m) for v in values])


def _noise(results, w, build, impl):
    """A wall-time difference from the floor within twice the spread of the
    rounds says nothing."""
    a, b = results[(w.name, build, impl)], results[(w.name, build, FLOOR)]
    return abs(_median(a) - _median(b)) < 2 * max(_spread(a), _spread(b))


def _per_call_cells(results, w, build, impls, unit):
    """Each implementation's cost per call above the floor, formatted, and
    this crate's ratio to the comparator."""
    per_call = _formats(unit)[1]
    extra = {i: _per_call(results, w, build, i) for i in impls}
    noisy = {i for i in impls if unit == "s" and len(results[(w.name, build, i)]) > 2
             and _noise(results, w, build, i)}
    cells = {i: "(noise)" if i in noisy else per_call(extra[i]) for i in impls}
    ratio = "–" if noisy & set(VERSUS) or not set(VERSUS) <= set(impls) else _ratio(*(extra[i] for i in VERSUS))
    return cells, ratio


def headline_table(results, workloads, builds, unit):
    """Per call above the floor, this crate against the comparator, one
    column per build of the attributes."""
    rows = [["Workload"] + [f"{title}: {VERSUS[0]} vs {VERSUS[1]}" for title in builds.values()]]
    for w in workloads:
        row = [w.title]
        for build in builds:
            cells, ratio = _per_call_cells(results, w, build, VERSUS, unit)
            row.append(f"{cells[VERSUS[0]]} vs {cells[VERSUS[1]]} ({ratio})")
        rows.append(row)
    return _rows(rows)


def expansion_table(results, workloads, builds, impls, unit):
    """One row per workload and build: each implementation's median (and its
    ratio to the floor), then each rewriting implementation's cost per call
    above the floor."""
    whole = _formats(unit)[0]
    rewriters = [i for i in impls if i != FLOOR]
    versus = set(VERSUS) <= set(rewriters)
    rows = [["Workload", "Build"] + impls + [f"{i} per call above {FLOOR}" for i in rewriters]
            + ([f"{VERSUS[0]} : {VERSUS[1]} above {FLOOR}"] if versus else [])]
    for w in workloads:
        for build, title in builds.items():
            floor = _median(results[(w.name, build, FLOOR)])
            row = [w.title, title]
            for i in impls:
                m = _median(results[(w.name, build, i)])
                row.append(whole(m) if i == FLOOR else f"{whole(m)} ({_ratio(m, floor)})")
            cells, ratio = _per_call_cells(results, w, build, rewriters, unit)
            row += [cells[i] for i in rewriters]
            if versus:
                row.append(ratio)
            rows.append(row)
    return _rows(rows)


def body_size_line(results, build, impl, unit):
    """How much more the huge body costs `impl` above the floor than the tiny
    body does, as a share of the whole huge-body run."""
    def above(name):
        return _median(results[(name, build, impl)]) - _median(results[(name, build, FLOOR)])

    extra = above("huge_body") - above("tiny_body")
    whole = _median(results[("huge_body", build, impl)])
    shown = _count(extra) if unit == "ir" else _ms(extra)
    return f"{impl}: {shown} ({100 * extra / whole:+.3f}% of the huge-body run)"


def versus_line(results, build, names, workloads):
    """This crate's whole-run cost above the comparator's, for each named workload."""
    titles = {w.name: w.title for w in workloads}
    figures = [f"{_count(_median(results[(n, build, VERSUS[0])]) - _median(results[(n, build, VERSUS[1])]))}"
             f" ({titles[n]})" for n in names]
    return ", ".join(figures)


def spread(results):
    """Largest relative distance of a repeat from its cell's median."""
    worst = 0.0
    for values in results.values():
        m = _median(values)
        worst = max(worst, max(abs(v - m) / m for v in values))
    return worst


def settings_table(settings, builds, impls):
    """What cargo's log shows it gave each build of each attribute."""
    rows = [["Build"] + impls]
    for build, title in builds.items():
        row = [title]
        for impl in impls:
            s = settings.get((build, impl), {})
            cell = f"rustc: {s.get('rustc', '?')}"
            if "script" in s:
                cell += f"; build script: {s['script']}"
            row.append(cell)
        rows.append(row)
    return _rows(rows)


def _seconds(values):
    """The median, and the range of the rounds when there are several."""
    shown = f"{_median(values):.2f} s"
    return shown + (f" ({min(values):.2f}–{max(values):.2f})" if len(values) > 1 else "")


def crate_build_table(seconds, impls, titles, cores_label):
    """Clean builds of the crates, one row per (what, profile, cores); keys
    of `seconds` are (what, profile, cores, impl)."""
    versus = set(VERSUS) <= set(impls)
    rows = [["What is built", "Cores"] + impls
            + ([f"{VERSUS[0]} : {VERSUS[1]}", f"{VERSUS[0]} − {VERSUS[1]}"] if versus else [])]
    cells = list(dict.fromkeys(key[:3] for key in seconds))
    for what, profile, cores in cells:
        row = [titles[(what, profile)], cores_label(cores)]
        row += [_seconds(seconds[(what, profile, cores, i)]) for i in impls]
        if versus:
            mine, other = (_median(seconds[(what, profile, cores, i)]) for i in VERSUS)
            row += [_ratio(mine, other), f"{mine - other:+.2f} s"]
        rows.append(row)
    return _rows(rows)


def graph_table(seconds, variants, plain, cores_label):
    """serde_derive's clean build without and with each attribute, and what
    each attribute adds; keys of `seconds` are (profile, cores, variant)."""
    added = [v for v in variants if v != plain]
    rows = [["Profile", "Cores"] + list(variants.values()) + [f"{variants[v]} adds" for v in added]]
    for profile, cores in dict.fromkeys(key[:2] for key in seconds):
        base = _median(seconds[(profile, cores, plain)])
        row = [profile, cores_label(cores)] + [_seconds(seconds[(profile, cores, v)]) for v in variants]
        for v in added:
            extra = _median(seconds[(profile, cores, v)]) - base
            row.append(f"{extra:+.2f} s ({100 * extra / base:+.0f}%)")
        rows.append(row)
    return _rows(rows)


# The stages of a clean build that `cargo build --timings` tells apart, as
# (title, which package, unit target): the attribute's own, then the user's.
STAGES = (
    ("build script: compile", "attr", "build-script"),
    ("build script: run", "attr", "build-script (run)"),
    ("attribute crate: compile", "attr", "lib"),
    ("user's crate: compile", "user", "lib"),
)


def stage_table(stages, seconds, impls, titles, cores_label, packages):
    """Each stage of each clean build, median over the rounds (cargo's
    timings); keys of `stages` and `seconds` are (what, profile, cores,
    impl), `packages[impl]` is {"attr": package, "user": package}."""
    rows = [["What is built", "Cores", "Attribute"] + [title for title, _, _ in STAGES] + ["whole build (wall)"]]
    for what, profile, cores in dict.fromkeys(key[:3] for key in stages):
        for impl in impls:
            key = (what, profile, cores, impl)
            row = [titles[(what, profile)], cores_label(cores), impl]
            for _, which, target in STAGES:
                name = packages[impl].get(which)
                found = [units[(name, target)] for units in stages[key] if (name, target) in units]
                row.append(f"{_median(found):.2f} s" if found else "–")
            row.append(f"{_median(seconds[key]):.2f} s")
            rows.append(row)
    return _rows(rows)


def _mib(n):
    return f"{n / (1 << 20):,.0f} MiB"


def _above(n):
    return f"{n / (1 << 20):+,.0f} MiB"


# The smallest excess over the floor that a memory ratio is computed from.
RATIO_FLOOR = 16 << 20


def memory_table(results, inputs, impls):
    """Peak resident set and peak address space of each run, and each
    rewriting attribute's excess over the floor; keys of `results` are
    (input, impl)."""
    rewriters = [i for i in impls if i != FLOOR]
    versus = set(VERSUS) <= set(rewriters)
    rows = [["Input", "Peak"] + impls + ([f"{VERSUS[0]} − {VERSUS[1]}", f"{VERSUS[0]} : {VERSUS[1]} above {FLOOR}"]
                                          if versus else [])]
    for name, title in inputs:
        for peak, field in (("RSS", "rss"), ("address space", "address_space")):
            floor = getattr(results[(name, FLOOR)].peaks, field)
            row = [title, peak, _mib(floor)]
            above = {}
            for i in rewriters:
                figure = getattr(results[(name, i)].peaks, field)
                above[i] = figure - floor
                row.append(f"{_mib(figure)} ({_above(above[i])})")
            if versus:
                mine, other = (above[i] for i in VERSUS)
                # A ratio to an excess within the runs' own jitter says nothing.
                row += [_above(mine - other), _ratio(mine, other) if other >= RATIO_FLOOR else "–"]
            rows.append(row)
    return _rows(rows)


def _limit(result):
    if result.expands is None:
        return f"> {_mib(result.fails)} (none found)" if result.fails else "none found"
    if result.fails is None:
        return f"≤ {_mib(result.expands)} (no failure found)"
    return f"{_mib(result.expands)} (fails at {result.fails / (1 << 20):,.0f})"


def limit_table(results, inputs, impls):
    """The smallest `prlimit --as` under which each attribute still
    expands each input; the ratio and difference of this crate's to the
    comparator's."""
    versus = set(VERSUS) <= set(impls)
    rows = [["Input"] + impls + ([f"{VERSUS[0]} − {VERSUS[1]}", f"{VERSUS[0]} : {VERSUS[1]}"] if versus else [])
            + ["rustc runs"]]
    for name, title in inputs:
        row = [title] + [_limit(results[(name, i)]) for i in impls]
        if versus:
            mine, other = (results[(name, i)].expands for i in VERSUS)
            row += ([_above(mine - other), _ratio(mine, other)] if mine and other else ["–", "–"])
        row.append(", ".join(f"{results[(name, i)].runs}" for i in impls))
        rows.append(row)
    return _rows(rows)
