// Patterns of "matches": Unicode-aware shorthands, everything else as RE2
// reads it, and the descriptions of patterns that do not compile.

#include "vextil/src/functions/regex.h"

#include <gtest/gtest.h>
#include <re2/re2.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace vextil::regex {
namespace {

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
      // Word boundaries stay RE2's ASCII ones: "é" counts as no word character.
      {R"(\bfoo)", "\u00E9foo", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(search(c.pattern, c.text), c.matches) << c.pattern << " on " << c.text;
  }
}

TEST(Regex, TranslationLeavesOtherTextUnchanged) {
  const std::string_view unchanged[] = {
      R"(abc)", R"((?i)a+b*?c{2,3}|[^a-z])", R"(\\d\\w\\s)", R"(\Q\d\w\E)", R"(\p{Nd}\PL\pN)",
      R"([\p{Greek}x-z])", R"(\x{64}\141\n\.\b\B\A\z)", "", R"(\)", R"([\Q\E])",
  };
  for (std::string_view p : unchanged) EXPECT_EQ(translate(p), p) << p;
}

// An unclosed "[:" is plain text; looking for its ":]" anew at each one would
// make this pattern cost minutes.
TEST(Regex, TranslatesUnclosedPosixClassesInOnePass) {
  std::string pattern = "[";
  for (std::size_t i = 0; i < kMaxPatternLength / 2 - 1; ++i) pattern += "[:";
  EXPECT_TRUE(translate(pattern) == pattern);
  pattern += ":]";
  EXPECT_TRUE(translate(pattern) == pattern);
}

// A translated pattern compiles exactly when the pattern as written does, so
// the translation never turns an error into a pattern or the reverse.
TEST(Regex, TranslationKeepsValidity) {
  const std::string_view patterns[] = {
      R"([--\d])",  R"([a-\d])",   R"([\d-z])",      R"([a-\x{64}-\d])", R"([\d)",
      R"(\Q[\d\E)", R"([[:alpha:]-\d])", R"([\pL-\d])", R"([\141-\d])",     R"([\x41-\w])",
      R"([\\-\d])", R"([\]-\d])", R"([^]\d])",      R"(\d{2,1})",       R"([\d-])",
      R"((?P<n\d>x))", R"(\p{\d})", R"([[:\d:]])",  R"(\x{\d})",        R"([\W-\S])",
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

}  // namespace
}  // namespace vextil::regex
