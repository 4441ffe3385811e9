#include "vextil/src/functions/regex.h"

#include <re2/re2.h>

#include <algorithm>
#include <charconv>
#include <mutex>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "vextil/src/functions/checks.h"
#include "vextil/src/functions/functions.h"
#include "vextil/src/utils/unicode.h"

namespace vextil::regex {
namespace {

using unicode::CodePointRange;

void append_code_point(char32_t cp, std::string& out) {
  char digits[8];
  const auto result = std::to_chars(digits, digits + sizeof digits, static_cast<std::uint32_t>(cp), 16);
  out += "\\x{";
  out.append(digits, result.ptr);
  out += '}';
}

// The ranges written as the inside of a bracket class.
std::string class_body(std::span<const CodePointRange> ranges) {
  std::string body;
  for (const CodePointRange& range : ranges) {
    append_code_point(range.first, body);
    if (range.last != range.first) {
      body += '-';
      append_code_point(range.last, body);
    }
  }
  return body;
}

// Every scalar value outside the ranges: the complement within U+0000 to
// U+10FFFF, surrogates excluded since no UTF-8 text can hold them.
std::vector<CodePointRange> complement(std::span<const CodePointRange> ranges) {
  std::vector<CodePointRange> out;
  auto add = [&out](char32_t first, char32_t last) {
    // Split around the surrogates.
    if (first <= 0xD7FF) out.push_back({first, std::min<char32_t>(last, 0xD7FF)});
    if (last >= 0xE000) out.push_back({std::max<char32_t>(first, 0xE000), last});
  };
  char32_t next = 0;
  for (const CodePointRange& range : ranges) {
    if (range.first > next) add(next, range.first - 1);
    next = range.last + 1;
  }
  if (next <= 0x10FFFF) add(next, 0x10FFFF);
  std::erase_if(out, [](const CodePointRange& r) { return r.first > r.last; });
  return out;
}

// The class texts of the six shorthands, built once from the Unicode tables.
struct ShorthandClasses {
  std::string digit, not_digit, word, not_word, space, not_space;

  // The body (without brackets) that the shorthand letter stands for, or null
  // when the letter is no shorthand.
  const std::string* body(char letter) const {
    switch (letter) {
      case 'd': return &digit;
      case 'D': return &not_digit;
      case 'w': return &word;
      case 'W': return &not_word;
      case 's': return &space;
      case 'S': return &not_space;
      default: return nullptr;
    }
  }
};

const ShorthandClasses& shorthand_classes() {
  static const ShorthandClasses* const classes = [] {
    auto* built = new ShorthandClasses();  // never released: shared until the process ends
    built->digit = class_body(unicode::decimal_digit_ranges());
    built->not_digit = class_body(complement(unicode::decimal_digit_ranges()));
    built->word = class_body(unicode::word_ranges());
    built->not_word = class_body(complement(unicode::word_ranges()));
    built->space = class_body(unicode::white_space_ranges());
    built->not_space = class_body(complement(unicode::white_space_ranges()));
    return built;
  }();
  return *classes;
}

bool is_octal(char c) { return c >= '0' && c <= '7'; }

// End of the UTF-8 character that starts at `at`.
std::size_t char_end(std::string_view p, std::size_t at) {
  return at + unicode::char_length(p, at);
}

// End of the escape that starts with the backslash at `at`, read as RE2 reads
// a single-character escape: `\x{...}`, `\xHH`, up to three octal digits, or
// a backslash and one character. Only a whole escape may be taken as one
// item, because what follows it decides whether a range is being written.
std::size_t escape_end(std::string_view p, std::size_t at) {
  const std::size_t n = p.size();
  if (at + 1 >= n) return n;
  const char c = p[at + 1];
  if (c == 'x') {
    if (at + 2 < n && p[at + 2] == '{') {
      const std::size_t close = p.find('}', at + 3);
      return close == std::string_view::npos ? n : close + 1;
    }
    return std::min(n, at + 4);
  }
  if (is_octal(c)) {
    std::size_t end = at + 2;
    while (end < n && end < at + 4 && is_octal(p[end])) ++end;
    return end;
  }
  return char_end(p, at + 1);
}

// End of `\pX` or `\p{...}` (also `\P`) starting at the backslash at `at`.
std::size_t unicode_class_end(std::string_view p, std::size_t at) {
  const std::size_t n = p.size();
  if (at + 2 >= n) return n;
  if (p[at + 2] == '{') {
    const std::size_t close = p.find('}', at + 3);
    return close == std::string_view::npos ? n : close + 1;
  }
  return char_end(p, at + 2);
}

// One character of a bracket class: an escape or a plain character.
std::size_t class_char_end(std::string_view p, std::size_t at) {
  return p[at] == '\\' ? escape_end(p, at) : char_end(p, at);
}

bool is_unicode_class(std::string_view p, std::size_t at) {
  return p[at] == '\\' && at + 2 < p.size() && (p[at + 1] == 'p' || p[at + 1] == 'P');
}

// Translates the bracket class that starts with the "[" at `at`; returns the
// position after it. The walk follows RE2's reading of a class item by item,
// so that a shorthand is recognised exactly where RE2 would see one.
// `last_posix_close` is where the pattern's last ":]" starts (or npos): a "[:"
// after it has no close, and knowing that without a search keeps a pattern
// full of unclosed "[:" from being scanned to its end once per "[:".
std::size_t translate_class(std::string_view p, std::size_t at, const ShorthandClasses& classes,
                            std::size_t last_posix_close, std::string& out) {
  const std::size_t n = p.size();
  std::size_t i = at + 1;
  out += '[';
  if (i < n && p[i] == '^') {
    out += '^';
    ++i;
  }
  bool first = true;  // "]" right after the opening is a literal
  // RE2 reads a "-" right after a shorthand as a literal, but after the
  // shorthand's class body it would join the body's last code point into a
  // range, so such a "-" is written escaped.
  bool after_shorthand = false;
  while (i < n && (p[i] != ']' || first)) {
    first = false;
    const bool dash_is_literal = after_shorthand && p[i] == '-';
    after_shorthand = false;
    if (p[i] == '[' && i + 1 < n && p[i + 1] == ':' && last_posix_close != std::string_view::npos &&
        last_posix_close >= i + 2) {
      const std::size_t close = p.find(":]", i + 2);
      if (close != std::string_view::npos) {
        out.append(p.substr(i, close + 2 - i));
        i = close + 2;
        continue;
      }
    }
    if (is_unicode_class(p, i)) {
      const std::size_t end = unicode_class_end(p, i);
      out.append(p.substr(i, end - i));
      i = end;
      continue;
    }
    if (p[i] == '\\' && i + 1 < n) {
      if (const std::string* body = classes.body(p[i + 1])) {
        // A class is a union of its items, so a negated shorthand adds the
        // complement of its set; an outer "^" then negates the whole union.
        out += *body;
        i += 2;
        after_shorthand = true;
        continue;
      }
    }
    std::size_t end = class_char_end(p, i);
    if (dash_is_literal) {
      out += "\\-";
    } else {
      out.append(p.substr(i, end - i));
    }
    i = end;
    if (i + 1 < n && p[i] == '-' && p[i + 1] != ']') {
      // The upper end of a range is copied as written: a shorthand there is
      // an error that RE2 must still report.
      end = class_char_end(p, i + 1);
      out.append(p.substr(i, end - i));
      i = end;
    }
  }
  if (i < n) {
    out += ']';
    ++i;
  }
  return i;
}

std::string parse_error(std::string_view pattern, const std::string& reason) {
  std::string description = "regex parse error:\n    ";
  description += pattern;
  description += "\nerror: ";
  description += reason;
  return description;
}

RE2::Options compile_options() {
  RE2::Options options;
  options.set_encoding(RE2::Options::EncodingUTF8);
  // A library must not write to the host's standard error.
  options.set_log_errors(false);
  options.set_max_mem(kMemoryBudget);
  return options;
}

}  // namespace

std::string translate(std::string_view p) {
  const ShorthandClasses& classes = shorthand_classes();
  const std::size_t n = p.size();
  const std::size_t last_posix_close = p.rfind(":]");
  std::string out;
  out.reserve(n);
  std::size_t i = 0;
  while (i < n) {
    const char c = p[i];
    if (c == '[') {
      i = translate_class(p, i, classes, last_posix_close, out);
      continue;
    }
    if (c != '\\' || i + 1 >= n) {
      out += c;
      ++i;
      continue;
    }
    const char letter = p[i + 1];
    if (classes.body(letter) != nullptr) {
      // A negated shorthand is the positive set under "^", so that RE2 builds
      // the complement itself.
      const bool negated = letter >= 'A' && letter <= 'Z';
      out += negated ? "[^" : "[";
      const std::string* positive =
          classes.body(negated ? static_cast<char>(letter - 'A' + 'a') : letter);
      if (positive != nullptr) out += *positive;
      out += ']';
      i += 2;
      continue;
    }
    std::size_t end;
    if (letter == 'Q') {
      // Literal text up to "\E" (or the end); nothing inside is a shorthand.
      end = p.find("\\E", i + 2);
      end = end == std::string_view::npos ? n : end + 2;
    } else if (is_unicode_class(p, i)) {
      end = unicode_class_end(p, i);
    } else {
      end = escape_end(p, i);
    }
    out.append(p.substr(i, end - i));
    i = end;
  }
  return out;
}

CompiledPattern::CompiledPattern(std::unique_ptr<re2::RE2> re) : re_(std::move(re)) {}
CompiledPattern::CompiledPattern(CompiledPattern&&) noexcept = default;
CompiledPattern& CompiledPattern::operator=(CompiledPattern&&) noexcept = default;
CompiledPattern::~CompiledPattern() = default;

bool CompiledPattern::search(std::string_view text) const {
  return RE2::PartialMatch(re2::StringPiece(text.data(), text.size()), *re_);
}

std::expected<CompiledPattern, std::string> compile(std::string_view pattern) {
  const auto too_large = [] {
    return "Compiled regex exceeds size limit of " + std::to_string(kMemoryBudget) + " bytes.";
  };
  if (pattern.size() > kMaxPatternLength) return std::unexpected(too_large());
  const RE2::Options options = compile_options();
  const std::string translated = translate(pattern);
  auto re = std::make_unique<RE2>(re2::StringPiece(translated.data(), translated.size()), options);
  if (re->ok()) return CompiledPattern(std::move(re));
  if (re->error_code() == RE2::ErrorPatternTooLarge) return std::unexpected(too_large());
  // RE2's reason may quote a fragment of the pattern; the user must see their
  // own text there, not the expanded classes, so the reason is taken from the
  // pattern as written, which fails for the same syntax error.
  const RE2 original(re2::StringPiece(pattern.data(), pattern.size()), options);
  return std::unexpected(parse_error(pattern, original.ok() ? re->error() : original.error()));
}

namespace {

// Few rules use many distinct patterns; the bounds keep what a hostile stream
// of patterns can pin down small (each entry's matcher memory is itself
// capped by kMemoryBudget).
constexpr std::size_t kCacheEntries = 16;
constexpr std::size_t kMaxCachedPatternLength = 4096;

// Least recently used last to go: a hit moves its entry to the back, and a
// full cache drops the front. With this few entries a scan of a short vector
// is cheaper than any hashed or linked structure, and no pattern text can
// slow the lookup by colliding with others.
struct PatternCache {
  using Entry = std::pair<std::string, std::shared_ptr<const CompiledPattern>>;
  std::mutex mutex;
  std::vector<Entry> entries;  // least recently used first

  // The entry for `pattern`, moved to the back as the most recently used, or
  // null. The caller holds the mutex.
  Entry* use(std::string_view pattern) {
    auto it = std::ranges::find(entries, pattern, &Entry::first);
    if (it == entries.end()) return nullptr;
    std::rotate(it, it + 1, entries.end());
    return &entries.back();
  }
};

PatternCache& pattern_cache() {
  // Never destroyed, so that no thread can find it gone at exit.
  static PatternCache* cache = new PatternCache();
  return *cache;
}

}  // namespace

std::expected<std::shared_ptr<const CompiledPattern>, std::string> compile_cached(
    std::string_view pattern) {
  const bool cacheable = pattern.size() <= kMaxCachedPatternLength;
  PatternCache& cache = pattern_cache();
  if (cacheable) {
    std::lock_guard lock(cache.mutex);
    if (const PatternCache::Entry* hit = cache.use(pattern)) return hit->second;
  }
  auto compiled = compile(pattern);
  if (!compiled) return std::unexpected(std::move(compiled.error()));
  auto shared = std::make_shared<const CompiledPattern>(std::move(*compiled));
  if (cacheable) {
    std::lock_guard lock(cache.mutex);
    // Another thread may have compiled the same pattern meanwhile.
    if (PatternCache::Entry* hit = cache.use(pattern)) return hit->second;
    if (cache.entries.size() >= kCacheEntries) cache.entries.erase(cache.entries.begin());
    cache.entries.emplace_back(std::string(pattern), shared);
  }
  return shared;
}

}  // namespace vextil::regex

namespace vextil::functions {

FnResult matches(std::span<const Value> args) {
  if (auto error = check_count(args, 2)) return std::unexpected(std::move(*error));
  const Str* text = args[0].as_string();
  if (text == nullptr) return std::unexpected(kind_error(kFirstNotString, args[0]));
  const Str* pattern = args[1].as_string();
  if (pattern == nullptr) return std::unexpected(kind_error(kSecondNotString, args[1]));
  auto compiled = regex::compile_cached(pattern->view());
  if (!compiled) {
    return std::unexpected(
        EvalError::regex_error("Invalid regex pattern: '" + compiled.error() + "'"));
  }
  return Value::boolean((*compiled)->search(text->view()));
}

}  // namespace vextil::functions
