// Shared pieces of the fuzz targets: turning the fuzzer's bytes into the
// valid UTF-8 that the engine is promised, and the invariants that every
// target checks on every input.
//
// A broken invariant prints what broke and aborts, which libFuzzer reports as
// a crash and saves the input that caused it.

#ifndef VEXTIL_FUZZ_FUZZ_SUPPORT_H_
#define VEXTIL_FUZZ_FUZZ_SUPPORT_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "vextil/src/errors.h"
#include "vextil/src/types/exp.h"

namespace vextil::fuzz {

// Prints `what` and aborts when `ok` is false.
void check(bool ok, const char* what);

// The bytes as text when they are valid UTF-8 (Python only ever hands the
// engine valid UTF-8, so other inputs tell nothing about real use).
std::optional<std::string_view> as_utf8(const std::uint8_t* data, std::size_t size);

// Whether `rest` is a suffix of `text` in the strict sense: a view that ends
// exactly where `text` ends and starts inside it.
bool is_suffix_of(std::string_view rest, std::string_view text);

// Whether the value, at any depth, holds a NaN float.
bool value_holds_nan(const Value& value);

// Whether any literal in the tree, at any depth, holds a NaN float.
bool holds_nan(const Exp& exp);

// Whether the error, or any error nested inside it, is an internal failure.
bool is_internal(const EvalError& error);

// The invariants of a successful parse of `text`: a NaN-free tree that equals
// its clone and its owned copy.
void check_parsed_tree(const Exp& tree);

}  // namespace vextil::fuzz

#endif  // VEXTIL_FUZZ_FUZZ_SUPPORT_H_
