// "format": numbered placeholders "{N}" filled with the text forms of values.

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vextil/src/functions/checks.h"
#include "vextil/src/functions/functions.h"
#include "vextil/src/types/text.h"
#include "vextil/src/utils/unicode.h"

namespace vextil::functions {
namespace {

// The matches of `\{(\d+)\}` with `\d` the Unicode decimal digits. Only the
// positions of the matches are used, so a direct scanner that finds exactly
// those matches serves instead of a regex engine, without compiling a pattern
// or allocating per search.
class PlaceholderPattern {
 public:
  struct Match {
    std::size_t start;  // of the "{"
    std::size_t end;    // just after the "}"
  };

  // The leftmost match that starts at or after `from`. A "{" is a match only
  // when one or more digits and then "}" follow it; since "{" is no digit,
  // a failed candidate can never overlap the next one.
  std::optional<Match> find(std::string_view text, std::size_t from) const {
    for (std::size_t open = text.find('{', from); open != std::string_view::npos;
         open = text.find('{', open + 1)) {
      std::size_t at = open + 1;
      while (at < text.size()) {
        const unicode::Decoded c = unicode::decode_utf8(text.substr(at));
        if (!unicode::is_decimal_digit(c.cp)) break;
        at += c.length;
      }
      if (at > open + 1 && at < text.size() && text[at] == '}') return Match{open, at + 1};
    }
    return std::nullopt;
  }
};

// Stateless, so one constant serves every call and every thread.
constexpr PlaceholderPattern FORMAT_PLACEHOLDER_REGEX{};

// Reads a placeholder's digits as an unsigned 64-bit number; only 0-9 count
// as digits, so digits of other scripts match the pattern but fail here.
std::expected<std::uint64_t, std::string_view> parse_index(std::string_view digits) {
  std::uint64_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9')
      return std::unexpected(std::string_view("invalid digit found in string"));
    const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) {
      return std::unexpected(std::string_view("number too large to fit in target type"));
    }
    value = value * 10 + digit;
  }
  return value;
}

}  // namespace

FnResult format(std::span<const Value> args) {
  if (args.empty()) return std::unexpected(EvalError::argument_error(1, 0));
  const Str* template_str = args[0].as_string();
  if (template_str == nullptr) return std::unexpected(kind_error(kFirstNotString, args[0]));
  const std::string_view text = template_str->view();
  const std::span<const Value> values = args.subspan(1);

  // Every value's text is computed once, used or not. Strings are their own
  // text and are read in place; only the other kinds need a new text.
  std::vector<std::string> rendered(values.size());
  std::vector<std::string_view> texts(values.size());
  std::size_t total = text.size();
  InterruptCheck check;
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (const Str* s = values[i].as_string()) {
      texts[i] = s->view();
    } else {
      if (!append_text(values[i], rendered[i], check)) {
        return std::unexpected(EvalError::interrupted());
      }
      texts[i] = rendered[i];
    }
    total += texts[i].size();
  }

  std::string out;
  out.reserve(total);
  std::size_t last = 0;
  for (auto match = FORMAT_PLACEHOLDER_REGEX.find(text, 0); match;
       match = FORMAT_PLACEHOLDER_REGEX.find(text, match->end)) {
    const std::size_t s = match->start;
    const std::size_t e = match->end;
    const std::string_view digits = text.substr(s + 1, e - s - 2);
    if (s != 0 && text[s - 1] == '{' && e < text.size() && text[e] == '}') {
      // "{{N}}" stands for the literal "{N}": the "{" before the match was
      // already copied, the "}" after it is copied with the following text.
      out += text.substr(last, s - last);
      out += digits;
      last = e;
      continue;
    }
    auto index = parse_index(digits);
    if (!index) {
      std::string message = "Invalid format placeholder index '";
      message += digits;
      message += "': ";
      message += index.error();
      return std::unexpected(EvalError::value_error(std::move(message)));
    }
    if (*index >= values.size()) {
      // The count of arguments that the index needs: the template plus the
      // values up to the one denoted. It cannot exceed the count type's
      // range, so it saturates there.
      constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
      const std::uint64_t expected = *index > kMax - 2 ? kMax : *index + 2;
      return std::unexpected(EvalError::argument_error(expected, args.size()));
    }
    if (check.step(1 + (s - last + texts[*index].size()) / InterruptCheck::kBytesPerStep)) {
      return std::unexpected(EvalError::interrupted());
    }
    out += text.substr(last, s - last);
    out += texts[*index];
    last = e;
  }
  out += text.substr(last);
  return Value::owned_string(std::move(out));
}

}  // namespace vextil::functions
