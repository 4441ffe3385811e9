// The bodies of the language's built-in functions.
//
// Each function takes the argument values of one call, first argument first,
// and returns a new Value or the EvalError that the call ends with. Every
// function checks the number of arguments first, then the kinds of the
// arguments in order, and only then computes; no failure can arise after the
// checks except those that the computation itself defines (a bad pattern, a
// bad placeholder, undecodable Base64, an unconvertible value).
//
// The functions never keep or modify their arguments; every string they
// return is newly owned text, except the pieces that "split" cuts from a text
// borrowed from the expression or a binding, which borrow the same bytes. They hold no state of
// their own (the one exception, "matches", shares a locked cache of compiled patterns), so any
// number of calls may run at once from any threads. The callables of the function table
// (DEFAULT_VTABLE, built in table.cc) forward to them.
//
// An error never carries the function's name: the evaluator adds it.

#ifndef VEXTIL_SRC_FUNCTIONS_FUNCTIONS_H_
#define VEXTIL_SRC_FUNCTIONS_FUNCTIONS_H_

#include <span>

#include "vextil/src/functions/table.h"
#include "vextil/src/types/value.h"

namespace vextil::regex {
class LiteralPattern;
class PatternMemo;
struct HeldText;
}  // namespace vextil::regex

namespace vextil::functions {

// "len": characters of a string (Unicode scalar values, not bytes), elements
// of an array, entries of an object.
FnResult len(std::span<const Value> args);
// "startsWith" / "endsWith": byte-wise prefix and suffix tests.
FnResult starts_with(std::span<const Value> args);
FnResult ends_with(std::span<const Value> args);
// "contains": substring of a string, element of an array (by Value::eq), key
// of an object.
FnResult contains(std::span<const Value> args);
// "replace": every non-overlapping occurrence, from the left; an empty search
// text matches at every character boundary.
FnResult replace(std::span<const Value> args);
// "split": the pieces between non-overlapping occurrences of the separator;
// an empty separator splits at every character boundary, ends included.
FnResult split(std::span<const Value> args);
// "join": the text forms of the elements with the separator between them.
FnResult join(std::span<const Value> args);

// "format": fills "{N}" placeholders (N in decimal digits) with the text
// forms of the values after the template; "{{N}}" yields "{N}".
FnResult format(std::span<const Value> args);
// "matches": whether the pattern (RE2 syntax, Unicode-aware \d \w \s) matches
// anywhere in the text. Recently used patterns are kept compiled
// (regex::compile_cached), so a repeated pattern compiles once.
FnResult matches(std::span<const Value> args);
// "matches" for a call whose pattern is a string literal of the expression,
// kept compiled in `pattern`: the same checks in the same order, the same
// result and the same errors, without a cache lookup per call.
FnResult matches_literal(std::span<const Value> args, const regex::LiteralPattern& pattern);
// "matches" for a call whose pattern comes from a variable, kept compiled in
// `memo` for the text's owner `text` (which may be none): the same checks,
// result and errors as "matches".
FnResult matches_held(std::span<const Value> args, const regex::PatternMemo& memo,
                      regex::HeldText text);
// "base64Decode": strict standard Base64 whose bytes must be UTF-8.
FnResult base64_decode(std::span<const Value> args);
// "int": a signed 64-bit integer from a number, a bool or a decimal string.
FnResult into_int(std::span<const Value> args);
// "float": a 64-bit float from a number, a bool or a decimal string.
FnResult into_float(std::span<const Value> args);

// "string": the text form of any value.
FnResult to_string(std::span<const Value> args);
// "bool": the truthiness of any value.
FnResult to_bool(std::span<const Value> args);
// "base64Encode": standard Base64 of a string's UTF-8 bytes.
FnResult base64_encode(std::span<const Value> args);

}  // namespace vextil::functions

#endif  // VEXTIL_SRC_FUNCTIONS_FUNCTIONS_H_
