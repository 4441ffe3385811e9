// Unicode character properties that the engine needs, and UTF-8 decoding.
//
// The property tables are generated from the Unicode Character Database by
// tools/gen_unicode_tables.py into unicode_tables.cc (committed, so a build
// needs no Unicode data files). All functions are pure and thread-safe.

#ifndef VEXTIL_SRC_UTILS_UNICODE_H_
#define VEXTIL_SRC_UTILS_UNICODE_H_

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace vextil::unicode {

// The Unicode version of the generated tables, e.g. "15.0.0".
extern const std::string_view kUnicodeVersion;

// An inclusive range of code points.
struct CodePointRange {
  char32_t first;
  char32_t last;
};

// General categories, by their two-letter names.
enum class GeneralCategory : std::uint8_t {
  Lu,
  Ll,
  Lt,
  Lm,
  Lo,
  Mn,
  Mc,
  Me,
  Nd,
  Nl,
  No,
  Pc,
  Pd,
  Ps,
  Pe,
  Pi,
  Pf,
  Po,
  Sm,
  Sc,
  Sk,
  So,
  Zs,
  Zl,
  Zp,
  Cc,
  Cf,
  Cs,
  Co,
  Cn,
};

GeneralCategory general_category(char32_t cp);
// The ten ASCII digits alone, where a grammar admits no other.
inline bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool is_grapheme_extend(char32_t cp);
bool is_alphabetic(char32_t cp);
// General category Nd.
bool is_decimal_digit(char32_t cp);
// The 25 code points of the White_Space property.
bool is_white_space(char32_t cp);

// Sorted, non-overlapping, non-adjacent ranges, for building character classes.
std::span<const CodePointRange> decimal_digit_ranges();
// Word characters: Alphabetic, marks (Mn, Mc, Me), Nd, Pc and Join_Control.
std::span<const CodePointRange> word_ranges();
std::span<const CodePointRange> white_space_ranges();

// The raw generated tables behind the lookups above; for the lookups and the
// table tests only.
namespace detail {
// A run of code points of one general category, from `first` up to the
// `first` of the next run (the last run ends at U+10FFFF). The runs cover
// every code point, unassigned ones as Cn.
struct CategoryRun {
  char32_t first;
  GeneralCategory category;
};
std::span<const CategoryRun> category_runs();
std::span<const CodePointRange> alphabetic_ranges();
std::span<const CodePointRange> grapheme_extend_ranges();
}  // namespace detail

// Whether `byte` continues a UTF-8 character rather than starting one.
inline bool is_continuation_byte(char byte) {
  return (static_cast<unsigned char>(byte) & 0xC0) == 0x80;
}

// Length in bytes of the character that starts at `at` (< text.size()): the
// lead byte and the continuation bytes after it. Scanning by continuation
// bytes alone keeps every loop moving forward even on malformed text.
inline std::size_t char_length(std::string_view text, std::size_t at) {
  std::size_t end = at + 1;
  while (end < text.size() && is_continuation_byte(text[end])) ++end;
  return end - at;
}

// One decoded character of valid UTF-8 text.
struct Decoded {
  char32_t cp;
  std::size_t length;  // 1 to 4 bytes
};

// Decodes the character that starts at the beginning of `text`, which must be
// non-empty valid UTF-8 (the engine only ever sees valid UTF-8).
Decoded decode_utf8(std::string_view text);

// Appends the UTF-8 encoding of `cp` to `out`.
template <class String>
void append_utf8(char32_t cp, String& out) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

}  // namespace vextil::unicode

#endif  // VEXTIL_SRC_UTILS_UNICODE_H_
