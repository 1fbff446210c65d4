// An in-process stand-in for the Rust host of the C ABI: it describes two
// token streams the way the host does (top-level trees first, a group's
// contents as a run of handles of their own) and answers the callbacks from
// tables built up front, so that a call of `vandrel_expand` costs only the
// crossing and the logic.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "token.hpp"
#include "vandrel_abi.h"

namespace vandrel::bench {

class FakeHost {
 public:
  FakeHost(const pm::TokenStream& args, const pm::TokenStream& item);
  FakeHost(const FakeHost&) = delete;
  FakeHost& operator=(const FakeHost&) = delete;

  // Valid while this object lives.
  const VandrelHost& host() const { return host_; }
  VandrelTrees args() const { return run(args_); }
  VandrelTrees item() const { return run(item_); }

  std::size_t trees() const { return trees_.size(); }

 private:
  struct Run {
    std::uint32_t first = 0;
    std::uint32_t len = 0;
  };
  struct Node {
    std::string text;  // idents and literals
    Run contents;      // groups
  };

  // Appends the trees of `stream` as one run, then their groups' contents.
  Run add(const pm::TokenStream& stream);
  VandrelTrees run(Run r) const;

  static int text(void* ctx, std::uint32_t handle, const char** ptr, std::size_t* len);
  static int contents(void* ctx, std::uint32_t handle, VandrelTrees* out);

  std::vector<VandrelTree> trees_;  // by handle
  std::vector<Node> nodes_;         // by handle
  Run args_;
  Run item_;
  VandrelHost host_;
};

}  // namespace vandrel::bench
