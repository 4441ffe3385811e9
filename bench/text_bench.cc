// Throughput of "format" and of "string" on an array of strings. Strings
// that need no escaping are written without a copy of their own (the escape
// scan returns the input itself), and "format" reads string values in place,
// so both run close to the speed of appending bytes.
//
// Run from bench/:
//   cmake -S .. -B ../build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DVEXTIL_BUILD_BENCH=ON &&
//   cmake --build ../build-bench --target text_bench && ../build-bench/bench/text_bench

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "vextil/src/functions/table.h"

namespace {

using vextil::Value;
using Clock = std::chrono::steady_clock;

// Runs `fn` on `args` repeatedly; prints calls per second and output MB/s.
void measure(const char* label, const vextil::SyncFn& fn, const std::vector<Value>& args) {
  std::size_t bytes = 0;
  int calls = 0;
  const auto start = Clock::now();
  double seconds = 0;
  do {
    for (int i = 0; i < 100; ++i) {
      auto result = fn(args);
      bytes += result ? result->as_string()->size() : 0;
      ++calls;
    }
    seconds = std::chrono::duration<double>(Clock::now() - start).count();
  } while (seconds < 0.5);
  std::printf("%-44s %12.0f %10.1f\n", label, calls / seconds,
              static_cast<double>(bytes) / seconds / 1e6);
}

std::vector<Value> array_of(std::size_t count, const std::string& text) {
  Value::Array elements;
  for (std::size_t i = 0; i < count; ++i) elements.push_back(Value::owned_string(text));
  std::vector<Value> args;
  args.push_back(Value::array(std::move(elements)));
  return args;
}

}  // namespace

int main() {
  const vextil::FnTable& table = vextil::default_vtable();
  const vextil::SyncFn& format = *table.at("format").sync_fn();
  const vextil::SyncFn& string = *table.at("string").sync_fn();

  std::printf("%-44s %12s %10s\n", "case", "calls/s", "MB/s out");

  std::vector<Value> short_format;
  short_format.push_back(Value::borrowed_string("Hello {0}, you are {1} ({2})"));
  short_format.push_back(Value::borrowed_string("Ada Lovelace"));
  short_format.push_back(Value::integer(36));
  short_format.push_back(Value::floating(1.5));
  measure("format: 3 placeholders, short values", format, short_format);

  std::vector<Value> long_format;
  std::string templ;
  for (int i = 0; i < 100; ++i) templ += "row {" + std::to_string(i % 10) + "}; ";
  long_format.push_back(Value::owned_string(templ));
  for (int i = 0; i < 10; ++i) long_format.push_back(Value::owned_string(std::string(200, 'x')));
  measure("format: 100 placeholders, 200-byte strings", format, long_format);

  measure("string: 1000 x 100-byte strings, no escapes", string,
          array_of(1000, std::string(100, 'a')));
  std::string quoted(100, 'a');
  for (std::size_t i = 0; i < quoted.size(); i += 10) quoted[i] = '"';
  measure("string: 1000 x 100-byte strings, 10 escapes", string, array_of(1000, quoted));
}
