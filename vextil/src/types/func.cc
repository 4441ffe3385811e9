/*
 * Defines the factory for a call node's payload; both compiled-pattern caches start out null.
 */
#include "vextil/src/types/func.h"

#include "vextil/src/types/exp.h"

namespace vextil {

FunctionItem FunctionItem::make(std::string_view name, std::vector<Exp> args, BuiltinBody builtin) {
  return FunctionItem{std::string(name), std::move(args), builtin, nullptr, nullptr};
}

}  // namespace vextil
