#!/usr/bin/env python3
"""Drives rust-analyzer's proc-macro server against the crate's built library.

The server is the program that rust-analyzer starts to run procedural macros
outside rustc: it loads the library itself and plays the compiler's half of
the proc_macro bridge with token trees, spans and hygiene of its own. This
client talks its line-delimited JSON protocol on stdin/stdout:

  - the API version check;
  - `ListMacros` on the library: it must list `vandrel` as an attribute, and
    nothing else;
  - `ExpandMacro` on a few items (a table below), each given as Rust text,
    written in the server's flat encoding of token trees and read back from
    its answer. The answer must be the expected tokens (kind, text, spacing,
    delimiter, suffix), and every token of the item must come back once with
    its own span, while each token the attribute made carries the span it
    should: the call site, or the offending token's for a wrong setting.

All of it in both of the server's span modes: spans as plain numbers, and
the mode rust-analyzer itself uses, where a span is an index into a table of
file, syntax node, text range and hygiene context that travels with the
trees.

Usage: check-proc-macro-srv.py SERVER LIBRARY
Exits non-zero with a message that says what was not as expected.
"""

import json
import os
import signal
import subprocess
import sys

# The spans of the expansion's call site, definition site and mixed site, as
# the request hands them; they are far from the ids given to input tokens.
CALL_SITE = 1_000_001
DEF_SITE = 1_000_002
MIXED_SITE = 1_000_003
# The version of the protocol whose flat encoding this client writes and
# reads: a subtree is five numbers (open span, close span, delimiter, first
# and end child), a literal four (span, text, kind, suffix), a punct three
# (span, character, spacing), an ident three (span, text, raw); in
# rust-analyzer's span mode, a span's row in the table is five numbers
# (file, syntax node, start and end of the range, context).
ENCODING_VERSION = 6
NO_SUFFIX = 0xFFFFFFFF
# A group of the none delimiter, invisible in source, is written ⟦...⟧ in
# the cases, as macro_rules hands on a fragment it matched.
DELIMITERS = {"⟦": 0, "(": 1, "{": 2, "[": 3}
CLOSING = {"⟦": "⟧", "(": ")", "{": "}", "[": "]"}
# Literal kinds of the encoding, for the literals the cases hold.
LIT_INTEGER = 3
LIT_STR = 5
PUNCT_CHARS = set("+-*/%^!&|=<>@.,;:#$?~'")

GUARD = (
    "#[vandrel] attribute can be used only with procedural macros\\n\\n"
    "  = hint: if you are really sure that #[vandrel] should be applied to this "
    "exact function, use #[vandrel(allow_not_macro)]\\n"
)

# Each case: the attribute's arguments, the item, and what the expansion must
# be, as Rust text; `made` says which span the tokens the attribute made must
# carry: "call_site", or ("arg", N) for the span of the N-th argument token.
CASES = [
    (
        "a function that is not a procedural macro, admitted by allow_not_macro",
        "allow_not_macro",
        '#[doc = " Docs."] #[inline] pub fn answer(x: [u8; 4usize]) -> ⟦u8⟧ { x[0] + 1u8 }',
        '#[doc = " Docs."] #[inline] pub fn answer(x: [u8; 4usize]) -> ⟦u8⟧ '
        "{ ::vandrel2::entry_point(|| { x[0] + 1u8 }, false) }",
        "call_site",
    ),
    (
        "a derive macro: its closure wrapped, the flag false",
        "",
        "#[proc_macro_derive(Echo, attributes(echo))] pub fn echo(input: TokenStream) -> TokenStream { input }",
        "#[proc_macro_derive(Echo, attributes(echo))] pub fn echo(input: TokenStream) -> TokenStream "
        "{ ::vandrel2::entry_point(::std::panic::AssertUnwindSafe(|| { input }), false) }",
        "call_site",
    ),
    (
        "a proc_macro_hack attribute: admitted, the flag true, the closure plain",
        "",
        "#[proc_macro_hack] pub fn hacked(input: TokenStream) -> TokenStream { input }",
        "#[proc_macro_hack] pub fn hacked(input: TokenStream) -> TokenStream "
        "{ ::vandrel2::entry_point(|| { input }, true) }",
        "call_site",
    ),
    (
        "a function without a procedural-macro attribute is refused",
        "",
        "fn plain() -> u32 { 7 }",
        'fn plain() -> u32 { 7 } compile_error! { "' + GUARD + '" }',
        "call_site",
    ),
    (
        "an attribute whose path is an invisible group names no procedural macro",
        "",
        "#[⟦proc_macro⟧] pub fn echo(input: TokenStream) -> TokenStream { input }",
        "#[⟦proc_macro⟧] pub fn echo(input: TokenStream) -> TokenStream { input } "
        'compile_error! { "' + GUARD + '" }',
        "call_site",
    ),
    (
        "a wrong setting is refused at its own span",
        "allow_not_macros",
        "#[proc_macro] pub fn echo(input: TokenStream) -> TokenStream { input }",
        "#[proc_macro] pub fn echo(input: TokenStream) -> TokenStream { input } compile_error! "
        '{ "unknown setting `allow_not_macros`, expected one of `assert_unwind_safe`, '
        '`allow_not_macro`, `proc_macro_hack`" }',
        ("arg", 0),
    ),
    (
        "a raw identifier is not a setting",
        "assert_unwind_safe, r#allow_not_macro",
        "fn r#loop() {}",
        'fn r#loop() {} compile_error! { "unknown setting `r#allow_not_macro`, expected one of '
        '`assert_unwind_safe`, `allow_not_macro`, `proc_macro_hack`" }',
        ("arg", 2),
    ),
]


# How many times each server process expands the whole table.
ROUNDS = 20
# How long the server may take to answer one request.
ANSWER_SECONDS = 120


class Failure(Exception):
    pass


# Tokens: ("ident", text, raw, span), ("punct", char, joint, span),
# ("lit", kind, text, suffix or None, span), ("group", delimiter, open span,
# close span, [tokens]). `shape` drops the spans.


def lex(text, first_span):
    """Rust text -> token trees, each span a fresh number from first_span on.

    Knows what the cases hold: identifiers (raw ones too), punctuation,
    integers with or without a suffix, plain string literals (kept as
    written between the quotes) and groups."""
    next_span = [first_span]

    def span():
        next_span[0] += 1
        return next_span[0] - 1

    stack = [(None, None, [])]
    i = 0
    while i < len(text):
        c = text[i]
        if c.isspace():
            i += 1
        elif c.isalpha() or c == "_":
            raw = text.startswith("r#", i)
            start = j = i + 2 if raw else i
            while j < len(text) and (text[j].isalnum() or text[j] == "_"):
                j += 1
            stack[-1][2].append(("ident", text[start:j], raw, span()))
            i = j
        elif c.isdigit():
            j = i
            while j < len(text) and text[j].isdigit():
                j += 1
            k = j
            while k < len(text) and (text[k].isalnum() or text[k] == "_"):
                k += 1
            stack[-1][2].append(("lit", LIT_INTEGER, text[i:j], text[j:k] or None, span()))
            i = k
        elif c == '"':
            j = i + 1
            while text[j] != '"':
                j += 2 if text[j] == "\\" else 1
            stack[-1][2].append(("lit", LIT_STR, text[i + 1 : j], None, span()))
            i = j + 1
        elif c in CLOSING:
            stack.append((c, span(), []))
            i += 1
        elif c in ")]}⟧":
            delimiter, open_span, tokens = stack.pop()
            if CLOSING.get(delimiter) != c:
                raise Failure(f"unbalanced {c!r} in {text!r}")
            stack[-1][2].append(("group", delimiter, open_span, span(), tokens))
            i += 1
        elif c in PUNCT_CHARS:
            joint = i + 1 < len(text) and text[i + 1] in PUNCT_CHARS
            stack[-1][2].append(("punct", c, joint, span()))
            i += 1
        else:
            raise Failure(f"the client's lexer does not know {c!r} in {text!r}")
    if len(stack) != 1:
        raise Failure(f"unclosed group in {text!r}")
    return stack[0][2]


def shape(tokens):
    out = []
    for t in tokens:
        if t[0] == "group":
            out.append(("group", t[1], shape(t[4])))
        else:
            out.append(t[:-1])
    return out


def render(tokens):
    """Token trees as Rust text, for messages: one blank between trees but
    after a joint punct, none inside parentheses and brackets."""
    parts = []
    for t in tokens:
        if t[0] == "ident":
            parts.append(("r#" if t[2] else "") + t[1])
        elif t[0] == "punct":
            parts.append(t[1])
        elif t[0] == "lit":
            parts.append((f'"{t[2]}"' if t[1] == LIT_STR else t[2]) + (t[3] or ""))
        elif t[1] == "{":
            parts.append("{ " + render(t[4]) + " }" if t[4] else "{}")
        else:
            parts.append(t[1] + render(t[4]) + CLOSING[t[1]])
        if not (t[0] == "punct" and t[2]):
            parts.append(" ")
    return "".join(parts).strip()


def encode(tokens, sp):
    """Token trees -> the flat encoding, the root an invisible group at the
    call site; sp gives the number that stands for a span in the trees."""
    flat = {"subtree": [], "literal": [], "punct": [], "ident": [], "token_tree": [], "text": []}
    texts = {}

    def text_index(s):
        if s not in texts:
            texts[s] = len(flat["text"])
            flat["text"].append(s)
        return texts[s]

    # Breadth first: a group's children are consecutive, and every group
    # comes after its parent.
    queue = [("⟦", sp(CALL_SITE), sp(CALL_SITE), tokens)]
    done = 0
    while done < len(queue):
        delimiter, open_span, close_span, children = queue[done]
        first = len(flat["token_tree"])
        for t in children:
            if t[0] == "group":
                flat["token_tree"].append(len(queue) << 2 | 0)
                queue.append((t[1], sp(t[2]), sp(t[3]), t[4]))
            elif t[0] == "lit":
                flat["token_tree"].append(len(flat["literal"]) // 4 << 2 | 1)
                suffix = NO_SUFFIX if t[3] is None else text_index(t[3])
                flat["literal"] += [sp(t[4]), text_index(t[2]), t[1], suffix]
            elif t[0] == "punct":
                flat["token_tree"].append(len(flat["punct"]) // 3 << 2 | 2)
                flat["punct"] += [sp(t[3]), ord(t[1]), 1 if t[2] else 0]
            else:
                flat["token_tree"].append(len(flat["ident"]) // 3 << 2 | 3)
                flat["ident"] += [sp(t[3]), text_index(t[1]), 1 if t[2] else 0]
        flat["subtree"] += [open_span, close_span, DELIMITERS[delimiter], first, len(flat["token_tree"])]
        done += 1
    return flat


def decode(flat, span_of):
    """The flat encoding of an answer -> the root group's token trees; span_of
    turns the number standing for a span in the trees into the span."""
    try:
        st, tt, text = flat["subtree"], flat["token_tree"], flat["text"]
        lit, punct, ident = flat["literal"], flat["punct"], flat["ident"]
        delimiters = {v: k for k, v in DELIMITERS.items()}

        def group(index, depth):
            if depth > 256:
                raise Failure("groups nested deeper than 256 in the answer")
            open_span, close_span, kind, first, end = st[5 * index : 5 * index + 5]
            open_span, close_span = span_of(open_span), span_of(close_span)
            children = []
            for entry in tt[first:end]:
                tag, n = entry & 3, entry >> 2
                if tag == 0:
                    if n <= index:
                        raise Failure(f"group {index} holds group {n}, not one after it")
                    children.append(group(n, depth + 1))
                elif tag == 1:
                    span, t, k, suffix = lit[4 * n : 4 * n + 4]
                    suffix = None if suffix == NO_SUFFIX else text[suffix]
                    children.append(("lit", k, text[t], suffix, span_of(span)))
                elif tag == 2:
                    span, c, spacing = punct[3 * n : 3 * n + 3]
                    if spacing not in (0, 1):
                        raise Failure(f"punct {chr(c)!r} has the spacing {spacing}")
                    children.append(("punct", chr(c), spacing == 1, span_of(span)))
                else:
                    span, t, raw = ident[3 * n : 3 * n + 3]
                    children.append(("ident", text[t], raw == 1, span_of(span)))
            return ("group", delimiters[kind], open_span, close_span, children)

        root = group(0, 0)
    except (KeyError, IndexError, ValueError, TypeError, OverflowError) as e:
        raise Failure(
            f"the answer does not decode as a version-{ENCODING_VERSION} flat tree ({e!r}): {json.dumps(flat)}"
        )
    if root[1] != "⟦":
        raise Failure(f"the answer's root is delimited by {root[1]!r}, not invisible")
    return root[4]


def walk(tokens):
    """Every token, groups and their contents, in order."""
    for t in tokens:
        yield t
        if t[0] == "group":
            yield from walk(t[4])


def spans_of(t):
    return [t[2], t[3]] if t[0] == "group" else [t[-1]]


def check_spans(item, args, answer, made):
    """Every token of the item comes back exactly once, as itself and under
    its own spans; every other token carries the made span."""
    made_span = CALL_SITE if made == "call_site" else list(walk(args))[made[1]][-1]
    by_span = {}
    for t in walk(item):
        for s in spans_of(t):
            by_span[s] = t
    seen = set()
    for t in walk(answer):
        for s in spans_of(t):
            if s in by_span:
                original = by_span[s]
                if shape([original]) != shape([t]):
                    raise Failure(f"{render([t])!r} carries the span of the item's {render([original])!r}")
                if s in seen:
                    raise Failure(f"the item's {render([original])!r} comes back more than once")
                seen.add(s)
            elif s != made_span:
                raise Failure(f"{render([t])!r} carries span {s}, neither an item token's nor {made_span}")
    lost = [by_span[s] for s in by_span if s not in seen]
    if lost:
        raise Failure(f"the item's {render([lost[0]])!r} did not come back with its span")


class NumberSpans:
    """The server's default span mode: a span is its number."""

    name = "spans as numbers"
    config = None
    answer = "ExpandMacro"

    def request(self, args, item):
        return {"macro_body": encode(item, int), "attributes": encode(args, int)}, int

    def answer_tree(self, answer):
        return decode(answer, int)


class TableSpans:
    """rust-analyzer's span mode: the trees hold indices into a table with a
    row per span. Each span the client makes is a row of its own in one file,
    syntax node and context, its number written as the range [2n, 2n + 1)."""

    name = "rust-analyzer's spans"
    config = "RustAnalyzer"
    answer = "ExpandMacroExtended"
    FILE, NODE, CONTEXT = 1, 7, 0

    def request(self, args, item):
        rows = {}

        def index(span):
            if span not in rows:
                rows[span] = len(rows)
            return rows[span]

        trees = {"macro_body": encode(item, index), "attributes": encode(args, index)}
        for span in (CALL_SITE, DEF_SITE, MIXED_SITE):
            index(span)
        table = []
        for span in rows:
            table += [self.FILE, self.NODE, 2 * span, 2 * span + 1, self.CONTEXT]
        trees["span_data_table"] = table
        return trees, index

    def answer_tree(self, answer):
        try:
            tree, table = answer["tree"], answer["span_data_table"]
        except (KeyError, TypeError):
            raise Failure(f"the answer holds no tree and span table: {json.dumps(answer)}")

        def span_of(n):
            row = table[5 * n : 5 * n + 5]
            if len(row) != 5 or row[2] % 2 or row[3] != row[2] + 1:
                raise Failure(f"span {n} of the answer is {row}, not a row of the request's table")
            if (row[0], row[1], row[4]) != (self.FILE, self.NODE, self.CONTEXT):
                raise Failure(f"span {n} of the answer is {row}: its file, node or context changed")
            return row[2] // 2

        return decode(tree, span_of)


class Server:
    # The servers started, ended when the check fails.
    started = []

    def __init__(self, path):
        if not os.path.isfile(path) or not os.access(path, os.X_OK):
            raise Failure(
                f"no proc-macro server at {path}: the toolchain does not ship it, and this check needs it"
            )
        env = dict(os.environ, RUST_ANALYZER_INTERNALS_DO_NOT_USE="this is unstable")
        self.proc = subprocess.Popen(
            [path], stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, encoding="utf-8", env=env
        )
        Server.started.append(self.proc)

    def ask(self, request, answer_name=None):
        name = next(iter(request))
        answer_name = answer_name or name
        try:
            self.proc.stdin.write(json.dumps(request) + "\n")
            self.proc.stdin.flush()
        except BrokenPipeError:
            pass
        signal.alarm(ANSWER_SECONDS)
        line = self.proc.stdout.readline()
        signal.alarm(0)
        if not line:
            self.proc.wait()
            raise Failure(
                f"the server ended (status {self.proc.returncode}) without answering {name}:\n"
                + self.proc.stderr.read()
            )
        answer = json.loads(line)
        if not isinstance(answer, dict) or answer_name not in answer:
            raise Failure(f"the server answered {name} with {line.strip()}")
        return answer[answer_name]

    def close(self):
        self.proc.stdin.close()
        self.proc.wait()


def ok(answer, what):
    if not isinstance(answer, dict) or "Ok" not in answer:
        raise Failure(f"{what}: the server answered {json.dumps(answer)}")
    return answer["Ok"]


def main():
    if len(sys.argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    server_path, library = sys.argv[1], os.path.abspath(sys.argv[2])
    # A server that stops answering fails the check instead of hanging it.
    def hung(signum, frame):
        raise Failure(f"the server gave no answer within {ANSWER_SECONDS} s")

    signal.signal(signal.SIGALRM, hung)
    for mode in (NumberSpans(), TableSpans()):
        check_server(server_path, library, mode)
    return 0


def check_server(server_path, library, mode):
    server = Server(server_path)
    version = server.ask({"ApiVersionCheck": {}})
    if not isinstance(version, int) or version < ENCODING_VERSION:
        raise Failure(f"the server speaks API version {version!r}; this client writes version {ENCODING_VERSION}")
    if mode.config:
        config = server.ask({"SetConfig": {"span_mode": mode.config}})
        if config != {"span_mode": mode.config}:
            raise Failure(f"the server took the span mode {mode.config} as {json.dumps(config)}")
    macros = ok(server.ask({"ListMacros": {"dylib_path": library}}), f"ListMacros on {library}")
    if macros != [["vandrel", "Attr"]]:
        raise Failure(f"the library lists {macros!r}, not the one attribute `vandrel`")
    print(f"proc-macro server (API version {version}, {mode.name}): loads the library, lists `vandrel` as an attribute")

    # rust-analyzer keeps one server for the whole session: the table again
    # and again in one process, each answer checked.
    for title, args_text, item_text, expected_text, made in CASES * ROUNDS:
        args = lex(args_text, 500)
        item = lex(item_text, 1)
        expected = lex(expected_text, 0)
        trees, sp = mode.request(args, item)
        request = {
            "ExpandMacro": {
                "lib": library,
                "env": [],
                "current_dir": None,
                "macro_name": "vandrel",
                "has_global_spans": {
                    "def_site": sp(DEF_SITE),
                    "call_site": sp(CALL_SITE),
                    "mixed_site": sp(MIXED_SITE),
                },
                **trees,
            }
        }
        what = f"{title} ({mode.name})"
        answer = mode.answer_tree(ok(server.ask(request, mode.answer), f"ExpandMacro, {what}"))
        if shape(answer) != shape(expected):
            raise Failure(f"{what}:\n  expected {render(expected)}\n  answered {render(answer)}")
        try:
            check_spans(item, args, answer, made)
        except Failure as e:
            raise Failure(f"{what}: {e}\n  answered {render(answer)}")
    print(f"proc-macro server ({mode.name}): {len(CASES)} items expand as expected, spans kept, {ROUNDS} rounds")
    server.close()


if __name__ == "__main__":
    try:
        sys.exit(main())
    except Failure as e:
        for proc in Server.started:
            if proc.poll() is None:
                proc.kill()
        print(f"check-proc-macro-srv: {e}", file=sys.stderr)
        sys.exit(1)
