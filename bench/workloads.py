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


def workloads(scale=1.0):
    """The four crates; `scale` shrinks them for a smoke run."""
    small = max(1, round(5000 * scale))
    heavy = max(1, round(2000 * scale))
    huge = max(BODY_HEAD_TAIL_TOKENS, round(300_000 * scale))
    tiny = BODY_HEAD_TAIL_TOKENS
    return [
        Workload("small_items", f"1. {small} small fns", small, crate(many_small(small))),
        Workload("huge_body", f"2. one fn, {body_token_count(huge):,}-token body", 1,
                 crate(one_function(huge))),
        Workload("tiny_body", f"2. one fn, {tiny}-token body", 1, crate(one_function(tiny))),
        Workload("attr_heavy", f"3. {heavy} fns x 10 attrs", heavy,
                 crate(attribute_heavy(heavy))),
    ]


def sample():
    """A few items of every shape and the other settings, to check that the
    implementations expand them alike."""
    settings = "".join(
        f"#[vandrel({args})]\n#[inline]\npub fn s{i}() -> u8 {{ {i} }}\n"
        for i, args in enumerate(["proc_macro_hack", "allow_not_macro, assert_unwind_safe"])
    )
    return crate(many_small(3) + attribute_heavy(2) + one_function(40) + settings)
