"""Source text of the crates the benchmark expands.

Every crate imports the attribute under one name, `attr_impl::vandrel`, so
the same file is expanded by each implementation; `--extern attr_impl=...`
picks which one.
"""

from dataclasses import dataclass

EXTERN_NAME = "attr_impl"
HEADER = f"use {EXTERN_NAME}::vandrel;\n\n"


@dataclass(frozen=True)
class Workload:
    name: str  # also the crate name
    title: str
    calls: int  # uses of `#[vandrel]`
    source: str


def crate(items):
    return HEADER + items


def many_small(count):
    """`count` functions with one or two other attributes and a one-line body."""
    pieces = []
    for i in range(count):
        pieces.append("#[vandrel(allow_not_macro)]\n#[inline]\n")
        if i % 2:
            pieces.append("#[must_use]\n")
        pieces.append(f"pub fn f{i}(x: u32) -> u32 {{ x.wrapping_mul(3).wrapping_add({i}) }}\n\n")
    return "".join(pieces)


# The body that both variants of the one-function crate share: ten tokens,
# `let a = x + 1 ; a * 2`. The huge variant repeats `let a = a + 1 ;`.
BODY_HEAD = "let a = x + 1;"
BODY_STEP = " let a = a + 1;"
BODY_TAIL = " a * 2"
BODY_HEAD_TAIL_TOKENS = 10
BODY_STEP_TOKENS = 7


def body_steps(body_tokens):
    return max(0, (body_tokens - BODY_HEAD_TAIL_TOKENS) // BODY_STEP_TOKENS)


def one_function(body_tokens, name="body"):
    """One function whose body holds about `body_tokens` tokens (at least 10)."""
    body = BODY_HEAD + BODY_STEP * body_steps(body_tokens) + BODY_TAIL
    return f"#[vandrel(allow_not_macro)]\npub fn {name}(x: u64) -> u64 {{ {body} }}\n"


def body_token_count(body_tokens):
    return BODY_HEAD_TAIL_TOKENS + body_steps(body_tokens) * BODY_STEP_TOKENS


def attribute_heavy(count):
    """`count` functions with ten attributes each, three of them doc comments."""
    pieces = []
    for i in range(count):
        pieces.append(
            "#[vandrel(allow_not_macro)]\n"
            f"/// Scales `x` by {i}.\n"
            "///\n"
            "/// Kept small on purpose.\n"
            f'#[doc(alias = "scale_{i}")]\n'
            "#[inline]\n"
            "#[must_use]\n"
            "#[allow(dead_code, clippy::needless_return)]\n"
            "#[deny(unsafe_code)]\n"
            "#[warn(unused_variables)]\n"
            "#[cold]\n"
            f"pub fn g{i}(x: u32) -> u32 {{ x.wrapping_mul({i}) }}\n\n"
        )
    return "".join(pieces)


# A large signature: generic parameters and a where clause of as many
# bounds, `pub fn NAME<T0: Copy, ...>(x: u32) -> u32 where T0: Clone, ...`,
# every token of it a top-level tree of the item.
SIGNATURE_FIXED_TREES = 10  # pub fn NAME < > (x: u32) - > u32 where
SIGNATURE_TREES_PER_PARAM = 8  # `Tk : Copy ,` and `Tk : Clone ,`


def _signature_params(trees):
    return max(1, round((trees - SIGNATURE_FIXED_TREES) / SIGNATURE_TREES_PER_PARAM))


def large_signatures(count, trees):
    """`count` functions whose signatures hold about `trees` top-level trees."""
    params = _signature_params(trees)
    generics = "".join(f"T{k}: Copy, " for k in range(params))
    bounds = "".join(f"T{k}: Clone, " for k in range(params))
    return "".join(f"#[vandrel(allow_not_macro)]\npub fn h{i}<{generics}>(x: u32) -> u32 where {bounds}"
                   "{ x }\n\n" for i in range(count))


def signature_trees(trees):
    """How many top-level trees `large_signatures` writes for `trees`."""
    return SIGNATURE_FIXED_TREES + _signature_params(trees) * SIGNATURE_TREES_PER_PARAM


def workloads(scale=1.0):
    """The five crates; `scale` shrinks them for a smoke run."""
    small = max(1, round(5000 * scale))
    heavy = max(1, round(2000 * scale))
    sigs = max(1, round(200 * scale))
    huge = max(BODY_HEAD_TAIL_TOKENS, round(300_000 * scale))
    tiny = BODY_HEAD_TAIL_TOKENS
    return [
        Workload("small_items", f"1. {small} small fns", small, crate(many_small(small))),
        Workload("huge_body", f"2. one fn, {body_token_count(huge):,}-token body", 1,
                 crate(one_function(huge))),
        Workload("tiny_body", f"2. one fn, {tiny}-token body", 1, crate(one_function(tiny))),
        Workload("attr_heavy", f"3. {heavy} fns x 10 attrs", heavy,
                 crate(attribute_heavy(heavy))),
        Workload("large_sig", f"4. {sigs} fns x {signature_trees(360)}-tree signatures", sigs,
                 crate(large_signatures(sigs, 360))),
    ]


# Hostile sizes, one item each, for the memory rustc needs to expand them.
# The signature's where clause repeats `u8: Copy,` (four top-level trees):
# rustc expands ten million of those in 20 to 30 seconds, where as many
# tokens of distinct generic parameters took it 110 seconds with an
# attribute that rebuilds the item.
HOSTILE_LITERAL = 10 * 1000 * 1000
HOSTILE_IDENT = 1000 * 1000


def _hostile_item(attrs="", name="big", where=""):
    return crate(f"#[vandrel(allow_not_macro)]\n{attrs}pub fn {name}(x: u32) -> u32 {where}{{ x }}\n")


def hostile(with_10m=True):
    """(name, title, source): a 1M- and a 10M-token signature, a million
    attributes (doc comments: `#` and a bracket group each), a 10 MB string
    literal (in a `#[doc = ...]` attribute) and a 1 MB identifier (the
    function's name)."""
    def signature(tokens):
        return _hostile_item(where="where " + "u8: Copy, " * (tokens // 4))

    sizes = [("sig_1m", "signature of 1M tokens", lambda: signature(1_000_000))]
    if with_10m:
        sizes.append(("sig_10m", "signature of 10M tokens", lambda: signature(10_000_000)))
    sizes += [
        ("attrs_1m", "1M attributes", lambda: _hostile_item(attrs="/// d\n" * 1_000_000)),
        ("literal_10mb", "10 MB literal", lambda: _hostile_item(attrs=f'#[doc = "{"x" * HOSTILE_LITERAL}"]\n')),
        ("ident_1mb", "1 MB identifier", lambda: _hostile_item(name="i" * HOSTILE_IDENT)),
    ]
    return sizes


def sample():
    """A few items of every shape and the other settings, to check that the
    implementations expand them alike."""
    settings = "".join(
        f"#[vandrel({args})]\n#[inline]\npub fn s{i}() -> u8 {{ {i} }}\n"
        for i, args in enumerate(["proc_macro_hack", "allow_not_macro, assert_unwind_safe"])
    )
    return crate(many_small(3) + attribute_heavy(2) + one_function(40) + large_signatures(2, 40) + settings)
