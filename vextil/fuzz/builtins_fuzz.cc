// Fuzzes the built-ins that read a user's text: "base64Decode", "format",
// "int" and "float". The first byte picks the function; the rest is its
// text (for "format", the template and a few values).
//
// Besides ending with a value or an ordinary error, each result is checked
// against what the function promises: strict Base64 has exactly one spelling
// per byte string, so decoding and encoding again gives the text back; a
// number read by "int" or "float" is the one the C library reads from the
// same digits; a template without braces comes back unchanged.

#include <fuzzer/FuzzedDataProvider.h>

#include <cerrno>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "vextil/fuzz/fuzz_support.h"
#include "vextil/src/functions/base64.h"
#include "vextil/src/functions/functions.h"

using vextil::EvalError;
using vextil::Value;
using vextil::fuzz::check;

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

void fuzz_base64(std::string_view text) {
  std::vector<Value> args;
  args.push_back(Value::borrowed_string(text));
  auto decoded = vextil::functions::base64_decode(args);
  auto raw = vextil::base64::decode(text);
  if (raw) {
    check(vextil::base64::encode(*raw) == text,
          "strict Base64 decoded to bytes of another spelling");
  }
  if (!decoded) {
    check(std::holds_alternative<EvalError::ValueError>(decoded.error().rep()),
          "base64Decode failed with other than a value error");
    check(!raw || !vextil::base64::utf8_error(*raw).empty(),
          "base64Decode refused decodable UTF-8");
    return;
  }
  check(raw.has_value(), "base64Decode accepted what the codec refuses");
  const vextil::Str* s = decoded->as_string();
  check(s != nullptr && s->view() == *raw, "base64Decode returned other text than the codec");
  check(vextil::fuzz::as_utf8(reinterpret_cast<const std::uint8_t*>(s->view().data()), s->size())
            .has_value(),
        "base64Decode returned invalid UTF-8");
}

void fuzz_int(std::string_view text) {
  std::vector<Value> args;
  args.push_back(Value::borrowed_string(text));
  auto result = vextil::functions::into_int(args);
  std::size_t digits_at = (!text.empty() && (text[0] == '+' || text[0] == '-')) ? 1 : 0;
  bool well_formed = text.size() > digits_at;
  for (std::size_t k = digits_at; k < text.size(); ++k)
    well_formed = well_formed && is_digit(text[k]);
  long long expected = 0;
  if (well_formed) {
    const std::string copy(text);
    errno = 0;
    expected = std::strtoll(copy.c_str(), nullptr, 10);
    well_formed = errno != ERANGE;
  }
  check(result.has_value() == well_formed, "int accepts or refuses the wrong texts");
  if (!result) {
    check(std::holds_alternative<EvalError::TypeError>(result.error().rep()),
          "int failed with other than a type error");
    return;
  }
  check(*result->as_int() == expected, "int read another number than the digits say");
}

// The grammar "float" accepts: a sign, then inf, infinity or nan in any
// case, or digits with at most one point and an optional exponent.
bool float_well_formed(std::string_view t) {
  if (!t.empty() && (t[0] == '+' || t[0] == '-')) t.remove_prefix(1);
  auto same_letters = [](std::string_view a, std::string_view word) {
    if (a.size() != word.size()) return false;
    for (std::size_t k = 0; k < a.size(); ++k) {
      if ((a[k] | 0x20) != word[k]) return false;
    }
    return true;
  };
  if (same_letters(t, "inf") || same_letters(t, "infinity") || same_letters(t, "nan")) return true;
  std::size_t k = 0, mantissa_digits = 0;
  while (k < t.size() && is_digit(t[k])) ++k, ++mantissa_digits;
  if (k < t.size() && t[k] == '.') {
    ++k;
    while (k < t.size() && is_digit(t[k])) ++k, ++mantissa_digits;
  }
  if (mantissa_digits == 0) return false;
  if (k < t.size() && (t[k] == 'e' || t[k] == 'E')) {
    ++k;
    if (k < t.size() && (t[k] == '+' || t[k] == '-')) ++k;
    std::size_t exponent_digits = 0;
    while (k < t.size() && is_digit(t[k])) ++k, ++exponent_digits;
    if (exponent_digits == 0) return false;
  }
  return k == t.size();
}

void fuzz_float(std::string_view text) {
  std::vector<Value> args;
  args.push_back(Value::borrowed_string(text));
  auto result = vextil::functions::into_float(args);
  const bool well_formed = float_well_formed(text);
  check(result.has_value() == well_formed, "float accepts or refuses the wrong texts");
  if (!result) {
    check(std::holds_alternative<EvalError::TypeError>(result.error().rep()),
          "float failed with other than a type error");
    return;
  }
  // glibc's strtod rounds correctly and reads the same grammar (and more).
  const std::string copy(text);
  const double expected = std::strtod(copy.c_str(), nullptr);
  const double got = *result->as_float();
  if (std::isnan(expected)) {
    check(std::isnan(got), "float read another number than the text says");
  } else {
    check(std::memcmp(&got, &expected, sizeof got) == 0,
          "float read another number than the text says");
  }
}

void fuzz_format(FuzzedDataProvider& input) {
  std::vector<std::string> texts;
  const int count = input.ConsumeIntegralInRange(0, 4);
  for (int k = 0; k < count; ++k) texts.push_back(input.ConsumeRandomLengthString(16));
  const std::vector<std::uint8_t> rest = input.ConsumeRemainingBytes<std::uint8_t>();
  auto tmpl = vextil::fuzz::as_utf8(rest.data(), rest.size());
  if (!tmpl) return;
  std::vector<Value> args;
  args.push_back(Value::borrowed_string(*tmpl));
  for (std::size_t k = 0; k < texts.size(); ++k) {
    // A mix of kinds, so every text form is used; strings only when valid.
    const std::string& t = texts[k];
    auto utf8 = vextil::fuzz::as_utf8(reinterpret_cast<const std::uint8_t*>(t.data()), t.size());
    if (utf8 && k % 2 == 0) {
      args.push_back(Value::borrowed_string(*utf8));
    } else {
      Value::Array elements;
      elements.push_back(Value::integer(static_cast<std::int64_t>(t.size())));
      elements.push_back(Value::floating(t.empty() ? -0.0 : static_cast<double>(t[0]) / 7));
      if (utf8) elements.push_back(Value::borrowed_string(*utf8));
      args.push_back(Value::array(std::move(elements)));
    }
  }
  auto result = vextil::functions::format(args);
  if (!result) {
    const auto& rep = result.error().rep();
    check(std::holds_alternative<EvalError::ValueError>(rep) ||
              std::holds_alternative<EvalError::ArgumentError>(rep),
          "format failed with an unexpected error");
    return;
  }
  const vextil::Str* s = result->as_string();
  check(s != nullptr, "format returned no string");
  if (tmpl->find('{') == std::string_view::npos) {
    check(s->view() == *tmpl, "a template without placeholders changed");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return -1;
  const std::uint8_t selector = data[0] % 4;
  if (selector == 3) {
    FuzzedDataProvider input(data + 1, size - 1);
    fuzz_format(input);
    return 0;
  }
  auto text = vextil::fuzz::as_utf8(data + 1, size - 1);
  if (!text) return -1;
  switch (selector) {
    case 0:
      fuzz_base64(*text);
      break;
    case 1:
      fuzz_int(*text);
      break;
    default:
      fuzz_float(*text);
      break;
  }
  return 0;
}
