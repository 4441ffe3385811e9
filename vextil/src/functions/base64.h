// Standard Base64 (RFC 4648, section 4): the alphabet A-Z a-z 0-9 + /, "="
// padding to a multiple of four characters, no line breaks.
//
// Decoding is strict: only alphabet symbols, complete padding at the end, and
// zero bits in the unused part of the last symbol. A failure is described in
// the words that users see inside "Invalid base64 string: '...'".
//
// Pure functions; safe from any thread.

#ifndef VEXTIL_SRC_FUNCTIONS_BASE64_H_
#define VEXTIL_SRC_FUNCTIONS_BASE64_H_

#include <expected>
#include <string>
#include <string_view>

namespace vextil::base64 {

std::string encode(std::string_view bytes);

// The decoded bytes, or the description of the first rule the text breaks:
// "Invalid symbol {byte}, offset {offset}.", "Invalid input length: {n}",
// "Invalid padding" or "Invalid last symbol {byte}, offset {offset}.".
std::expected<std::string, std::string> decode(std::string_view text);

// Empty when `bytes` is valid UTF-8; otherwise "invalid utf-8 sequence of {n}
// bytes from index {i}" or "incomplete utf-8 byte sequence from index {i}".
std::string utf8_error(std::string_view bytes);

}  // namespace vextil::base64

#endif  // VEXTIL_SRC_FUNCTIONS_BASE64_H_
