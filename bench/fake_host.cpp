#include "fake_host.hpp"

#include <utility>

namespace vandrel::bench {

namespace {

std::uint8_t delimiter_code(pm::Delimiter delimiter) {
  switch (delimiter) {
    case pm::Delimiter::Parenthesis: return VANDREL_DELIM_PARENTHESIS;
    case pm::Delimiter::Brace: return VANDREL_DELIM_BRACE;
    case pm::Delimiter::Bracket: return VANDREL_DELIM_BRACKET;
    case pm::Delimiter::None: break;
  }
  return VANDREL_DELIM_NONE;
}

VandrelTree describe(const pm::TokenTree& tree) {
  VandrelTree d{};
  if (const pm::Group* group = tree.group()) {
    d.kind = VANDREL_TREE_GROUP;
    d.delimiter = delimiter_code(group->delimiter());
  } else if (const pm::Punct* punct = tree.punct()) {
    d.kind = VANDREL_TREE_PUNCT;
    d.ch = static_cast<std::uint8_t>(punct->as_char());
    d.spacing = punct->spacing() == pm::Spacing::Joint ? VANDREL_SPACING_JOINT
                                                       : VANDREL_SPACING_ALONE;
  } else {
    d.kind = tree.ident() != nullptr ? VANDREL_TREE_IDENT : VANDREL_TREE_LITERAL;
  }
  return d;
}

}  // namespace

FakeHost::FakeHost(const pm::TokenStream& args, const pm::TokenStream& item)
    : host_{this, &FakeHost::text, &FakeHost::contents} {
  args_ = add(args);
  item_ = add(item);
}

FakeHost::Run FakeHost::add(const pm::TokenStream& stream) {
  const Run run{static_cast<std::uint32_t>(trees_.size()),
                static_cast<std::uint32_t>(stream.size())};
  for (const pm::TokenTree& tree : stream) {
    trees_.push_back(describe(tree));
    Node node;
    if (const pm::Ident* ident = tree.ident()) node.text = ident->text();
    if (const pm::Literal* literal = tree.literal()) node.text = literal->text();
    nodes_.push_back(std::move(node));
  }
  for (std::uint32_t i = 0; i < run.len; ++i) {
    if (const pm::Group* group = stream[i].group()) {
      const Run contents = add(group->stream());
      nodes_[run.first + i].contents = contents;
    }
  }
  return run;
}

VandrelTrees FakeHost::run(Run r) const {
  return VandrelTrees{trees_.data() + r.first, r.len, r.first};
}

int FakeHost::text(void* ctx, std::uint32_t handle, const char** ptr, std::size_t* len) {
  const auto* self = static_cast<const FakeHost*>(ctx);
  if (handle >= self->nodes_.size()) return 1;
  const std::string& text = self->nodes_[handle].text;
  *ptr = text.data();
  *len = text.size();
  return 0;
}

int FakeHost::contents(void* ctx, std::uint32_t handle, VandrelTrees* out) {
  const auto* self = static_cast<const FakeHost*>(ctx);
  if (handle >= self->trees_.size() || self->trees_[handle].kind != VANDREL_TREE_GROUP) return 1;
  *out = self->run(self->nodes_[handle].contents);
  return 0;
}

}  // namespace vandrel::bench
