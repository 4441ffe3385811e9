// The Base64 codec: standard alphabet with padding, strict decoding, and the
// UTF-8 check of decoded bytes.

#include "vextil/src/functions/base64.h"

#include <gtest/gtest.h>

#include <string>

namespace vextil::base64 {
namespace {

// Each row is checked both ways: encode must give the text, and decode must give the bytes back.
// Three input bytes make four symbols, so one or two leftover bytes give "==" or "=" padding, as
// "f" and "fo" show.
TEST(Base64, EncodesRfc4648Vectors) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {"\xFF\xFE\xFD", "//79"},
      {std::string_view("\0\0", 2), "AAA="},
  };
  for (const auto& [bytes, text] : cases) {
    EXPECT_EQ(encode(bytes), text) << text;
    auto decoded = decode(text);
    ASSERT_TRUE(decoded.has_value()) << text << ": " << decoded.error();
    EXPECT_EQ(*decoded, bytes) << text;
  }
}

TEST(Base64, RoundTripsEveryByteAtEveryPosition) {
  std::string bytes;
  // Each part is a tail of the 256 byte values. As the length grows, every byte value moves
  // through every position of a three-byte group. Every length is also padded to a multiple of
  // four symbols.
  for (int i = 0; i < 256; ++i) bytes += static_cast<char>(i);
  for (std::size_t length = 0; length <= bytes.size(); length += 1) {
    const std::string part = bytes.substr(bytes.size() - length);
    const std::string text = encode(part);
    EXPECT_EQ(text.size() % 4, 0u);
    auto decoded = decode(text);
    ASSERT_TRUE(decoded.has_value()) << text;
    EXPECT_EQ(*decoded, part);
  }
}

TEST(Base64, RefusesWhatIsNotStrictBase64) {
  // Errors give the bad symbol as its byte value with its zero-based offset, e.g. the space at
  // offset 4 of "aGVs bG8=" gives 32. Padding is allowed only at the very end and only to fill the
  // last group, and a missing pad is refused. The last symbol before the padding must not carry
  // bits beyond the decoded bytes, as "QR==" and "Zm9=" show.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"aGVsbG8", "Invalid padding"},
      {"aGVs bG8=", "Invalid symbol 32, offset 4."},
      {"aGVsb", "Invalid input length: 5"},
      {"aG==bG8=", "Invalid symbol 61, offset 2."},
      {"QR==", "Invalid last symbol 82, offset 1."},
      {"Zm9=", "Invalid last symbol 57, offset 2."},
      {"Zg=", "Invalid padding"},
      {"Zg", "Invalid padding"},
      {"Zm9vY", "Invalid input length: 5"},
      {"=", "Invalid symbol 61, offset 0."},
      {"Zm9v=", "Invalid symbol 61, offset 4."},
      {"Z===", "Invalid symbol 61, offset 1."},
      {"Zg=a", "Invalid symbol 61, offset 2."},
      {"Zg==Zg==", "Invalid symbol 61, offset 2."},
      {"Zm9v\n", "Invalid symbol 10, offset 4."},
      // A bad lone trailing character is reported before earlier ones.
      {"Z-9v!", "Invalid symbol 33, offset 4."},
      {"Zm-v", "Invalid symbol 45, offset 2."},
      {"Zm_v", "Invalid symbol 95, offset 2."},
      {"Zm9vYg!=", "Invalid symbol 33, offset 6."},
      {"\xC3\xA9\xC3\xA9", "Invalid symbol 195, offset 0."},
  };
  for (const auto& [text, description] : cases) {
    auto decoded = decode(text);
    ASSERT_FALSE(decoded.has_value()) << text;
    EXPECT_EQ(decoded.error(), description) << text;
  }
}

TEST(Base64, DescribesInvalidUtf8) {
  // An empty description means the bytes are valid UTF-8. Otherwise the index is where the bad
  // sequence starts, and the count is how many of its bytes were accepted before the one that
  // breaks it. A sequence cut short by the end of input is reported as incomplete instead; compare
  // the last two rows.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"hello \xC3\xA9 \xF0\x9F\x98\x80", ""},
      {"\xFF", "invalid utf-8 sequence of 1 bytes from index 0"},
      {"ab\x80", "invalid utf-8 sequence of 1 bytes from index 2"},
      {"\xC3", "incomplete utf-8 byte sequence from index 0"},
      {"a\xE2\x82", "incomplete utf-8 byte sequence from index 1"},
      {"\xC0\x80", "invalid utf-8 sequence of 1 bytes from index 0"},          // overlong
      {"\xE0\x80\x80", "invalid utf-8 sequence of 1 bytes from index 0"},      // overlong
      {"\xED\xA0\x80", "invalid utf-8 sequence of 1 bytes from index 0"},      // surrogate
      {"\xF4\x90\x80\x80", "invalid utf-8 sequence of 1 bytes from index 0"},  // > U+10FFFF
      {"\xE2\x82x", "invalid utf-8 sequence of 2 bytes from index 0"},
      {"\xF0\x9F\x98x", "invalid utf-8 sequence of 3 bytes from index 0"},
      {"\xF0\x9F\x98", "incomplete utf-8 byte sequence from index 0"},
  };
  for (const auto& [bytes, description] : cases) EXPECT_EQ(utf8_error(bytes), description) << bytes;
}

}  // namespace
}  // namespace vextil::base64
