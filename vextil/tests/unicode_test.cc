/*
 * Checks the Unicode helpers against known code points: general category lookup, four binary
 * properties, the word and digit range lists, and UTF-8 decoding, encoding and character length.
 * It also checks the shape of the generated tables. Range lists must be nonempty, sorted, within
 * 0x10FFFF and merged. Category runs must start at 0, with strictly rising starts and no two
 * neighbours of the same category. One test scans all 0x110000 code points, which makes it the
 * slowest here.
 */
#include "vextil/src/utils/unicode.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <string_view>

namespace vextil::unicode {
namespace {

// Formats a code point for failure messages as "U+" and at least four uppercase hex digits: 0x41
// gives "U+0041" and 0x1F600 gives "U+1F600". The 16-byte buffer fits the longest form a 32-bit
// value can take.
std::string hex(char32_t cp) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "U+%04X", static_cast<unsigned>(cp));
  return buf;
}

// The rows cover surrogates at both ends (0xD800 and 0xDFFF as Cs), both private-use ends, and the
// last code point 0x10FFFF as Cn. They also cover points just inside and just past ranged blocks:
// 0xD7A3 is Lo while 0xD7A4 is Cn, so an off-by-one at a block's end fails a row.
TEST(UnicodeTest, GeneralCategoryOfKnownCodePoints) {
  using GC = GeneralCategory;
  struct Case {
    char32_t cp;
    GC category;
  };
  const Case cases[] = {
      {0x0000, GC::Cc},
      {0x0041, GC::Lu},
      {0x0061, GC::Ll},
      {0x0020, GC::Zs},
      {0x00A0, GC::Zs},
      {0x007F, GC::Cc},
      {0x00DF, GC::Ll},
      {0x0301, GC::Mn},
      {0x0663, GC::Nd},
      {0x200B, GC::Cf},
      {0x2028, GC::Zl},
      {0x2029, GC::Zp},
      {0x3000, GC::Zs},
      {0x0378, GC::Cn},
      {0xD800, GC::Cs},
      {0xDFFF, GC::Cs},
      {0xE000, GC::Co},
      {0x10FFFD, GC::Co},
      {0x10FFFF, GC::Cn},
      // Inside and at the ends of blocks that the data lists as First/Last pairs.
      {0x4E00, GC::Lo},
      {0x6C34, GC::Lo},
      {0x9FFF, GC::Lo},
      {0xAC00, GC::Lo},
      {0xD7A3, GC::Lo},
      {0xD7A4, GC::Cn},
      {0x20000, GC::Lo},
      {0x1F600, GC::So},
      {0xE0001, GC::Cf},
      {0x5F, GC::Pc},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(general_category(c.cp), c.category) << hex(c.cp);
  }
}

// Each row states all four properties, so a code point is checked to lack the other three as well
// as to have its own.
TEST(UnicodeTest, BinaryPropertiesOfKnownCodePoints) {
  struct Case {
    char32_t cp;
    bool grapheme_extend, alphabetic, decimal_digit, white_space;
  };
  const Case cases[] = {
      {0x0301, true, false, false, false},  // combining acute accent
      {0x200C, true, false, false, false},  // zero width non-joiner
      {0x0041, false, true, false, false},  {0x007A, false, true, false, false},
      {0x00DF, false, true, false, false},  {0x00E9, false, true, false, false},
      {0x4E00, false, true, false, false},  {0x0030, false, false, true, false},
      {0x0663, false, false, true, false},  {0xFF19, false, false, true, false},
      {0x00B2, false, false, false, false},  // superscript two is No, not Nd
      {0x0009, false, false, false, true},  {0x000B, false, false, false, true},
      {0x000D, false, false, false, true},  {0x0085, false, false, false, true},
      {0x00A0, false, false, false, true},  {0x3000, false, false, false, true},
      {0x200B, false, false, false, false},  // zero width space is not White_Space
      {0x0008, false, false, false, false}, {0x005F, false, false, false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_grapheme_extend(c.cp), c.grapheme_extend) << hex(c.cp);
    EXPECT_EQ(is_alphabetic(c.cp), c.alphabetic) << hex(c.cp);
    EXPECT_EQ(is_decimal_digit(c.cp), c.decimal_digit) << hex(c.cp);
    EXPECT_EQ(is_white_space(c.cp), c.white_space) << hex(c.cp);
  }
}

// Visits every code point from 0 to 0x10FFFF; char32_t can hold 0x110000, so the loop ends. Each
// bool result adds 0 or 1 to the count.
TEST(UnicodeTest, WhiteSpaceIsExactlyTheTwentyFiveCodePoints) {
  std::size_t count = 0;
  for (char32_t cp = 0; cp <= 0x10FFFF; ++cp) count += is_white_space(cp);
  EXPECT_EQ(count, 25u);
}

// A linear membership test over inclusive ranges, where both first and last count as inside.
bool in(std::span<const CodePointRange> ranges, char32_t cp) {
  for (const CodePointRange& r : ranges)
    if (r.first <= cp && cp <= r.last) return true;
  return false;
}

// word_ranges joins several properties: letters, decimal digits, the underscore, marks of kinds
// Mn, Mc and Me, connector punctuation and the join controls. Spaces, the hyphen, a No digit and a
// zero-width Cf character fall outside.
TEST(UnicodeTest, WordRangesJoinTheirProperties) {
  struct Case {
    char32_t cp;
    bool word;
  };
  const Case cases[] = {
      {'a', true},    {'Z', true},    {'7', true},     {'_', true},     {0x00DF, true},
      {0x0301, true}, {0x0903, true},  // Mc
      {0x20DD, true},                  // Me
      {0x0663, true}, {0x203F, true},  // Pc
      {0x200C, true}, {0x200D, true},  // Join_Control
      {' ', false},   {'-', false},   {0x00A0, false}, {0x00B2, false}, {0x200B, false},
  };
  for (const Case& c : cases) EXPECT_EQ(in(word_ranges(), c.cp), c.word) << hex(c.cp);
  EXPECT_TRUE(in(decimal_digit_ranges(), 0x0663));
  EXPECT_FALSE(in(decimal_digit_ranges(), 'a'));
}

// The detail tables are checked here through their own accessors, next to the public lists.
TEST(UnicodeTest, RangeListsAreSortedAndMerged) {
  struct Table {
    const char* name;
    std::span<const CodePointRange> ranges;
  };
  const Table tables[] = {
      {"alphabetic", detail::alphabetic_ranges()},
      {"grapheme_extend", detail::grapheme_extend_ranges()},
      {"decimal_digit", decimal_digit_ranges()},
      {"word", word_ranges()},
      {"white_space", white_space_ranges()},
  };
  for (const Table& t : tables) {
    ASSERT_FALSE(t.ranges.empty()) << t.name;
    for (std::size_t i = 0; i < t.ranges.size(); ++i) {
      EXPECT_LE(t.ranges[i].first, t.ranges[i].last) << t.name << " #" << i;
      EXPECT_LE(t.ranges[i].last, 0x10FFFFu) << t.name << " #" << i;
      // Adjacent ranges would have been merged, so a gap of at least one.
      if (i > 0) {
        // A range must start at least two above the previous range's last. For example, [0x41,
        // 0x5A] followed by [0x5B, 0x60] fails, since 0x5B is not greater than 0x5A + 1; such
        // touching ranges should have been stored as one.
        EXPECT_GT(t.ranges[i].first, t.ranges[i - 1].last + 1) << t.name << " #" << i;
      }
    }
  }
  // A run lasts until the next run's start, so the first run must begin at 0 to cover every code
  // point. Two equal neighbours would be one run needlessly split in two.
  auto runs = detail::category_runs();
  ASSERT_FALSE(runs.empty());
  EXPECT_EQ(runs[0].first, 0u);
  for (std::size_t i = 1; i < runs.size(); ++i) {
    EXPECT_LT(runs[i - 1].first, runs[i].first) << "#" << i;
    EXPECT_NE(runs[i - 1].category, runs[i].category) << "#" << i;
  }
}

// The list covers each boundary between UTF-8 lengths: 0x7F/0x80 between one and two bytes,
// 0x7FF/0x800 between two and three, 0xFFFF/0x10000 between three and four, plus 0 and 0x10FFFF.
TEST(UnicodeTest, DecodeAndEncodeRoundTrip) {
  const char32_t cps[] = {0x0,   0x41,   0x7F,   0x80,    0xDF,    0x7FF,
                          0x800, 0x20AC, 0xFFFF, 0x10000, 0x1F600, 0x10FFFF};
  for (char32_t cp : cps) {
    std::string text;
    append_utf8(cp, text);
    // The appended "x" is one byte, so the expected length is the text size minus one; a decoder
    // that read into it would report more.
    text += "x";  // decoding must stop at the character's end
    Decoded d = decode_utf8(text);
    EXPECT_EQ(d.cp, cp) << hex(cp);
    EXPECT_EQ(d.length, text.size() - 1) << hex(cp);
  }
}

// Only the reported length is bounded, to between 1 and the text size; which code point comes back
// is left open.
TEST(UnicodeTest, TruncatedSequenceStaysWithinTheText) {
  // A lead byte at the end of the text must not make decoding read past it.
  const std::string text = "\xE2\x82";
  Decoded d = decode_utf8(text);
  EXPECT_GE(d.length, 1u);
  EXPECT_LE(d.length, text.size());
}

// Here at = 1 skips the leading ASCII letter.
TEST(UnicodeTest, CharLengthCountsLeadAndContinuationBytes) {
  struct Case {
    std::string_view text;
    std::size_t at;
    std::size_t expected;
  };
  const Case cases[] = {
      {"ab", 0, 1},
      {"\xC3\xA9x", 0, 2},         // é
      {"a\xE2\x82\xAC", 1, 3},     // € after an ASCII letter
      {"\xF0\x9F\x98\x80", 0, 4},  // an emoji
      {"\xE2\x82", 0, 2},          // cut short: stops at the text's end
      {"\x82\x82"
       "a",
       0, 2},  // a stray continuation byte still moves on
  };
  // PrintToString shows the bytes of the text escaped, so failure messages stay readable for
  // non-ASCII rows.
  for (const Case& c : cases) {
    EXPECT_EQ(char_length(c.text, c.at), c.expected) << testing::PrintToString(c.text);
  }
  // Continuation bytes run from 0x80 to 0xBF, with top bits 10; 0xC3 has top bits 11 and is a lead
  // byte.
  EXPECT_TRUE(is_continuation_byte('\x80'));
  EXPECT_TRUE(is_continuation_byte('\xBF'));
  EXPECT_FALSE(is_continuation_byte('a'));
  EXPECT_FALSE(is_continuation_byte('\xC3'));
}

}  // namespace
}  // namespace vextil::unicode
