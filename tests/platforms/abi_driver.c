/* Drives the attribute's C++ through its C ABI with a host of its own, in
 * C, for a platform where neither rustc nor the test kit runs the library:
 * a few expansions, each printed as one line of tokens, so that the lines
 * can be compared with those of the same driver on another platform.
 *
 * Linked with the static library, it calls vandrel_expand directly; built
 * with VANDREL_DRIVER_DLL, it loads the functions from the DLL named on its
 * command line (Windows only). Exits 1 when the host broke or the answer
 * did not keep to the protocol. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "vandrel_abi.h"

#ifdef VANDREL_DRIVER_DLL
#include <windows.h>
typedef void (*expand_fn)(const VandrelCallbacks*, VandrelTrees, VandrelTrees, VandrelOutput*);
typedef void (*free_fn)(VandrelOutput*);
static expand_fn expand;
static free_fn output_free;
#else
#define expand vandrel_expand
#define output_free vandrel_output_free
#endif

#define MAX_NODES 256

/* A tree of the source, its children at [first, first + count) of the
 * node table. */
typedef struct Node {
  VandrelTree desc;
  const char* text;
  size_t len;
  size_t first, count;
} Node;

static Node nodes[MAX_NODES];
static size_t node_count;
/* Handles in the order the host gave them out: the node of each, and its
 * description, so that a run of consecutive handles is a slice of it. */
static size_t handle_node[MAX_NODES];
static VandrelTree handle_desc[MAX_NODES];
static uint32_t handle_count;

static int is_ident_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

static int is_punct_char(char c) { return c != 0 && strchr("#!:;,.-<>=|&+*/", c) != NULL; }

static const char* const opening = "({[";
static const char* const closing = ")}]";

/* Lexes trees up to the closing delimiter `end` (0 at the end of the
 * text) into consecutive nodes; their children come after all of them. */
static size_t lex(const char** p, char end, size_t* first) {
  Node level[64];
  const char* bodies[64];
  size_t count = 0;
  for (;;) {
    while (**p == ' ') ++*p;
    char c = **p;
    if (c == end) {
      if (c) ++*p;
      break;
    }
    if (count == 64 || c == 0) exit(2);
    Node n;
    memset(&n, 0, sizeof n);
    const char* open = strchr(opening, c);
    if (c && open) {
      n.desc.kind = VANDREL_TREE_GROUP;
      n.desc.delimiter = (uint8_t)(open - opening);
      ++*p;
      bodies[count] = *p;
      /* Skip to the matching delimiter; the contents are lexed below. */
      int depth = 1;
      while (depth) {
        char d = *(*p)++;
        if (d == 0) exit(2);
        if (strchr(opening, d)) ++depth;
        if (strchr(closing, d)) --depth;
      }
    } else if (is_ident_char(c)) {
      n.desc.kind = VANDREL_TREE_IDENT;
      n.text = *p;
      while (is_ident_char(**p)) ++*p;
      n.len = (size_t)(*p - n.text);
    } else if (is_punct_char(c)) {
      n.desc.kind = VANDREL_TREE_PUNCT;
      n.desc.ch = (uint8_t)c;
      ++*p;
      n.desc.spacing = is_punct_char(**p) ? VANDREL_SPACING_JOINT : VANDREL_SPACING_ALONE;
    } else {
      exit(2);
    }
    level[count++] = n;
  }
  size_t at = *first;
  if (at + count > MAX_NODES) exit(2);
  *first += count;
  for (size_t i = 0; i < count; ++i) {
    nodes[at + i] = level[i];
    if (level[i].desc.kind == VANDREL_TREE_GROUP) {
      const char* body = bodies[i];
      nodes[at + i].first = *first;
      char close = closing[level[i].desc.delimiter];
      nodes[at + i].count = lex(&body, close, first);
    }
  }
  return count;
}

/* Gives the `count` nodes from `first` consecutive handles. */
static VandrelTrees hand_out(size_t first, size_t count) {
  VandrelTrees run;
  run.first = handle_count;
  run.len = count;
  for (size_t i = 0; i < count; ++i) {
    if (handle_count == MAX_NODES) exit(2);
    handle_node[handle_count] = first + i;
    handle_desc[handle_count] = nodes[first + i].desc;
    ++handle_count;
  }
  run.trees = &handle_desc[run.first];
  return run;
}

static int faults;

static int text_cb(void* ctx, uint32_t handle, const char** ptr, size_t* len) {
  (void)ctx;
  if (handle >= handle_count || nodes[handle_node[handle]].desc.kind != VANDREL_TREE_IDENT) {
    ++faults;
    return 1;
  }
  *ptr = nodes[handle_node[handle]].text;
  *len = nodes[handle_node[handle]].len;
  return 0;
}

static int contents_cb(void* ctx, uint32_t handle, VandrelTrees* out) {
  (void)ctx;
  if (handle >= handle_count || nodes[handle_node[handle]].desc.kind != VANDREL_TREE_GROUP) {
    ++faults;
    return 1;
  }
  const Node* n = &nodes[handle_node[handle]];
  *out = hand_out(n->first, n->count);
  return 0;
}

static void print_node(size_t i) {
  const Node* n = &nodes[i];
  switch (n->desc.kind) {
    case VANDREL_TREE_GROUP:
      printf("%c ", opening[n->desc.delimiter]);
      for (size_t c = 0; c < n->count; ++c) print_node(n->first + c);
      printf("%c ", closing[n->desc.delimiter]);
      break;
    case VANDREL_TREE_IDENT: printf("%.*s ", (int)n->len, n->text); break;
    default: printf("%c%s", n->desc.ch, n->desc.spacing == VANDREL_SPACING_JOINT ? "" : " "); break;
  }
}

/* Expands `item` under the attribute's arguments `args` and prints the
 * answer's tokens on one line. */
static int run_case(const char* args_text, const char* item_text) {
  size_t args_count, item_count, first = 0;
  node_count = 0;
  handle_count = 0;
  faults = 0;
  /* Top-level trees first (args, then item), so each is one run. */
  const char* p = args_text;
  size_t args_first = first;
  args_count = lex(&p, 0, &first);
  p = item_text;
  size_t item_first = first;
  item_count = lex(&p, 0, &first);
  node_count = first;

  VandrelCallbacks host = {NULL, text_cb, contents_cb};
  VandrelTrees args = hand_out(args_first, args_count);
  VandrelTrees item = hand_out(item_first, item_count);
  VandrelOutput out;
  expand(&host, args, item, &out);
  int ok = faults == 0;
  if (out.failure) {
    printf("failure: %.*s\n", (int)out.failure_len, out.failure);
    ok = 0;
  } else {
    char stack[64];
    size_t depth = 0;
    for (size_t i = 0; i < out.len; ++i) {
      const VandrelOp* op = &out.ops[i];
      switch (op->kind) {
        case VANDREL_OP_INPUT:
          for (size_t k = 0; k < op->len; ++k) {
            if (op->handle + k >= handle_count)
              ok = 0;
            else
              print_node(handle_node[op->handle + k]);
          }
          break;
        case VANDREL_OP_OPEN:
          if (depth == 64 || op->delimiter > VANDREL_DELIM_NONE) return 0;
          stack[depth++] = op->delimiter == VANDREL_DELIM_NONE ? ' ' : closing[op->delimiter];
          if (op->delimiter != VANDREL_DELIM_NONE) printf("%c ", opening[op->delimiter]);
          break;
        case VANDREL_OP_CLOSE:
          if (depth == 0) return 0;
          if (stack[--depth] != ' ') printf("%c ", stack[depth]);
          break;
        case VANDREL_OP_IDENT: printf("%.*s ", (int)op->len, op->text); break;
        case VANDREL_OP_PUNCT:
          printf("%c%s", op->ch, op->spacing == VANDREL_SPACING_JOINT ? "" : " ");
          break;
        case VANDREL_OP_STRING: printf("\"%.*s\" ", (int)op->len, op->text); break;
        default: ok = 0;
      }
    }
    if (depth != 0) ok = 0;
    printf("\n");
  }
  output_free(&out);
  return ok;
}

int main(int argc, char** argv) {
#ifdef VANDREL_DRIVER_DLL
  if (argc < 2) return 2;
  HMODULE dll = LoadLibraryA(argv[1]);
  if (!dll) {
    printf("cannot load %s\n", argv[1]);
    return 1;
  }
  expand = (expand_fn)(void (*)(void))GetProcAddress(dll, "vandrel_expand");
  output_free = (free_fn)(void (*)(void))GetProcAddress(dll, "vandrel_output_free");
  if (!expand || !output_free) {
    printf("%s does not export vandrel_expand and vandrel_output_free\n", argv[1]);
    return 1;
  }
#else
  (void)argc;
  (void)argv;
#endif
  static const char* const cases[][2] = {
      {"", "#[proc_macro] pub fn m(input: TokenStream) -> TokenStream { input }"},
      {"allow_not_macro", "pub fn f(x: u8) -> u8 { x }"},
      {"allow_not_macros", "fn f() {}"},
      {"", "struct S;"},
  };
  int ok = 1;
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i)
    ok &= run_case(cases[i][0], cases[i][1]);
  return ok ? 0 : 1;
}
