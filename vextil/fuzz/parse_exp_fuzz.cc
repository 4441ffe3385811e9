// Fuzzes the expression parser on arbitrary UTF-8 text: every outcome must
// report a rest inside the text, and every tree must survive copying and
// being made owned, after which it must not refer to the text at all.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "vextil/fuzz/fuzz_support.h"
#include "vextil/src/parser/parser.h"

using vextil::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto text = vextil::fuzz::as_utf8(data, size);
  if (!text) return -1;

  // Parse a private copy, so that using the owned tree after the copy is
  // released shows up under AddressSanitizer as a use after free.
  auto copy = std::make_unique<char[]>(size + 1);
  std::memcpy(copy.get(), text->data(), size);
  const std::string_view source(copy.get(), size);

  auto parsed = vextil::parse_exp(source);
  if (!parsed) {
    check(vextil::fuzz::is_suffix_of(parsed.error().rest, source),
          "a parse failure's rest is not a suffix of the text");
    check(parsed.error().kind != vextil::ParseErrorKind::MapRes,
          "an internal parse failure reached the caller");
    return 0;
  }
  check(vextil::fuzz::is_suffix_of(parsed->rest, source),
        "a parse's rest is not a suffix of the text");
  vextil::fuzz::check_parsed_tree(parsed->value);

  vextil::Exp owned = parsed->value.clone().into_owned();
  parsed = std::unexpected(vextil::ParseError{vextil::ParseErrorKind::Char, {}});
  std::memset(copy.get(), 0, size);
  copy.reset();

  auto again = vextil::parse_exp(*text);
  check(again.has_value(), "a text parsed once fails the second time");
  check(owned.eq(again->value), "an owned tree differs from a fresh parse of its text");
  return 0;
}
