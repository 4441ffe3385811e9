#include "vextil/src/parser/lexer.h"

#include <cstddef>
#include <string>

#include "vextil/src/utils/unicode.h"

namespace vextil {
namespace {

// A literal's text and what follows it: the text is a view of the source for
// raw and empty forms, new text for escaped ones.
struct LiteralText {
  std::string_view rest;
  Str text;
};

using LiteralResult = std::expected<LiteralText, ParseError>;

ParseError char_error(std::string_view text, std::size_t pos) {
  return ParseError{ParseErrorKind::Char, text.substr(pos)};
}

bool is_name_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Raw content closed by `quote`, starting at `start` (just after the opening
// quote); the text is kept exactly as written, backslashes included.
LiteralResult raw_form(std::string_view text, std::size_t start, char quote) {
  std::size_t i = start;
  const std::size_t n = text.size();
  while (i < n) {
    const char c = text[i];
    if (c == quote) {
      return LiteralText{text.substr(i + 1), Str::borrowed(text.substr(start, i - start))};
    }
    if (c == '\\') {
      // A backslash protects whatever follows it; one at the very end leaves
      // the content unreadable, and an unreadable content counts as empty, so
      // the closing quote would have to stand right after the opening one.
      if (i + 1 == n) return std::unexpected(char_error(text, start));
      i += 2;
    } else {
      ++i;
    }
  }
  return std::unexpected(char_error(text, n));
}

// The character that an escape gives, or -1 when the escape is not allowed.
int unescape(char c, char quote) {
  switch (c) {
    case '\\':
      return '\\';
    case 'n':
      return '\n';
    case 'r':
      return '\r';
    case 't':
      return '\t';
    case '0':
      return '\0';
    default:
      return c == quote ? quote : -1;
  }
}

LiteralResult escaped_form(std::string_view text, std::size_t start, char quote) {
  const std::size_t n = text.size();
  const char stops[2] = {quote, '\\'};
  std::size_t i = start;
  std::string out;
  while (true) {
    const std::size_t stop = text.find_first_of(std::string_view(stops, 2), i);
    if (stop == std::string_view::npos) return std::unexpected(char_error(text, n));
    out.append(text.substr(i, stop - i));
    if (text[stop] == quote) {
      if (stop == start)
        return LiteralText{text.substr(stop + 1), Str::borrowed(text.substr(start, 0))};
      return LiteralText{text.substr(stop + 1), Str::owned(std::move(out))};
    }
    // A bad or truncated escape makes the whole content unreadable; it then
    // counts as empty and the closing quote is looked for right after the
    // opening one, where it cannot be.
    if (stop + 1 == n) return std::unexpected(char_error(text, start));
    const int given = unescape(text[stop + 1], quote);
    if (given < 0) return std::unexpected(char_error(text, start));
    out.push_back(static_cast<char>(given));
    i = stop + 2;
  }
}

}  // namespace

std::string_view skip_unicode_whitespace(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const unicode::Decoded c = unicode::decode_utf8(text.substr(i));
    if (!unicode::is_white_space(c.cp)) break;
    i += c.length;
  }
  return text.substr(i);
}

std::string_view skip_ascii_whitespace(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() &&
         (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r')) {
    ++i;
  }
  return text.substr(i);
}

ParseResult<std::string_view> parse_non_keyword(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && is_name_byte(text[i])) ++i;
  const std::string_view name = text.substr(0, i);
  if (name.empty() || name == "true" || name == "false" || name == "null") {
    return std::unexpected(ParseError{ParseErrorKind::MapRes, text});
  }
  return Parsed<std::string_view>{text.substr(i), name};
}

namespace {

LiteralResult read_literal(std::string_view text) {
  // The four forms are told apart by their opening characters, so at most one
  // of them can get past its opening; when it fails, the failure reported is
  // that of the escaped double-quoted form, which is at the start of the text
  // unless the text opens with a double quote.
  if (text.starts_with("r'") || text.starts_with("r\"")) {
    auto raw = raw_form(text, 2, text[1]);
    if (raw) return raw;
    return std::unexpected(char_error(text, 0));
  }
  if (text.starts_with('\'')) {
    auto single = escaped_form(text, 1, '\'');
    if (single) return single;
    return std::unexpected(char_error(text, 0));
  }
  if (text.starts_with('"')) return escaped_form(text, 1, '"');
  return std::unexpected(char_error(text, 0));
}

}  // namespace

ParseResult<Str> parse_string_literal(std::string_view text) {
  auto literal = read_literal(text);
  if (!literal) return std::unexpected(literal.error());
  return Parsed<Str>{literal->rest, std::move(literal->text)};
}

ParseResult<std::string> parse_string_literal_owned(std::string_view text) {
  auto literal = read_literal(text);
  if (!literal) return std::unexpected(literal.error());
  return Parsed<std::string>{literal->rest, std::move(literal->text).into_string()};
}

}  // namespace vextil
