// Short builders of engine values, so that test tables read like the values
// they hold: I(1), F(2.5), B(true), S("x") (borrowed: pass text that outlives
// the value, such as a literal), OS("x") (owned), N(), A(I(1), S("a")),
// O(KV("a", I(1)), KV("b", N())) (an object, built as ObjectMap::from_entries
// builds it), E(KV(...), ...) (the entries alone), and repeat("ab", 3) for
// the long texts that tables of hostile input need.

#ifndef VEXTIL_TESTS_SUPPORT_VALUES_H_
#define VEXTIL_TESTS_SUPPORT_VALUES_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vextil/src/types/value.h"

namespace vextil::testing {

inline Value I(std::int64_t v) { return Value::integer(v); }
inline Value F(double v) { return Value::floating(v); }
inline Value B(bool v) { return Value::boolean(v); }
inline Value S(std::string_view v) { return Value::borrowed_string(v); }
inline Value OS(std::string v) { return Value::owned_string(std::move(v)); }
inline Value N() { return Value::null(); }

inline std::string repeat(std::string_view unit, std::size_t times) {
  std::string out;
  out.reserve(unit.size() * times);
  for (std::size_t i = 0; i < times; ++i) out += unit;
  return out;
}

template <class... Vs>
Value A(Vs... vs) {
  Value::Array a;
  a.reserve(sizeof...(vs));
  (a.push_back(std::move(vs)), ...);
  return Value::array(std::move(a));
}

inline ObjectMap::Entry KV(std::string key, Value v) { return {std::move(key), std::move(v)}; }

template <class... Es>
std::vector<ObjectMap::Entry> E(Es... entries) {
  std::vector<ObjectMap::Entry> out;
  out.reserve(sizeof...(entries));
  (out.push_back(std::move(entries)), ...);
  return out;
}

template <class... Es>
Value O(Es... entries) {
  return Value::object(ObjectMap::from_entries(E(std::move(entries)...)));
}

}  // namespace vextil::testing

#endif  // VEXTIL_TESTS_SUPPORT_VALUES_H_
