/*
 * Formats floats and texts for display. shortest_digits takes the shortest round-trip digits and
 * the point position from the scientific form of to_chars. append_float_special handles NaN, the
 * sign, infinity and zero, and other magnitudes are laid out either positionally or with an
 * exponent. append_quoted copies printable ASCII as it is, escapes six special bytes, and
 * otherwise decodes one UTF-8 character at a time.
 */
#include "vextil/src/utils/text.h"

#include <charconv>
#include <cmath>
#include <cstdint>

#include "vextil/src/utils/unicode.h"

namespace vextil {

void append_decimal(long long n, std::string& out) {
  // Twenty bytes are enough for the longest long long with its sign.
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, n);
  out.append(buf, res.ptr);
}

FloatDigits shortest_digits(double value) {
  // The shortest scientific form of to_chars is exactly the shortest
  // round-trip digit string (nearest to the exact value on ties), laid out as
  // "d.ddde±x"; only its digits and exponent are kept.
  char buf[32];
  auto res = std::to_chars(buf, buf + sizeof buf, std::fabs(value), std::chars_format::scientific);
  FloatDigits d{};
  const char* p = buf;
  for (; p != res.ptr && *p != 'e'; ++p) {
    if (*p != '.') d.digits[d.count++] = *p;
  }
  int exponent = 0;
  if (p != res.ptr) {
    ++p;  // 'e'
    if (*p == '+') ++p;
    // from_chars rejects a leading plus but reads a minus itself.
    std::from_chars(p, res.ptr, exponent);
  }
  // The scientific form puts one digit before its point, so 1.23425e+03 gives digits 123425 and
  // point 4, meaning 0.123425 times ten to the 4.
  d.point = exponent + 1;
  return d;
}

bool append_float_special(double value, std::string_view zero, std::string& out) {
  if (std::isnan(value)) {
    out += "NaN";
    return true;
  }
  // The sign is written before the zero test, so negative zero comes out as -0.0.
  if (std::signbit(value)) out += '-';
  if (std::isinf(value)) {
    out += "inf";
    return true;
  }
  if (value == 0.0) {
    out += zero;
    return true;
  }
  return false;
}

void append_positional(const FloatDigits& d, std::string_view whole_suffix, std::string& out) {
  const std::string_view digits(d.digits, static_cast<std::size_t>(d.count));
  const int n = d.count, k = d.point;
  // Digits 15 with point -4 give 0.000015.
  if (k <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-k), '0');
    out += digits;
  } else if (k < n) {
    out += digits.substr(0, static_cast<std::size_t>(k));
    out += '.';
    out += digits.substr(static_cast<std::size_t>(k));
  } else {
    out += digits;
    out.append(static_cast<std::size_t>(k - n), '0');
    out += whole_suffix;
  }
}

void append_float_debug(double value, std::string& out) {
  if (append_float_special(value, "0.0", out)) return;
  const double magnitude = std::fabs(value);
  const FloatDigits d = shortest_digits(magnitude);
  if (magnitude >= 1e-4 && magnitude < 1e16) {
    append_positional(d, ".0", out);
    return;
  }
  out += d.digits[0];
  if (d.count > 1) {
    out += '.';
    out.append(d.digits + 1, static_cast<std::size_t>(d.count - 1));
  }
  out += 'e';
  // This layout puts one digit before the point, so the exponent is point minus one: digits 15
  // with point -4 give 1.5e-5.
  append_decimal(d.point - 1, out);
}

namespace {

// Whether the quoted form writes the character as \u{hex}: grapheme extenders
// and characters without a visible form of their own.
bool needs_unicode_escape(char32_t cp) {
  using GC = unicode::GeneralCategory;
  if (unicode::is_grapheme_extend(cp)) return true;
  switch (unicode::general_category(cp)) {
    case GC::Cc:
    case GC::Cf:
    case GC::Cs:
    case GC::Co:
    case GC::Cn:
    case GC::Zl:
    case GC::Zp:
      return true;
    case GC::Zs:
      // Only the plain space among the Zs characters is written as it is.
      return cp != U' ';
    default:
      return false;
  }
}

}  // namespace

void append_quoted(std::string_view text, std::string& out) {
  out += '"';
  std::size_t i = 0;
  while (i < text.size()) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    switch (c) {
      case '"':
        out += "\\\"";
        ++i;
        continue;
      case '\\':
        out += "\\\\";
        ++i;
        continue;
      case '\t':
        out += "\\t";
        ++i;
        continue;
      case '\r':
        out += "\\r";
        ++i;
        continue;
      case '\n':
        out += "\\n";
        ++i;
        continue;
      case '\0':
        out += "\\0";
        ++i;
        continue;
      default:
        break;
    }
    if (c >= 0x20 && c < 0x7F) {  // printable ASCII, the common case
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    // The bytes that reach this point are DEL, the control bytes not handled above, and UTF-8 lead
    // bytes.
    const unicode::Decoded d = unicode::decode_utf8(text.substr(i));
    if (needs_unicode_escape(d.cp)) {
      char buf[16];
      // Lowercase hex with no leading zeros.
      auto res = std::to_chars(buf, buf + sizeof buf, static_cast<std::uint32_t>(d.cp), 16);
      out += "\\u{";
      out.append(buf, res.ptr);
      out += '}';
    } else {
      // Visible characters keep their original bytes.
      out += text.substr(i, d.length);
    }
    i += d.length;
  }
  out += '"';
}

}  // namespace vextil
