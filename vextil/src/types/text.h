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

#include <string>
#include <string_view>

#include "vextil/src/types/value.h"

namespace vextil {

// Appends the text form of `value` to `out`.
void append_text(const Value& value, std::string& out);
// The same, counting its work on `check`: false once that asks to stop,
// with `out` left partly written.
[[nodiscard]] bool append_text(const Value& value, std::string& out, InterruptCheck& check);
// The text form of `value` as a new owned string.
std::string to_text(const Value& value);

// The float text form alone: "NaN", "inf", "-0", "3", "0.0000001".
void append_float_text(double value, std::string& out);

// Escapes a string for the quoted strings of the text form. Returns the input
// itself, borrowed and without allocating, when nothing needs escaping;
// otherwise an owned text. The result borrows from `text` in the first case,
// so it must not outlive it.
Str escape_str_for_json(std::string_view text);

}  // namespace vextil

#endif  // VEXTIL_SRC_TYPES_TEXT_H_
