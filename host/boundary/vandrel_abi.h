/* The boundary between the compiler-facing Rust entry and the C++ logic.
 *
 * The Rust entry keeps every token tree it hands over, for the length of the
 * call, and names it by a number of its own, its handle. It describes the
 * top-level trees of the argument and item streams; C++ asks for an
 * identifier's text and for a group's contents only when the logic needs
 * them. The answer is a flat list of operations that the Rust entry replays
 * to build the output stream: an input tree goes back as the very tree
 * received, and new tokens are built from their description.
 *
 * The contract is narrow on purpose, so that each side implements exactly
 * what the other uses:
 *  - the C++ side asks for the text of identifiers only, and for the
 *    contents of groups only;
 *  - in the answer, every input tree goes back at most once, with the span
 *    it came with, so the Rust entry can always move it out of its table;
 *  - new tokens are groups, plain (never raw) identifiers, puncts and
 *    string literals.
 * The Rust entry treats anything else (an operation or flag not listed here, a
 * handle sent back twice or never handed over, an unbalanced CLOSE) as a
 * broken protocol; C++ fails the call itself rather than send such an
 * answer.
 *
 * Nothing unwinds across this boundary in either direction: a callback
 * reports failure through its return value (it must not throw or unwind),
 * and a fault inside the call becomes the `failure` text of the output.
 */
#ifndef VANDREL_ABI_H
#define VANDREL_ABI_H

/* The header includes nothing, so that a build needs no C library headers:
 * it names the integer types itself, each the very type that <stddef.h> and
 * <stdint.h> give (a typedef may repeat the same type, in C11 and C++), so
 * that it sits beside them, and bindgen maps them by name. */
#if defined(_MSC_VER) && !defined(__clang__)
#ifdef _WIN64
typedef unsigned __int64 size_t;
#else
typedef unsigned int size_t;
#endif
typedef unsigned char uint8_t;
typedef unsigned int uint32_t;
#else
typedef __SIZE_TYPE__ size_t;
typedef __UINT8_TYPE__ uint8_t;
typedef __UINT32_TYPE__ uint32_t;
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The codes of each field of the structs below, one enum each: the fields
 * are bytes, and the enums name their values. */
enum VandrelTreeKind {
  VANDREL_TREE_GROUP = 0,
  VANDREL_TREE_IDENT = 1,
  VANDREL_TREE_PUNCT = 2,
  VANDREL_TREE_LITERAL = 3
};

enum VandrelDelimiter {
  VANDREL_DELIM_PARENTHESIS = 0,
  VANDREL_DELIM_BRACE = 1,
  VANDREL_DELIM_BRACKET = 2,
  VANDREL_DELIM_NONE = 3
};

enum VandrelSpacing { VANDREL_SPACING_JOINT = 0, VANDREL_SPACING_ALONE = 1 };

/* One input tree as the Rust entry describes it. */
typedef struct VandrelTree {
  uint8_t kind;      /* VANDREL_TREE_* */
  uint8_t delimiter; /* groups: VANDREL_DELIM_* */
  uint8_t spacing;   /* puncts: VANDREL_SPACING_* */
  uint8_t ch;        /* puncts: the ASCII character */
} VandrelTree;

/* A run of input trees with consecutive handles first, first + 1, ... C++
 * reads the descriptions of a run as soon as it gets them: they need stay
 * valid only until the Rust entry is next called back (for the runs of the
 * arguments and the item, until the first callback). */
typedef struct VandrelTrees {
  const VandrelTree* trees;
  size_t len;
  uint32_t first;
} VandrelTrees;

/* Callbacks into the Rust entry. Each returns 0 on success; anything else
 * means it could not answer, and the expansion fails with a message. After a
 * callback has answered failure (or the call has failed otherwise), C++
 * makes no further callback in that call, so the Rust entry need not keep its
 * state readable past a failure. A text handed out stays valid until the
 * Rust entry has replayed the answer, whose texts may point into it. */
typedef struct VandrelCallbacks {
  void* ctx;
  /* The written form of an input identifier, with "r#" when it is raw. C++
   * asks it for identifiers only; the Rust entry may answer failure for any
   * other handle. */
  int (*text)(void* ctx, uint32_t handle, const char** ptr, size_t* len);
  /* The trees inside a group, now given handles of their own. */
  int (*contents)(void* ctx, uint32_t handle, VandrelTrees* out);
} VandrelCallbacks;

/* Span references in operations: the call site, or the span of an input
 * tree (for a group, the whole group). A reference stays valid after the
 * tree went back. */
#define VANDREL_SPAN_CALL_SITE 0u
/* Otherwise: 1 + the handle of the tree whose span it is. */

/* The operations, by `kind`. Every operation has `flags` 0; the fields an
 * operation does not name are not read. */
enum VandrelOpKind {
  /* `len` input trees (at least one) with consecutive handles `handle`,
   * `handle` + 1, ...: the item's trees mostly go back in runs. Each tree
   * of the run goes back exactly once in the whole answer and keeps its own
   * span; `span` is VANDREL_SPAN_CALL_SITE. */
  VANDREL_OP_INPUT = 0,
  /* Opens a new group: `delimiter`, `span`; the operations up to the matching
   * VANDREL_OP_CLOSE are its contents, and `len` says how many trees stand
   * directly inside it (so the Rust entry can size the stream once). */
  VANDREL_OP_OPEN = 1,
  VANDREL_OP_CLOSE = 2,
  /* A new plain identifier: `text`/`len` (never with "r#" in front),
   * `span`. */
  VANDREL_OP_IDENT = 3,
  /* A new punct: `ch`, `spacing`, `span`. */
  VANDREL_OP_PUNCT = 4,
  /* A new string literal whose value is `text`/`len`, `span`. */
  VANDREL_OP_STRING = 5
};

typedef struct VandrelOp {
  uint8_t kind;      /* VANDREL_OP_* */
  uint8_t delimiter; /* OPEN */
  uint8_t spacing;   /* PUNCT */
  uint8_t ch;        /* PUNCT */
  uint8_t flags;     /* reserved: always 0 */
  uint32_t handle;   /* INPUT */
  uint32_t span;     /* VANDREL_SPAN_CALL_SITE or 1 + handle */
  const char* text;  /* IDENT, STRING: UTF-8, not terminated */
  size_t len;        /* of `text`; OPEN: the number of trees inside; INPUT:
                        the number of trees in the run */
} VandrelOp;

/* What one call produced. Exactly one of `ops` (the output stream) and
 * `failure` (why the call could not complete: a failed callback, or memory
 * that ran out) is set. */
typedef struct VandrelOutput {
  const VandrelOp* ops;
  size_t len;
  size_t trees; /* how many trees the operations put at the top level */
  const char* failure;
  size_t failure_len;
  void* owner; /* released by vandrel_output_free */
} VandrelOutput;

/* Runs the attribute on the argument stream `args` and the item `item`.
 * Fills `out`; always call vandrel_output_free on it afterwards. */
void vandrel_expand(const VandrelCallbacks* callbacks, VandrelTrees args, VandrelTrees item,
                    VandrelOutput* out);

void vandrel_output_free(VandrelOutput* out);

#ifdef __cplusplus
}
#endif

#endif /* VANDREL_ABI_H */
