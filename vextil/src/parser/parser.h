// The expression parser and the access-path parser.
//
//   auto parsed = vextil::parse_exp("user.age >= 18 && startsWith(user.name, 'A')");
//   if (!parsed) { /* parsed.error(): kind and the text at the failure */ }
//   // parsed->value is the tree, parsed->rest the unparsed suffix.
//
// Neither parser requires the whole text to be consumed: the rest is returned
// and the caller decides what a non-empty rest means. Every rest, on success
// and on failure, is a suffix of the given text.
//
// Ownership: a tree may borrow the text of raw and empty string literals from
// the parsed text, so it must not outlive that text until `Exp::into_owned`
// has been applied. Function names, object keys and access paths are always
// owned.
//
// Nesting: parentheses, array and object literals and call arguments nest at
// most kMaxNestingDepth levels deep, and no deeper than the calling thread's
// stack allows (utils/stack.h): a stack of 512 KiB takes the whole limit, one
// of 128 KiB some sixty levels. Deeper text fails with kind TooDeep at the
// start of the atom that would go one level too deep; unlike every other
// failure, no enclosing alternative recovers from it, so the whole parse fails
// there.
//
// Thread safety: every function is pure; any number of threads may parse.

#ifndef VEXTIL_SRC_PARSER_PARSER_H_
#define VEXTIL_SRC_PARSER_PARSER_H_

#include <string_view>
#include <vector>

#include "vextil/src/parser/lexer.h"
#include "vextil/src/types/exp.h"
#include "vextil/src/types/var.h"

namespace vextil {

inline constexpr int kMaxNestingDepth = 256;

// An access path at the start of `input` (no whitespace skipped before it):
// a name, each step optionally followed by one "[index]", steps joined by ".".
// Fails with Char when no name can be read at the start and with Digit when a
// step's name begins with an ASCII digit (reported at the unconsumed rest).
ParseResult<VarAccess> parse_variable_name(std::string_view input);

// A whole expression: skips leading Unicode whitespace, then parses the
// operator levels down to the atoms.
ParseResult<Exp> parse_exp(std::string_view text);

// Zero or more comma-separated expressions. Never fails: it stops before the
// first comma (or at the start) where no further expression can be read.
Parsed<std::vector<Exp>> parse_exp_list(std::string_view text);

// One atom at the start of `text` and the ASCII whitespace after it.
ParseResult<Exp> parse_atom(std::string_view text);

}  // namespace vextil

#endif  // VEXTIL_SRC_PARSER_PARSER_H_
