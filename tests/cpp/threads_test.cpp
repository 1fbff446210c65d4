// Several expansions at once through the C ABI: each thread drives compilers of
// its own over the same lexed inputs, and every answer must be the very one
// a single call gives (same trees, same spans, same input handles). The
// compilers are made before the threads start: making one reads the lexed
// groups, which a text source answers in its arena, one thread at a time.
#include <gtest/gtest.h>

#include <cstddef>
#include <latch>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "lib.hpp"
#include "source.hpp"
#include "stand_in_compiler.hpp"
#include "support.hpp"
#include "tree_compare.hpp"

namespace vandrel::boundary {
namespace {

using testkit::Compare;
using testkit::StandInCompiler;
using testkit::stream_difference;

struct Input {
  testkit::TextSource source;
  model::TokenStream args;
  model::TokenStream item;
  StandInCompiler::Answer expected;  // the answer of one call on its own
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
      {"", "fn plain() { }"},                                // the guard
      {"allow_not_macro, foo", "#[proc_macro] fn m() { }"},  // unknown setting
      {"", "#! [x] fn f() { }"},                             // expected `[`
      {"", "struct S;"},                                     // only functions
      {"assert_unwind_safe", big},
  };
  std::vector<std::unique_ptr<Input>> out;
  for (const auto& [args, item] : cases) {
    auto input = std::make_unique<Input>();
    input->args = testkit::lex(input->source, args);
    input->item = testkit::lex(input->source, item);
    StandInCompiler compiler(input->args, input->item);
    StandInCompiler::Answer answer = compiler.expand();
    EXPECT_EQ(answer.fault, "") << item;
    EXPECT_EQ(answer.failure, "") << item;
    if (!answer.stream) continue;
    // The replayed answer is the entry's own: the compiler replays faithfully.
    EXPECT_EQ(
        stream_difference(*answer.stream, logic::vandrel(input->args.clone(), input->item.clone()),
                          Compare::Identity),
        "")
        << item;
    input->expected = std::move(answer);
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
  // compilers[t][k]: thread t's compiler for case k.
  std::vector<std::vector<std::unique_ptr<StandInCompiler>>> compilers(kThreads);
  for (auto& of_thread : compilers) {
    for (const auto& input : cases) {
      of_thread.push_back(std::make_unique<StandInCompiler>(input->args, input->item));
    }
  }
  std::latch start(kThreads);  // all threads begin together
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < kThreads; ++t) {
    threads.emplace_back([&cases, &start, &own = compilers[t], &found = faults[t], t] {
      start.arrive_and_wait();
      for (std::size_t round = 0; round < kRounds; ++round) {
        for (std::size_t k = 0; k < cases.size(); ++k) {
          // Each thread walks the cases in its own order.
          const std::size_t at = (k + t + round) % cases.size();
          StandInCompiler::Answer answer = own[at]->expand();
          std::string why = answer.fault + answer.failure;
          if (why.empty()) {
            why = stream_difference(*answer.stream, *cases[at]->expected.stream, Compare::Identity);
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
}  // namespace vandrel::boundary
