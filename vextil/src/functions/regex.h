// Patterns of the built-in "matches": RE2 syntax with Unicode-aware \d, \w
// and \s, compiled within a fixed budget of time and memory.
//
// RE2's own \d, \w and \s (and their negations) are ASCII-only, so a pattern
// is translated before it is compiled: each of the six shorthands, outside or
// inside a bracket class, becomes a class of the engine's Unicode sets
// (decimal digits Nd; word characters = Alphabetic, marks, Nd, connector
// punctuation and the join controls; White_Space). Where RE2's own Unicode
// groups cover a set exactly up to a few ranges, the class is written with
// them ("\p{Nd}" plus the digits that RE2's tables lack); otherwise, and for
// the negations inside brackets, as explicit code point ranges. Inside
// brackets a negated shorthand contributes the complement of its set, so
// "[^\W_]" and "[\D\s]" keep their meaning. Nothing else of the pattern
// changes its meaning: "\\d", "\Q...\E" and "\p{...}" stay as written, and
// what the translation adds (empty groups, escapes) reads as the pattern as
// written does, so that RE2's verdict on a pattern, and its description of a
// refused one, are those of the pattern as written. Word boundaries "\b" and
// "\B" remain RE2's ASCII ones.
//
// What RE2 is handed is bounded, not only what the caller wrote: a pattern
// whose Unicode classes or counted repetitions would make RE2 build more
// than any program within the memory budget can hold is refused as over the
// budget without being compiled (a pattern with a syntax error is still
// described as one), and a "[:" that cannot begin a POSIX class is written so
// that RE2 need not search the rest of the pattern for its ":]".
//
// Compiling writes nothing to standard error. Thread safety: the translated
// class texts are built once per process (safely under concurrent first use)
// and are read-only afterwards; a CompiledPattern is read-only once built
// and may be searched from any number of threads.

#ifndef VEXTIL_SRC_FUNCTIONS_REGEX_H_
#define VEXTIL_SRC_FUNCTIONS_REGEX_H_

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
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

// Longer pattern texts are refused as over the budget without being
// compiled (a syntax error is still described as one, at any length): no
// text this long compiles within the budget in practice, and RE2's internal
// walkers report such inputs on standard error.
inline constexpr std::size_t kMaxPatternLength = std::size_t{512} << 10;

// RE2 builds every Unicode class of a pattern, and writes out every counted
// repetition, before its program budget can refuse the result; both cost far
// more memory than the pattern's text, and optional parts nested deep cost
// time in the square of their depth. These bound them, well above what a
// program within kMemoryBudget can hold (about half a million instructions):
// - the Unicode classes (shorthands and "\p" groups), each weighed by the
//   size of its program compiled alone ("\pL" weighs about 1,200), may weigh
//   kMaxClassWeight in all;
// - the counted repetitions "{n}", "{n,}" and "{n,m}" may ask for
//   kMaxRepeatCopies copies in all, each counting its larger bound.
// - RE2 nests the optional copies of "?" and "{n,m}" one inside the next,
//   and takes time for each in proportion to its depth: the optional parts,
//   each counted as its depth among nested optional parts (in "a{0,1000}"
//   1 to 1000), may count kMaxOptionalCost in all.
// A pattern beyond any of them is refused as over the budget.
inline constexpr std::uint64_t kMaxClassWeight = std::uint64_t{1} << 20;
inline constexpr std::uint64_t kMaxRepeatCopies = std::uint64_t{1} << 20;
inline constexpr std::uint64_t kMaxOptionalCost = std::uint64_t{1} << 27;

// The pattern as RE2 receives it (whatever its size).
std::string translate(std::string_view pattern);

class CompiledPattern {
 public:
  CompiledPattern(CompiledPattern&&) noexcept;
  CompiledPattern& operator=(CompiledPattern&&) noexcept;
  ~CompiledPattern();

  // An unanchored search: true when the pattern matches anywhere in `text`.
  bool search(std::string_view text) const;

  // About how many bytes the compiled pattern holds, its matcher's working
  // memory aside (which kMemoryBudget bounds).
  std::size_t footprint() const { return footprint_; }

 private:
  friend std::expected<CompiledPattern, std::string> compile(std::string_view pattern);
  CompiledPattern(std::unique_ptr<re2::RE2> re, std::size_t footprint);
  std::unique_ptr<re2::RE2> re_;
  std::size_t footprint_;
};

// The compiled pattern, or the description of why it does not compile: a
// multi-line text that starts with the line "regex parse error:" and shows
// the pattern and RE2's reason, or "Compiled regex exceeds size limit of
// {kMemoryBudget} bytes.".
std::expected<CompiledPattern, std::string> compile(std::string_view pattern);

// `compile` through a process-wide cache of recently used patterns, so that
// patterns that come from data and recur compile once. The cache is bounded
// by the memory its entries hold (their footprints), not by their number;
// when it is full, the least recently used patterns make room. Failures are
// not kept: each call reports its own. Safe to use from any number of
// threads.
std::expected<std::shared_ptr<const CompiledPattern>, std::string> compile_cached(
    std::string_view pattern);

// The pattern of a call that writes it as a string literal: found or
// compiled through `compile_cached` on the call's first evaluation and kept,
// with its failure if it does not compile, for as long as the expression
// tree lives, so that no cache lookup is paid per call while expressions
// built anew over the same text still compile it once. The failure is
// reported by each call that reaches the pattern, as `compile` would
// describe it. Safe under concurrent first use: one caller compiles, others
// wait.
class LiteralPattern {
 public:
  using Compiled = std::expected<std::shared_ptr<const CompiledPattern>, std::string>;

  // The compiled form of `pattern`, which must be the same text on every call.
  const Compiled& get(std::string_view pattern) const;

 private:
  mutable std::once_flag once_;
  mutable std::optional<Compiled> compiled_;
};

// Holds on the owners of texts, as a host gives them: while a hold on an
// owner is kept, the text that it gave stays at the same address with the
// same bytes. The host implements it once for the whole process (holds may
// outlive any evaluation), and makes sure that holds are taken and released
// only where its own rules allow, in its case by evaluations and by the
// destruction of expression trees.
class TextHolds {
 public:
  virtual void hold(const void* owner) const = 0;
  virtual void release(const void* owner) const noexcept = 0;

 protected:
  ~TextHolds() = default;
};

// The owner of a text and the holds that keep it, or no owner.
struct HeldText {
  const void* owner = nullptr;
  const TextHolds* holds = nullptr;
};

// The pattern of a call that takes it from a variable: compiled through
// `compile_cached`, and kept with the call, together with a hold on the
// owner of the text it came from, so that a call given the same owner's text
// again answers without reading the pattern's bytes (a lookup in the cache
// hashes and compares them all). A text without an owner, or of another
// owner, takes the general path and, if it compiles, is kept in place of the
// last. Failures are not kept. Safe to use from any number of threads.
class PatternMemo {
 public:
  using Compiled = std::expected<std::shared_ptr<const CompiledPattern>, std::string>;

  PatternMemo() = default;
  PatternMemo(const PatternMemo&) = delete;
  PatternMemo& operator=(const PatternMemo&) = delete;
  ~PatternMemo();

  // The compiled form of `pattern`, a text that `text` owns (or no owner).
  Compiled get(std::string_view pattern, HeldText text) const;

 private:
  mutable std::mutex mutex_;
  mutable HeldText held_;
  mutable std::string_view pattern_;
  mutable std::shared_ptr<const CompiledPattern> compiled_;
};

}  // namespace vextil::regex

#endif  // VEXTIL_SRC_FUNCTIONS_REGEX_H_
