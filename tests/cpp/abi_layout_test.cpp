// The two halves of the C ABI agree: every code and every struct that
// host/boundary/lib.rs declares for the boundary is the one vandrel_abi.h declares,
// field by field, at the same offsets. The Rust declarations are read from
// the source file itself, so a change on one side alone fails here.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "vandrel_abi.h"

namespace {

std::string read_lib_rs() {
  std::ifstream file(VANDREL_SOURCE_DIR "/host/boundary/lib.rs");
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// The lines of `text`.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

bool starts_with(const std::string& s, const std::string& prefix) {
  return s.compare(0, prefix.size(), prefix) == 0;
}

// `const NAME: u8 = 3;` and the like at the start of a line, by name.
std::map<std::string, long> rust_constants(const std::string& text) {
  std::map<std::string, long> out;
  for (const std::string& line : lines_of(text)) {
    if (!starts_with(line, "const ")) continue;
    const std::size_t colon = line.find(": u");
    const std::size_t equals = line.find(" = ");
    const std::size_t end = line.find(';');
    if (colon == std::string::npos || equals == std::string::npos || end == std::string::npos) {
      continue;
    }
    const std::string type = line.substr(colon + 2, equals - colon - 2);
    const std::string value = line.substr(equals + 3, end - equals - 3);
    if ((type != "u8" && type != "u32") ||
        value.find_first_not_of("0123456789") != std::string::npos || value.empty()) {
      continue;
    }
    out[line.substr(6, colon - 6)] = std::stol(value);
  }
  return out;
}

struct Field {
  std::string name;
  std::size_t offset;
  std::size_t size;
  bool operator==(const Field&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Field& f) {
  return os << f.name << "@" << f.offset << "+" << f.size;
}

// Whether `type` is a function pointer: written out, or a `type` alias of
// one declared in `text`.
bool is_fn_pointer(const std::string& text, const std::string& type) {
  return type.rfind("extern \"C\" fn", 0) == 0 ||
         text.find("\ntype " + type + " = extern \"C\" fn") != std::string::npos;
}

// The size (and alignment) of a field type as `repr(C)` lays it out, with
// the aliases `text` declares. An `Option` of a function pointer is one
// pointer, None being null.
std::size_t rust_size(const std::string& text, const std::string& type) {
  if (type == "u8") return 1;
  if (type == "u32") return 4;
  const bool optional_fn = type.rfind("Option<", 0) == 0 && type.back() == '>' &&
                           is_fn_pointer(text, type.substr(7, type.size() - 8));
  if (type == "usize" || type.rfind("*const", 0) == 0 || type.rfind("*mut", 0) == 0 ||
      is_fn_pointer(text, type) || optional_fn) {
    return sizeof(void*);
  }
  ADD_FAILURE() << "a field type this test does not know: " << type;
  return 0;
}

// The fields of `#[repr(C)] struct name { ... }`, laid out as `repr(C)`
// does, and the struct's size.
std::vector<Field> rust_struct(const std::string& text, const std::string& name,
                               std::size_t& size) {
  std::vector<Field> fields;
  size = 0;
  const std::size_t at = text.find("struct " + name + " {");
  if (at == std::string::npos) {
    ADD_FAILURE() << "host/boundary/lib.rs declares no struct " << name;
    return fields;
  }
  // `#[repr(C)]` stands before it, derives perhaps in between.
  const std::size_t repr = text.rfind("#[repr(C)]", at);
  EXPECT_TRUE(repr != std::string::npos && text.find("struct ", repr) == at)
      << name << " is not repr(C)";
  const std::size_t open = text.find('{', at);
  const std::size_t close = text.find("\n}", open);
  std::size_t offset = 0;
  std::size_t align = 1;
  // `    name: type,` per line; a fn type holds commas of its own.
  for (const std::string& line : lines_of(text.substr(open + 1, close - open - 1))) {
    const std::size_t colon = line.find(": ");
    if (line.empty() || line.back() != ',' || colon == std::string::npos) continue;
    const std::size_t name_at = line.find_first_not_of(' ');
    const std::string field_name = line.substr(name_at, colon - name_at);
    const std::size_t field_size = rust_size(text, line.substr(colon + 2, line.size() - colon - 3));
    if (field_size == 0) continue;
    offset = (offset + field_size - 1) / field_size * field_size;
    fields.push_back(Field{field_name, offset, field_size});
    offset += field_size;
    align = std::max(align, field_size);
  }
  size = (offset + align - 1) / align * align;
  return fields;
}

#define FIELD(type, name) \
  Field { #name, offsetof(type, name), sizeof(type::name) }

TEST(AbiLayout, TheRustHostDeclaresTheSameCodes) {
  const std::map<std::string, long> rust = rust_constants(read_lib_rs());
  const std::map<std::string, long> c = {
      {"TREE_GROUP", VANDREL_TREE_GROUP},
      {"TREE_IDENT", VANDREL_TREE_IDENT},
      {"TREE_PUNCT", VANDREL_TREE_PUNCT},
      {"TREE_LITERAL", VANDREL_TREE_LITERAL},
      {"DELIM_PARENTHESIS", VANDREL_DELIM_PARENTHESIS},
      {"DELIM_BRACE", VANDREL_DELIM_BRACE},
      {"DELIM_BRACKET", VANDREL_DELIM_BRACKET},
      {"DELIM_NONE", VANDREL_DELIM_NONE},
      {"SPACING_JOINT", VANDREL_SPACING_JOINT},
      {"SPACING_ALONE", VANDREL_SPACING_ALONE},
      {"SPAN_CALL_SITE", VANDREL_SPAN_CALL_SITE},
      {"OP_INPUT", VANDREL_OP_INPUT},
      {"OP_OPEN", VANDREL_OP_OPEN},
      {"OP_CLOSE", VANDREL_OP_CLOSE},
      {"OP_IDENT", VANDREL_OP_IDENT},
      {"OP_PUNCT", VANDREL_OP_PUNCT},
      {"OP_STRING", VANDREL_OP_STRING},
  };
  for (const auto& [name, value] : c) {
    SCOPED_TRACE(name);
    const auto it = rust.find(name);
    ASSERT_NE(it, rust.end()) << "host/boundary/lib.rs does not declare it";
    EXPECT_EQ(it->second, value);
  }
  // Nor does the Rust host keep a code the header no longer has.
  for (const auto& [name, value] : rust) {
    const bool abi_code = starts_with(name, "TREE_") || starts_with(name, "DELIM_") ||
                          starts_with(name, "SPACING_") || starts_with(name, "SPAN_") ||
                          starts_with(name, "OP_") || starts_with(name, "FLAG_");
    EXPECT_TRUE(!abi_code || c.count(name) == 1) << name << " is not in vandrel_abi.h";
  }
}

struct StructCase {
  const char* name;
  std::vector<Field> fields;  // as vandrel_abi.h lays them out
  std::size_t size;
};

TEST(AbiLayout, TheRustHostDeclaresTheSameStructs) {
  const std::string text = read_lib_rs();
  const StructCase cases[] = {
      {"VandrelTree",
       {FIELD(VandrelTree, kind), FIELD(VandrelTree, delimiter), FIELD(VandrelTree, spacing),
        FIELD(VandrelTree, ch)},
       sizeof(VandrelTree)},
      {"VandrelTrees",
       {FIELD(VandrelTrees, trees), FIELD(VandrelTrees, len), FIELD(VandrelTrees, first)},
       sizeof(VandrelTrees)},
      {"VandrelCallbacks",
       {FIELD(VandrelCallbacks, ctx), FIELD(VandrelCallbacks, text),
        FIELD(VandrelCallbacks, contents)},
       sizeof(VandrelCallbacks)},
      {"VandrelOp",
       {FIELD(VandrelOp, kind), FIELD(VandrelOp, delimiter), FIELD(VandrelOp, spacing),
        FIELD(VandrelOp, ch), FIELD(VandrelOp, flags), FIELD(VandrelOp, handle),
        FIELD(VandrelOp, span), FIELD(VandrelOp, text), FIELD(VandrelOp, len)},
       sizeof(VandrelOp)},
      {"VandrelOutput",
       {FIELD(VandrelOutput, ops), FIELD(VandrelOutput, len), FIELD(VandrelOutput, trees),
        FIELD(VandrelOutput, failure), FIELD(VandrelOutput, failure_len),
        FIELD(VandrelOutput, owner)},
       sizeof(VandrelOutput)},
  };
  for (const StructCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::size_t size = 0;
    EXPECT_EQ(rust_struct(text, c.name, size), c.fields);
    EXPECT_EQ(size, c.size);
  }
}

}  // namespace
