// The text form of values: how a Value reads as text in the built-ins
// `string`, `join` and `format`.
//
// A string at the top level is its own text, unquoted. Inside arrays and
// objects strings are double-quoted, with backslash, double quote, LF, CR and
// TAB escaped by `escape_str_for_json`; object keys are written unescaped. The
// result resembles JSON but is not strict JSON: other control characters pass
// unchanged and floats may read "NaN" or "inf". Floats are always positional,
// never scientific (3.0 is "3", 1e21 is a 1 and twenty-one zeros).
//
// Thread safety: every function is pure and may be called from any thread.
// Values of any depth are written without recursing on the native stack.

#ifndef VEXTIL_SRC_TYPES_TEXT_H_
#define VEXTIL_SRC_TYPES_TEXT_H_

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "vextil/src/types/value.h"

namespace vextil {

// Appends the text form of `value` to `out`.
void append_text(const Value& value, std::string& out);
// The text form of `value` as a new owned string.
std::string to_text(const Value& value);

// The float text form alone: "NaN", "inf", "-0", "3", "0.0000001".
void append_float_text(double value, std::string& out);

// Escapes a string for the quoted strings of the text form. Returns the input
// itself, borrowed and without allocating, when nothing needs escaping;
// otherwise an owned text. The result borrows from `text` in the first case,
// so it must not outlive it.
Str escape_str_for_json(std::string_view text);

// The pattern that finds the characters `escape_str_for_json` looks at:
// backslash, double quote, single quote, LF, CR and TAB (the single quote is
// found but written unchanged). Only the match positions of this one-character
// class are ever needed, so it is compiled at build time into a byte table
// from its pattern text, and matching is a table scan: the object is a
// constant, so it is ready before any thread can use it, and a pattern that
// did not compile would fail the build instead of a call.
class EscapePattern {
 public:
  consteval explicit EscapePattern(std::string_view pattern) : pattern_(pattern), matches_{} {
    compile(pattern);
  }

  constexpr std::string_view pattern() const { return pattern_; }
  constexpr bool matches(unsigned char c) const { return matches_[c]; }
  // The position of the first match at or after `from`, or `text.size()`.
  constexpr std::size_t find(std::string_view text, std::size_t from = 0) const {
    while (from < text.size() && !matches_[static_cast<unsigned char>(text[from])]) ++from;
    return from;
  }

 private:
  // Accepts one bracketed class of literal characters and the escapes \\,
  // \", \', \n, \r and \t; anything else is not a pattern this needs and is
  // refused at compile time.
  consteval void compile(std::string_view p) {
    if (p.size() < 2 || p.front() != '[' || p.back() != ']') fail();
    for (std::size_t i = 1; i + 1 < p.size(); ++i) {
      char c = p[i];
      if (c == '\\') {
        if (i + 2 >= p.size()) fail();
        switch (p[++i]) {
          case '\\': c = '\\'; break;
          case '"': c = '"'; break;
          case '\'': c = '\''; break;
          case 'n': c = '\n'; break;
          case 'r': c = '\r'; break;
          case 't': c = '\t'; break;
          default: fail();
        }
      } else if (c == '[' || c == ']' || c == '^' || c == '-') {
        fail();
      }
      matches_[static_cast<unsigned char>(c)] = true;
    }
  }
  // Not constexpr: reaching it in a constant evaluation is a compile error.
  static void fail() {}

  std::string_view pattern_;
  std::array<bool, 256> matches_;
};

inline constexpr EscapePattern JSON_ESCAPE_REGEX{R"([\\"'\n\r\t])"};

}  // namespace vextil

#endif  // VEXTIL_SRC_TYPES_TEXT_H_
