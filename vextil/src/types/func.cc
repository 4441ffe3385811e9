#include "vextil/src/types/func.h"

#include "vextil/src/functions/table.h"
#include "vextil/src/types/exp.h"

namespace vextil {

FunctionItem FunctionItem::make(std::string_view name, std::vector<Exp> args) {
  return FunctionItem{std::string(name), std::move(args), find_builtin(name)};
}

}  // namespace vextil
