"""Markdown tables of the measurements: medians, ratios to the identity
macro, and each implementation's cost per call above it."""

import statistics

FLOOR = "identity"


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


def expansion_table(results, workloads, impls, unit):
    """One row per workload: each implementation's median (and its ratio to
    the floor), then each rewriting implementation's cost per call above the
    floor. `unit` is "ir" (instructions) or "s" (seconds)."""
    whole = _count if unit == "ir" else _ms
    per_call = _count if unit == "ir" else _us
    rewriters = [i for i in impls if i != FLOOR]
    head = ["Workload"] + impls + [f"{i} per call above {FLOOR}" for i in rewriters]
    # The figure that matters: this crate against the pure-Rust rewrite.
    versus = ("vandrel", "comparator") if {"vandrel", "comparator"} <= set(rewriters) else None
    if versus:
        head.append(f"{versus[0]} : {versus[1]} above {FLOOR}")
    rows = [head, ["---"] * len(head)]
    for w in workloads:
        floor = _median(results[(w.name, FLOOR)])
        row = [w.title]
        for i in impls:
            m = _median(results[(w.name, i)])
            row.append(whole(m) if i == FLOOR else f"{whole(m)} ({_ratio(m, floor)})")
        extra = {i: (_median(results[(w.name, i)]) - floor) / w.calls for i in rewriters}
        row += [per_call(extra[i]) for i in rewriters]
        if versus:
            row.append(_ratio(extra[versus[0]], extra[versus[1]]))
        rows.append(row)
    return ["| " + " | ".join(r) + " |" for r in rows]


def body_size_line(results, impl, unit):
    """How much more the huge body costs `impl` above the floor than the tiny
    body does, as a share of the whole huge-body run."""
    def above(name):
        return _median(results[(name, impl)]) - _median(results[(name, FLOOR)])

    extra = above("huge_body") - above("tiny_body")
    whole = _median(results[("huge_body", impl)])
    shown = _count(extra) if unit == "ir" else _ms(extra)
    return f"{impl}: {shown} ({100 * extra / whole:+.3f}% of the huge-body run)"


def versus_line(results, impl, other, names, workloads):
    """`impl`'s whole-run cost above `other`'s, for each named workload."""
    titles = {w.name: w.title for w in workloads}
    parts = [f"{_count(_median(results[(n, impl)]) - _median(results[(n, other)]))} ({titles[n]})"
             for n in names]
    return ", ".join(parts)


def spread(results):
    """Largest relative distance of a repeat from its cell's median."""
    worst = 0.0
    for values in results.values():
        m = _median(values)
        worst = max(worst, max(abs(v - m) / m for v in values))
    return worst


def build_table(builds, impls):
    """Clean-build medians per profile, and the rewriting crates' ratio."""
    head = ["Profile"] + impls
    if len(impls) == 2:
        head.append(f"{impls[1]} : {impls[0]}")
    rows = [head, ["---"] * len(head)]
    for profile in ("release", "dev"):
        if not any((profile, i) in builds for i in impls):
            continue
        medians = [_median(builds[(profile, i)]) for i in impls]
        row = [profile] + [f"{m:.2f} s" for m in medians]
        if len(impls) == 2:
            row.append(_ratio(medians[1], medians[0]))
        rows.append(row)
    return ["| " + " | ".join(r) + " |" for r in rows]
