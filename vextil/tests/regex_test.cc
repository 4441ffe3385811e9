// Patterns of "matches": Unicode-aware shorthands, everything else as RE2
// reads it, and the descriptions of patterns that do not compile.

#include "vextil/src/functions/regex.h"

#include <gtest/gtest.h>
#include <re2/re2.h>

#include <atomic>
#include <cstdio>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "vextil/src/utils/unicode.h"

namespace vextil::regex {
namespace {

std::string repeated_unit(std::string_view unit, std::size_t count) {
  std::string out;
  out.reserve(unit.size() * count);
  for (std::size_t i = 0; i < count; ++i) out += unit;
  return out;
}

bool search(std::string_view pattern, std::string_view text) {
  auto compiled = compile(pattern);
  EXPECT_TRUE(compiled.has_value()) << pattern << ": " << compiled.error();
  return compiled && compiled->search(text);
}

TEST(Regex, ShorthandsAreUnicodeAware) {
  struct Case {
    std::string_view pattern;
    std::string_view text;
    bool matches;
  };
  const Case cases[] = {
      {R"(^\d$)", "\u0663", true},  // ARABIC-INDIC DIGIT THREE
      {R"(^\d$)", "a", false},
      {R"(^\d$)", "\u00B2", false},  // superscript two is No, not Nd
      {R"(^\D$)", "\u0663", false},
      {R"(^\D$)", "\n", true},
      {R"(^\w+$)", "h\u00E9llo_1", true},
      {R"(^\w$)", "\u0301", true},  // combining mark
      {R"(^\w$)", "\u200D", true},  // join control
      {R"(^\w$)", "\u203F", true},  // connector punctuation
      {R"(^\w$)", "-", false},
      {R"(^\W$)", "\u00E9", false},
      {R"(^\W$)", "-", true},
      {R"(^\s$)", "\u3000", true},
      {R"(^\s$)", "\v", true},
      {R"(^\s$)", "\u200B", false},  // zero width space is no White_Space
      {R"(^\S$)", "\u3000", false},
      {R"(^\S$)", "\U0001F600", true},
      // Negated shorthands inside brackets keep their meaning.
      {R"(^[^\W_]$)", "a", true},
      {R"(^[^\W_]$)", "\u00E9", true},
      {R"(^[^\W_]$)", "_", false},
      {R"(^[^\W_]$)", "-", false},
      {R"(^[\D\s]$)", "\u0663", false},
      {R"(^[\D\s]$)", "a", true},
      {R"(^[\D\s]$)", " ", true},
      {R"(^[^\D]$)", "\u0663", true},
      {R"(^[^\D]$)", "a", false},
      {R"(^[^\S]$)", "\u3000", true},
      {R"(^[^\d\s]$)", " ", false},
      {R"(^[^\d\s]$)", "x", true},
      // The items around a shorthand are read as RE2 reads them.
      {R"(^[\d-z]$)", "-", true},
      {R"(^[\d-z]$)", "y", false},
      // A "-" after a shorthand whose set ends in a single code point stays
      // a literal; it must not join that code point into a range.
      {R"(^[\s-a]$)", "-", true},
      {R"(^[\s-a]$)", "a", true},
      {R"(^[\s-a]$)", "b", false},
      {R"(^[a\s-b]+$)", "a -b\u3000", true},
      {R"(^[\d-\s]+$)", "\u0663-\u3000", true},
      {R"(^[\s--/]+$)", " -./", true},
      {R"(^[\s--/]$)", "0", false},
      {R"(^[\s-]$)", "-", true},
      {R"(^[\S-\x00]$)", "\U0001F600", true},
      {R"(^[]\d]$)", "]", true},
      {R"(^[[:alpha:]\d]$)", "\u0663", true},
      {R"(^[a-\x{64}-\d]+$)", "c-\u0663", true},
      {R"(^\x{41}\d$)", "A\u0663", true},
      // Left as written: an escaped backslash, quoted text, Unicode classes.
      {R"(^\\d$)", "\\d", true},
      {R"(^\\d$)", "5", false},
      {R"(^\Q\d[\E$)", "\\d[", true},
      {R"(^\Q\d\E$)", "5", false},
      {R"(^\p{Nd}\pN$)", "\u0663\u00B2", true},
      {R"(^[\p{Greek}\d]+$)", "\u03B1\u0663", true},
      // RE2's defaults: case-sensitive, "." without LF, anchors at the text's
      // ends; flags written in the pattern apply.
      {R"(É)", "\u00E9", false},
      {R"((?i)É)", "\u00E9", true},
      {R"(a.b)", "a\nb", false},
      {R"((?s)a.b)", "a\nb", true},
      {R"(^b)", "a\nb", false},
      {R"((?m)^b$)", "a\nb", true},
      // Repetitions with optional copies are kept apart from the next one,
      // with the same meaning.
      {R"(^a?a?b$)", "ab", true},
      {R"(^a?a?b$)", "aaab", false},
      {R"(^(?:a?)(?:a{0,2})a$)", "aaaa", true},
      {R"(^a{1,2}?a{1,2}?$)", "aaaaa", false},
      {R"(^(a??)(a)$)", "aa", true},
      {R"(^x?\d?\w?$)", "x\u0663\u00E9", true},
      // Word boundaries stay RE2's ASCII ones: "é" counts as no word character.
      {R"(\bfoo)", "\u00E9foo", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(search(c.pattern, c.text), c.matches) << c.pattern << " on " << c.text;
  }
}

TEST(Regex, TranslationLeavesOtherTextUnchanged) {
  const std::string_view unchanged[] = {
      R"(abc)",
      R"((?i)a+b*?c{2,}d{3}|[^a-z]|e?|f{1,2})",
      R"(\\d\\w\\s)",
      R"(\Q\d\w\E)",
      R"(\p{Nd}\PL\pN)",
      R"([\p{Greek}x-z])",
      R"(\x{64}\141\n\.\b\B\A\z)",
      "",
      R"(\)",
      R"([\Q\E])",
  };
  for (std::string_view p : unchanged) EXPECT_EQ(translate(p), p) << p;
}

// An unclosed "[:" is plain text. RE2 would look for its ":]" anew at each
// one, which makes such a pattern cost minutes, so the translation escapes
// the "[" where no ":]" follows; the pattern's meaning and its description
// stay those of the pattern as written.
TEST(Regex, EscapesUnclosedPosixClasses) {
  std::string unclosed = "[";
  for (int i = 0; i < 1000; ++i) unclosed += "[:";
  std::string escaped = "[";
  for (int i = 0; i < 1000; ++i) escaped += "\\[:";
  EXPECT_EQ(translate(unclosed), escaped);
  EXPECT_EQ(translate(unclosed + "a]"), escaped + "a]");
  EXPECT_EQ(compile(unclosed).error(),
            "regex parse error:\n    " + unclosed + "\nerror: missing ]: " + unclosed);
  // With a ":]" later, RE2 reads up to it as a class name, as written.
  EXPECT_EQ(translate("[[:a]b:]"), "[[:a]b:]");
  EXPECT_EQ(translate("[[:alpha:][:x]"), "[[:alpha:]\\[:x]");
  EXPECT_TRUE(search("^[[:alpha:][:x]+$", "ab:[x"));
  EXPECT_TRUE(search(unclosed + "a]", ":"));
  EXPECT_FALSE(search(unclosed + "a]", "b"));
}

// A translated pattern compiles exactly when the pattern as written does, so
// the translation never turns an error into a pattern or the reverse.
TEST(Regex, TranslationKeepsValidity) {
  const std::string_view patterns[] = {
      R"([--\d])",  R"([a-\d])",         R"([\d-z])",    R"([a-\x{64}-\d])", R"([\d)",
      R"(\Q[\d\E)", R"([[:alpha:]-\d])", R"([\141-\d])", R"([\x41-\w])",     R"([\\-\d])",
      R"([\]-\d])", R"([^]\d])",         R"(\d{2,1})",   R"([\d-])",         R"((?P<n\d>x))",
      R"(\p{\d})",  R"([[:\d:]])",       R"(\x{\d})",    R"([\W-\S])",
  };
  RE2::Options options;
  options.set_log_errors(false);
  for (std::string_view p : patterns) {
    const RE2 as_written(re2::StringPiece(p.data(), p.size()), options);
    EXPECT_EQ(compile(p).has_value(), as_written.ok()) << p;
  }
}

TEST(Regex, DescribesPatternsThatDoNotCompile) {
  const std::string too_large =
      "Compiled regex exceeds size limit of " + std::to_string(kMemoryBudget) + " bytes.";
  struct Case {
    std::string pattern;
    std::string description;
  };
  const Case cases[] = {
      {"(", "regex parse error:\n    (\nerror: missing ): ("},
      // The reason quotes the pattern as written, not its expanded classes.
      {R"([\d)", "regex parse error:\n    [\\d\nerror: missing ]: [\\d"},
      {R"(\d(\w)", "regex parse error:\n    \\d(\\w\nerror: missing ): \\d(\\w"},
      {R"([--\d])", "regex parse error:\n    [--\\d]\nerror: invalid escape sequence: \\d"},
      {"a**", "regex parse error:\n    a**\nerror: bad repetition operator: **"},
      {"(((a{100}){100}){100})",
       "regex parse error:\n    (((a{100}){100}){100})\nerror: invalid repetition size: {100}"},
      {R"(\w{1000})", too_large},
      {std::string(kMaxPatternLength + 1, 'a'), too_large},
  };
  for (const Case& c : cases) {
    ::testing::internal::CaptureStderr();
    auto compiled = compile(c.pattern);
    const std::string logged = ::testing::internal::GetCapturedStderr();
    ASSERT_FALSE(compiled.has_value()) << c.pattern.substr(0, 40);
    EXPECT_EQ(compiled.error(), c.description);
    EXPECT_EQ(logged, "") << "compiling must not write to standard error";
  }
}

TEST(Regex, HostilePatternsEndWithoutCrashing) {
  const std::string nested = std::string(100000, '(') + "a" + std::string(100000, ')');
  ::testing::internal::CaptureStderr();
  auto compiled = compile(nested);
  EXPECT_TRUE(compiled.has_value());
  std::string alternation;
  for (int i = 0; i < 170000; ++i) alternation += "a*";
  EXPECT_TRUE(compile(alternation).has_value());
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

// The cache may keep a compiled pattern, but never a failure, and its answers
// are those of a fresh compile, also when threads share it.
TEST(RegexCache, AnswersAsCompileDoes) {
  for (int round = 0; round < 2; ++round) {
    auto invalid = compile_cached("(unclosed");
    ASSERT_FALSE(invalid.has_value());
    EXPECT_EQ(invalid.error(), compile("(unclosed").error());
  }
  std::vector<std::thread> threads;
  std::atomic<int> wrong{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&wrong, t] {
      // More distinct patterns than the cache holds, so entries are evicted
      // while other threads use them.
      for (int n = 0; n < 200; ++n) {
        const int width = (n + t) % 40;
        const std::string pattern = "^a{" + std::to_string(width) + "}$";
        auto compiled = compile_cached(pattern);
        if (!compiled || !(*compiled)->search(std::string(width, 'a')) ||
            (*compiled)->search(std::string(width + 1, 'a'))) {
          ++wrong;
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
}

// A pattern in steady use stays compiled however many others pass through:
// the cache lets the least recently used entry go first.
TEST(RegexCache, KeepsTheRecentlyUsedPattern) {
  auto kept = compile_cached("^kept$");
  ASSERT_TRUE(kept.has_value());
  for (int n = 0; n < 100; ++n) {
    ASSERT_TRUE(compile_cached("^passing" + std::to_string(n) + "$").has_value());
    auto again = compile_cached("^kept$");
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(again->get(), kept->get()) << "recompiled after " << n << " other patterns";
  }
}

// What the shorthands match, checked over every scalar value against
// classes spelled out from the engine's Unicode tables, code point range by
// range: the translation of old, whatever RE2's own tables say.
std::vector<unicode::CodePointRange> complement(std::span<const unicode::CodePointRange> ranges) {
  std::vector<unicode::CodePointRange> out;
  char32_t next = 0;
  for (const auto& r : ranges) {
    if (r.first > next) out.push_back({next, r.first - 1});
    next = r.last + 1;
  }
  if (next <= 0x10FFFF) out.push_back({next, 0x10FFFF});
  return out;
}

std::string hex_escape(char32_t cp) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "\\x{%X}", static_cast<unsigned>(cp));
  return buffer;
}

std::string spelled_out(std::span<const unicode::CodePointRange> ranges) {
  std::string out;
  for (const auto& r : ranges) out += hex_escape(r.first) + "-" + hex_escape(r.last);
  return out;
}

std::span<const unicode::CodePointRange> set_of(char letter) {
  switch (letter | 0x20) {
    case 'd':
      return unicode::decimal_digit_ranges();
    case 'w':
      return unicode::word_ranges();
    default:
      return unicode::white_space_ranges();
  }
}

// The class items a shorthand stood for inside brackets.
std::string explicit_items(char letter) {
  const auto set = set_of(letter);
  if (letter >= 'a') return spelled_out(set);
  return spelled_out(complement(set));
}

std::string all_scalar_values() {
  std::string text;
  for (char32_t cp = 0; cp <= 0x10FFFF; ++cp) {
    if (cp == 0xD800) cp = 0xE000;
    unicode::append_utf8(cp, text);
  }
  return text;
}

// The scalar values that `re` matches one by one, as maximal runs of the text
// of all scalar values, each run as its first and last code point.
std::vector<std::pair<char32_t, char32_t>> matched_runs(const RE2& re, const std::string& all) {
  std::vector<std::pair<char32_t, char32_t>> runs;
  re2::StringPiece text(all), match;
  std::size_t from = 0;
  while (from < all.size() && re.Match(text, from, all.size(), RE2::UNANCHORED, &match, 1) &&
         !match.empty()) {
    const std::size_t start = static_cast<std::size_t>(match.data() - all.data());
    std::size_t last = start + match.size() - 1;
    while (unicode::is_continuation_byte(all[last])) --last;
    runs.emplace_back(unicode::decode_utf8(std::string_view(all).substr(start)).cp,
                      unicode::decode_utf8(std::string_view(all).substr(last)).cp);
    from = start + match.size();
  }
  return runs;
}

TEST(Regex, ShorthandsMatchWhatTheirRangesSpelledOutMatch) {
  const std::string all = all_scalar_values();
  RE2::Options options;
  options.set_log_errors(false);
  options.set_max_mem(kMemoryBudget);
  // Each context of a shorthand "X", and how the translation of old wrote it.
  struct Context {
    std::string_view pattern;  // with X for the shorthand
    bool inside;               // X as an item of brackets
  };
  const Context contexts[] = {
      {"X", false},    {"[X]", true},   {"[^X]", true},  {"[X_]", true},
      {"[^X_]", true}, {"[_X-]", true}, {"[X-/]", true},
  };
  for (const char letter : std::string_view("dDwWsS")) {
    for (const Context& context : contexts) {
      for (const std::string_view flags : {"", "(?i)"}) {
        std::string pattern, reference;
        for (const char c : context.pattern) {
          if (c != 'X') {
            pattern += c;
            reference += c;
            continue;
          }
          pattern += {'\\', letter};
          const std::string positive = spelled_out(set_of(letter));
          if (context.inside) {
            reference += explicit_items(letter);
            // The explicit ranges end in a code point, which a "-" after
            // them would join into a range.
            if (context.pattern.find("X-") != std::string_view::npos) reference += "\\";
          } else {
            reference += (letter >= 'a' ? "[" : "[^") + positive + "]";
          }
        }
        const std::string ours = std::string(flags) + "(?:" + translate(pattern) + ")+";
        const RE2 translated(ours, options);
        const RE2 spelled(std::string(flags) + "(?:" + reference + ")+", options);
        ASSERT_TRUE(translated.ok()) << pattern << ": " << translated.error();
        ASSERT_TRUE(spelled.ok()) << reference.substr(0, 80) << ": " << spelled.error();
        EXPECT_EQ(matched_runs(translated, all), matched_runs(spelled, all)) << flags << pattern;
      }
    }
  }
}

// A pattern that does not compile is described as RE2 describes the pattern
// as written: the translation's classes never show, and no reason changes.
TEST(Regex, DescribesPatternsAsWritten) {
  std::string posix_run;
  for (int i = 0; i < 200; ++i) posix_run += "[:";
  const std::string patterns[] = {
      "a)",
      "(a",
      "[a",
      R"(\d(\w)",
      R"([\d)",
      R"([^\W)",
      R"((?P<n\d>x))",
      R"((?P<a)",
      R"((?\w))",
      R"((?i)",
      R"([[:foo:]])",
      R"([\d--!])",
      R"([\W--!])",
      R"([^\s--!])",
      R"([[:-!])",
      R"(\p{Foo})",
      R"(x{2}{3})",
      R"(\w**)",
      R"([z-a])",
      R"(\8)",
      R"(\w{1001})",
      R"(\)",
      "[" + posix_run,
      posix_run,
      "(" + posix_run + "a]",
      posix_run + "[:x:]]",
  };
  RE2::Options options;
  options.set_log_errors(false);
  for (const std::string& p : patterns) {
    const RE2 as_written(p, options);
    ASSERT_FALSE(as_written.ok()) << p;
    auto compiled = compile(p);
    ASSERT_FALSE(compiled.has_value()) << p;
    EXPECT_EQ(compiled.error(), "regex parse error:\n    " + p + "\nerror: " + as_written.error());
  }
}

// What RE2 says of the pattern as written, as compile() would put it: the
// matches on the texts, or the description of the failure.
std::variant<std::vector<bool>, std::string> as_written(std::string_view pattern,
                                                        std::span<const std::string_view> texts) {
  RE2::Options options;
  options.set_log_errors(false);
  options.set_max_mem(kMemoryBudget);
  const RE2 re(re2::StringPiece(pattern.data(), pattern.size()), options);
  if (!re.ok()) {
    return "regex parse error:\n    " + std::string(pattern) + "\nerror: " + re.error();
  }
  std::vector<bool> found;
  for (std::string_view text : texts) {
    found.push_back(RE2::PartialMatch(re2::StringPiece(text.data(), text.size()), re));
  }
  return found;
}

std::variant<std::vector<bool>, std::string> ours(std::string_view pattern,
                                                  std::span<const std::string_view> texts) {
  auto compiled = compile(pattern);
  if (!compiled) return compiled.error();
  std::vector<bool> found;
  for (std::string_view text : texts) found.push_back(compiled->search(text));
  return found;
}

// Tokens that add nothing to a pattern (flags groups, an empty "\Q\E") leave
// the repetition before them as the operand of a repetition operator after
// them; the rewrite keeps that reading, and with it RE2's verdict.
TEST(Regex, AnswersAsRe2DoesForThePatternAsWritten) {
  const std::string_view texts[] = {"", "a", "aa", "aaaa", "aAbB", "ab ab", "x\ny", "k{2}"};
  const std::string_view patterns[] = {
      "^a?(?i)*$",
      R"(^a?\Q\E*$)",
      "^a{1,2}(?i){2}$",
      "a{0,500}(?i){3}",
      R"(S{1,3}(?m)?)",
      R"(\W{1,3}\Q\E{0,1}i?)",
      R"(^a??(?s)+$)",
      "^a{0,2}(?)(?-m)*?$",
      R"(^a?(?i)\Q\E(?s){2}$)",
      "^a?(?i){$",
      "^a?(?i){,2}$",
      R"(^a?\Qb\E?$)",
      "^a?(?i)|b$",
      "^(a?(?i))*$",
      "a?(?z)*",
      "a?(?-)*",
      "*",
      "a|*",
      "(?i)*",
      R"(\Q\E?)",
      "a**",
      "a*?*",
      "a{2}*",
      "a{2}{3}",
      "a{2}?{3}",
      "(a{10}){101}",
      "(?:a{0,500}(?i)){3}",
      "a?{x}",
      R"(^\d?(?i)*\w$)",
      R"([\s-a]?(?s)*)",
      R"(^[^\W_]{1,2}(?i){2}$)",
      "[[:a]?(?i)*",
  };
  for (std::string_view p : patterns) EXPECT_EQ(ours(p, texts), as_written(p, texts)) << p;
}

// Beyond the length limit a pattern is refused as too large, unless it has
// a syntax error, which is described as for any other pattern.
TEST(Regex, LongPatternsWithASyntaxErrorAreDescribedAsWritten) {
  const std::string_view none[] = {""};
  for (std::string_view tail : {"(", "[a", "a**", R"(\p{Foo})", "a{1001}", R"(\)"}) {
    const std::string pattern = std::string(kMaxPatternLength, 'a') + std::string(tail);
    EXPECT_EQ(ours(pattern, none), as_written(pattern, none)) << tail;
  }
  EXPECT_EQ(compile(std::string(kMaxPatternLength + 1, 'a')).error(),
            "Compiled regex exceeds size limit of " + std::to_string(kMemoryBudget) + " bytes.");
}

// A count over a group of more than a million of RE2's nodes: RE2's check of
// nested counts gives up on such a group, with a line on standard error per
// node left, so beyond the length limit the counts are checked by the
// rewrite, and RE2 is never asked to walk the group.
TEST(Regex, LongGroupsUnderACount) {
  const std::string group = "(?:" + repeated_unit("a*", 600000) + ")";
  struct Case {
    std::string_view shape;   // H stands for the group
    std::string_view reason;  // empty where only the length refuses it
  };
  const Case cases[] = {
      {"H{2}", ""},
      {"H{2}?x", ""},
      {"H{0,2}(?i)*", ""},
      {"(?:H{600}?){1}", ""},
      {"H{2}*", "bad repetition operator: {2}*"},
      {"H{2}?{3}?", "bad repetition operator: {2}?{3}?"},
      {"(?:a{501}H){2}", "invalid repetition size: {2}"},
      {"(?:H{600}?){2}", "invalid repetition size: {2}"},
      {"H{2}a{1001}", "invalid repetition size: {1001}"},
      {"a{1001}H{2}*", "invalid repetition size: {1001}"},
      {"a{2,1}H{2}*", "invalid repetition size: {2,1}"},
  };
  for (const Case& c : cases) {
    std::string pattern;
    for (char ch : c.shape) pattern += ch == 'H' ? group : std::string(1, ch);
    ::testing::internal::CaptureStderr();
    auto compiled = compile(pattern);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << c.shape;
    ASSERT_FALSE(compiled.has_value()) << c.shape;
    if (c.reason.empty()) {
      EXPECT_EQ(compiled.error(),
                "Compiled regex exceeds size limit of " + std::to_string(kMemoryBudget) + " bytes.")
          << c.shape;
    } else {
      EXPECT_EQ(compiled.error(),
                "regex parse error:\n    " + pattern + "\nerror: " + std::string(c.reason))
          << c.shape;
    }
  }
}

std::string repeated(std::string_view unit, std::size_t length, std::string_view prefix = "",
                     std::string_view suffix = "") {
  std::string out(prefix);
  while (out.size() + unit.size() + suffix.size() <= length) out += unit;
  out += suffix;
  return out;
}

std::string too_large() {
  return "Compiled regex exceeds size limit of " + std::to_string(kMemoryBudget) + " bytes.";
}

// Patterns that RE2 would take minutes or gigabytes to refuse: each either
// compiles or is refused with its description, at a size a request can
// carry and just under the length limit.
TEST(Regex, HostileFamiliesCompileOrAreRefused) {
  enum Outcome { Compiles, TooLarge, Invalid };
  struct Case {
    std::string_view unit, prefix, suffix;
    Outcome at_32k, at_limit;
  };
  const Case cases[] = {
      {"[:", "", "", Invalid, Invalid},
      {"[:", "[", "a]", Compiles, Compiles},
      {R"(\w)", "", "", TooLarge, TooLarge},
      {R"([\w])", "", "", TooLarge, TooLarge},
      {R"([^\W])", "", "", TooLarge, TooLarge},
      {R"((?i)\w)", "", "", TooLarge, TooLarge},
      {R"(\pL)", "", "", TooLarge, TooLarge},
      {R"(\d)", "", "", TooLarge, TooLarge},
      {R"([\W_])", "", "", TooLarge, TooLarge},
      {R"(\p{Greek})", "", "", Compiles, TooLarge},
      {"a{1000}", "", "", TooLarge, TooLarge},
      {"a{1,1000}", "", "", TooLarge, TooLarge},
      {"(a{2}){500}", "", "", TooLarge, TooLarge},
      // RE2 merges runs of repetitions of one operand: into one star, or
      // into optional copies nested ever deeper.
      {"a*", "", "", Compiles, Compiles},
      {"a?", "", "", Compiles, TooLarge},
      {"(?:a{0,1000}){0,1}", "", "", TooLarge, TooLarge},
      // Over the bounds and with a syntax error: the syntax error.
      {R"(\w)", "", "(", Invalid, Invalid},
      {R"(\pL)", "", R"(\p{Foo})", Invalid, Invalid},
      {"a{1000}", "", "[a", Invalid, Invalid},
  };
  for (const Case& c : cases) {
    for (const std::size_t length : {std::size_t{32} << 10, kMaxPatternLength - 1}) {
      const std::string pattern = repeated(c.unit, length, c.prefix, c.suffix);
      const Outcome expected = length == kMaxPatternLength - 1 ? c.at_limit : c.at_32k;
      auto compiled = compile(pattern);
      const std::string label = std::string(c.prefix) + "(" + std::string(c.unit) + ")*" +
                                std::string(c.suffix) + " at " + std::to_string(length);
      if (expected == Compiles) {
        EXPECT_TRUE(compiled.has_value()) << label << ": " << compiled.error().substr(0, 200);
      } else {
        ASSERT_FALSE(compiled.has_value()) << label;
        if (expected == TooLarge) {
          EXPECT_EQ(compiled.error(), too_large()) << label;
        } else {
          EXPECT_TRUE(
              compiled.error().starts_with("regex parse error:\n    " + pattern + "\nerror: "))
              << label << ": " << compiled.error().substr(0, 200);
        }
      }
    }
  }
  // Optional groups nested deep, each inside the one before.
  std::string nested;
  for (int depth = 0; depth < 20000; ++depth) nested += "(?:a";
  for (int depth = 0; depth < 20000; ++depth) nested += ")?";
  EXPECT_EQ(compile(nested).error(), too_large());
  // The reasons over the bounds quote the pattern as written.
  const std::string unclosed = repeated(R"(\w)", 40000, "", "(");
  EXPECT_EQ(compile(unclosed).error(),
            "regex parse error:\n    " + unclosed + "\nerror: missing ): " + unclosed);
  const std::string bad_group = repeated(R"(\pL)", 40000, "", R"(\p{Foo}\pL)");
  EXPECT_TRUE(
      compile(bad_group).error().ends_with("\nerror: invalid character class range: \\p{Foo}"));
}

// The bounds refuse only what no program within the budget can hold; just
// below them, patterns of the same shapes compile.
TEST(Regex, PatternsWithinTheBudgetStillCompile) {
  const std::string patterns[] = {
      repeated(R"(\w)", 2 * 300),      repeated(R"(\pL)", 3 * 400),
      repeated(R"((?i)[\W_])", 100),   repeated("a{1000}", 7 * 200),
      repeated("a{1,1000}", 9 * 100),  repeated(R"(\p{Greek})", 9 * 5000),
      repeated("[^a]{1000}", 10 * 10),
  };
  for (const std::string& p : patterns) {
    auto compiled = compile(p);
    EXPECT_TRUE(compiled.has_value()) << p.substr(0, 40) << ": " << compiled.error();
  }
}

// The cache keeps patterns by the memory they hold, so a rule set of
// hundreds of patterns, or of large ones, compiles each of them once.
TEST(RegexCache, KeepsManyAndLargePatterns) {
  std::vector<std::shared_ptr<const CompiledPattern>> first;
  for (int n = 0; n < 500; ++n) {
    auto compiled = compile_cached("^rule" + std::to_string(n) + R"((\w+)\d$)");
    ASSERT_TRUE(compiled.has_value());
    first.push_back(*compiled);
  }
  for (int n = 0; n < 500; ++n) {
    auto again = compile_cached("^rule" + std::to_string(n) + R"((\w+)\d$)");
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(again->get(), first[static_cast<std::size_t>(n)].get()) << "rule " << n;
  }
  const std::string large = repeated("(?:abc|def)", 64 << 10);
  auto once = compile_cached(large);
  ASSERT_TRUE(once.has_value());
  auto twice = compile_cached(large);
  ASSERT_TRUE(twice.has_value());
  EXPECT_EQ(once->get(), twice->get());
}

// Any pattern that compiles is kept, however large, so that a pattern in
// steady use is never compiled twice; this one, of 300 KB, holds more than
// an eighth of the cache.
TEST(RegexCache, KeepsAHotPatternOfAnySizeThatCompiles) {
  // An instruction per byte: the texts and programs weigh 32 bytes a byte.
  const std::string words = repeated_unit("word ", 60000);
  auto once = compile_cached(words);
  ASSERT_TRUE(once.has_value()) << once.error();
  EXPECT_GT((*once)->footprint(), std::size_t{8} << 20);
  auto twice = compile_cached(words);
  ASSERT_TRUE(twice.has_value());
  EXPECT_EQ(once->get(), twice->get());
}

// Counts the holds that a memo takes and releases, owner by owner.
class CountedHolds final : public TextHolds {
 public:
  void hold(const void* owner) const override { ++holds_[owner]; }
  void release(const void* owner) const noexcept override { --holds_[owner]; }
  int held(const void* owner) const { return holds_.contains(owner) ? holds_.at(owner) : 0; }

 private:
  mutable std::map<const void*, int> holds_;
};

TEST(PatternMemo, KnowsAnOwnersTextAgainAndHoldsOnlyTheLast) {
  const CountedHolds holds;
  const int a = 0, b = 0, c = 0;
  const std::string first = "^a+$", second = R"(^\d$)";
  {
    const PatternMemo memo;
    auto compiled = memo.get(first, {&a, &holds});
    ASSERT_TRUE(compiled.has_value());
    EXPECT_TRUE((*compiled)->search("aa"));
    EXPECT_EQ(holds.held(&a), 1);
    // The same owner's text again: the kept pattern, no further hold.
    EXPECT_EQ(memo.get(first, {&a, &holds})->get(), compiled->get());
    EXPECT_EQ(holds.held(&a), 1);
    // The same bytes elsewhere, even from the same owner, are looked up.
    const std::string copy = first;
    EXPECT_TRUE((*memo.get(copy, {&a, &holds}))->search("a"));
    // Another owner's text takes its place; the first owner is let go.
    auto other = memo.get(second, {&b, &holds});
    ASSERT_TRUE(other.has_value());
    EXPECT_TRUE((*other)->search("\u0663"));
    EXPECT_EQ(holds.held(&a), 0);
    EXPECT_EQ(holds.held(&b), 1);
    // Without an owner, or for a pattern that fails, nothing is kept.
    EXPECT_FALSE((*memo.get(first, {}))->search("b"));
    EXPECT_EQ(memo.get("(", {&c, &holds}).error(), compile("(").error());
    EXPECT_EQ(holds.held(&c), 0);
    EXPECT_EQ(memo.get(second, {&b, &holds})->get(), other->get());
    EXPECT_EQ(holds.held(&b), 1);
  }
  EXPECT_EQ(holds.held(&b), 0) << "the last owner is let go with the memo";
}

TEST(LiteralPattern, CompilesOnceAndKeepsItsFailure) {
  const LiteralPattern valid;
  const auto& compiled = valid.get(R"(^\d+$)");
  ASSERT_TRUE(compiled.has_value());
  EXPECT_TRUE((*compiled)->search("\u0663\u0664"));
  EXPECT_EQ(&valid.get(R"(^\d+$)"), &compiled);
  // Another expression over the same text finds it compiled.
  const LiteralPattern again;
  EXPECT_EQ(again.get(R"(^\d+$)")->get(), compiled->get());
  const LiteralPattern invalid;
  for (int round = 0; round < 2; ++round) {
    const auto& failed = invalid.get("(");
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error(), compile("(").error());
  }
}

}  // namespace
}  // namespace vextil::regex
