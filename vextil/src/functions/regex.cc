#include "vextil/src/functions/regex.h"

#include <re2/re2.h>
#include <re2/set.h>

#include <algorithm>
#include <functional>
#include <list>
#include <mutex>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "vextil/src/functions/checks.h"
#include "vextil/src/functions/functions.h"
#include "vextil/src/functions/regex_classes.h"
#include "vextil/src/utils/text_hash.h"
#include "vextil/src/utils/unicode.h"

namespace vextil::regex {
namespace {

bool is_octal(char c) { return c >= '0' && c <= '7'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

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

// A number of a counted repetition as RE2 reads one: digits without a
// leading zero, below 10^8. Advances `at` past it.
std::optional<std::uint64_t> repeat_number(std::string_view p, std::size_t& at) {
  if (at >= p.size() || !is_digit(p[at])) return std::nullopt;
  if (p[at] == '0' && at + 1 < p.size() && is_digit(p[at + 1])) return std::nullopt;
  std::uint64_t n = 0;
  for (; at < p.size() && is_digit(p[at]); ++at) {
    if (n >= 100000000) return std::nullopt;
    n = n * 10 + static_cast<std::uint64_t>(p[at] - '0');
  }
  return n;
}

// A counted repetition "{n}", "{n,}" or "{n,m}": its bounds (an open upper
// bound as nothing) and where it ends.
struct CountedRepetition {
  std::uint64_t low;
  std::optional<std::uint64_t> high;
  std::size_t end;
};

// The counted repetition that starts with the "{" at `at`, or nothing where
// RE2 reads the "{" as a literal.
std::optional<CountedRepetition> counted_repetition(std::string_view p, std::size_t at) {
  std::size_t i = at + 1;
  const auto low = repeat_number(p, i);
  if (!low) return std::nullopt;
  std::optional<std::uint64_t> high = low;
  if (i < p.size() && p[i] == ',') {
    ++i;
    high.reset();
    if (i < p.size() && p[i] != '}') {
      high = repeat_number(p, i);
      if (!high) return std::nullopt;
    }
  }
  if (i >= p.size() || p[i] != '}') return std::nullopt;
  return CountedRepetition{*low, high, i + 1};
}

bool is_repetition_operator(std::string_view p, std::size_t at) {
  const char c = p[at];
  return c == '*' || c == '+' || c == '?' || (c == '{' && counted_repetition(p, at));
}

// The end of the token at `at` if it is one that RE2 reads as adding nothing
// to the pattern: a group of flags ("(?i)", "(?s-m)", even "(?)") or an empty
// "\Q\E" (or a "\Q" at the very end). A repetition operator after such
// tokens applies to what stands before them. Groups whose flags RE2 refuses
// count too: RE2 reports them before anything that follows.
std::optional<std::size_t> empty_token_end(std::string_view p, std::size_t at) {
  if (p.substr(at).starts_with("\\Q")) {
    if (at + 2 == p.size()) return at + 2;
    if (p.substr(at + 2).starts_with("\\E")) return at + 4;
    return std::nullopt;
  }
  if (!p.substr(at).starts_with("(?")) return std::nullopt;
  std::size_t end = at + 2;
  while (end < p.size() && std::string_view("imsU-").find(p[end]) != std::string_view::npos) ++end;
  if (end < p.size() && p[end] == ')') return end + 1;
  return std::nullopt;
}

std::size_t past_empty_tokens(std::string_view p, std::size_t at) {
  while (at < p.size()) {
    const auto end = empty_token_end(p, at);
    if (!end) break;
    at = *end;
  }
  return at;
}

// Where the text that RE2 receives came from, so that RE2's reason for
// refusing it can quote the pattern as written.
struct SyncPoint {
  std::size_t translated;  // offset in the translation
  std::size_t written;     // offset in the pattern as written
  bool verbatim;           // whether the text from here on is copied as written
};

// The translation of one pattern. In the full form, what RE2 compiles; in the
// light form, text with exactly the syntax errors of the full form (RE2's
// first error and its reason) but every Unicode class replaced by a class of
// one character inside brackets and by a plain character outside them,
// which RE2 parses cheaply however many the pattern holds.
class Translator {
 public:
  enum class Form { Full, Light };

  Translator(std::string_view pattern, Form form, bool bounded)
      : p_(pattern), form_(form), bounded_(bounded) {
    out_.reserve(pattern.size());
    sync_.push_back({0, 0, true});
  }

  // Translates the whole pattern; in the full form and bounded, stops early
  // (over_bounds() then says so) once the pattern is over the bounds.
  void run() {
    const std::size_t n = p_.size();
    last_posix_close_ = p_.rfind(":]");
    groups_.push_back({0, 0, 1});
    std::size_t i = 0;
    while (i < n && !over_bounds()) {
      const char c = p_[i];
      if (c == '*' || c == '+' || c == '?') {
        i = repetition(i + 1, c == '?' ? 1 : 0);
        continue;
      }
      if (c == '{') {
        if (auto counted = counted_repetition(p_, i)) {
          repeat_copies_ += std::max(counted->low, counted->high.value_or(0));
          const std::uint64_t optional =
              counted->high && *counted->high > counted->low ? *counted->high - counted->low : 0;
          counted_product(i, *counted);
          i = repetition(counted->end, optional);
          continue;
        }
      }
      if (c == ')') {
        // The group's depth of nested optional parts, and its product of
        // counts, are now those of an atom.
        const OpenGroup group = groups_.back();
        if (groups_.size() > 1) {
          groups_.pop_back();
          atom_start_ = group.start;
        } else {
          atom_start_ = i;
        }
        atom_depth_ = group.optional_depth;
        atom_product_ = group.product;
        note_atom();
        ++i;
        continue;
      }
      if (const auto end = empty_token_end(p_, i)) {
        // The last atom stays the operand of a repetition that follows.
        i = *end;
        continue;
      }
      atom_depth_ = 0;
      atom_product_ = 1;
      atom_start_ = i;
      if (c == '[') {
        i = translate_class(i);
      } else if (c == '\\' && i + 1 < n) {
        i = translate_escape(i);
      } else if (c == '(') {
        i = group_start_end(i);
      } else {
        ++i;
      }
    }
    copy_up_to(n);
  }

  bool over_bounds() const {
    return form_ == Form::Full && bounded_ &&
           (class_weight_ > kMaxClassWeight || repeat_copies_ > kMaxRepeatCopies ||
            optional_cost_ > kMaxOptionalCost);
  }

  std::string& text() { return out_; }

  // RE2's reason for refusing the light form, as RE2 gives it for the
  // pattern as written.
  std::string light_reason_as_written(const std::string& reason) const {
    if (forced_reason_ && !bounds_error_before_forced_ && reason == kForcedReason) {
      return *forced_reason_;
    }
    return reason_as_written(reason);
  }

  // RE2's reason with its quoted fragment taken from the pattern as written.
  // A fragment that runs to the end of the text (the whole pattern, or the
  // rest from an unclosed bracket) is the same rest of the written pattern;
  // any other fragment is a token that the translation copies unchanged.
  std::string reason_as_written(const std::string& reason) const {
    const std::size_t colon = reason.find(": ");
    if (colon == std::string::npos) return reason;
    const std::string_view fragment = std::string_view(reason).substr(colon + 2);
    if (fragment.empty() || !std::string_view(out_).ends_with(fragment)) return reason;
    const std::size_t at = out_.size() - fragment.size();
    auto point =
        std::upper_bound(sync_.begin(), sync_.end(), at,
                         [](std::size_t t, const SyncPoint& s) { return t < s.translated; });
    --point;
    const std::size_t written =
        point->verbatim ? point->written + (at - point->translated) : point->written;
    return reason.substr(0, colon + 2) + std::string(p_.substr(std::min(written, p_.size())));
  }

 private:
  // Copies the pattern as written up to `end`.
  void copy_up_to(std::size_t end) {
    if (end > copied_) out_.append(p_.substr(copied_, end - copied_));
    copied_ = std::max(copied_, end);
  }

  // Writes `text` in place of the pattern's [from, to).
  void replace(std::size_t from, std::size_t to, std::string_view text) {
    copy_up_to(from);
    sync_.push_back({out_.size(), from, false});
    out_ += text;
    sync_.push_back({out_.size(), to, true});
    copied_ = to;
  }

  // In the light form, a class inside brackets, and an atom outside them: a
  // character without case variants, which RE2 joins with its neighbours
  // into one literal node, so that a long run of classes costs RE2 a few
  // bytes apiece.
  static constexpr std::string_view kLightClass = "\\p{Zl}";
  static constexpr std::string_view kLightAtom = "_";
  // RE2's largest count, and a repetition that it refuses for its counts
  // alone, with RE2's reason for it.
  static constexpr std::uint64_t kMaxRepeatCount = 1000;
  static constexpr std::string_view kForcedRepetition = "{1001}";
  static constexpr std::string_view kForcedReason = "invalid repetition size: {1001}";

  // A shorthand letter at [from, from + 2), standing alone or, with
  // `in_class`, as an item of a bracket class; returns whether a "-" right
  // after it must be written escaped.
  bool shorthand(std::size_t from, char letter, bool in_class) {
    if (form_ == Form::Light) {
      replace(from, from + 2, in_class ? kLightClass : kLightAtom);
      return false;
    }
    const Shorthand& s = shorthand_class(letter);
    class_weight_ += s.weight;
    replace(from, from + 2, in_class ? s.body : s.atom);
    return in_class && s.body_ends_in_code_point;
  }

  // A "\p" item at [from, to); RE2 builds its class once per occurrence.
  void unicode_group(std::size_t from, std::size_t to, bool in_class) {
    if (group_refused_) return;
    const std::optional<std::uint64_t> weight = group_weight(p_.substr(from, to - from));
    if (!weight) {
      // RE2 stops at this item at the latest, so what follows costs nothing.
      group_refused_ = true;
      return;
    }
    if (form_ == Form::Light) {
      replace(from, to, in_class ? kLightClass : kLightAtom);
    } else {
      class_weight_ += *weight;
    }
  }

  // The last atom's depth and product of counts, noted in its group.
  void note_atom() {
    OpenGroup& group = groups_.back();
    group.optional_depth = std::max(group.optional_depth, atom_depth_);
    group.product = std::max(group.product, atom_product_);
  }

  // The counted repetition at `at`, in the light form. RE2 checks that the
  // counts nested inside one another multiply to at most 1,000 by walking
  // the operand, and over an operand of more than a million nodes the walk
  // gives up with a message on standard error for each node left (and
  // refuses the repetition). Only patterns beyond the length limit reach the
  // light form with such operands; there the check is made here, from the
  // counts of the atoms and groups, and RE2 is handed a repetition that it
  // need not walk: "{1}" where the written one is accepted, and where it is
  // refused, a repetition that RE2 refuses before any walk, whose reason is
  // then told as RE2 tells it for the written one.
  void counted_product(std::size_t at, const CountedRepetition& counted) {
    const std::uint64_t high = counted.high.value_or(counted.low);
    const bool valid = counted.low <= kMaxRepeatCount && high <= kMaxRepeatCount &&
                       (!counted.high || *counted.high >= counted.low);
    if (!valid) {
      if (!forced_reason_) bounds_error_before_forced_ = true;
      return;
    }
    // RE2 divides by the upper count, or the lower one for "{n,}", when it
    // is not zero.
    if (high > 0) atom_product_ = std::min(atom_product_ * high, kMaxRepeatCount + 1);
    note_atom();
    if (form_ != Form::Light || at - atom_start_ <= kMaxPatternLength ||
        (counted.low < 2 && high < 2)) {
      return;
    }
    const std::size_t n = p_.size();
    std::size_t end = counted.end;
    if (end < n && p_[end] == '?') ++end;
    const bool stacked = end < n && is_repetition_operator(p_, end);
    if (atom_product_ <= kMaxRepeatCount && !stacked) {
      replace(at, counted.end, "{1}");
      return;
    }
    if (!forced_reason_) {
      if (stacked) {
        // RE2 quotes both operators, each with its non-greedy mark.
        std::size_t second = p_[end] == '{' ? counted_repetition(p_, end)->end : end + 1;
        if (second < n && p_[second] == '?') ++second;
        forced_reason_ = "bad repetition operator: " + std::string(p_.substr(at, second - at));
      } else {
        forced_reason_ = "invalid repetition size: " + std::string(p_.substr(at, end - at));
      }
    }
    replace(at, end, kForcedRepetition);
  }

  // A repetition operator that ends at `to` and makes `optional` of its
  // operand's copies optional; returns where the pattern goes on.
  std::size_t repetition(std::size_t to, std::uint64_t optional) {
    // RE2 nests the optional copies one inside the next, and its program
    // takes time in proportion to each optional part times its depth.
    atom_depth_ += optional;
    optional_cost_ += optional * atom_depth_;
    note_atom();
    std::size_t i = to;
    if (i < p_.size() && p_[i] == '?') ++i;  // non-greedy
    // RE2 merges a repetition with a following repetition of the same
    // operand, and a run of merges whose optional copies add up ("a?" written
    // 100,000 times) costs time in the square of its length. An empty group
    // after a repetition with optional copies, which matches the same texts,
    // keeps it apart from the next; none is needed before a "|". Tokens that
    // add nothing (flags groups, an empty "\Q\E") leave the repetition as
    // the operand of what follows them, so the decision looks past them:
    // where a repetition operator follows, it applies to this repetition (or
    // is an error), and RE2 must see it as written.
    const std::size_t next = past_empty_tokens(p_, i);
    if (optional > 0 && next < p_.size() && p_[next] != '|' && !is_repetition_operator(p_, next)) {
      replace(i, i, "(?:)");
    }
    return i;
  }

  std::size_t translate_escape(std::size_t i) {
    const char letter = p_[i + 1];
    if (is_shorthand(letter)) {
      shorthand(i, letter, false);
      return i + 2;
    }
    if (letter == 'Q') {
      // Literal text up to "\E" (or the end); nothing inside is a shorthand.
      const std::size_t end = p_.find("\\E", i + 2);
      return end == std::string_view::npos ? p_.size() : end + 2;
    }
    if (is_unicode_class(p_, i)) {
      const std::size_t end = unicode_class_end(p_, i);
      unicode_group(i, end, false);
      return end;
    }
    return escape_end(p_, i);
  }

  // Past the "(" at `i` and, for "(?", what RE2 reads with it, all copied as
  // written: a group name up to its ">", or the flags up to the first
  // character that is no flag. RE2 quotes these texts when it refuses them,
  // so a shorthand among them must stay as written. A group opened here
  // starts a depth of nested optional parts of its own.
  std::size_t group_start_end(std::size_t i) {
    const std::size_t n = p_.size();
    std::size_t end = i + 1;
    bool opens_group = true;
    if (end < n && p_[end] == '?') {
      if (p_.substr(i).starts_with("(?P<")) {
        const std::size_t close = p_.find('>', i + 4);
        end = close == std::string_view::npos ? n : close + 1;
      } else {
        end = i + 2;
        while (end < n && std::string_view("imsU-").find(p_[end]) != std::string_view::npos) ++end;
        // "(?i)" sets flags and opens no group.
        opens_group = !(end < n && p_[end] == ')');
        end = end < n ? char_end(p_, end) : n;
      }
    }
    if (opens_group) groups_.push_back({i, 0, 1});
    return end;
  }

  // Translates the bracket class that starts with the "[" at `at`; returns
  // the position after it. The walk follows RE2's reading of a class item by
  // item, so that a shorthand is recognised exactly where RE2 would see one.
  std::size_t translate_class(std::size_t at) {
    const std::size_t n = p_.size();
    std::size_t i = at + 1;
    bool negated = false;
    if (i < n && p_[i] == '^') {
      negated = true;
      ++i;
    }
    // A class of a single shorthand is that shorthand's set or, under "^",
    // its complement: written with the positive set, RE2 builds the
    // complement itself, and no complement's ranges are spelled out.
    if (i + 2 < n && p_[i] == '\\' && is_shorthand(p_[i + 1]) && p_[i + 2] == ']') {
      const char letter = p_[i + 1];
      const bool upper = letter >= 'A' && letter <= 'Z';
      const char lower = upper ? static_cast<char>(letter - 'A' + 'a') : letter;
      std::string text = negated != upper ? "[^" : "[";
      if (form_ == Form::Light) {
        text += kLightClass;
      } else {
        const Shorthand& s = shorthand_class(lower);
        class_weight_ += s.weight;
        text += s.body;
      }
      text += ']';
      replace(at, i + 3, text);
      return i + 3;
    }
    bool first = true;  // "]" right after the opening is a literal
    // RE2 reads a "-" right after a shorthand as a literal, but after a body
    // that ends in a code point it would join that code point into a range,
    // so such a "-" is written escaped.
    bool after_code_point_body = false;
    while (i < n && (p_[i] != ']' || first) && !over_bounds()) {
      first = false;
      const bool dash_is_literal = after_code_point_body && p_[i] == '-';
      after_code_point_body = false;
      if (p_[i] == '[' && i + 1 < n && p_[i + 1] == ':') {
        if (last_posix_close_ != std::string_view::npos && last_posix_close_ >= i + 2) {
          // RE2 reads up to the first ":]" as a POSIX class name.
          const std::size_t close = p_.find(":]", i + 2);
          i = close + 2;
          continue;
        }
        // No ":]" follows: the "[" is a literal, and escaped RE2 does not
        // search the rest of the pattern for a ":]" at every such "[:".
        replace(i, i + 1, "\\[");
        ++i;
        continue;
      }
      if (is_unicode_class(p_, i)) {
        const std::size_t end = unicode_class_end(p_, i);
        unicode_group(i, end, true);
        i = end;
        continue;
      }
      if (p_[i] == '\\' && i + 1 < n && is_shorthand(p_[i + 1])) {
        // A class is a union of its items, so a negated shorthand adds the
        // complement of its set; an outer "^" then negates the whole union.
        after_code_point_body = shorthand(i, p_[i + 1], true);
        i += 2;
        continue;
      }
      std::size_t end = class_char_end(p_, i);
      if (dash_is_literal) replace(i, end, "\\-");
      i = end;
      if (i + 1 < n && p_[i] == '-' && p_[i + 1] != ']') {
        // The upper end of a range is copied as written: a shorthand there is
        // an error that RE2 must still report.
        i = class_char_end(p_, i + 1);
      }
    }
    return i < n ? i + 1 : i;
  }

  std::string_view p_;
  Form form_;
  bool bounded_;
  std::string out_;
  std::size_t copied_ = 0;
  std::vector<SyncPoint> sync_;
  // Where the pattern's last ":]" starts (or npos): a "[:" after it has no
  // close, and knowing that without a search keeps a pattern full of
  // unclosed "[:" from being scanned to its end once per "[:".
  std::size_t last_posix_close_ = std::string_view::npos;
  std::uint64_t class_weight_ = 0;
  std::uint64_t repeat_copies_ = 0;
  std::uint64_t optional_cost_ = 0;
  // Each open group, the whole pattern first: where it starts, the deepest
  // nesting of optional parts and the largest product of nested counts
  // among its atoms. The same for the last atom.
  struct OpenGroup {
    std::size_t start;
    std::uint64_t optional_depth;
    std::uint64_t product;
  };
  std::vector<OpenGroup> groups_;
  std::size_t atom_start_ = 0;
  std::uint64_t atom_depth_ = 0;
  std::uint64_t atom_product_ = 1;
  bool group_refused_ = false;
  // The reason for the first repetition that the light form hands RE2 as
  // kForcedRepetition, and whether a written repetition before it has counts
  // that RE2 refuses (RE2 then stops there, so a refused kForcedRepetition
  // is a written one).
  std::optional<std::string> forced_reason_;
  bool bounds_error_before_forced_ = false;
};

std::string parse_error(std::string_view pattern, const std::string& reason) {
  std::string description = "regex parse error:\n    ";
  description += pattern;
  description += "\nerror: ";
  description += reason;
  return description;
}

std::string too_large() {
  return "Compiled regex exceeds size limit of " + std::to_string(kMemoryBudget) + " bytes.";
}

// The description of a pattern over the bounds: its syntax error if it has
// one, else the budget's. Only RE2's parser runs, over the light form.
std::string describe_over_bounds(std::string_view pattern) {
  Translator light(pattern, Translator::Form::Light, false);
  light.run();
  RE2::Set parser(compile_options(), RE2::UNANCHORED);
  std::string reason;
  if (parser.Add(re2::StringPiece(light.text().data(), light.text().size()), &reason) < 0) {
    return parse_error(pattern, light.light_reason_as_written(reason));
  }
  return too_large();
}

}  // namespace

std::string translate(std::string_view pattern) {
  Translator translator(pattern, Translator::Form::Full, false);
  translator.run();
  return std::move(translator.text());
}

CompiledPattern::CompiledPattern(std::unique_ptr<re2::RE2> re, std::size_t footprint)
    : re_(std::move(re)), footprint_(footprint) {}
CompiledPattern::CompiledPattern(CompiledPattern&&) noexcept = default;
CompiledPattern& CompiledPattern::operator=(CompiledPattern&&) noexcept = default;
CompiledPattern::~CompiledPattern() = default;

bool CompiledPattern::search(std::string_view text) const {
  return RE2::PartialMatch(re2::StringPiece(text.data(), text.size()), *re_);
}

std::expected<CompiledPattern, std::string> compile(std::string_view pattern) {
  if (pattern.size() > kMaxPatternLength) return std::unexpected(describe_over_bounds(pattern));
  Translator translator(pattern, Translator::Form::Full, true);
  translator.run();
  if (translator.over_bounds()) return std::unexpected(describe_over_bounds(pattern));
  const std::string& translated = translator.text();
  auto re = std::make_unique<RE2>(re2::StringPiece(translated.data(), translated.size()),
                                  compile_options());
  if (re->ok()) {
    // The texts kept by RE2 and by a cache, and the forward and reverse
    // programs of 16-byte instructions.
    const std::size_t footprint = 1024 + 2 * pattern.size() + translated.size() +
                                  32 * static_cast<std::size_t>(re->ProgramSize());
    return CompiledPattern(std::move(re), footprint);
  }
  if (re->error_code() == RE2::ErrorPatternTooLarge) return std::unexpected(too_large());
  // RE2's reason may quote a fragment of what it was handed; the user sees
  // their own text there, never the expanded classes.
  return std::unexpected(parse_error(pattern, translator.reason_as_written(re->error())));
}

namespace {

// What the cache's entries may hold in all. A few thousand ordinary
// patterns fit, and so do a few of the largest that compile (a pattern at
// the memory budget holds about 12 MB), so that any pattern in steady use is
// compiled once.
constexpr std::size_t kCacheBudget = std::size_t{64} << 20;

// Least recently used first to go: a hit moves its entry to the front, and
// entries leave from the back until the new one fits. Keys are hashed under
// the process key, so no set of patterns chosen in advance collides.
struct PatternCache {
  struct Entry {
    std::string pattern;
    std::shared_ptr<const CompiledPattern> compiled;
  };
  using Order = std::list<Entry>;  // most recently used first

  std::mutex mutex;
  Order order;
  std::unordered_map<std::string_view, Order::iterator, ProcessTextHash, std::equal_to<>> index;
  std::size_t held = 0;  // footprints of the entries, in bytes

  // The entry for `pattern`, made the most recently used, or null. The
  // caller holds the mutex.
  const Entry* use(std::string_view pattern) {
    auto it = index.find(pattern);
    if (it == index.end()) return nullptr;
    order.splice(order.begin(), order, it->second);
    return &*it->second;
  }

  // Keeps `compiled` under `pattern`, making room. The caller holds the mutex.
  void add(std::string_view pattern, std::shared_ptr<const CompiledPattern> compiled) {
    const std::size_t footprint = compiled->footprint();
    while (!order.empty() && held + footprint > kCacheBudget) {
      held -= order.back().compiled->footprint();
      index.erase(order.back().pattern);
      order.pop_back();
    }
    order.push_front(Entry{std::string(pattern), std::move(compiled)});
    index.emplace(order.front().pattern, order.begin());
    held += footprint;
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
  PatternCache& cache = pattern_cache();
  {
    std::lock_guard lock(cache.mutex);
    if (const PatternCache::Entry* hit = cache.use(pattern)) return hit->compiled;
  }
  auto compiled = compile(pattern);
  if (!compiled) return std::unexpected(std::move(compiled.error()));
  auto shared = std::make_shared<const CompiledPattern>(std::move(*compiled));
  if (shared->footprint() <= kCacheBudget) {
    std::lock_guard lock(cache.mutex);
    // Another thread may have compiled the same pattern meanwhile.
    if (const PatternCache::Entry* hit = cache.use(pattern)) return hit->compiled;
    cache.add(pattern, shared);
  }
  return shared;
}

const LiteralPattern::Compiled& LiteralPattern::get(std::string_view pattern) const {
  std::call_once(once_, [&] { compiled_.emplace(compile_cached(pattern)); });
  return *compiled_;
}

PatternMemo::~PatternMemo() {
  if (held_.owner != nullptr) held_.holds->release(held_.owner);
}

PatternMemo::Compiled PatternMemo::get(std::string_view pattern, HeldText text) const {
  if (text.owner != nullptr) {
    std::lock_guard lock(mutex_);
    // The owner has been held since the pattern was kept, so its text is
    // still these bytes at this address.
    if (text.owner == held_.owner && text.holds == held_.holds &&
        pattern.data() == pattern_.data() && pattern.size() == pattern_.size()) {
      return compiled_;
    }
  }
  Compiled compiled = compile_cached(pattern);
  if (!compiled || text.owner == nullptr) return compiled;
  text.holds->hold(text.owner);
  HeldText previous;
  {
    std::lock_guard lock(mutex_);
    previous = std::exchange(held_, text);
    pattern_ = pattern;
    compiled_ = *compiled;
  }
  if (previous.owner != nullptr) previous.holds->release(previous.owner);
  return compiled;
}

}  // namespace vextil::regex

namespace vextil::functions {
namespace {

// The checks of "matches" before its pattern is compiled, in their order.
std::optional<EvalError> check_matches_args(std::span<const Value> args) {
  if (auto error = check_count(args, 2)) return error;
  if (args[0].as_string() == nullptr) return kind_error(kFirstNotString, args[0]);
  if (args[1].as_string() == nullptr) return kind_error(kSecondNotString, args[1]);
  return std::nullopt;
}

EvalError pattern_error(const std::string& description) {
  return EvalError::regex_error("Invalid regex pattern: '" + description + "'");
}

}  // namespace

FnResult matches(std::span<const Value> args) {
  if (auto error = check_matches_args(args)) return std::unexpected(std::move(*error));
  auto compiled = regex::compile_cached(args[1].as_string()->view());
  if (!compiled) return std::unexpected(pattern_error(compiled.error()));
  return Value::boolean((*compiled)->search(args[0].as_string()->view()));
}

FnResult matches_held(std::span<const Value> args, const regex::PatternMemo& memo,
                      regex::HeldText text) {
  if (auto error = check_matches_args(args)) return std::unexpected(std::move(*error));
  auto compiled = memo.get(args[1].as_string()->view(), text);
  if (!compiled) return std::unexpected(pattern_error(compiled.error()));
  return Value::boolean((*compiled)->search(args[0].as_string()->view()));
}

FnResult matches_literal(std::span<const Value> args, const regex::LiteralPattern& pattern) {
  if (auto error = check_matches_args(args)) return std::unexpected(std::move(*error));
  const auto& compiled = pattern.get(args[1].as_string()->view());
  if (!compiled) return std::unexpected(pattern_error(compiled.error()));
  return Value::boolean((*compiled)->search(args[0].as_string()->view()));
}

}  // namespace vextil::functions
