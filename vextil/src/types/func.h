// FunctionItem: the payload of a function-call node of an expression tree: the
// called name as written and the argument expressions in call order. It is a
// node of the tree, not an entry of the function table (types/fn_table.h).

#ifndef VEXTIL_SRC_TYPES_FUNC_H_
#define VEXTIL_SRC_TYPES_FUNC_H_

#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vextil {

class Exp;
class Value;
class EvalError;

namespace regex {
class LiteralPattern;
class PatternMemo;
}  // namespace regex

// The body of a built-in function: the argument values of one call.
using BuiltinBody = std::expected<Value, EvalError> (*)(std::span<const Value>);

struct FunctionItem {
  std::string name;
  std::vector<Exp> args;
  // The body that `name` calls through DEFAULT_VTABLE, found once by the
  // parser when it makes the node (`find_builtin`, functions/table.h), so
  // that an evaluation with that table neither hashes the name nor goes
  // through the table's shared callable. Null when the table has no such
  // name, or for a node made without looking: the call then goes through the
  // evaluation's table, where a name that it lacks fails. Not part of the
  // node's value: it follows from `name`.
  BuiltinBody builtin = nullptr;
  // For a call of "matches" whose pattern argument is a string literal: where
  // that pattern is kept compiled once the call first runs with
  // DEFAULT_VTABLE (`make_call`, functions/table.h). Copies of the node share
  // it, as they share the literal. Null otherwise. Not part of the node's
  // value either.
  std::shared_ptr<const regex::LiteralPattern> literal_pattern;
  // For a call of "matches" whose pattern argument is a variable: where the
  // pattern it was last given is kept compiled, by the identity of the
  // text's owner where the variable's source vouches for one (`make_call`).
  // Shared by copies of the node, null otherwise, not part of its value.
  std::shared_ptr<const regex::PatternMemo> pattern_memo;

  // Copies the borrowed name into owned text and takes the arguments over.
  static FunctionItem make(std::string_view name, std::vector<Exp> args,
                           BuiltinBody builtin = nullptr);
};

}  // namespace vextil

#endif  // VEXTIL_SRC_TYPES_FUNC_H_
