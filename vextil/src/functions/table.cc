#include "vextil/src/functions/table.h"

#include <memory>
#include <utility>

#include "vextil/src/functions/functions.h"

namespace vextil {
namespace {

FnTable* build_default_vtable() {
  using Body = FnResult (*)(std::span<const Value>);
  // In the order the table is built; each entry gets a callable of its own.
  const std::pair<std::string_view, Body> rows[] = {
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
  auto* table = new FnTable();
  table->reserve(std::size(rows));
  for (const auto& [name, body] : rows) {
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

}  // namespace vextil
