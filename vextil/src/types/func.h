// FunctionItem: the payload of a function-call node of an expression tree: the
// called name as written and the argument expressions in call order. It is a
// node of the tree, not an entry of the function table (functions/table.h).

#ifndef VEXTIL_SRC_TYPES_FUNC_H_
#define VEXTIL_SRC_TYPES_FUNC_H_

#include <string>
#include <string_view>
#include <vector>

namespace vextil {

class Exp;

struct FunctionItem {
  std::string name;
  std::vector<Exp> args;

  // Copies the borrowed name into owned text and takes the arguments over.
  static FunctionItem make(std::string_view name, std::vector<Exp> args);
};

}  // namespace vextil

#endif  // VEXTIL_SRC_TYPES_FUNC_H_
