/*
 * Flattens two token streams into tables indexed by handle, then answers the C ABI's callbacks by
 * lookup. The constructor fills the tables, arguments before item, and nothing grows them
 * afterwards, so the pointers handed out stay valid. Both callbacks return 0 on success and 1 for
 * a handle they reject.
 */
#include "fake_host.hpp"

#include <utility>

#include "abi_codes.hpp"

namespace vandrel::bench {

FakeHost::FakeHost(const pm::TokenStream& args, const pm::TokenStream& item)
    : host_{this, &FakeHost::text, &FakeHost::contents} {
  args_ = add(args);
  item_ = add(item);
}

FakeHost::Run FakeHost::add(const pm::TokenStream& stream) {
  const Run run{static_cast<std::uint32_t>(trees_.size()),
                static_cast<std::uint32_t>(stream.size())};
  for (const pm::TokenTree& tree : stream) {
    trees_.push_back(pm::abi::describe(tree));
    Node node;
    if (const pm::Ident* ident = tree.ident()) node.text = ident->text();
    if (const pm::Literal* literal = tree.literal()) node.text = literal->text();
    nodes_.push_back(std::move(node));
  }
  // Contents follow only once the whole run is in place, which keeps its handles consecutive: for
  // `a (b c)` as the arguments, `a` and the group get 0 and 1, `b` and `c` get 2 and 3.
  for (std::uint32_t i = 0; i < run.len; ++i) {
    if (const pm::Group* group = stream[i].group()) {
      const Run contents = add(group->stream());
      // Index nodes_ only after add() returns, since the recursion can reallocate it.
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
