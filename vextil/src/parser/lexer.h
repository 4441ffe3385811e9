// Lexical pieces shared by the expression parser and the access-path parser:
// the two whitespace classes, the rule for names in access paths and the
// quoted string literal, together with the shape of a parse step.
//
// A parse step takes a view of UTF-8 text and either succeeds with the
// unconsumed rest (always a suffix of the text it was given) and a result, or
// fails with a ParseError holding a kind and the rest at the failure. Results
// may be views of the given text and stay valid only as long as that text.
// Nothing here allocates except the text of an escaped string literal.
//
// Thread safety: every function is pure; any number of threads may call them.

#ifndef VEXTIL_SRC_PARSER_LEXER_H_
#define VEXTIL_SRC_PARSER_LEXER_H_

#include <expected>
#include <string>
#include <string_view>

#include "vextil/src/errors.h"
#include "vextil/src/types/value.h"

namespace vextil {

// The outcome of a successful parse step.
template <class T>
struct Parsed {
  std::string_view rest;
  T value;
};

template <class T>
using ParseResult = std::expected<Parsed<T>, ParseError>;

// Removes the longest prefix made of the 25 code points of the Unicode
// White_Space property.
std::string_view skip_unicode_whitespace(std::string_view text);

// Removes the longest prefix made of TAB, LF, CR and SPACE (VT and FF are not
// among them).
std::string_view skip_ascii_whitespace(std::string_view text);

// The longest run of ASCII letters, digits and underscores at the start of
// `text`, as a view of it. Fails with kind MapRes (rest: the whole text) when
// the run is empty or is exactly "true", "false" or "null". A run may begin
// with a digit; the access-path parser refuses such names itself.
ParseResult<std::string_view> parse_non_keyword(std::string_view text);

// A quoted string literal at the start of `text`: r'raw', r"raw", 'escaped' or
// "escaped". Raw and empty literals borrow from `text`; an escaped literal is
// owned text with its escapes (\\ \n \r \t \0 and the own quote) replaced.
// On failure the kind is Char, reported at the start of the text, at its end
// (an unclosed double-quoted literal) or right after an opening double quote
// whose content holds a bad escape.
ParseResult<Str> parse_string_literal(std::string_view text);

// The same literal as owned text, for names and keys, which are always owned.
ParseResult<std::string> parse_string_literal_owned(std::string_view text);

}  // namespace vextil

#endif  // VEXTIL_SRC_PARSER_LEXER_H_
