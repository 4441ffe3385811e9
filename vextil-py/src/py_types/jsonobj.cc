#include "vextil-py/src/py_types/jsonobj.h"

#include <unistd.h>

#include <algorithm>
#include <limits>

#include "vextil-py/src/args.h"
#include "vextil-py/src/errors.h"
#include "vextil-py/src/py_types/classify.h"
#include "vextil-py/src/py_types/signals.h"
#include "vextil/src/types/env.h"
#include "vextil/src/utils/work_stack.h"

namespace vextil::py {
namespace {

// collections.abc.Sequence and Mapping, looked up on first need and kept for
// the life of the process.
GilOnce abc_once;
PyObject* abc_sequence = nullptr;
PyObject* abc_mapping = nullptr;

bool load_abc_types() {
  return abc_once.call([] {
    PyRef name = PyRef::steal(PyUnicode_FromString("collections.abc"));
    PyRef module = name ? PyRef::steal(PyImport_Import(name.get())) : PyRef();
    if (!module) {
      PyErr_Clear();
      raise_internal("could not import collections.abc");
      return false;
    }
    PyRef sequence = PyRef::steal(PyObject_GetAttrString(module.get(), "Sequence"));
    PyRef mapping = PyRef::steal(PyObject_GetAttrString(module.get(), "Mapping"));
    if (!sequence || !mapping || !PyType_Check(sequence.get()) || !PyType_Check(mapping.get())) {
      PyErr_Clear();
      raise_internal("collections.abc.Sequence and collections.abc.Mapping must be types");
      return false;
    }
    abc_sequence = sequence.release();
    abc_mapping = mapping.release();
    return true;
  });
}

// Whether the exception set may be discarded by a test that it made fail:
// only an ordinary error. An interrupt (anything that is not an Exception)
// and MemoryError always end the conversion.
bool clear_if_ordinary() {
  if (!PyErr_ExceptionMatches(PyExc_Exception) || PyErr_ExceptionMatches(PyExc_MemoryError)) {
    return false;
  }
  PyErr_Clear();
  return true;
}

// The outcome of one test: it accepted the object, it did not (and the next
// test runs), or the conversion ends with the exception set.
enum class Test { Accepted, Declined, Failed };

// isinstance(object, cls); an ordinary exception from the check is reported
// as unraisable and counts as "not an instance".
Test is_instance_of(PyObject* object, PyObject* cls) {
  const int result = PyObject_IsInstance(object, cls);
  if (result < 0) {
    if (!PyErr_ExceptionMatches(PyExc_Exception) || PyErr_ExceptionMatches(PyExc_MemoryError)) {
      return Test::Failed;
    }
    PyErr_WriteUnraisable(object);
    return Test::Declined;
  }
  return result == 1 ? Test::Accepted : Test::Declined;
}

// NumPy's boolean scalars, recognised without importing NumPy.
Test numpy_bool(PyObject* object, bool& value) {
  PyTypeObject* type = Py_TYPE(object);
  // The attribute's name is made once: every object that is not of an exact
  // built-in type asks for it.
  static PyObject* const module_name = [] {
    PyObject* name = PyUnicode_InternFromString("__module__");
    // Without it (no memory), every lookup makes the name itself.
    if (name == nullptr) PyErr_Clear();
    return name;
  }();
  PyObject* type_object = reinterpret_cast<PyObject*>(type);
  PyRef module =
      PyRef::steal(module_name != nullptr ? PyObject_GetAttr(type_object, module_name)
                                          : PyObject_GetAttrString(type_object, "__module__"));
  if (!module) return clear_if_ordinary() ? Test::Declined : Test::Failed;
  if (!is_numpy_module(module.get())) return Test::Declined;
  PyRef name = PyRef::steal(PyType_GetName(type));
  if (!name) return clear_if_ordinary() ? Test::Declined : Test::Failed;
  if (!is_numpy_bool_name(name.get())) return Test::Declined;
  auto truth = reinterpret_cast<inquiry>(PyType_GetSlot(type, Py_nb_bool));
  if (truth == nullptr) {
    PyErr_Clear();
    return Test::Declined;
  }
  const int result = truth(object);
  if (result < 0) return clear_if_ordinary() ? Test::Declined : Test::Failed;
  value = result == 1;
  return Test::Accepted;
}

// An int (or a subclass) of 64 bits, read from its digits: UInt from 0 up,
// Int below.
PyJsonValue int_of_64_bits(PyObject* number) {
  int overflow = 0;
  const long long value = PyLong_AsLongLongAndOverflow(number, &overflow);
  if (overflow == 0) {
    return value >= 0 ? PyJsonValue::uint(static_cast<std::uint64_t>(value))
                      : PyJsonValue::sint(value);
  }
  return PyJsonValue::uint(PyLong_AsUnsignedLongLong(number));
}

// The integer and float tests, in order: unsigned, signed, float.
Test extract_number(PyObject* object, std::optional<PyJsonValue>& out) {
  // An object of a type with no integer or float conversion at all fails all
  // three at once, without running anything: no need to raise and clear
  // three exceptions to learn it.
  PyTypeObject* type = Py_TYPE(object);
  if (!PyLong_Check(object) && !PyFloat_Check(object) &&
      PyType_GetSlot(type, Py_nb_index) == nullptr &&
      PyType_GetSlot(type, Py_nb_float) == nullptr) {
    return Test::Declined;
  }
  {
    unsigned long long value = 0;
    if (PyLong_Check(object)) {
      value = PyLong_AsUnsignedLongLong(object);
    } else {
      PyRef index = PyRef::steal(PyNumber_Index(object));
      value = index ? PyLong_AsUnsignedLongLong(index.get()) : static_cast<unsigned long long>(-1);
    }
    if (!PyErr_Occurred()) {
      out = PyJsonValue::uint(value);
      return Test::Accepted;
    }
    if (!clear_if_ordinary()) return Test::Failed;
  }
  {
    const long long value = PyLong_AsLongLong(object);
    if (!PyErr_Occurred()) {
      out = PyJsonValue::sint(value);
      return Test::Accepted;
    }
    if (!clear_if_ordinary()) return Test::Failed;
  }
  {
    const double value = PyFloat_AsDouble(object);
    if (!PyErr_Occurred()) {
      out = PyJsonValue::floating(value);
      return Test::Accepted;
    }
    if (!clear_if_ordinary()) return Test::Failed;
  }
  return Test::Declined;
}

std::optional<PyJsonValue> extract_string(PyObject* object) {
  Py_ssize_t size = 0;
  const char* data = PyUnicode_AsUTF8AndSize(object, &size);
  if (data == nullptr) return std::nullopt;
  return PyJsonValue::string(std::string(data, static_cast<std::size_t>(size)));
}

// A sequence may report any size; room is reserved only up to what can be
// real, and a size that could never fit in memory fails at once instead of
// after exhausting it.
bool reserve_for(PyJsonValue::Array& items, Py_ssize_t hint, bool exact) {
  if (hint <= 0) return true;
  static const std::uint64_t max_items = [] {
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long page_size = sysconf(_SC_PAGE_SIZE);
    if (pages <= 0 || page_size <= 0) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page_size) /
           sizeof(PyJsonValue);
  }();
  if (static_cast<std::uint64_t>(hint) > max_items) {
    PyErr_NoMemory();
    return false;
  }
  constexpr Py_ssize_t kMaxTrustedHint = 1 << 16;
  items.reserve(static_cast<std::size_t>(exact ? hint : std::min(hint, kMaxTrustedHint)));
  return true;
}

// `direct`: a list or tuple, or a subclass that iterates as its base does,
// whose items are then read where they lie.
std::optional<PyJsonValue> extract_sequence(PyObject* object, bool direct) {
  RecursionGuard guard(kConversionRecursionWhere);
  if (!guard.ok()) return std::nullopt;
  PyJsonValue::Array items;
  if (direct) {
    if (!reserve_for(items, Py_SIZE(object), true)) return std::nullopt;
    // A list may shrink while its items run Python code; its size is read
    // again before every step, and each item is held while it is converted.
    for (Py_ssize_t i = 0; i < Py_SIZE(object); ++i) {
      PyRef item = PyRef::borrow(PySequence_Fast_ITEMS(object)[i]);
      std::optional<PyJsonValue> value = PyJsonValue::extract(item.get());
      if (!value) return std::nullopt;
      items.push_back(std::move(*value));
    }
    return PyJsonValue::array(std::move(items));
  }
  Py_ssize_t hint = PySequence_Size(object);
  if (hint < 0) {
    // A size that cannot be read only loses the hint, but one too large to
    // read (range(2**64)) belongs to a sequence that could never be
    // converted: iterating it would only run until memory is gone. Like
    // list(), fail at once. Anything that is not an ordinary error (an
    // interrupt raised by a signal handler) is never discarded either.
    if (PyErr_ExceptionMatches(PyExc_OverflowError) || !clear_if_ordinary()) return std::nullopt;
    hint = 0;
  }
  if (!reserve_for(items, hint, false)) return std::nullopt;
  PyRef iterator = PyRef::steal(PyObject_GetIter(object));
  if (!iterator) return std::nullopt;
  while (PyRef item = PyRef::steal(PyIter_Next(iterator.get()))) {
    std::optional<PyJsonValue> value = PyJsonValue::extract(item.get());
    if (!value) return std::nullopt;
    items.push_back(std::move(*value));
  }
  if (PyErr_Occurred()) return std::nullopt;
  return PyJsonValue::array(std::move(items));
}

std::optional<std::string> extract_key(PyObject* key) {
  if (!PyUnicode_Check(key)) {
    set_instance_error(key, "str");
    return std::nullopt;
  }
  Py_ssize_t size = 0;
  const char* data = PyUnicode_AsUTF8AndSize(key, &size);
  if (data == nullptr) return std::nullopt;
  return std::string(data, static_cast<std::size_t>(size));
}

// `table`: a dict, or a subclass whose `keys` and `__getitem__` are dict's
// own, so that its keys are those of its table, in the table's order.
std::optional<PyJsonValue> extract_mapping(PyObject* object, bool table) {
  RecursionGuard guard(kConversionRecursionWhere);
  if (!guard.ok()) return std::nullopt;
  // The key list is taken once; a key that vanishes before its value is read
  // raises the mapping's own KeyError.
  PyRef keys = PyRef::steal(table ? PyDict_Keys(object) : PyMapping_Keys(object));
  if (!keys) return std::nullopt;
  const bool exact_dict = PyDict_CheckExact(object);
  PyJsonValue::Object entries;
  entries.reserve(static_cast<std::size_t>(PyList_GET_SIZE(keys.get())));
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(keys.get()); ++i) {
    PyObject* key = PyList_GET_ITEM(keys.get(), i);
    std::optional<std::string> text = extract_key(key);
    if (!text) return std::nullopt;
    PyRef item;
    if (exact_dict) {
      item = PyRef::borrow(PyDict_GetItemWithError(object, key));
      if (!item) {
        if (!PyErr_Occurred()) PyErr_SetObject(PyExc_KeyError, key);
        return std::nullopt;
      }
    } else {
      item = PyRef::steal(PyObject_GetItem(object, key));
      if (!item) return std::nullopt;
    }
    std::optional<PyJsonValue> value = PyJsonValue::extract(item.get());
    if (!value) return std::nullopt;
    entries.insert(std::move(*text), std::move(*value));
  }
  return PyJsonValue::object(std::move(entries));
}

// Puts `value` into `dict` under the str of `key`; false with an exception
// set on failure.
bool set_item(PyObject* dict, std::string_view key, const PyRef& value) {
  PyRef name =
      PyRef::steal(PyUnicode_FromStringAndSize(key.data(), static_cast<Py_ssize_t>(key.size())));
  return name && PyDict_SetItem(dict, name.get(), value.get()) == 0;
}

void set_unsupported(PyObject* object) {
  PyRef name = PyRef::steal(PyType_GetName(Py_TYPE(object)));
  if (!name) return;
  PyErr_Format(PyExc_TypeError, "Unsupported type for JSON value: %U", name.get());
  note_own_type_error();
}

}  // namespace

namespace {

// The tests in their order, for an object whose conversion may run its own
// Python code or fail.
std::optional<PyJsonValue> extract_by_tests(PyObject* object) {
  bool truth = false;
  switch (numpy_bool(object, truth)) {
    case Test::Accepted:
      return PyJsonValue::boolean(truth);
    case Test::Failed:
      return std::nullopt;
    case Test::Declined:
      break;
  }
  std::optional<PyJsonValue> number;
  switch (extract_number(object, number)) {
    case Test::Accepted:
      return number;
    case Test::Failed:
      return std::nullopt;
    case Test::Declined:
      break;
  }
  if (PyUnicode_Check(object)) return extract_string(object);
  if (PyList_Check(object) || PyTuple_Check(object)) return extract_sequence(object, false);
  if (PyDict_Check(object)) return extract_mapping(object, false);
  if (!load_abc_types()) return std::nullopt;
  for (PyObject* abc : {abc_sequence, abc_mapping}) {
    switch (is_instance_of(object, abc)) {
      case Test::Accepted:
        return abc == abc_sequence ? extract_sequence(object, false)
                                   : extract_mapping(object, false);
      case Test::Failed:
        return std::nullopt;
      case Test::Declined:
        break;
    }
  }
  set_unsupported(object);
  return std::nullopt;
}

}  // namespace

std::optional<PyJsonValue> PyJsonValue::extract(PyObject* object) {
  // Long conversions (also of data that shares its containers, converted
  // once wherever they appear) stay interruptible with Ctrl-C.
  if (!check_signals_now_and_then()) return std::nullopt;
  switch (classify(object)) {
    case Shape::kNull:
      return null();
    case Shape::kBool:
      return boolean(object == Py_True);
    case Shape::kInt:
      return int_of_64_bits(object);
    case Shape::kFloat:
      return floating(PyFloat_AS_DOUBLE(object));
    case Shape::kStr:
    case Shape::kBadStr:
      return extract_string(object);
    case Shape::kArray:
      return extract_sequence(object, true);
    case Shape::kObject:
      return extract_mapping(object, true);
    case Shape::kReordered:
      return extract_mapping(object, false);
    case Shape::kWideInt: {
      // Beyond both integer forms, an exact int is a float where the float
      // range holds it.
      const double value = PyLong_AsDouble(object);
      if (value == -1.0 && PyErr_Occurred()) {
        if (!PyErr_ExceptionMatches(PyExc_OverflowError)) return std::nullopt;
        PyErr_Clear();
        set_unsupported(object);
        return std::nullopt;
      }
      return floating(value);
    }
    case Shape::kNumpyBool:
    // NumPy's booleans take the tests, where a failure of the truth slot
    // would send them on to the next one.
    case Shape::kOpaque:
      break;
  }
  return extract_by_tests(object);
}

std::optional<PyJsonValue> extract_argument(PyObject* object, std::string_view name) {
  std::optional<PyJsonValue> value = PyJsonValue::extract(object);
  if (!value) raise_argument_error(name);
  return value;
}

std::optional<PyBindings> extract_bindings(PyObject* object, BindingTriage* triage) {
  auto fail = [] {
    raise_argument_error("bindings");
    return std::nullopt;
  };
  if (!PyDict_Check(object)) {
    set_instance_error(object, "dict");
    return fail();
  }
  const Py_ssize_t size = PyDict_GET_SIZE(object);
  PyBindings bindings;
  bindings.reserve(static_cast<std::size_t>(size));
  Py_ssize_t pos = 0;
  Py_ssize_t visited = 0;
  PyObject* borrowed_key = nullptr;
  PyObject* borrowed_value = nullptr;
  for (;;) {
    // The values' own Python code may change the dictionary under us.
    if (PyDict_GET_SIZE(object) != size) {
      PyErr_SetString(PyExc_RuntimeError, "dictionary changed size during iteration");
      return fail();
    }
    if (visited > size) {
      PyErr_SetString(PyExc_RuntimeError, "dictionary keys changed during iteration");
      return fail();
    }
    if (!PyDict_Next(object, &pos, &borrowed_key, &borrowed_value)) break;
    ++visited;
    PyRef key = PyRef::borrow(borrowed_key);
    PyRef item = PyRef::borrow(borrowed_value);
    if (triage != nullptr) {
      const BindingTriage::Verdict verdict = triage->triage(key.get(), item.get(), bindings);
      if (verdict == BindingTriage::Verdict::Failed) return fail();
      if (verdict == BindingTriage::Verdict::Keep) continue;
    }
    std::optional<std::string> name = extract_key(key.get());
    if (!name) return fail();
    std::optional<PyJsonValue> value = PyJsonValue::extract(item.get());
    if (!value) return fail();
    bindings.insert_or_assign(std::move(*name), std::move(*value));
  }
  return bindings;
}

PyRef PyJsonValue::into_pyobject() && {
  struct Visitor {
    PyRef operator()(Null) const { return PyRef::borrow(Py_None); }
    PyRef operator()(bool v) const { return PyRef::borrow(v ? Py_True : Py_False); }
    PyRef operator()(std::uint64_t v) const { return PyRef::steal(PyLong_FromUnsignedLongLong(v)); }
    PyRef operator()(std::int64_t v) const { return PyRef::steal(PyLong_FromLongLong(v)); }
    PyRef operator()(double v) const { return PyRef::steal(PyFloat_FromDouble(v)); }
    PyRef operator()(const std::string& text) const {
      return PyRef::steal(
          PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size())));
    }
    PyRef operator()(Array& items) const {
      RecursionGuard guard(kConversionRecursionWhere);
      if (!guard.ok()) return PyRef();
      PyRef list = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(items.size())));
      if (!list) return list;
      for (std::size_t i = 0; i < items.size(); ++i) {
        // A big result takes long to build; it is the call's own, so
        // handlers may run (where no watch forbids it, signals.h).
        if (!check_signals_now_and_then()) return PyRef();
        PyRef item = std::move(items[i]).into_pyobject();
        if (!item) return item;
        PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), item.release());
      }
      return list;
    }
    PyRef operator()(Object& map) const {
      RecursionGuard guard(kConversionRecursionWhere);
      if (!guard.ok()) return PyRef();
      std::vector<Object::Entry> entries = std::move(map).into_entries();
      PyRef dict = PyRef::steal(PyDict_New());
      if (!dict) return dict;
      for (Object::Entry& entry : entries) {
        if (!check_signals_now_and_then()) return PyRef();
        PyRef value = std::move(entry.second).into_pyobject();
        if (!value || !set_item(dict.get(), entry.first, value)) return PyRef();
      }
      return dict;
    }
  };
  return std::visit(Visitor{}, rep_);
}

PyRef value_to_pyobject(const Value& value) {
  if (const Value::Bool* b = value.as_bool()) return PyRef::borrow(*b ? Py_True : Py_False);
  if (const Value::Int* i = value.as_int()) return PyRef::steal(PyLong_FromLongLong(*i));
  if (const Value::Float* f = value.as_float()) return PyRef::steal(PyFloat_FromDouble(*f));
  if (const Str* text = value.as_string()) {
    return PyRef::steal(
        PyUnicode_FromStringAndSize(text->view().data(), static_cast<Py_ssize_t>(text->size())));
  }
  if (const Value::Array* items = value.as_array()) {
    RecursionGuard guard(kConversionRecursionWhere);
    if (!guard.ok()) return PyRef();
    PyRef list = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(items->size())));
    if (!list) return list;
    for (std::size_t i = 0; i < items->size(); ++i) {
      // An owned value: handlers may run while its objects are made (where
      // no watch forbids it, signals.h).
      if (!check_signals_now_and_then()) return PyRef();
      PyRef item = value_to_pyobject((*items)[i]);
      if (!item) return item;
      PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), item.release());
    }
    return list;
  }
  if (const ObjectMap* map = value.as_object()) {
    RecursionGuard guard(kConversionRecursionWhere);
    if (!guard.ok()) return PyRef();
    PyRef dict = PyRef::steal(PyDict_New());
    if (!dict) return dict;
    // The value first, then the key, in the engine's order (ascending by the
    // keys' bytes), which becomes the dict's order.
    for (const ObjectMap::Entry& entry : *map) {
      if (!check_signals_now_and_then()) return PyRef();
      PyRef item = value_to_pyobject(entry.second);
      if (!item || !set_item(dict.get(), entry.first, item)) return PyRef();
    }
    return dict;
  }
  return PyRef::borrow(Py_None);
}

// Nested values may be as deep as the conversion's guard let them become,
// from wherever it was on the stack; the walks below (the debug text, the
// copy, the release) keep their own stacks instead of recursing, so that
// they follow any depth from any frame.

PyJsonValue& PyJsonValue::child_at(std::size_t i) {
  if (Array* items = std::get_if<Array>(&rep_)) return (*items)[i];
  return std::get_if<Object>(&rep_)->value_at(i);
}

const PyJsonValue& PyJsonValue::child_at(std::size_t i) const {
  return const_cast<PyJsonValue*>(this)->child_at(i);
}

void PyJsonValue::fmt(std::string& out) const {
  struct Leaf {
    std::string& out;
    void operator()(Null) const { out += "Null"; }
    void operator()(bool v) const { out += v ? "Bool(true)" : "Bool(false)"; }
    void operator()(std::uint64_t v) const {
      out += "UInt(";
      out += std::to_string(v);
      out += ')';
    }
    void operator()(std::int64_t v) const {
      out += "Int(";
      out += std::to_string(v);
      out += ')';
    }
    void operator()(double v) const {
      out += "Float(";
      append_float_debug(v, out);
      out += ')';
    }
    void operator()(const std::string& text) const {
      out += "String(";
      append_quoted(text, out);
      out += ')';
    }
    void operator()(const Array&) const { out += "Array(["; }
    void operator()(const Object&) const { out += "Object({"; }
  };
  // Writes a leaf whole, or the opening of a container (its closing too when
  // it is empty); true for a container whose children are still to come.
  auto open = [&out](const PyJsonValue& value) {
    std::visit(Leaf{out}, value.rep_);
    if (value.child_count() != 0) return true;
    if (std::holds_alternative<Array>(value.rep_)) out += "])";
    if (std::holds_alternative<Object>(value.rep_)) out += "})";
    return false;
  };
  if (!open(*this)) return;
  struct Frame {
    const PyJsonValue* container;
    std::size_t next;
  };
  WorkStack<Frame, 16> stack;
  stack.push({this, 0});
  while (!stack.empty()) {
    Frame& frame = stack.top();
    const PyJsonValue& container = *frame.container;
    const Object* map = std::get_if<Object>(&container.rep_);
    if (frame.next == container.child_count()) {
      out += map != nullptr ? "})" : "])";
      stack.pop();
      continue;
    }
    const std::size_t i = frame.next++;
    if (i > 0) out += ", ";
    if (map != nullptr) {
      append_quoted((map->begin() + static_cast<std::ptrdiff_t>(i))->first, out);
      out += ": ";
    }
    const PyJsonValue& child = container.child_at(i);
    // `frame` is not used below: the push may move the frames.
    if (open(child)) stack.push({&child, 0});
  }
}

std::optional<PyJsonValue> PyJsonValue::copy_walk(bool checked) const {
  // A copy of one value with a null in place of every child.
  auto shape = [](const PyJsonValue& value) -> PyJsonValue {
    struct Visitor {
      PyJsonValue operator()(const Array& items) const { return array(Array(items.size())); }
      PyJsonValue operator()(const Object& map) const {
        return object(map.clone_with([](const PyJsonValue&) { return null(); }));
      }
      PyJsonValue operator()(Null) const { return null(); }
      PyJsonValue operator()(bool v) const { return boolean(v); }
      PyJsonValue operator()(std::uint64_t v) const { return uint(v); }
      PyJsonValue operator()(std::int64_t v) const { return sint(v); }
      PyJsonValue operator()(double v) const { return floating(v); }
      PyJsonValue operator()(const std::string& text) const { return string(text); }
    };
    return std::visit(Visitor{}, value.rep_);
  };
  PyJsonValue root = shape(*this);
  if (child_count() == 0) return root;
  // Each container's children are filled in once it has its own place, which
  // no later step moves: containers are sized when they are made.
  struct Task {
    const PyJsonValue* source;
    PyJsonValue* target;
  };
  WorkStack<Task, 16> tasks;
  tasks.push({this, &root});
  while (!tasks.empty()) {
    const Task task = tasks.pop();
    for (std::size_t i = 0, n = task.source->child_count(); i < n; ++i) {
      if (checked && !check_signals_now_and_then()) return std::nullopt;
      const PyJsonValue& from = task.source->child_at(i);
      PyJsonValue& to = task.target->child_at(i);
      to = shape(from);
      if (from.child_count() != 0) tasks.push({&from, &to});
    }
  }
  return root;
}

PyJsonValue PyJsonValue::clone() const { return *copy_walk(false); }

std::optional<PyJsonValue> PyJsonValue::clone_checked() const { return copy_walk(true); }

void PyJsonValue::release_children() noexcept {
  // The children that have children of their own are moved out, and so taken
  // apart one at a time: no destructor ever finds more than one level below
  // it.
  WorkStack<PyJsonValue, 16> pending;
  auto detach = [&pending](PyJsonValue& value) {
    for (std::size_t i = 0, n = value.child_count(); i < n; ++i) {
      PyJsonValue& child = value.child_at(i);
      if (child.child_count() != 0) pending.push_or_release(std::move(child));
    }
    // What is left below are leaves and emptied containers.
    value.rep_ = Null{};
  };
  detach(*this);
  while (!pending.empty()) {
    PyJsonValue node = pending.pop();
    detach(node);
  }
}

std::optional<bool> PyJsonValue::Ref::as_bool() const {
  if (const bool* v = std::get_if<bool>(&value_->rep_)) return *v;
  return std::nullopt;
}

std::optional<std::int64_t> PyJsonValue::Ref::as_i64() const {
  if (const std::int64_t* v = std::get_if<std::int64_t>(&value_->rep_)) return *v;
  if (const std::uint64_t* v = std::get_if<std::uint64_t>(&value_->rep_)) {
    if (*v <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return static_cast<std::int64_t>(*v);
    }
  }
  return std::nullopt;
}

std::optional<double> PyJsonValue::Ref::as_f64() const {
  if (const double* v = std::get_if<double>(&value_->rep_)) return *v;
  if (const std::uint64_t* v = std::get_if<std::uint64_t>(&value_->rep_)) {
    if (*v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return static_cast<double>(*v);
    }
  }
  return std::nullopt;
}

std::optional<std::string_view> PyJsonValue::Ref::as_str() const {
  if (const std::string* v = std::get_if<std::string>(&value_->rep_)) return std::string_view(*v);
  return std::nullopt;
}

std::optional<PyJsonValue::ArrayView> PyJsonValue::Ref::as_array() const {
  if (const Array* v = std::get_if<Array>(&value_->rep_)) return ArrayView{v};
  return std::nullopt;
}

std::optional<PyJsonValue::ObjectView> PyJsonValue::Ref::as_object() const {
  if (const Object* v = std::get_if<Object>(&value_->rep_)) return ObjectView{v};
  return std::nullopt;
}

std::optional<std::string> PyJsonValue::into_string() && {
  if (std::string* v = std::get_if<std::string>(&rep_)) return std::move(*v);
  return std::nullopt;
}

std::optional<PyJsonValue::Array> PyJsonValue::into_array() && {
  if (Array* v = std::get_if<Array>(&rep_)) return std::move(*v);
  return std::nullopt;
}

std::optional<std::vector<PyJsonValue::Object::Entry>> PyJsonValue::into_object() && {
  if (Object* v = std::get_if<Object>(&rep_)) return std::move(*v).into_entries();
  return std::nullopt;
}

std::optional<PyJsonValue::MutArrayView> PyJsonValue::as_array_mut() {
  if (Array* v = std::get_if<Array>(&rep_)) return MutArrayView{v};
  return std::nullopt;
}

std::optional<PyJsonValue::MutObjectView> PyJsonValue::as_object_mut() {
  if (Object* v = std::get_if<Object>(&rep_)) return MutObjectView{v};
  return std::nullopt;
}

static_assert(JsonValue<PyJsonValue>);

}  // namespace vextil::py
