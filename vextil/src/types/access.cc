/*
 * Builds the text of the errors that the access-path walks report: resolve_name_until renders the
 * path up to the failing step, and each access_detail helper wraps that text into one
 * VarAccessError kind. For a key_not_found or index_out_of_bounds error, the path names the value
 * in which the failing step was looked up.
 */
#include "vextil/src/types/access.h"

#include <string>

namespace vextil {

std::string resolve_name_until(std::span<const VarName> steps, std::size_t until,
                               const VarName* root) {
  std::string text;
  if (until == 0) {
    if (root) {
      root->display(text);
    } else {
      text = "<root>";
    }
    return text;
  }
  if (root) {
    root->display(text);
    text += '.';
  }
  // The `n < steps.size()` check stops at the last step even if `until` runs past it.
  for (std::size_t n = 0; n < until && n < steps.size(); ++n) {
    if (n) text += '.';
    steps[n].display(text);
  }
  return text;
}

namespace access_detail {

VarAccessError key_not_found(std::span<const VarName> walked, std::size_t position,
                             const VarName* root) {
  // Only the steps before `position` are rendered. For steps a.b.c failing at c (position 2), the
  // path is "a.b" and the key is "c".
  return VarAccessError::key_not_found(resolve_name_until(walked, position, root),
                                       walked[position].name);
}

VarAccessError not_an_array(std::span<const VarName> walked, std::size_t position,
                            const VarName* root, const std::string* debug_text) {
  std::string detail = "Expected array at '";
  detail += resolve_name_until(walked, position, root);
  detail += '\'';
  // `replace` passes no debug text, so its message ends after the path.
  if (debug_text) {
    detail += ", found ";
    detail += *debug_text;
  }
  return VarAccessError::type_error(std::move(detail));
}

VarAccessError index_out_of_bounds(std::span<const VarName> walked, std::size_t position,
                                   const VarName* root, std::uint64_t index, std::size_t length) {
  std::string detail = "Index out of bounds at '";
  detail += resolve_name_until(walked, position, root);
  detail += "' (index: ";
  detail += std::to_string(index);
  detail += ", length: ";
  detail += std::to_string(length);
  detail += ')';
  return VarAccessError::index_out_of_bounds(std::move(detail));
}

}  // namespace access_detail

}  // namespace vextil
