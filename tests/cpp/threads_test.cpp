// Several expansions at once through the C ABI: each thread drives its own
// host over the same lexed inputs, and every answer must be the very one a
// single call gives (same trees, same spans, same input handles).
#include <gtest/gtest.h>

#include <cstddef>
#include <latch>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "fake_host.hpp"
#include "lib.hpp"
#include "support.hpp"
#include "text_source.hpp"
#include "tree_compare.hpp"

namespace vandrel {
namespace {

using testing::Compare;
using testing::FakeHost;
using testing::stream_difference;

struct Input {
  pm::text::TextSource source;
  pm::TokenStream args;
  pm::TokenStream item;
  pm::TokenStream expected;  // the answer of one call on its own
};

// A long item, so that calls on different threads overlap: many attributes
// and a deep, wide body.
std::string big_item() {
  std::string item;
  for (int i = 0; i < 40; ++i) item += "/// line " + std::to_string(i) + "\n#[inline]\n";
  item += "#[proc_macro] pub fn m(input: TokenStream) -> TokenStream {";
  for (int i = 0; i < 200; ++i) item += " let x" + std::to_string(i) + " = (a, [b, {c}], \"s\");";
  return item + " input }";
}

std::vector<std::unique_ptr<Input>> inputs() {
  const std::string big = big_item();
  const std::pair<const char*, std::string> cases[] = {
      {"", "#[proc_macro] pub fn m(input: TokenStream) -> TokenStream { input }"},
      {"allow_not_macro", "fn f() -> u8 { 1 }"},
      {"proc_macro_hack", "/// doc\nfn f() { g() }"},
      {"", "fn plain() { }"},                                    // the guard
      {"allow_not_macro, foo", "#[proc_macro] fn m() { }"},      // unknown setting
      {"", "#! [x] fn f() { }"},                                 // expected `[`
      {"", "struct S;"},                                         // only functions
      {"assert_unwind_safe", big},
  };
  std::vector<std::unique_ptr<Input>> out;
  for (const auto& [args, item] : cases) {
    auto input = std::make_unique<Input>();
    input->args = testing::lex(input->source, args);
    input->item = testing::lex(input->source, item);
    FakeHost host(input->args, input->item);
    FakeHost::Answer answer = host.expand();
    EXPECT_EQ(answer.fault, "") << item;
    EXPECT_EQ(answer.failure, "") << item;
    if (!answer.stream) continue;
    // The replayed answer is the entry's own: the host replays faithfully.
    EXPECT_EQ(stream_difference(*answer.stream,
                                vandrel::vandrel(input->args, input->item),
                                Compare::Identity),
              "")
        << item;
    input->expected = std::move(*answer.stream);
    out.push_back(std::move(input));
  }
  return out;
}

TEST(Threads, ConcurrentExpansionsGiveTheSingleCallAnswer) {
  const std::vector<std::unique_ptr<Input>> cases = inputs();
  ASSERT_EQ(cases.size(), 8u);

  constexpr std::size_t kThreads = 4;
  constexpr std::size_t kRounds = 100;
  std::vector<std::vector<std::string>> faults(kThreads);
  std::latch start(kThreads);  // all threads begin together
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < kThreads; ++t) {
    threads.emplace_back([&cases, &start, &found = faults[t], t] {
      start.arrive_and_wait();
      for (std::size_t round = 0; round < kRounds; ++round) {
        for (std::size_t k = 0; k < cases.size(); ++k) {
          // Each thread walks the cases in its own order.
          const Input& input = *cases[(k + t + round) % cases.size()];
          FakeHost host(input.args, input.item);
          FakeHost::Answer answer = host.expand();
          std::string why = answer.fault + answer.failure;
          if (why.empty()) {
            why = stream_difference(*answer.stream, input.expected, Compare::Identity);
          }
          if (!why.empty()) found.push_back(why);
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (std::size_t t = 0; t < kThreads; ++t) {
    EXPECT_TRUE(faults[t].empty()) << "thread " << t << ": " << faults[t].front();
  }
}

}  // namespace
}  // namespace vandrel
