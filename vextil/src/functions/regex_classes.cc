#include "vextil/src/functions/regex_classes.h"

#include <algorithm>
#include <charconv>
#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "vextil/src/functions/regex.h"
#include "vextil/src/utils/text_hash.h"
#include "vextil/src/utils/unicode.h"

namespace vextil::regex {

RE2::Options compile_options() {
  RE2::Options options;
  options.set_encoding(RE2::Options::EncodingUTF8);
  // A library must not write to the host's standard error.
  options.set_log_errors(false);
  options.set_max_mem(kMemoryBudget);
  return options;
}

namespace {

using unicode::CodePointRange;
using Ranges = std::vector<CodePointRange>;

void append_code_point(char32_t cp, std::string& out) {
  char digits[8];
  const auto result =
      std::to_chars(digits, digits + sizeof digits, static_cast<std::uint32_t>(cp), 16);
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
Ranges complement(std::span<const CodePointRange> ranges) {
  Ranges out;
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

// Calls `f` with the code points of the ranges, in order, as pieces of UTF-8
// text of at most kChunk code points each: the sets run to a million code
// points, and small pieces keep the one-time check from allocating
// megabytes at once.
template <class F>
void for_each_piece(std::span<const CodePointRange> ranges, F&& f) {
  constexpr std::size_t kChunk = 16384;
  std::string piece;
  piece.reserve(4 * kChunk);
  std::size_t count = 0;
  for (const CodePointRange& r : ranges) {
    for (char32_t cp = r.first; cp <= r.last; ++cp) {
      unicode::append_utf8(cp, piece);
      if (++count == kChunk) {
        f(std::string_view(piece));
        piece.clear();
        count = 0;
      }
    }
  }
  if (count > 0) f(std::string_view(piece));
}

// The code points of `set` that RE2's class items `groups` leave out, when
// the groups, as RE2's own tables have them, match nothing outside the set;
// nothing otherwise, or when RE2 refuses the items. Both sides are checked
// over every scalar value, so tables of another Unicode version can never
// change what a class built from the answer matches.
std::optional<Ranges> left_out_by(std::span<const CodePointRange> set, const std::string& groups) {
  const RE2 in_groups("[" + groups + "]", compile_options());
  const RE2 outside_groups("[^" + groups + "]+", compile_options());
  if (!in_groups.ok() || !outside_groups.ok()) return std::nullopt;
  bool outside_set = false;
  for_each_piece(complement(set), [&](std::string_view piece) {
    outside_set =
        outside_set || RE2::PartialMatch(re2::StringPiece(piece.data(), piece.size()), in_groups);
  });
  if (outside_set) return std::nullopt;
  Ranges left_out;
  for_each_piece(set, [&](std::string_view piece) {
    const re2::StringPiece text(piece.data(), piece.size());
    re2::StringPiece match;
    std::size_t from = 0;
    while (from < piece.size() &&
           outside_groups.Match(text, from, piece.size(), RE2::UNANCHORED, &match, 1) &&
           !match.empty()) {
      const std::size_t start = static_cast<std::size_t>(match.data() - piece.data());
      for (std::size_t at = start; at < start + match.size();) {
        const unicode::Decoded c = unicode::decode_utf8(piece.substr(at));
        if (!left_out.empty() && left_out.back().last + 1 == c.cp) {
          left_out.back().last = c.cp;
        } else {
          left_out.push_back({c.cp, c.cp});
        }
        at += c.length;
      }
      from = start + match.size();
    }
  });
  return left_out;
}

// The size of the program of `pattern` compiled alone, or nothing when RE2
// refuses it.
std::optional<std::uint64_t> program_size(const std::string& pattern) {
  const RE2 re(pattern, compile_options());
  if (!re.ok()) return std::nullopt;
  return static_cast<std::uint64_t>(re.ProgramSize());
}

// The class of `set`, written with RE2's `groups` plus explicit ranges when
// the groups, as RE2's tables have them, lie wholly inside the set, else
// with explicit ranges alone. The groups go last, so that a "-" after the
// body stays a literal as it is after a shorthand.
Shorthand positive_shorthand(std::span<const CodePointRange> set, const std::string& groups) {
  Shorthand s;
  if (const std::optional<Ranges> left_out = left_out_by(set, groups)) {
    s.body = class_body(*left_out) + groups;
    s.body_ends_in_code_point = false;
  } else {
    s.body = class_body(set);
    s.body_ends_in_code_point = true;
  }
  s.atom = "[" + s.body + "]";
  s.weight = program_size(s.atom).value_or(0);
  return s;
}

// A negated shorthand: outside brackets the positive set under "^", so that
// RE2 builds the complement itself; inside, the complement's ranges, ended
// by `filler`, a group that RE2's tables place wholly in the complement,
// where one is: it adds nothing to the union but keeps a "-" after the body
// a literal, as it is after a shorthand.
Shorthand negated_shorthand(std::span<const CodePointRange> set, const Shorthand& positive,
                            const std::string& filler) {
  Shorthand s;
  s.body = class_body(complement(set));
  const RE2 in_filler("[" + filler + "]", compile_options());
  s.body_ends_in_code_point = !in_filler.ok();
  for_each_piece(set, [&](std::string_view piece) {
    s.body_ends_in_code_point =
        s.body_ends_in_code_point ||
        RE2::PartialMatch(re2::StringPiece(piece.data(), piece.size()), in_filler);
  });
  if (!s.body_ends_in_code_point) s.body += filler;
  s.atom = "[^" + positive.body + "]";
  s.weight =
      std::max(program_size(s.atom).value_or(0), program_size("[" + s.body + "]").value_or(0));
  return s;
}

// The six shorthands, built once from the Unicode tables.
struct ShorthandClasses {
  Shorthand digit, not_digit, word, not_word, space, not_space;

  // The translations of the shorthand letter, or null when the letter is no
  // shorthand.
  const Shorthand* get(char letter) const {
    switch (letter) {
      case 'd':
        return &digit;
      case 'D':
        return &not_digit;
      case 'w':
        return &word;
      case 'W':
        return &not_word;
      case 's':
        return &space;
      case 'S':
        return &not_space;
      default:
        return nullptr;
    }
  }
};

}  // namespace

bool is_shorthand(char letter) {
  switch (letter) {
    case 'd':
    case 'D':
    case 'w':
    case 'W':
    case 's':
    case 'S':
      return true;
    default:
      return false;
  }
}

namespace {

const ShorthandClasses& shorthand_classes() {
  static const ShorthandClasses* const classes = [] {
    auto* built = new ShorthandClasses();  // never released: shared until the process ends
    built->digit = positive_shorthand(unicode::decimal_digit_ranges(), "\\p{Nd}");
    built->not_digit = negated_shorthand(unicode::decimal_digit_ranges(), built->digit, "\\p{Zs}");
    built->word = positive_shorthand(unicode::word_ranges(), "\\pL\\pM\\p{Nd}\\p{Nl}\\p{Pc}");
    built->not_word = negated_shorthand(unicode::word_ranges(), built->word, "\\p{Zs}");
    built->space = positive_shorthand(unicode::white_space_ranges(), "\\pZ");
    built->not_space = negated_shorthand(unicode::white_space_ranges(), built->space, "\\p{Nd}");
    return built;
  }();
  return *classes;
}

// The weights of the "\p" groups that patterns name, by the item as written
// ("\pL", "\P{Greek}"). Only items that RE2 accepts are kept, and RE2 knows
// a few hundred groups, so the table stays small whatever patterns pass.
class GroupWeights {
 public:
  // The item's weight, or nothing when RE2 refuses the item.
  std::optional<std::uint64_t> weight(std::string_view item) {
    {
      std::lock_guard lock(mutex_);
      if (auto it = weights_.find(item); it != weights_.end()) return it->second;
    }
    // Appended piece by piece: GCC 12 warns, falsely, of overlapping copies in
    // `"[" + std::string(item)` (-Wrestrict).
    std::string bracketed(1, '[');
    bracketed.append(item).push_back(']');
    const std::optional<std::uint64_t> measured = program_size(bracketed);
    if (!measured) return std::nullopt;
    std::lock_guard lock(mutex_);
    weights_.emplace(std::string(item), *measured);
    return measured;
  }

 private:
  std::mutex mutex_;
  std::unordered_map<std::string, std::uint64_t, ProcessTextHash, std::equal_to<>> weights_;
};

GroupWeights& group_weights() {
  static GroupWeights* const weights = new GroupWeights();  // never released
  return *weights;
}

}  // namespace

const Shorthand& shorthand_class(char letter) { return *shorthand_classes().get(letter); }

std::optional<std::uint64_t> group_weight(std::string_view item) {
  return group_weights().weight(item);
}

}  // namespace vextil::regex
