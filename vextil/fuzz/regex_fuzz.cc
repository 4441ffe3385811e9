// Fuzzes the patterns of "matches": translation of the Unicode-aware
// shorthands, compilation under the memory budget, and search.
//
// Beyond not crashing, the module must answer as RE2 does for the pattern as
// written, compiled here directly: a pattern that RE2 refuses is refused
// with RE2's own description (or as too large where RE2 finds it too
// large); a pattern that RE2 compiles still compiles translated, unless only
// the budget refuses it; and on ASCII text, where RE2's own \d, \w and \s
// agree with the Unicode classes (vertical tab aside), the translated
// pattern finds a match exactly where the written one does.

#include <fuzzer/FuzzedDataProvider.h>
#include <re2/re2.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "vextil/fuzz/fuzz_support.h"
#include "vextil/src/functions/functions.h"
#include "vextil/src/functions/regex.h"

using vextil::fuzz::check;

namespace {

RE2::Options options() {
  RE2::Options o;
  o.set_encoding(RE2::Options::EncodingUTF8);
  o.set_log_errors(false);
  o.set_max_mem(vextil::regex::kMemoryBudget);
  return o;
}

bool over_budget(const std::string& description) {
  return description.starts_with("Compiled regex exceeds size limit of ");
}

// Whether RE2 compiles the pattern as written in reasonable time: RE2 alone
// takes seconds over runs of large counted repetitions ("a{1,1000}" a few
// dozen times) and over long patterns of other hostile shapes, which the
// translation bounds but the written pattern does not.
bool worth_compiling_as_written(std::string_view pattern) {
  if (pattern.size() > 1024) return false;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] != '{') continue;
    std::size_t digits = 0;
    for (std::size_t j = i + 1; j < pattern.size() && digits < 3; ++j) {
      if (pattern[j] >= '0' && pattern[j] <= '9') {
        ++digits;
      } else if (pattern[j] == ',') {
        digits = 0;
      } else {
        break;
      }
    }
    if (digits >= 3) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  // ASCII text without the vertical tab, the one ASCII character on which
  // RE2's \s and Unicode white space disagree.
  std::string texts[3];
  for (std::string& text : texts) {
    text = input.ConsumeRandomLengthString(64);
    for (char& c : text) {
      c = static_cast<char>(c & 0x7F);
      if (c == '\v') c = 'v';
    }
  }
  const std::string& text = texts[0];
  const std::vector<std::uint8_t> rest = input.ConsumeRemainingBytes<std::uint8_t>();
  auto pattern = vextil::fuzz::as_utf8(rest.data(), rest.size());
  if (!pattern) return -1;

  const std::string translated = vextil::regex::translate(*pattern);
  // Through the cache, so that the built-in's call below finds a compiled
  // pattern there: the large seeds compile in a second or so under the
  // sanitizers, and each compile fewer keeps inputs within the time limit.
  auto compiled = vextil::regex::compile_cached(*pattern);
  if (!compiled) {
    check(compiled.error().starts_with("regex parse error:\n") || over_budget(compiled.error()),
          "a compile failure with an unexpected description");
  }

  // The same pattern through the built-in, as an expression would call it.
  std::vector<vextil::Value> args;
  args.push_back(vextil::Value::borrowed_string(text));
  args.push_back(vextil::Value::borrowed_string(*pattern));
  auto called = vextil::functions::matches(args);
  check(called.has_value() == compiled.has_value(), "matches and compile disagree on a pattern");
  if (!called) {
    check(std::holds_alternative<vextil::EvalError::RegexError>(called.error().rep()),
          "a bad pattern gives no pattern error");
  }
  // The same pattern written as a literal, kept compiled with its call; on
  // the smaller patterns, for the same reason.
  const vextil::regex::LiteralPattern kept;
  for (int round = 0; round < 2 && pattern->size() <= 1024; ++round) {
    auto literal = vextil::functions::matches_literal(args, kept);
    check(literal.has_value() == called.has_value() &&
              (called ? *literal->as_bool() == *called->as_bool()
                      : literal.error().to_string() == called.error().to_string()),
          "a literal pattern answers otherwise than the same pattern from data");
  }

  if (!worth_compiling_as_written(*pattern)) return 0;
  RE2 written(*pattern, options());
  if (!written.ok()) {
    check(!compiled, "translation made a pattern of one that RE2 refuses");
    if (written.error_code() == RE2::ErrorPatternTooLarge) {
      check(over_budget(compiled.error()), "a pattern too large for RE2 is described otherwise");
    } else {
      check(compiled.error() ==
                "regex parse error:\n    " + std::string(*pattern) + "\nerror: " + written.error(),
            "a refused pattern is described otherwise than RE2 describes it as written");
    }
    return 0;
  }
  if (!compiled) {
    check(over_budget(compiled.error()), "translation broke a pattern that RE2 accepts");
    return 0;
  }
  check(*called->as_bool() == (*compiled)->search(text), "matches and search disagree");
  for (const std::string& each : texts) {
    check(RE2::PartialMatch(each, written) == (*compiled)->search(each),
          "the translated pattern matches ASCII text differently");
  }
  return 0;
}
