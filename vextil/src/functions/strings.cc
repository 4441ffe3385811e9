// The built-ins that work on the structure of strings, arrays and objects,
// and the two that accept any value ("string", "bool").

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "vextil/src/functions/checks.h"
#include "vextil/src/functions/functions.h"
#include "vextil/src/types/text.h"
#include "vextil/src/utils/search.h"
#include "vextil/src/utils/unicode.h"

namespace vextil::functions {
namespace {

// Both string arguments of a two-string call, or the type error of the first
// one that is not a string.
struct TwoStrings {
  std::string_view first;
  std::string_view second;
};

// Reads args[0] and args[1] without a bounds check, so each caller runs check_count first. On
// success both views borrow the arguments' bytes and are valid only while `args` lives.
std::expected<TwoStrings, EvalError> two_strings(std::span<const Value> args) {
  const Str* first = args[0].as_string();
  if (first == nullptr) return std::unexpected(kind_error(kFirstNotString, args[0]));
  const Str* second = args[1].as_string();
  if (second == nullptr) return std::unexpected(kind_error(kSecondNotString, args[1]));
  return TwoStrings{first->view(), second->view()};
}

}  // namespace

FnResult len(std::span<const Value> args) {
  if (auto error = check_count(args, 1)) return std::unexpected(std::move(*error));
  const Value& value = args[0];
  if (const Str* text = value.as_string()) {
    // A string's length is its count of code points, not bytes: every byte that is not a UTF-8
    // continuation byte starts a character, so "aé" (three bytes) gives 2.
    std::int64_t count = 0;
    for (char byte : text->view()) count += unicode::is_continuation_byte(byte) ? 0 : 1;
    return Value::integer(count);
  }
  // Arrays count their elements and objects their entries, at any nesting depth of those elements.
  if (const Value::Array* array = value.as_array()) {
    return Value::integer(static_cast<std::int64_t>(array->size()));
  }
  if (const Value::Object* object = value.as_object()) {
    return Value::integer(static_cast<std::int64_t>(object->size()));
  }
  // Numbers, booleans, null and every other kind end here as a type error naming the value.
  return std::unexpected(kind_error("Expected a string, array, or object, got: '", value));
}

FnResult starts_with(std::span<const Value> args) {
  if (auto error = check_count(args, 2)) return std::unexpected(std::move(*error));
  auto strings = two_strings(args);
  if (!strings) return std::unexpected(std::move(strings.error()));
  // A byte-wise prefix test, so an empty second string gives true for any first string.
  return Value::boolean(strings->first.starts_with(strings->second));
}

FnResult ends_with(std::span<const Value> args) {
  if (auto error = check_count(args, 2)) return std::unexpected(std::move(*error));
  auto strings = two_strings(args);
  if (!strings) return std::unexpected(std::move(strings.error()));
  return Value::boolean(strings->first.ends_with(strings->second));
}

FnResult contains(std::span<const Value> args) {
  if (auto error = check_count(args, 2)) return std::unexpected(std::move(*error));
  const Value& haystack = args[0];
  const Value& needle = args[1];
  // A string haystack with a non-string needle, or an object with a non-string key, falls through
  // to the type error below rather than answering false.
  if (const Str* text = haystack.as_string()) {
    if (const Str* part = needle.as_string()) {
      return Value::boolean(find_substring(text->view(), part->view()) != std::string_view::npos);
    }
  } else if (const Value::Array* array = haystack.as_array()) {
    InterruptCheck check;
    for (const Value& element : *array) {
      // Each element's comparison shares one InterruptCheck, and eq gives nothing when that check
      // stops a deep comparison. So the whole scan of a long array, or of large nested elements,
      // can be interrupted.
      const std::optional<bool> equal = element.eq(needle, check);
      if (!equal || check.step()) return std::unexpected(EvalError::interrupted());
      if (*equal) return Value::boolean(true);
    }
    return Value::boolean(false);
  } else if (const Value::Object* object = haystack.as_object()) {
    // For objects, only key membership is tested; the entries' values are never compared.
    if (const Str* key = needle.as_string()) return Value::boolean(object->contains(key->view()));
  }
  std::string message =
      "Expected (string, string), (array, value), or (object, string) arguments, got: ('";
  message += type_name(haystack.get_type());
  message += "', '";
  message += type_name(needle.get_type());
  message += "')";
  return std::unexpected(EvalError::type_error(std::move(message)));
}

FnResult replace(std::span<const Value> args) {
  if (auto error = check_count(args, 3)) return std::unexpected(std::move(*error));
  auto strings = two_strings(args);
  if (!strings) return std::unexpected(std::move(strings.error()));
  const Str* replacement_str = args[2].as_string();
  if (replacement_str == nullptr) return std::unexpected(kind_error(kThirdNotString, args[2]));
  const std::string_view text = strings->first;
  const std::string_view search = strings->second;
  const std::string_view replacement = replacement_str->view();

  std::string out;
  InterruptCheck check;
  // Each appended replacement is charged one step plus one per kBytesPerStep of its bytes, so a
  // long replacement repeated many times still reaches the interrupt check.
  const std::size_t replacement_steps = 1 + replacement.size() / InterruptCheck::kBytesPerStep;
  if (search.empty()) {
    // An empty search text occurs at every character boundary, both ends
    // included; splitting inside a character would corrupt the UTF-8.
    out.reserve(text.size() + replacement.size() * (text.size() + 1));
    // With text "ab" and replacement "-", this gives "-a-b-": one replacement before the first
    // character and one after each character.
    out += replacement;
    for (std::size_t at = 0; at < text.size();) {
      if (check.step(replacement_steps)) return std::unexpected(EvalError::interrupted());
      const std::size_t length = unicode::char_length(text, at);
      out += text.substr(at, length);
      out += replacement;
      at += length;
    }
    return Value::owned_string(std::move(out));
  }
  out.reserve(text.size());
  std::size_t last = 0;
  for (std::size_t at = find_substring(text, search); at != std::string_view::npos;
       at = find_substring(text, search, last)) {
    // The step also pays for the unmatched gap copied before this match, counted in kBytesPerStep
    // units.
    if (check.step(replacement_steps + (at - last) / InterruptCheck::kBytesPerStep)) {
      return std::unexpected(EvalError::interrupted());
    }
    out += text.substr(last, at - last);
    out += replacement;
    last = at + search.size();
  }
  // The tail after the last match, or the whole text when the search never occurs.
  out += text.substr(last);
  return Value::owned_string(std::move(out));
}

FnResult split(std::span<const Value> args) {
  if (auto error = check_count(args, 2)) return std::unexpected(std::move(*error));
  auto strings = two_strings(args);
  if (!strings) return std::unexpected(std::move(strings.error()));
  const std::string_view text = strings->first;
  const std::string_view separator = strings->second;

  // A text borrowed from the expression or from a binding outlives the
  // evaluation, so its pieces may borrow the same bytes instead of copying
  // them; only pieces of a text made during the evaluation are copied.
  const bool borrow = !args[0].as_string()->is_owned();
  const auto piece = [borrow](std::string_view bytes) {
    return borrow ? Value::borrowed_string(bytes) : Value::owned_string(std::string(bytes));
  };
  Value::Array pieces;
  InterruptCheck check;
  // An empty separator gives an empty piece at each end and one piece per character. "ab" gives
  // ["", "a", "b", ""], and "" gives ["", ""].
  if (separator.empty()) {
    pieces.reserve(text.size() + 2);
    pieces.push_back(Value::owned_string(std::string()));
    for (std::size_t at = 0; at < text.size();) {
      if (check.step()) return std::unexpected(EvalError::interrupted());
      const std::size_t length = unicode::char_length(text, at);
      pieces.push_back(piece(text.substr(at, length)));
      at += length;
    }
    pieces.push_back(Value::owned_string(std::string()));
    return Value::array(std::move(pieces));
  }
  // Counted first, so that a text of millions of pieces makes one array of
  // the right size instead of growing one to up to twice that.
  std::size_t count = 1;
  for (std::size_t at = find_substring(text, separator); at != std::string_view::npos;
       at = find_substring(text, separator, at + separator.size())) {
    if (check.step()) return std::unexpected(EvalError::interrupted());
    ++count;
  }
  pieces.reserve(count);
  std::size_t last = 0;
  for (std::size_t at = find_substring(text, separator); at != std::string_view::npos;
       at = find_substring(text, separator, last)) {
    // Borrowed pieces cost one step each. Copied pieces also pay for their bytes.
    if (check.step(1 + (borrow ? 0 : (at - last) / InterruptCheck::kBytesPerStep))) {
      return std::unexpected(EvalError::interrupted());
    }
    pieces.push_back(piece(text.substr(last, at - last)));
    last = at + separator.size();
  }
  // The piece after the last separator is always added, so "a,b," split on "," gives ["a", "b",
  // ""] and a text without the separator gives a one-element array.
  pieces.push_back(piece(text.substr(last)));
  return Value::array(std::move(pieces));
}

FnResult join(std::span<const Value> args) {
  if (auto error = check_count(args, 2)) return std::unexpected(std::move(*error));
  const Value::Array* elements = args[0].as_array();
  if (elements == nullptr)
    return std::unexpected(kind_error("Expected an array argument, got: '", args[0]));
  const Str* separator = args[1].as_string();
  if (separator == nullptr) return std::unexpected(kind_error(kArgNotString, args[1]));

  std::string out;
  InterruptCheck check;
  // Only whole kBytesPerStep chunks of the separator are charged, so a short separator adds
  // nothing beyond the element's own cost.
  const std::size_t separator_steps = separator->size() / InterruptCheck::kBytesPerStep;
  bool first = true;
  for (const Value& element : *elements) {
    // The separator goes before every element but the first; an empty array joins to "".
    if (!first) out += separator->view();
    first = false;
    // append_text writes the element's text form, strings included, and fails only when the shared
    // check stops it. Either failure becomes an interrupted error.
    if (check.step(separator_steps) || !append_text(element, out, check)) {
      return std::unexpected(EvalError::interrupted());
    }
  }
  return Value::owned_string(std::move(out));
}

FnResult to_string(std::span<const Value> args) {
  if (auto error = check_count(args, 1)) return std::unexpected(std::move(*error));
  std::string out;
  InterruptCheck check;
  // Any value is accepted; the only failure after the count check is an interrupt while writing a
  // large value.
  if (!append_text(args[0], out, check)) return std::unexpected(EvalError::interrupted());
  return Value::owned_string(std::move(out));
}

FnResult to_bool(std::span<const Value> args) {
  if (auto error = check_count(args, 1)) return std::unexpected(std::move(*error));
  // Cannot fail once the count is right: every value has a truthiness.
  return Value::boolean(is_truthy(args[0]));
}

}  // namespace vextil::functions
