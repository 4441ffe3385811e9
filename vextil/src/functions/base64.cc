/*
 * Encodes bytes as standard Base64, decodes it back strictly, and checks bytes for UTF-8; the two
 * built-ins wrap these functions. encode packs each three input bytes into a 24-bit group and
 * writes four 6-bit alphabet indices, padding a short tail with "=". decode first validates
 * everything: the symbols of the full groups, then the last group's symbols and padding, then its
 * unused bits. Only after that does a second pass turn symbols into bytes. base64_decode also
 * rejects decoded bytes that are not UTF-8, so every string it returns is valid text.
 */
#include "vextil/src/functions/base64.h"

#include <array>
#include <cstdint>
#include <string>

#include "vextil/src/functions/checks.h"
#include "vextil/src/functions/functions.h"

namespace vextil::base64 {
namespace {

constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::uint8_t kNotSymbol = 0xFF;

// Built at compile time as a reverse table: each alphabet character maps to its index 0-63, and
// every other byte, '=' included, maps to kNotSymbol.
constexpr std::array<std::uint8_t, 256> make_symbol_values() {
  std::array<std::uint8_t, 256> values{};
  values.fill(kNotSymbol);
  for (std::size_t i = 0; i < kAlphabet.size(); ++i) {
    values[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::uint8_t>(i);
  }
  return values;
}
constexpr std::array<std::uint8_t, 256> kSymbolValues = make_symbol_values();

// Casting to unsigned char sends bytes of 0x80 and above to entries 128-255 rather than to a
// negative index.
std::uint8_t symbol_value(char c) { return kSymbolValues[static_cast<unsigned char>(c)]; }
bool is_symbol(char c) { return symbol_value(c) != kNotSymbol; }

std::string invalid_symbol(char c, std::size_t offset) {
  return "Invalid symbol " + std::to_string(static_cast<unsigned char>(c)) + ", offset " +
         std::to_string(offset) + ".";
}

}  // namespace

std::string encode(std::string_view bytes) {
  std::string out;
  // Four characters for each started group of three bytes, e.g. 5 bytes reserve (5+2)/3*4 = 8.
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t at = 0;
  auto byte = [&](std::size_t i) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i]));
  };
  for (; at + 3 <= bytes.size(); at += 3) {
    // For "Man" (0x4D 0x61 0x6E) the group is 0x4D616E; its top six bits are 19, which gives 'T',
    // and the whole group encodes as "TWFu".
    const std::uint32_t group = byte(at) << 16 | byte(at + 1) << 8 | byte(at + 2);
    out += kAlphabet[group >> 18];
    out += kAlphabet[(group >> 12) & 0x3F];
    out += kAlphabet[(group >> 6) & 0x3F];
    out += kAlphabet[group & 0x3F];
  }
  const std::size_t rest = bytes.size() - at;
  // One leftover byte fills two symbols (12 bits, the low 4 zero) followed by "=="; two bytes fill
  // three symbols followed by one "=".
  if (rest == 1) {
    const std::uint32_t group = byte(at) << 16;
    out += kAlphabet[group >> 18];
    out += kAlphabet[(group >> 12) & 0x3F];
    out += "==";
  } else if (rest == 2) {
    const std::uint32_t group = byte(at) << 16 | byte(at + 1) << 8;
    out += kAlphabet[group >> 18];
    out += kAlphabet[(group >> 12) & 0x3F];
    out += kAlphabet[(group >> 6) & 0x3F];
    out += '=';
  }
  return out;
}

std::expected<std::string, std::string> decode(std::string_view text) {
  const std::size_t n = text.size();
  if (n == 0) return std::string();

  // A lone character after the last full group is reported for itself before
  // anything else is looked at.
  if (n % 4 == 1 && text[n - 1] != '=' && !is_symbol(text[n - 1])) {
    return std::unexpected(invalid_symbol(text[n - 1], n - 1));
  }
  // Start of the final group, which may be incomplete: n=10 gives 8, and n=8 gives 4, so a
  // complete last group still goes through the tail loop, where padding is allowed.
  const std::size_t last_group = n - (n % 4 == 0 ? 4 : n % 4);
  for (std::size_t i = 0; i < last_group; ++i) {
    if (!is_symbol(text[i])) return std::unexpected(invalid_symbol(text[i], i));
  }

  std::size_t symbols = 0;
  std::size_t padding = 0;
  std::size_t first_pad = 0;
  for (std::size_t i = last_group; i < n; ++i) {
    const char c = text[i];
    const std::size_t place = i - last_group;
    if (c == '=') {
      if (place < 2) return std::unexpected(invalid_symbol('=', i));
      if (padding == 0) first_pad = i;
      ++padding;
    } else if (is_symbol(c)) {
      // A symbol after padding is reported at the first '=', not at the symbol itself.
      if (padding != 0) return std::unexpected(invalid_symbol('=', first_pad));
      ++symbols;
    } else {
      return std::unexpected(invalid_symbol(c, i));
    }
  }
  // A single symbol carries only 6 bits, less than one byte.
  if (symbols == 1) return std::unexpected("Invalid input length: " + std::to_string(n));
  // Padding is required: an unpadded "QQ" has 2 symbols and no padding, so it fails here.
  if (symbols + padding != 4) return std::unexpected(std::string("Invalid padding"));

  // Two symbols carry one byte (4 spare bits), three carry two (2 spare bits).
  const std::uint8_t last = symbol_value(text[last_group + symbols - 1]);
  // "QQ==" passes and yields "A", but "QR==" fails because 'R' is 17 and its low four bits are not
  // zero.
  const std::uint8_t spare_mask = symbols == 2 ? 0x0F : symbols == 3 ? 0x03 : 0x00;
  if ((last & spare_mask) != 0) {
    const std::size_t offset = last_group + symbols - 1;
    return std::unexpected("Invalid last symbol " +
                           std::to_string(static_cast<unsigned char>(text[offset])) + ", offset " +
                           std::to_string(offset) + ".");
  }

  std::string out;
  out.reserve(n / 4 * 3);
  std::uint32_t bits = 0;
  int bit_count = 0;
  // The loop stops before the padding. bit_count never exceeds 13, so bits shifted out of the
  // 32-bit word never reach the byte that is masked out.
  for (std::size_t i = 0; i < last_group + symbols; ++i) {
    bits = bits << 6 | symbol_value(text[i]);
    bit_count += 6;
    if (bit_count >= 8) {
      bit_count -= 8;
      out += static_cast<char>((bits >> bit_count) & 0xFF);
    }
  }
  return out;
}

std::string utf8_error(std::string_view bytes) {
  const std::size_t n = bytes.size();
  auto at = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  for (std::size_t i = 0; i < n;) {
    const unsigned char lead = at(i);
    if (lead < 0x80) {
      ++i;
      continue;
    }
    std::size_t length;
    // The permitted range of the second byte excludes overlong forms,
    // surrogates and code points above U+10FFFF.
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    // Leads 0xC0, 0xC1, 0xF5 and above, and bare continuation bytes all fall to the final branch.
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      // These bounds are E0 A0 (lowest U+0800), ED 9F (stops below the surrogates), F0 90 (lowest
      // U+10000) and F4 8F (highest U+10FFFF).
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    } else {
      return "invalid utf-8 sequence of 1 bytes from index " + std::to_string(i);
    }
    for (std::size_t k = 1; k < length; ++k) {
      if (i + k >= n) return "incomplete utf-8 byte sequence from index " + std::to_string(i);
      const unsigned char next = at(i + k);
      // k counts the bytes already accepted, so E2 followed by 0x41 gives "sequence of 1 bytes".
      const bool ok = k == 1 ? (next >= low && next <= high) : (next >= 0x80 && next <= 0xBF);
      if (!ok) {
        return "invalid utf-8 sequence of " + std::to_string(k) + " bytes from index " +
               std::to_string(i);
      }
    }
    i += length;
  }
  return std::string();
}

}  // namespace vextil::base64

namespace vextil::functions {

FnResult base64_encode(std::span<const Value> args) {
  if (auto error = check_count(args, 1)) return std::unexpected(std::move(*error));
  const Str* text = args[0].as_string();
  if (text == nullptr) return std::unexpected(kind_error(kArgNotString, args[0]));
  return Value::owned_string(base64::encode(text->view()));
}

FnResult base64_decode(std::span<const Value> args) {
  if (auto error = check_count(args, 1)) return std::unexpected(std::move(*error));
  const Str* text = args[0].as_string();
  if (text == nullptr) return std::unexpected(kind_error(kArgNotString, args[0]));
  auto bytes = base64::decode(text->view());
  if (!bytes) {
    return std::unexpected(
        EvalError::value_error("Invalid base64 string: '" + bytes.error() + "'"));
  }
  // The result must be a string value, so undecodable UTF-8 is refused here rather than returned.
  std::string bad = base64::utf8_error(*bytes);
  if (!bad.empty()) {
    return std::unexpected(
        EvalError::value_error("Decoded bytes are not valid UTF-8: '" + bad + "'"));
  }
  return Value::owned_string(std::move(*bytes));
}

}  // namespace vextil::functions
