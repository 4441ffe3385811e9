#include "vextil/src/utils/unicode.h"

#include <algorithm>

namespace vextil::unicode {
namespace {

bool in_ranges(std::span<const CodePointRange> ranges, char32_t cp) {
  // The first range whose end is not below cp is the only one that can hold it.
  auto it = std::lower_bound(ranges.begin(), ranges.end(), cp,
                             [](const CodePointRange& r, char32_t c) { return r.last < c; });
  return it != ranges.end() && it->first <= cp;
}

}  // namespace

GeneralCategory general_category(char32_t cp) {
  if (cp > 0x10FFFF) return GeneralCategory::Cn;
  auto runs = detail::category_runs();
  // The runs cover every code point from U+0000, so the run that holds cp is
  // the last one starting at or before it.
  auto it = std::upper_bound(runs.begin(), runs.end(), cp,
                             [](char32_t c, const detail::CategoryRun& r) { return c < r.first; });
  return std::prev(it)->category;
}

bool is_grapheme_extend(char32_t cp) {
  if (cp < 0x300) return false;  // the first extender is U+0300
  return in_ranges(detail::grapheme_extend_ranges(), cp);
}

bool is_alphabetic(char32_t cp) {
  if (cp < 0x80) return (cp | 0x20) >= 'a' && (cp | 0x20) <= 'z';
  return in_ranges(detail::alphabetic_ranges(), cp);
}

bool is_decimal_digit(char32_t cp) {
  if (cp < 0x80) return cp >= '0' && cp <= '9';
  return in_ranges(decimal_digit_ranges(), cp);
}

bool is_white_space(char32_t cp) {
  if (cp < 0x80) return cp == ' ' || (cp >= 0x09 && cp <= 0x0D);
  return in_ranges(white_space_ranges(), cp);
}

Decoded decode_utf8(std::string_view text) {
  const char32_t b0 = static_cast<unsigned char>(text[0]);
  if (b0 < 0x80) return {b0, 1};
  std::size_t length = b0 < 0xE0 ? 2 : b0 < 0xF0 ? 3 : 4;
  // Continuation bytes are read only within the text, so even malformed input
  // never reads past its end; it then yields some code point and a length of
  // at least one, which keeps every caller's scan moving forward.
  length = std::min(length, text.size());
  char32_t cp = b0 & (0x7Fu >> length);
  for (std::size_t i = 1; i < length; ++i) {
    cp = (cp << 6) | (static_cast<unsigned char>(text[i]) & 0x3Fu);
  }
  return {cp, length};
}

}  // namespace vextil::unicode
