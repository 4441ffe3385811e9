// Matching time of "matches" grows at most in proportion to the text, even
// for patterns that make backtracking engines take exponential time: n a's
// followed by a b, which none of the patterns matches, so a backtracking
// engine would try every split of the a's. `(a+)+$` is decided from the end
// of the text (RE2 runs an end-anchored pattern backwards), so its time stays
// flat; `(a+)+c` has no anchor to start from and must read the whole text.
// Each call includes compiling the pattern; for `(\w+\s?)+$` that
// compilation (two classes of all Unicode word characters and spaces)
// dominates, so its time per call stays flat as the text grows.
//
// Run from bench/:
//   cmake -S .. -B ../build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DVEXTIL_BUILD_BENCH=ON &&
//   cmake --build ../build-bench --target regex_linear_bench &&
//   ../build-bench/bench/regex_linear_bench

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "vextil/src/functions/functions.h"

int main() {
  using Clock = std::chrono::steady_clock;
  std::printf("%-10s %10s %12s %14s %8s\n", "pattern", "a's", "ms/call", "ns per byte", "result");
  for (const char* pattern : {"(a+)+$", "^(a+)+$", "(a+)+c", "(\\w+\\s?)+$"}) {
    for (std::size_t n : {10'000u, 30'000u, 100'000u, 300'000u, 1'000'000u}) {
      std::vector<vextil::Value> args;
      args.push_back(vextil::Value::owned_string(std::string(n, 'a') + "b!"));
      args.push_back(vextil::Value::borrowed_string(pattern));
      const int rounds = n <= 100'000 ? 20 : 5;
      bool matched = false;
      const auto start = Clock::now();
      for (int i = 0; i < rounds; ++i) {
        auto result = vextil::functions::matches(args);
        matched = result && *result->as_bool();
      }
      const double ms =
          std::chrono::duration<double, std::milli>(Clock::now() - start).count() / rounds;
      std::printf("%-10s %10zu %12.3f %14.2f %8s\n", pattern, n, ms,
                  ms * 1e6 / static_cast<double>(n + 2), matched ? "true" : "false");
    }
  }
}
