// Argument checks shared by the built-in functions: the count first, then the
// kinds, with the messages naming a value by its type name only.

#ifndef VEXTIL_SRC_FUNCTIONS_CHECKS_H_
#define VEXTIL_SRC_FUNCTIONS_CHECKS_H_

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "vextil/src/errors.h"
#include "vextil/src/types/value.h"

namespace vextil::functions {

// The argument error for a call that received other than `expected` values.
inline std::optional<EvalError> check_count(std::span<const Value> args, std::uint64_t expected) {
  if (args.size() == expected) return std::nullopt;
  return EvalError::argument_error(expected, args.size());
}

// A type error whose message is `prefix`, the value's type name and a closing
// quote, e.g. "Expected a string argument, got: 'int'".
inline EvalError kind_error(std::string_view prefix, const Value& value) {
  std::string message(prefix);
  message += type_name(value.get_type());
  message += '\'';
  return EvalError::type_error(std::move(message));
}

inline constexpr std::string_view kFirstNotString =
    "Expected a string as the first argument, got: '";
inline constexpr std::string_view kSecondNotString =
    "Expected a string as the second argument, got: '";
inline constexpr std::string_view kThirdNotString =
    "Expected a string as the third argument, got: '";
inline constexpr std::string_view kArgNotString = "Expected a string argument, got: '";

}  // namespace vextil::functions

#endif  // VEXTIL_SRC_FUNCTIONS_CHECKS_H_
