// The conversions "int" and "float". Both accept every kind of value at the
// kind check and fail only when the value itself cannot be converted.

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "vextil/src/functions/checks.h"
#include "vextil/src/functions/functions.h"
#include "vextil/src/utils/unicode.h"

namespace vextil::functions {
namespace {

EvalError not_convertible(std::string_view target, const Value& value) {
  std::string message = "Expected a value that can be converted to '";
  message += target;
  message += "', got '";
  value.debug(message);
  message += '\'';
  return EvalError::type_error(std::move(message));
}

// An optional sign, then one or more ASCII digits and nothing else.
std::optional<std::int64_t> parse_int(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  // Accumulate the magnitude as unsigned so that the most negative number,
  // whose magnitude has no positive counterpart, still reads.
  const std::uint64_t limit = negative ? std::uint64_t{1} << 63 : (std::uint64_t{1} << 63) - 1;
  std::uint64_t magnitude = 0;
  for (char c : text) {
    if (!unicode::is_ascii_digit(c)) return std::nullopt;
    const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    if (magnitude > (limit - digit) / 10) return std::nullopt;
    magnitude = magnitude * 10 + digit;
  }
  if (negative) return static_cast<std::int64_t>(0 - magnitude);
  return static_cast<std::int64_t>(magnitude);
}

bool equals_ignoring_ascii_case(std::string_view text, std::string_view lower) {
  if (text.size() != lower.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower[i]) return false;
  }
  return true;
}

// The decimal float grammar: digits with at most one point and at least one
// digit, then an optional exponent. The sign is handled by the caller.
// Returns the decimal exponent of the leading significant digit (saturated),
// which decides between infinity and zero when the value is out of range.
std::optional<std::int64_t> check_decimal(std::string_view text) {
  std::size_t at = 0;
  std::size_t digits = 0;
  bool seen_point = false;
  bool seen_significant = false;
  std::int64_t integer_digits = 0;
  std::int64_t fraction_zeros = 0;
  for (; at < text.size(); ++at) {
    const char c = text[at];
    if (unicode::is_ascii_digit(c)) {
      ++digits;
      if (!seen_point) {
        if (seen_significant || c != '0') {
          seen_significant = true;
          ++integer_digits;
        }
      } else if (!seen_significant) {
        if (c == '0') {
          ++fraction_zeros;
        } else {
          seen_significant = true;
        }
      }
    } else if (c == '.' && !seen_point) {
      seen_point = true;
    } else {
      break;
    }
  }
  if (digits == 0) return std::nullopt;
  const std::int64_t lead_exponent =
      integer_digits > 0 ? integer_digits - 1 : -(fraction_zeros + 1);

  std::int64_t exponent = 0;
  if (at < text.size()) {
    if (text[at] != 'e' && text[at] != 'E') return std::nullopt;
    ++at;
    bool negative = false;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
      negative = text[at] == '-';
      ++at;
    }
    if (at == text.size()) return std::nullopt;
    constexpr std::int64_t kSaturated = std::int64_t{1} << 40;
    for (; at < text.size(); ++at) {
      if (!unicode::is_ascii_digit(text[at])) return std::nullopt;
      if (exponent < kSaturated) exponent = exponent * 10 + (text[at] - '0');
    }
    if (negative) exponent = -exponent;
  }
  return lead_exponent + exponent;
}

std::optional<double> parse_float(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  const double sign = negative ? -1.0 : 1.0;
  if (equals_ignoring_ascii_case(text, "inf") || equals_ignoring_ascii_case(text, "infinity")) {
    return sign * std::numeric_limits<double>::infinity();
  }
  if (equals_ignoring_ascii_case(text, "nan")) {
    return std::copysign(std::numeric_limits<double>::quiet_NaN(), sign);
  }
  const std::optional<std::int64_t> lead_exponent = check_decimal(text);
  if (!lead_exponent) return std::nullopt;

  double magnitude = 0.0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), magnitude,
                                            std::chars_format::general);
  if (error == std::errc::result_out_of_range) {
    // Out of range means beyond the largest finite float or below half the
    // smallest subnormal one; which of the two follows from the exponent.
    magnitude = *lead_exponent > 0 ? std::numeric_limits<double>::infinity() : 0.0;
  } else if (error != std::errc() || end != text.data() + text.size()) {
    return std::nullopt;
  }
  return negative ? -magnitude : magnitude;
}

}  // namespace

FnResult into_int(std::span<const Value> args) {
  if (auto error = check_count(args, 1)) return std::unexpected(std::move(*error));
  const Value& value = args[0];
  if (const Value::Int* i = value.as_int()) return Value::integer(*i);
  if (const Value::Float* f = value.as_float()) {
    constexpr double kTwoTo63 = 9223372036854775808.0;
    if (std::isnan(*f)) return Value::integer(0);
    if (*f >= kTwoTo63) return Value::integer(std::numeric_limits<std::int64_t>::max());
    if (*f <= -kTwoTo63) return Value::integer(std::numeric_limits<std::int64_t>::min());
    return Value::integer(static_cast<std::int64_t>(*f));
  }
  if (const Value::Bool* b = value.as_bool()) return Value::integer(*b ? 1 : 0);
  if (const Str* text = value.as_string()) {
    if (auto parsed = parse_int(text->view())) return Value::integer(*parsed);
  }
  return std::unexpected(not_convertible("i64", value));
}

FnResult into_float(std::span<const Value> args) {
  if (auto error = check_count(args, 1)) return std::unexpected(std::move(*error));
  const Value& value = args[0];
  if (const Value::Int* i = value.as_int()) return Value::floating(static_cast<double>(*i));
  if (const Value::Float* f = value.as_float()) return Value::floating(*f);
  if (const Value::Bool* b = value.as_bool()) return Value::floating(*b ? 1.0 : 0.0);
  if (const Str* text = value.as_string()) {
    if (auto parsed = parse_float(text->view())) return Value::floating(*parsed);
  }
  return std::unexpected(not_convertible("f64", value));
}

}  // namespace vextil::functions
