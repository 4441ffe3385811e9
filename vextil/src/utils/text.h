// Text helpers that know nothing of values: the digits and layouts of floats,
// and the quoted form of a text. The debug text and the text form of values
// are both built from them, and so is the binding's debug text of Python data.
//
// Thread safety: every function is pure and may be called from any thread.

#ifndef VEXTIL_SRC_UTILS_TEXT_H_
#define VEXTIL_SRC_UTILS_TEXT_H_

#include <string>
#include <string_view>

namespace vextil {

// Appends the decimal digits of `n`, with a "-" when it is negative.
void append_decimal(long long n, std::string& out);

// The shortest decimal digits d1..dn (first digit not zero) that read back as
// exactly the given finite, non-zero float, and the position of the decimal
// point: the magnitude is 0.d1...dn times ten to the power `point`. Both float
// forms (the debug form and the text form) lay these digits out.
struct FloatDigits {
  char digits[17];
  int count;
  int point;
};
FloatDigits shortest_digits(double value);

// What both float forms share. `append_float_special` writes "NaN", or the
// sign followed by "inf" or by `zero`, and returns true when that was the
// whole number; for any other number it writes only the sign ("-" for a
// negative one) and returns false. `append_positional` writes the digits of a
// magnitude in positional notation, ending a number without fraction digits
// with `whole_suffix`.
bool append_float_special(double value, std::string_view zero, std::string& out);
void append_positional(const FloatDigits& digits, std::string_view whole_suffix, std::string& out);

// The debug form of a 64-bit float: "NaN", "inf", "-0.0", "1234.25", "1e16",
// "1.5e-5".
void append_float_debug(double value, std::string& out);

// The quoted form of a text: double quotes, two-character escapes for `"`,
// `\`, TAB, CR, LF and NUL, and `\u{hex}` for grapheme extenders and for
// characters that are not printable (general categories Cc, Cf, Cs, Co, Cn,
// Zl, Zp and Zs other than the space).
void append_quoted(std::string_view text, std::string& out);

}  // namespace vextil

#endif  // VEXTIL_SRC_UTILS_TEXT_H_
