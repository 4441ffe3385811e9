// Fuzzes the access-path parser on arbitrary UTF-8 text: the rest lies inside
// the text, and every parsed path keeps the promises of its steps.

#include <cstddef>
#include <cstdint>

#include "vextil/fuzz/fuzz_support.h"
#include "vextil/src/parser/parser.h"

using vextil::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto text = vextil::fuzz::as_utf8(data, size);
  if (!text) return -1;

  auto parsed = vextil::parse_variable_name(*text);
  if (!parsed) {
    check(vextil::fuzz::is_suffix_of(parsed.error().rest, *text),
          "a path failure's rest is not a suffix of the text");
    check(parsed.error().kind != vextil::ParseErrorKind::MapRes,
          "an internal parse failure reached the caller");
    return 0;
  }
  check(vextil::fuzz::is_suffix_of(parsed->rest, *text),
        "a path's rest is not a suffix of the text");
  check(parsed->rest.size() < text->size(), "a path was parsed from no text at all");
  const vextil::VarAccess& path = parsed->value;
  check(!path.steps().empty(), "a parsed path has no steps");
  for (const vextil::VarName& step : path.steps()) {
    // Reading a path relies on every name having a first character that is
    // no digit; an empty quoted name must be refused, not stored.
    check(!step.name.empty(), "a step's name is empty");
    check(step.name[0] < '0' || step.name[0] > '9', "a step's name begins with a digit");
  }
  check(path.clone().eq(path), "a path differs from its copy");
  return 0;
}
