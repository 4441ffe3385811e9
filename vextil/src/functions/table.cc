#include "vextil/src/functions/table.h"

#include <memory>
#include <utility>

#include "vextil/src/functions/functions.h"
#include "vextil/src/functions/regex.h"

namespace vextil {
namespace {

// In the order the table is built.
constexpr std::pair<std::string_view, BuiltinBody> kRows[] = {
    {"matches", functions::matches},
    {"len", functions::len},
    {"startsWith", functions::starts_with},
    {"endsWith", functions::ends_with},
    {"contains", functions::contains},
    {"bool", functions::to_bool},
    {"string", functions::to_string},
    {"int", functions::into_int},
    {"float", functions::into_float},
    {"base64Encode", functions::base64_encode},
    {"base64Decode", functions::base64_decode},
    {"replace", functions::replace},
    {"format", functions::format},
    {"join", functions::join},
    {"split", functions::split},
};

FnTable* build_default_vtable() {
  // Each entry gets a callable of its own.
  auto* table = new FnTable();
  table->reserve(std::size(kRows));
  for (const auto& [name, body] : kRows) {
    table->emplace(name, FnCallback::sync(std::make_shared<const SyncFn>(body)));
  }
  return table;
}

}  // namespace

const FnTable& default_vtable() {
  // Built by the first caller while concurrent first callers wait; never
  // released, so evaluations running during process exit still find it.
  static const FnTable* const table = build_default_vtable();
  return *table;
}

BuiltinBody find_builtin(std::string_view name) {
  // Resolved once per call node when a tree is made, never per evaluation.
  for (const auto& [row_name, body] : kRows) {
    if (row_name == name) return body;
  }
  return nullptr;
}

FunctionItem make_call(std::string_view name, std::vector<Exp> args) {
  const BuiltinBody builtin = find_builtin(name);
  FunctionItem item = FunctionItem::make(name, std::move(args), builtin);
  if (builtin == &functions::matches && item.args.size() == 2) {
    const auto* pattern = std::get_if<Exp::Literal>(&item.args[1].rep());
    if (pattern != nullptr && pattern->value.as_string() != nullptr) {
      item.literal_pattern = std::make_shared<const regex::LiteralPattern>();
    } else if (std::holds_alternative<Exp::Variable>(item.args[1].rep())) {
      item.pattern_memo = std::make_shared<const regex::PatternMemo>();
    }
  }
  return item;
}

}  // namespace vextil
