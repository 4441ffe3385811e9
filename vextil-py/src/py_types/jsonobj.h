// PyJsonValue: the JSON-like value that crosses between Python and the engine.
//
// A data argument of the module (a binding, `value`, `replacement`) that
// cannot be read where it lies (inplace.h says which can) is converted into a
// PyJsonValue tree before the engine sees it, and a result made from such a
// tree leaves as new Python objects (`into_pyobject`). The engine reads and
// modifies these trees through its JSON-like value interface, which this type
// implements.
//
// Conversion from Python (`extract`) tries, in order: None; bool (also NumPy
// booleans); an unsigned then a signed 64-bit integer (also through
// `__index__`); a float (also through `__float__`); str; a sequence (list,
// tuple or any collections.abc.Sequence, so bytes and range too) as an array;
// a mapping (dict or any collections.abc.Mapping) as an object with its keys
// in the mapping's order. Anything else raises TypeError "Unsupported type for
// JSON value: <type>". Nesting is bounded as RecursionGuard bounds it (the
// interpreter's recursion limit and the native stack left), so a container
// that contains itself raises RecursionError.
//
// Ownership: a value owns its whole tree and keeps no reference to the Python
// objects it came from; copies are explicit (`clone`). Thread safety: values
// have no shared state; the conversions need the interpreter lock.

#ifndef VEXTIL_PY_SRC_PY_TYPES_JSONOBJ_H_
#define VEXTIL_PY_SRC_PY_TYPES_JSONOBJ_H_

#include "vextil-py/src/py_ref.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "vextil-py/src/py_types/ordered_map.h"
#include "vextil/src/types/value.h"
#include "vextil/src/utils/text_hash.h"

namespace vextil::py {

// Appended to the RecursionError of every walk that converts or reads nested
// Python data, so that all of them report depth alike.
inline constexpr const char kConversionRecursionWhere[] = " while converting a JSON-like value";

class PyJsonValue {
 public:
  struct Null {};
  using Array = std::vector<PyJsonValue>;
  using Object = InsertionOrderedMap<PyJsonValue>;
  // The kinds Null, Bool, UInt, Int, Float, String, Array, Object; every
  // alternative has a type of its own, so each is named by its type.
  using Rep =
      std::variant<Null, bool, std::uint64_t, std::int64_t, double, std::string, Array, Object>;

  PyJsonValue() : rep_(Null{}) {}
  explicit PyJsonValue(Rep rep) : rep_(std::move(rep)) {}
  PyJsonValue(PyJsonValue&&) noexcept = default;
  PyJsonValue& operator=(PyJsonValue&&) noexcept = default;
  PyJsonValue(const PyJsonValue&) = delete;
  PyJsonValue& operator=(const PyJsonValue&) = delete;
  ~PyJsonValue() {
    if (child_count() != 0) release_children();
  }

  static PyJsonValue null() { return PyJsonValue(); }
  static PyJsonValue boolean(bool v) { return PyJsonValue(Rep(std::in_place_type<bool>, v)); }
  static PyJsonValue uint(std::uint64_t v) {
    return PyJsonValue(Rep(std::in_place_type<std::uint64_t>, v));
  }
  static PyJsonValue sint(std::int64_t v) {
    return PyJsonValue(Rep(std::in_place_type<std::int64_t>, v));
  }
  static PyJsonValue floating(double v) { return PyJsonValue(Rep(std::in_place_type<double>, v)); }
  static PyJsonValue string(std::string v) {
    return PyJsonValue(Rep(std::in_place_type<std::string>, std::move(v)));
  }
  static PyJsonValue array(Array v) {
    return PyJsonValue(Rep(std::in_place_type<Array>, std::move(v)));
  }
  static PyJsonValue object(Object v) {
    return PyJsonValue(Rep(std::in_place_type<Object>, std::move(v)));
  }

  const Rep& rep() const { return rep_; }

  // Converts a Python object (borrowed). On failure returns nullopt with the
  // Python exception set. Runs the object's own Python methods where the
  // conversion order asks for them, and never modifies the object.
  static std::optional<PyJsonValue> extract(PyObject* object);
  // Converts into a new Python object; null with an exception set on failure.
  PyRef into_pyobject() &&;

  // Appends the one-line debug text, e.g. `Object({"a": UInt(1)})`.
  void fmt(std::string& out) const;
  PyJsonValue clone() const;
  // A deep copy that lets signal handlers run as it goes (a copy of a big
  // value takes long): nullopt with the exception of one that raised.
  std::optional<PyJsonValue> clone_checked() const;

  // The engine's JSON-like value interface: reads go through `Ref` handles,
  // modifications through the `_mut` views of an owned value.
  class Ref;
  struct ArrayView;
  struct ObjectView;
  struct MutArrayView;
  struct MutObjectView;

  Ref ref() const;
  bool is_string() const { return std::holds_alternative<std::string>(rep_); }
  bool is_array() const { return std::holds_alternative<Array>(rep_); }
  std::optional<std::string> into_string() &&;
  std::optional<std::vector<PyJsonValue>> into_array() &&;
  std::optional<std::vector<std::pair<std::string, PyJsonValue>>> into_object() &&;
  std::optional<MutArrayView> as_array_mut();
  std::optional<MutObjectView> as_object_mut();
  static PyJsonValue new_null() { return PyJsonValue(); }

 private:
  std::size_t child_count() const;
  // The child at position `i` of an array or object (in insertion order).
  PyJsonValue& child_at(std::size_t i);
  const PyJsonValue& child_at(std::size_t i) const;
  // Releases a tree of any depth without recursing once per level.
  void release_children() noexcept;
  // The deep copy behind clone and clone_checked; with `checked`, nothing
  // once a signal handler raised.
  std::optional<PyJsonValue> copy_walk(bool checked) const;

  Rep rep_;
};

// A read handle: a pointer to a value that lives elsewhere.
class PyJsonValue::Ref {
 public:
  explicit Ref(const PyJsonValue* value) : value_(value) {}

  bool is_null() const { return std::holds_alternative<Null>(value_->rep_); }
  std::optional<bool> as_bool() const;
  std::optional<std::int64_t> as_i64() const;
  std::optional<double> as_f64() const;
  std::optional<std::string_view> as_str() const;
  std::optional<ArrayView> as_array() const;
  std::optional<ObjectView> as_object() const;
  void debug(std::string& out) const { value_->fmt(out); }

  const PyJsonValue& get() const { return *value_; }

 private:
  const PyJsonValue* value_;
};

struct PyJsonValue::ArrayView {
  const Array* items;
  std::size_t size() const { return items->size(); }
  Ref at(std::size_t i) const { return Ref(&(*items)[i]); }
};

struct PyJsonValue::ObjectView {
  const Object* map;
  std::optional<Ref> find(std::string_view key) const {
    if (const PyJsonValue* value = map->find(key)) return Ref(value);
    return std::nullopt;
  }
  std::optional<std::pair<std::string_view, Ref>> next_entry(std::size_t& pos) const {
    if (pos >= map->size()) return std::nullopt;
    const Object::Entry& entry = *(map->begin() + static_cast<std::ptrdiff_t>(pos++));
    return std::pair<std::string_view, Ref>(entry.first, Ref(&entry.second));
  }
};

struct PyJsonValue::MutArrayView {
  Array* items;
  std::size_t size() const { return items->size(); }
  PyJsonValue& at(std::size_t i) { return (*items)[i]; }
};

struct PyJsonValue::MutObjectView {
  Object* map;
  PyJsonValue* find(std::string_view key) { return map->find(key); }
};

inline PyJsonValue::Ref PyJsonValue::ref() const { return Ref(this); }

inline std::size_t PyJsonValue::child_count() const {
  if (const Array* items = std::get_if<Array>(&rep_)) return items->size();
  if (const Object* map = std::get_if<Object>(&rep_)) return map->size();
  return 0;
}

// The converted bindings of one call: binding name to value.
using PyBindings = std::unordered_map<std::string, PyJsonValue, ProcessTextHash, std::equal_to<>>;

// Decides, entry by entry in the dictionary's order, which bindings are left
// unconverted (to be read in place by the caller).
class BindingTriage {
 public:
  enum class Verdict { Keep, Convert, Failed };
  virtual ~BindingTriage() = default;
  // Keep: the entry is not converted. Convert: it is converted now, after
  // whatever the triage itself added to `converted`. Failed: the conversion
  // ends with the exception that the triage set.
  virtual Verdict triage(PyObject* key, PyObject* value, PyBindings& converted) = 0;
};

// Converts the `bindings` argument: a dict (or an instance of a subclass, read
// through its entries, never through overridden methods) from str names to
// JSON-like values; with a `triage`, only the entries that it does not keep.
// On failure returns nullopt with the exception set, already prefixed as the
// argument error of the parameter `bindings`.
std::optional<PyBindings> extract_bindings(PyObject* object, BindingTriage* triage = nullptr);

// An engine value as new Python objects, as converting it into a PyJsonValue
// and that into Python would make them: objects become dicts with their keys
// in the value's order. Making containers may run a collection, and so
// finalisers, so a container must not borrow text from Python data: make it
// owned first (`Value::into_owned`). Null with an exception set on failure.
PyRef value_to_pyobject(const Value& value);

// `extract` of a method's argument: a TypeError is prefixed with the
// parameter's name.
std::optional<PyJsonValue> extract_argument(PyObject* object, std::string_view name);

}  // namespace vextil::py

#endif  // VEXTIL_PY_SRC_PY_TYPES_JSONOBJ_H_
