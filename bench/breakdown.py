"""Where a rewriting attribute's instructions go, from callgrind's
per-function figures: each function's own (exclusive) cost, summed by the
component of the process it belongs to, per call and above the identity macro."""

import collections
import os
import re

COMPONENTS = [
    "bridge client (proc_macro in the macro library)",
    "C++ (logic, ABI)",
    "Rust (the macro's own code, std)",
    "allocator (in the rustc binary)",
    "libc (memcpy, ...)",
    "dynamic loader (loading the library)",
    "compiler (bridge server, parsing, resolution)",
]

_EXTERN_C = re.compile(r"^\w+$")
# A demangled C++ function name ends in its parameter list (and qualifiers);
# a demangled Rust name never does.
# callgrind marks a function that runs inside itself with a `'N` suffix.
_CXX_NAME = re.compile(r"\)( const)?( &{1,2})?( \[clone [^\]]*\])*('\d+)?$")


def component_of(obj, name, macro_lib):
    """The component that function `name` of object file `obj` belongs to."""
    if obj == macro_lib:
        # The C ABI's entry points are extern "C": bare words.
        if _CXX_NAME.search(name) or _EXTERN_C.match(name):
            return COMPONENTS[1]
        if "proc_macro::" in name:
            return COMPONENTS[0]
        return COMPONENTS[2]
    base = os.path.basename(obj)
    if base == "rustc":
        return COMPONENTS[3]
    if base.startswith("libc.so"):
        return COMPONENTS[4]
    if base.startswith("ld-linux"):
        return COMPONENTS[5]
    if base.startswith(("libstdc++", "libgcc_s", "libm.so")):
        return COMPONENTS[1]
    return COMPONENTS[6]


def exclusive_costs(callgrind_file):
    """{(object, function): instructions spent in the function itself}, read
    straight from callgrind's output format."""
    tables = {"ob": {}, "fl": {}, "fn": {}}
    table_of = {"ob": "ob", "cob": "ob", "fn": "fn", "cfn": "fn",
                "fl": "fl", "fi": "fl", "fe": "fl", "cfi": "fl", "cfl": "fl"}
    positions = 1
    obj = function = None
    after_calls = False
    costs = collections.Counter()

    def name(kind, value):
        value = value.strip()
        if not value.startswith("("):
            return value
        ref, _, text = value.partition(")")
        text = text.strip()
        if text:
            tables[kind][ref] = text
        return tables[kind].get(ref, "")

    with open(callgrind_file, encoding="utf-8", errors="replace") as f:
        for line in f:
            head = line[:1]
            if head.isdigit() or head in "+-*":
                if after_calls:  # the inclusive cost of a call, not our own
                    after_calls = False
                    continue
                fields = line.split()
                if len(fields) > positions:
                    costs[(obj, function)] += int(fields[positions])
                continue
            key, sep, value = line.partition("=")
            if not sep:
                if line.startswith("positions:"):
                    positions = len(line.split()) - 1
                continue
            if key == "calls":
                after_calls = True
            elif key in table_of:
                text = name(table_of[key], value)
                if key == "ob":
                    obj = text
                elif key == "fn":
                    function = text
    return costs


def exclusive_by_component(callgrind_file, macro_lib):
    totals = collections.Counter()
    for (obj, function), cost in exclusive_costs(callgrind_file).items():
        totals[component_of(obj or "", function or "", macro_lib)] += cost
    return totals


def table(files, libs, workloads, rewriters, floor):
    """Markdown rows: per call, above the floor, one column per rewriter;
    a cell holds the first workload's figure and the others' in
    parentheses. `files[(workload name, impl)]` is a callgrind output of
    that workload, `libs[impl]` the macro library that run loaded."""
    def per_call(w, impl):
        base = exclusive_by_component(files[(w.name, floor)], libs[floor])
        mine = exclusive_by_component(files[(w.name, impl)], libs[impl])
        figures = {c: (mine[c] - base[c]) / w.calls for c in COMPONENTS}
        figures["total"] = (sum(mine.values()) - sum(base.values())) / w.calls
        return figures

    figures = {(w.name, i): per_call(w, i) for w in workloads for i in rewriters}

    def cell(component, impl):
        first, *others = (f"{figures[(w.name, impl)][component]:,.0f}" for w in workloads)
        return first + "".join(f" ({o})" for o in others)

    rows = [["Component"] + rewriters, ["---"] * (1 + len(rewriters))]
    rows += [[c] + [cell(c, i) for i in rewriters] for c in COMPONENTS + ["total"]]
    return ["| " + " | ".join(r) + " |" for r in rows]
