// Patterns of the built-in "matches": RE2 syntax with Unicode-aware \d, \w
// and \s, compiled with a fixed memory budget.
//
// RE2's own \d, \w and \s (and their negations) are ASCII-only, so a pattern
// is translated before it is compiled: each of the six shorthands, outside or
// inside a bracket class, becomes an explicit class of code point ranges built
// from the engine's Unicode tables (decimal digits Nd; word characters =
// Alphabetic, marks, Nd, connector punctuation and the join controls;
// White_Space). Inside brackets a negated shorthand contributes the complement
// of its set, so "[^\W_]" and "[\D\s]" keep their meaning. Nothing else of the
// pattern changes: "\\d", "\Q...\E" and "\p{...}" stay as written. Word
// boundaries "\b" and "\B" remain RE2's ASCII ones.
//
// Compiling writes nothing to standard error. Thread safety: the translated
// class texts are built once per process (safely under concurrent first use)
// and are read-only afterwards; a CompiledPattern belongs to its caller.

#ifndef VEXTIL_SRC_FUNCTIONS_REGEX_H_
#define VEXTIL_SRC_FUNCTIONS_REGEX_H_

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace re2 {
class RE2;
}

namespace vextil::regex {

// The compiled program's memory budget, in bytes. Generous for any realistic
// pattern (a few hundred Unicode classes compile to well under it) while a
// blown-up repetition is refused at compile time, before any matching.
inline constexpr std::int64_t kMemoryBudget = std::int64_t{8} << 20;

// Longer pattern texts are refused as over the budget without being parsed:
// no text this long compiles within the budget in practice, and RE2's
// internal walkers report such inputs on standard error.
inline constexpr std::size_t kMaxPatternLength = std::size_t{512} << 10;

// The pattern as RE2 receives it.
std::string translate(std::string_view pattern);

class CompiledPattern {
 public:
  CompiledPattern(CompiledPattern&&) noexcept;
  CompiledPattern& operator=(CompiledPattern&&) noexcept;
  ~CompiledPattern();

  // An unanchored search: true when the pattern matches anywhere in `text`.
  bool search(std::string_view text) const;

 private:
  friend std::expected<CompiledPattern, std::string> compile(std::string_view pattern);
  explicit CompiledPattern(std::unique_ptr<re2::RE2> re);
  std::unique_ptr<re2::RE2> re_;
};

// The compiled pattern, or the description of why it does not compile: a
// multi-line text that starts with the line "regex parse error:" and shows
// the pattern and RE2's reason, or "Compiled regex exceeds size limit of
// {kMemoryBudget} bytes.".
std::expected<CompiledPattern, std::string> compile(std::string_view pattern);

// `compile` through a small process-wide cache of recently compiled
// patterns, so that a rule that calls "matches" with the same pattern over
// and over compiles it once. When the cache is full, the least recently used
// pattern makes room. Failures are not kept: each call reports its own. The
// cache is bounded in entries and in pattern length, and safe to use from any
// number of threads.
std::expected<std::shared_ptr<const CompiledPattern>, std::string> compile_cached(
    std::string_view pattern);

}  // namespace vextil::regex

#endif  // VEXTIL_SRC_FUNCTIONS_REGEX_H_
