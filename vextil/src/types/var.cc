/*
 * Writes a path step as its name and optional bracketed index, and builds a path with the root as
 * its first step, followed by the rest in order.
 */
#include "vextil/src/types/var.h"

#include <charconv>

namespace vextil {

void VarName::display(std::string& out) const {
  out.append(name);
  if (index) {
    // Twenty digits are enough for the largest 64-bit index.
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, *index).ptr;
    out.push_back('[');
    out.append(digits, end);
    out.push_back(']');
  }
}

std::string VarName::to_string() const {
  std::string out;
  display(out);
  return out;
}

VarAccess::VarAccess(VarName root, std::vector<VarName> rest) {
  steps_.reserve(rest.size() + 1);
  steps_.push_back(std::move(root));
  for (VarName& step : rest) steps_.push_back(std::move(step));
}

}  // namespace vextil
