// The built-in functions as the function table holds them.
//
// table.cc builds DEFAULT_VTABLE (`default_vtable()`, declared with the
// table's types in types/fn_table.h) from the fifteen built-in functions, one
// entry each. `find_builtin` gives
// the body behind an entry without building the table, so that the parser
// can resolve a call's name once when it makes the node.

#ifndef VEXTIL_SRC_FUNCTIONS_TABLE_H_
#define VEXTIL_SRC_FUNCTIONS_TABLE_H_

#include <string_view>
#include <vector>

#include "vextil/src/types/exp.h"
#include "vextil/src/types/fn_table.h"
#include "vextil/src/types/func.h"

namespace vextil {

// The body that DEFAULT_VTABLE's entry for `name` forwards to, or null when
// the table has no such name. Needs no table built.
BuiltinBody find_builtin(std::string_view name);

// The node of a call of `name` with `args`, as the parser makes it: with the
// body that `find_builtin` gives and, for "matches" with a string literal
// pattern, the place where that pattern is kept compiled.
FunctionItem make_call(std::string_view name, std::vector<Exp> args);

}  // namespace vextil

#endif  // VEXTIL_SRC_FUNCTIONS_TABLE_H_
