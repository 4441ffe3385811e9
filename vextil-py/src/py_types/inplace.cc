#include "vextil-py/src/py_types/inplace.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "vextil-py/src/args.h"
#include "vextil-py/src/py_types/jsonobj.h"

namespace vextil::py {

namespace {

// Whether two exact str objects hold the same text, as a dict compares its
// keys, without a call into the interpreter. Names are short: a loop over
// their bytes costs less than a call to memcmp.
bool same_text(PyObject* a, PyObject* b) {
  const Py_ssize_t length = PyUnicode_GET_LENGTH(a);
  const int kind = PyUnicode_KIND(a);
  if (length != PyUnicode_GET_LENGTH(b) || kind != PyUnicode_KIND(b)) return false;
  const auto size = static_cast<std::size_t>(length) * static_cast<std::size_t>(kind);
  const auto* x = static_cast<const unsigned char*>(PyUnicode_DATA(a));
  const auto* y = static_cast<const unsigned char*>(PyUnicode_DATA(b));
  if (size > 32) return std::memcmp(x, y, size) == 0;
  for (std::size_t i = 0; i < size; ++i) {
    if (x[i] != y[i]) return false;
  }
  return true;
}

}  // namespace

ReadTree::Node ReadTree::add(Node parent, PyObject* name) {
  if (const Node existing = find_child(nodes_[parent], name); existing != kNone) return existing;
  const auto made = static_cast<Node>(nodes_.size());
  nodes_.emplace_back();
  Children& children = nodes_[parent];
  children.list.push_back(Child{PyRef::borrow(name), made});
  children.lengths |= length_bit(name);
  if (children.list.size() <= kScanned) return made;
  if (!children.index) {
    children.index = PyRef::steal(PyDict_New());
    if (!children.index) return kNone;
    for (std::size_t i = 0; i + 1 < children.list.size(); ++i) {
      if (!index_child(children, i)) return kNone;
    }
  }
  return index_child(children, children.list.size() - 1) ? made : kNone;
}

bool ReadTree::index_child(Children& children, std::size_t position) {
  PyRef place = PyRef::steal(PyLong_FromSize_t(position));
  return place &&
         PyDict_SetItem(children.index.get(), children.list[position].name.get(), place.get()) == 0;
}

ReadTree::Node ReadTree::find_child(const Children& children, PyObject* key) {
  if (children.index) {
    // Exact str keys of an exact dict: the lookup raises nothing.
    PyObject* place = PyDict_GetItemWithError(children.index.get(), key);
    return place != nullptr ? children.list[PyLong_AsSize_t(place)].node : kNone;
  }
  for (const Child& candidate : children.list) {
    if (candidate.name.get() == key) return candidate.node;
  }
  for (const Child& candidate : children.list) {
    if (same_text(candidate.name.get(), key)) {
      // Releasing the name it held runs no Python code: it is an exact str.
      candidate.name = PyRef::borrow(key);
      return candidate.node;
    }
  }
  return kNone;
}
namespace {

// The state of one walk. The walk runs no Python code at all (no signal
// handler either: a handler could change data already walked), so that what
// it accepted stays as it was until the call has read it.
class Walk {
 public:
  Walk() : usable_(native_stack_room() >= kStackReserve) {}

  // Enters one level of nesting; false when the walk should decline.
  bool enter() {
    if (!usable_ || depth_ == kMaxDepth) return false;
    // The same count of the interpreter's that the conversion guards every
    // level with, entered at the same depth, so that wherever the conversion
    // would raise RecursionError this walk declines and lets it. The error
    // made for the refusal is the walk's own and is dropped; making it may
    // have run a collection, so the walk gives no answer for anything after.
    if (Py_EnterRecursiveCall(kConversionRecursionWhere) != 0) {
      if (PyErr_ExceptionMatches(PyExc_RecursionError)) PyErr_Clear();
      usable_ = false;
      disturbed_ = true;
      return false;
    }
    ++depth_;
    return true;
  }
  void leave() {
    Py_LeaveRecursiveCall();
    --depth_;
  }
  // Whether the walk may have run Python code after all (what it accepted
  // then stands no more).
  bool disturbed() const { return disturbed_; }

 private:
  // Plain data is read in place only to a depth that the readers may recurse
  // through without a guard of their own.
  static constexpr int kMaxDepth = 64;
  // Far more than 64 levels of the conversion use.
  static constexpr std::size_t kStackReserve = std::size_t{256} << 10;

  bool usable_;
  bool disturbed_ = false;
  int depth_ = 0;
};

class Level {
 public:
  explicit Level(Walk& walk) : walk_(walk), entered_(walk.enter()) {}
  Level(const Level&) = delete;
  Level& operator=(const Level&) = delete;
  ~Level() {
    if (entered_) walk_.leave();
  }
  bool ok() const { return entered_; }

 private:
  Walk& walk_;
  bool entered_;
};

// A str that encodes as UTF-8: only the two- and four-byte forms can hold a
// lone surrogate, and scanning them makes no UTF-8 copy.
bool str_is_plain(PyObject* text) {
  const int kind = PyUnicode_KIND(text);
  if (kind == PyUnicode_1BYTE_KIND) return true;
  const Py_ssize_t length = PyUnicode_GET_LENGTH(text);
  const void* data = PyUnicode_DATA(text);
  for (Py_ssize_t i = 0; i < length; ++i) {
    const Py_UCS4 c = PyUnicode_READ(kind, data, i);
    if (c >= 0xD800 && c <= 0xDFFF) return false;
  }
  return true;
}

// The largest unsigned 64-bit value, for comparisons that raise nothing; null
// (and nothing raised) while it cannot be made, so that a later call tries
// again. Made under the interpreter lock, kept for the process.
PyObject* max_uint64() {
  static PyObject* value = nullptr;
  if (value == nullptr) {
    value = PyLong_FromUnsignedLongLong(~0ULL);
    if (value == nullptr) PyErr_Clear();
  }
  return value;
}

// An exact int of 64 bits, signed or unsigned. Wider ones (they convert to
// floats or fail) are left to the conversion: telling them apart would raise
// and catch an exception, and making one may run a collection.
bool int_is_plain(PyObject* number) {
  if (PyUnstable_Long_IsCompact(reinterpret_cast<PyLongObject*>(number))) return true;
  int overflow = 0;
  PyLong_AsLongLongAndOverflow(number, &overflow);
  if (overflow == 0) return true;
  PyObject* limit = max_uint64();
  return overflow > 0 && limit != nullptr && PyObject_RichCompareBool(number, limit, Py_LE) == 1;
}

bool is_plain_key(PyObject* key) {
  return PyUnicode_CheckExact(key) &&
         (PyUnicode_KIND(key) == PyUnicode_1BYTE_KIND || str_is_plain(key));
}

Plain check(PyObject* object, Walk& walk);
// The common leaves inline; containers and the rare cases out of line. Forced
// inline into the loops over entries and items, where almost every value is a
// leaf: a call per value would cost more than the check itself.
[[gnu::always_inline]] inline Plain check_value(PyObject* object, Walk& walk) {
  PyTypeObject* type = Py_TYPE(object);
  if (type == &PyUnicode_Type) {
    return PyUnicode_KIND(object) == PyUnicode_1BYTE_KIND || str_is_plain(object) ? Plain::Yes
                                                                                  : Plain::No;
  }
  if (type == &PyLong_Type) {
    return PyUnstable_Long_IsCompact(reinterpret_cast<PyLongObject*>(object)) ||
                   int_is_plain(object)
               ? Plain::Yes
               : Plain::No;
  }
  if (type == &PyFloat_Type || object == Py_None || object == Py_True || object == Py_False) {
    return Plain::Yes;
  }
  return check(object, walk);
}

bool is_ordered_dict(PyTypeObject* type) {
  // The C type itself, whose methods run no Python code; a subclass made in
  // Python may override any of them.
  return (PyType_GetFlags(type) & Py_TPFLAGS_HEAPTYPE) == 0 &&
         std::string_view(type->tp_name) == "collections.OrderedDict";
}

// Whether converting `object`, which is not plain, succeeds and runs none of
// the Python code of its own types: an int subclass (read from its digits) of
// a non-negative 64-bit value, or an OrderedDict of plain str keys and of
// values that are plain or of this kind themselves. Anything else may run
// code or fail. Nesting is counted on `walk`, level for level as the
// conversion counts it, so that near the recursion limit, where the
// conversion would fail, this answers false.
bool converts_without_own_code(PyObject* object, Walk& walk) {
  PyTypeObject* type = Py_TYPE(object);
  // A metaclass could run code when the conversion reads the type's
  // attributes.
  if (Py_TYPE(type) != &PyType_Type) return false;
  if (PyLong_Check(object)) {
    if (PyType_GetSlot(type, Py_nb_bool) != PyType_GetSlot(&PyLong_Type, Py_nb_bool)) return false;
    int overflow = 0;
    const long long value = PyLong_AsLongLongAndOverflow(object, &overflow);
    return overflow == 0 && value >= 0;
  }
  if (!is_ordered_dict(type)) return false;
  const Level level(walk);
  if (!level.ok()) return false;
  Py_ssize_t pos = 0;
  PyObject* key = nullptr;
  PyObject* value = nullptr;
  while (PyDict_Next(object, &pos, &key, &value)) {
    if (!is_plain_key(key)) return false;
    if (check_value(value, walk) != Plain::Yes && !converts_without_own_code(value, walk)) {
      return false;
    }
  }
  return true;
}


template <bool kNoted>
Plain check_entries(PyObject* dict, Walk& walk, Py_ssize_t* plain_prefix, const ReadNotes* notes,
                    ReadTree::Node node);

// `value` checked as check_value checks it, where `node` is the node of the
// tree that it stands at: the entries of a dict are then noted as they pass.
Plain check_noted(PyObject* value, Walk& walk, const ReadNotes& notes, ReadTree::Node node) {
  if (!notes.tree.has_children(node) || !PyDict_CheckExact(value)) return check_value(value, walk);
  const Level level(walk);
  if (!level.ok()) return Plain::No;
  return check_entries<true>(value, walk, nullptr, &notes, node);
}

// With `plain_prefix`, also the number of leading entries found plain. When
// noted, the entries under the names of `node`'s children are noted, and at
// the top an unread entry may be let through (see check_plain_bindings); the
// dicts that no name leads into, most of them, take the loop without notes.
template <bool kNoted>
Plain check_entries(PyObject* dict, Walk& walk, Py_ssize_t* plain_prefix, const ReadNotes* notes,
                    ReadTree::Node node) {
  Py_ssize_t pos = 0;
  Py_ssize_t count = 0;
  [[maybe_unused]] bool let_through = false;
  PyObject* key = nullptr;
  PyObject* value = nullptr;
  Plain result = Plain::Yes;
  while (result == Plain::Yes && PyDict_Next(dict, &pos, &key, &value)) {
    if (!is_plain_key(key)) {
      result = Plain::No;
      break;
    }
    if constexpr (kNoted) {
      const ReadTree::Node child = notes->tree.child(node, key);
      if (child != ReadTree::kNone) {
        notes->found[child] = value;
        result = check_noted(value, walk, *notes, child);
      } else {
        result = check_value(value, walk);
        if (result == Plain::No && node == ReadTree::kBindings &&
            converts_without_own_code(value, walk)) {
          result = Plain::Yes;
          let_through = true;
        }
      }
      if (result == Plain::Yes && !let_through) ++count;
    } else {
      result = check_value(value, walk);
      if (result == Plain::Yes) ++count;
    }
  }
  if (plain_prefix != nullptr) *plain_prefix = walk.disturbed() ? 0 : count;
  return result;
}

Plain check(PyObject* object, Walk& walk) {
  PyTypeObject* type = Py_TYPE(object);
  const bool is_list = type == &PyList_Type;
  if (is_list || type == &PyTuple_Type) {
    const Level level(walk);
    if (!level.ok()) return Plain::No;
    const Py_ssize_t size = Py_SIZE(object);
    PyObject** items = PySequence_Fast_ITEMS(object);
    for (Py_ssize_t i = 0; i < size; ++i) {
      const Plain result = check_value(items[i], walk);
      if (result != Plain::Yes) return result;
    }
    return Plain::Yes;
  }
  if (type == &PyDict_Type) {
    const Level level(walk);
    if (!level.ok()) return Plain::No;
    return check_entries<false>(object, walk, nullptr, nullptr, ReadTree::kBindings);
  }
  if (type == &PyUnicode_Type || type == &PyLong_Type || type == &PyFloat_Type ||
      object == Py_None || object == Py_True || object == Py_False) {
    return check_value(object, walk);
  }
  return Plain::No;
}

}  // namespace

Plain check_plain(PyObject* object) {
  Walk walk;
  return check_value(object, walk);
}

Plain check_plain_bindings(PyObject* object, Py_ssize_t* plain_prefix, const ReadNotes* notes) {
  if (plain_prefix != nullptr) *plain_prefix = 0;
  if (!PyDict_Check(object)) return Plain::No;
  Walk walk;
  if (notes == nullptr) {
    return check_entries<false>(object, walk, plain_prefix, nullptr, ReadTree::kBindings);
  }
  return check_entries<true>(object, walk, plain_prefix, notes, ReadTree::kBindings);
}


namespace {

// What converting `object`, which is not plain, may run: nothing at all (an
// int subclass, read from its digits, allocating nothing), no code of its own
// types but whatever a collection or a signal handler runs, or anything.
enum class OwnCode { None, OnlyCollections, May };

OwnCode own_code_of_conversion(PyObject* object) {
  Walk walk;
  if (!converts_without_own_code(object, walk)) return OwnCode::May;
  return PyLong_Check(object) ? OwnCode::None : OwnCode::OnlyCollections;
}

class InPlaceTriage final : public BindingTriage {
 public:
  // The first `checked` entries are known to be plain already.
  InPlaceTriage(PyRef kept, Py_ssize_t checked) : kept_(std::move(kept)), checked_(checked) {}

  Verdict triage(PyObject* key, PyObject* value, PyBindings& converted) override {
    if (seen_++ < checked_ || (is_plain_key(key) && check_plain(value) == Plain::Yes)) {
      return PyDict_SetItem(kept_.get(), key, value) < 0 ? Verdict::Failed : Verdict::Keep;
    }
    if (PyDict_GET_SIZE(kept_.get()) == 0) return Verdict::Convert;
    switch (own_code_of_conversion(value)) {
      case OwnCode::None:
        return Verdict::Convert;
      case OwnCode::OnlyCollections:
        // A collection or a signal handler may still run while it converts:
        // what was kept is checked again.
        kept_changeable_ = true;
        return Verdict::Convert;
      case OwnCode::May:
        break;
    }
    return convert_kept(converted) ? Verdict::Convert : Verdict::Failed;
  }

  // The kept bindings, once every entry has been seen.
  PyRef finish(PyBindings& converted) {
    if (kept_changeable_) {
      Py_ssize_t pos = 0;
      PyObject* key = nullptr;
      PyObject* value = nullptr;
      while (PyDict_Next(kept_.get(), &pos, &key, &value)) {
        if (check_plain(value) != Plain::Yes) {
          if (!convert_kept(converted)) return PyRef();
          break;
        }
      }
    }
    return std::move(kept_);
  }

 private:
  // Converts the bindings kept so far, in their order, and keeps none.
  bool convert_kept(PyBindings& converted) {
    Py_ssize_t pos = 0;
    PyObject* key = nullptr;
    PyObject* value = nullptr;
    while (PyDict_Next(kept_.get(), &pos, &key, &value)) {
      Py_ssize_t size = 0;
      const char* name = PyUnicode_AsUTF8AndSize(key, &size);
      if (name == nullptr) return false;
      std::optional<PyJsonValue> extracted = PyJsonValue::extract(value);
      if (!extracted) return false;
      converted.insert_or_assign(std::string(name, static_cast<std::size_t>(size)),
                                 std::move(*extracted));
    }
    PyDict_Clear(kept_.get());
    kept_changeable_ = false;
    return true;
  }

  PyRef kept_;
  Py_ssize_t checked_;
  Py_ssize_t seen_ = 0;
  bool kept_changeable_ = false;
};

}  // namespace

std::optional<SplitBindings> split_bindings(PyObject* object, Py_ssize_t plain_prefix) {
  if (!PyDict_Check(object)) {
    std::optional<PyBindings> converted = extract_bindings(object);
    if (!converted) return std::nullopt;
    return SplitBindings{PyRef(), std::move(*converted)};
  }
  // Made with the collector paused: a collection now could run finalisers
  // that change the leading bindings already found plain.
  const int collecting = PyGC_Disable();
  PyRef kept = PyRef::steal(PyDict_New());
  if (collecting) PyGC_Enable();
  if (!kept) return std::nullopt;
  // Names that are not exact str objects may hash and compare in their own
  // way: such bindings are all converted, as their equal texts must collapse
  // exactly as the conversion makes them collapse.
  Py_ssize_t pos = 0;
  PyObject* key = nullptr;
  PyObject* value = nullptr;
  bool exact_names = true;
  while (exact_names && PyDict_Next(object, &pos, &key, &value)) {
    exact_names = PyUnicode_CheckExact(key);
  }
  if (!exact_names) {
    std::optional<PyBindings> converted = extract_bindings(object);
    if (!converted) return std::nullopt;
    return SplitBindings{std::move(kept), std::move(*converted)};
  }
  InPlaceTriage triage(std::move(kept), plain_prefix);
  std::optional<PyBindings> converted = extract_bindings(object, &triage);
  if (!converted) return std::nullopt;
  PyRef plain = triage.finish(*converted);
  if (!plain) {
    raise_argument_error("bindings");
    return std::nullopt;
  }
  return SplitBindings{std::move(plain), std::move(*converted)};
}

std::optional<PathNames> PathNames::build(std::span<const VarName> steps) {
  PathNames names;
  names.steps_ = steps;
  names.names_.reserve(steps.size());
  for (const VarName& step : steps) {
    PyRef name = PyRef::steal(
        PyUnicode_FromStringAndSize(step.name.data(), static_cast<Py_ssize_t>(step.name.size())));
    if (!name) return std::nullopt;
    // Not interned: interned strings are immortal on some interpreter
    // versions, so every distinct name ever compiled would stay in memory for
    // good. An equal str that is not the same object costs the dict lookup
    // one short compare. Hashed now, so that the first lookup does not pay
    // for it.
    if (PyObject_Hash(name.get()) == -1) return std::nullopt;
    names.names_.push_back(std::move(name));
  }
  return names;
}

PyObject* PathNames::find(std::string_view key) const {
  for (std::size_t i = 0; i < steps_.size(); ++i) {
    const std::string& name = steps_[i].name;
    if (name.data() == key.data() && name.size() == key.size()) return names_[i].get();
  }
  return nullptr;
}

PyObject* find_in_dict(PyObject* dict, std::string_view key, const PathNames* names) {
  PyObject* name = names ? names->find(key) : nullptr;
  PyRef made;
  if (name == nullptr) {
    // Text that is not valid UTF-8 equals no key of plain data.
    made = PyRef::steal(PyUnicode_FromStringAndSize(key.data(), static_cast<Py_ssize_t>(key.size())));
    if (!made) {
      // Only the decoding failure is an answer; anything else (no memory)
      // stays set for the caller to raise.
      if (PyErr_ExceptionMatches(PyExc_UnicodeDecodeError)) PyErr_Clear();
      return nullptr;
    }
    name = made.get();
  }
  // Every key of plain data is an exact str, so the lookup runs no Python
  // code and raises nothing.
  return PyDict_GetItemWithError(dict, name);
}

std::optional<bool> PlainRef::as_bool() const {
  if (object_ == Py_True) return true;
  if (object_ == Py_False) return false;
  return std::nullopt;
}

// Integers answer as the converted UInt, Int or Float would: a signed 64-bit
// value as an int, an unsigned one above it or anything wider as a float.
std::optional<std::int64_t> PlainRef::as_i64() const {
  if (!PyLong_CheckExact(object_)) return std::nullopt;
  auto* number = reinterpret_cast<PyLongObject*>(object_);
  if (PyUnstable_Long_IsCompact(number)) return PyUnstable_Long_CompactValue(number);
  int overflow = 0;
  const long long value = PyLong_AsLongLongAndOverflow(object_, &overflow);
  if (overflow != 0) return std::nullopt;
  return value;
}

std::optional<double> PlainRef::as_f64() const {
  if (PyFloat_CheckExact(object_)) return PyFloat_AS_DOUBLE(object_);
  if (!PyLong_CheckExact(object_) || as_i64()) return std::nullopt;
  // Overflowing a form is the answer "not this form"; only OverflowError is
  // cleared, anything else stays set for the caller to raise.
  const unsigned long long wide = PyLong_AsUnsignedLongLong(object_);
  if (!PyErr_Occurred()) return static_cast<double>(wide);
  if (!PyErr_ExceptionMatches(PyExc_OverflowError)) return std::nullopt;
  PyErr_Clear();
  const double value = PyLong_AsDouble(object_);
  if (value == -1.0 && PyErr_Occurred()) {
    if (PyErr_ExceptionMatches(PyExc_OverflowError)) PyErr_Clear();
    return std::nullopt;
  }
  return value;
}

std::optional<std::string_view> PlainRef::as_str() const {
  if (!PyUnicode_CheckExact(object_)) return std::nullopt;
  Py_ssize_t size = 0;
  // Plain text always encodes; a failure here is the interpreter's (no
  // memory) and stays set for the caller to raise.
  const char* data = PyUnicode_AsUTF8AndSize(object_, &size);
  if (data == nullptr) return std::nullopt;
  return std::string_view(data, static_cast<std::size_t>(size));
}

std::optional<PlainRef::ArrayView> PlainRef::as_array() const {
  if (PyList_CheckExact(object_) || PyTuple_CheckExact(object_)) {
    return ArrayView{object_, names_};
  }
  return std::nullopt;
}

std::optional<PlainRef::ObjectView> PlainRef::as_object() const {
  if (PyDict_CheckExact(object_)) return ObjectView{object_, names_};
  return std::nullopt;
}

namespace {

// Writes what PyJsonValue::fmt writes for the converted `object`, straight
// from the plain data. Converting first would check for signals on long
// containers, and a handler run then could raise; here no Python code runs,
// so the text is always whole. Plain data is nested at most a few dozen
// levels deep (the check walk declines deeper data), so recursion is bounded.
// A str whose UTF-8 form cannot be made (no memory) leaves that exception
// set for the caller to raise.
void append_plain_debug(PyObject* object, std::string& out) {
  PyTypeObject* type = Py_TYPE(object);
  if (object == Py_None) {
    out += "Null";
  } else if (object == Py_True || object == Py_False) {
    out += object == Py_True ? "Bool(true)" : "Bool(false)";
  } else if (type == &PyLong_Type) {
    int overflow = 0;
    const long long value = PyLong_AsLongLongAndOverflow(object, &overflow);
    if (overflow == 0 && value < 0) {
      out += "Int(";
      out += std::to_string(value);
    } else {
      out += "UInt(";
      out += std::to_string(overflow == 0 ? static_cast<unsigned long long>(value)
                                          : PyLong_AsUnsignedLongLong(object));
    }
    out += ')';
  } else if (type == &PyFloat_Type) {
    out += "Float(";
    append_float_debug(PyFloat_AS_DOUBLE(object), out);
    out += ')';
  } else if (type == &PyUnicode_Type) {
    Py_ssize_t size = 0;
    const char* data = PyUnicode_AsUTF8AndSize(object, &size);
    if (data == nullptr) return;
    out += "String(";
    append_quoted(std::string_view(data, static_cast<std::size_t>(size)), out);
    out += ')';
  } else if (type == &PyList_Type || type == &PyTuple_Type) {
    out += "Array([";
    PyObject** items = PySequence_Fast_ITEMS(object);
    for (Py_ssize_t i = 0; i < Py_SIZE(object); ++i) {
      if (i > 0) out += ", ";
      append_plain_debug(items[i], out);
    }
    out += "])";
  } else if (type == &PyDict_Type) {
    out += "Object({";
    Py_ssize_t pos = 0;
    PyObject* key = nullptr;
    PyObject* value = nullptr;
    bool first = true;
    while (PyDict_Next(object, &pos, &key, &value)) {
      if (!first) out += ", ";
      first = false;
      Py_ssize_t size = 0;
      const char* data = PyUnicode_AsUTF8AndSize(key, &size);
      if (data == nullptr) return;
      append_quoted(std::string_view(data, static_cast<std::size_t>(size)), out);
      out += ": ";
      append_plain_debug(value, out);
    }
    out += "})";
  }
}

}  // namespace

void PlainRef::debug(std::string& out) const { append_plain_debug(object_, out); }

PlainRef PlainRef::ArrayView::at(std::size_t i) const {
  const auto index = static_cast<Py_ssize_t>(i);
  return PlainRef(PyList_CheckExact(sequence) ? PyList_GET_ITEM(sequence, index)
                                              : PyTuple_GET_ITEM(sequence, index),
                  names);
}

std::optional<PlainRef> PlainRef::ObjectView::find(std::string_view key) const {
  PyObject* value = find_in_dict(dict, key, names);
  if (value == nullptr) return std::nullopt;
  return PlainRef(value, names);
}

std::optional<std::pair<std::string_view, PlainRef>> PlainRef::ObjectView::next_entry(
    std::size_t& pos) const {
  auto cursor = static_cast<Py_ssize_t>(pos);
  PyObject* key = nullptr;
  PyObject* value = nullptr;
  if (!PyDict_Next(dict, &cursor, &key, &value)) return std::nullopt;
  pos = static_cast<std::size_t>(cursor);
  Py_ssize_t size = 0;
  const char* data = PyUnicode_AsUTF8AndSize(key, &size);
  if (data == nullptr) {
    // No memory: the exception stays set for the caller to raise.
    data = "";
    size = 0;
  }
  return std::pair<std::string_view, PlainRef>(
      std::string_view(data, static_cast<std::size_t>(size)), PlainRef(value, names));
}

namespace {

// The dict copy of an evaluation's result: keys in the order of their UTF-8
// bytes, which for str objects is the order of their code points, the order
// in which Python sorts them.
PyRef copy_dict_in_key_order(PyObject* object) {
  PyRef keys = PyRef::steal(PyDict_Keys(object));
  if (!keys || PyList_Sort(keys.get()) < 0) return PyRef();
  PyRef dict = PyRef::steal(PyDict_New());
  if (!dict) return dict;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(keys.get()); ++i) {
    PyObject* key = PyList_GET_ITEM(keys.get(), i);
    PyRef value = PyRef::borrow(PyDict_GetItemWithError(object, key));
    if (!value) {
      // Gone meanwhile (a finaliser run while the copy was made).
      if (PyErr_Occurred()) return PyRef();
      continue;
    }
    PyRef copied = copy_plain(value.get(), CopyForm::AsEvaluated);
    if (!copied || PyDict_SetItem(dict.get(), key, copied.get()) < 0) return PyRef();
  }
  return dict;
}

}  // namespace

PyRef copy_plain(PyObject* object, CopyForm form) {
  // Making lists and dicts may run a collection, and so finalisers that
  // change the data being copied: everything read is held while it is used,
  // and sizes are read again at every step.
  PyRef held = PyRef::borrow(object);
  PyTypeObject* type = Py_TYPE(object);
  const bool is_list = type == &PyList_Type;
  if (is_list || type == &PyTuple_Type) {
    RecursionGuard guard(kConversionRecursionWhere);
    if (!guard.ok()) return PyRef();
    PyRef list = PyRef::steal(PyList_New(0));
    if (!list) return list;
    for (Py_ssize_t i = 0; i < Py_SIZE(object); ++i) {
      PyRef item = PyRef::borrow(is_list ? PyList_GET_ITEM(object, i) : PyTuple_GET_ITEM(object, i));
      PyRef copied = copy_plain(item.get(), form);
      if (!copied || PyList_Append(list.get(), copied.get()) < 0) return PyRef();
    }
    return list;
  }
  if (type == &PyDict_Type) {
    RecursionGuard guard(kConversionRecursionWhere);
    if (!guard.ok()) return PyRef();
    if (form == CopyForm::AsEvaluated) return copy_dict_in_key_order(object);
    // A copy of the table keeps the keys and their order; only the values
    // that are not shared are put in again, in place.
    PyRef dict = PyRef::steal(PyDict_Copy(object));
    if (!dict) return dict;
    Py_ssize_t pos = 0;
    PyObject* key = nullptr;
    PyObject* value = nullptr;
    while (PyDict_Next(dict.get(), &pos, &key, &value)) {
      PyTypeObject* value_type = Py_TYPE(value);
      if (value_type != &PyList_Type && value_type != &PyTuple_Type && value_type != &PyDict_Type) {
        continue;
      }
      PyRef held_key = PyRef::borrow(key);
      PyRef copied = copy_plain(value);
      if (!copied) return copied;
      // Replacing the value of a present key leaves the table's layout, and
      // so the cursor, as they were.
      if (PyDict_SetItem(dict.get(), held_key.get(), copied.get()) < 0) return PyRef();
    }
    return dict;
  }
  if (form == CopyForm::AsEvaluated && type == &PyLong_Type &&
      !PyUnstable_Long_IsCompact(reinterpret_cast<PyLongObject*>(object))) {
    // Above the signed range an evaluation reads an int as the nearest float.
    int overflow = 0;
    PyLong_AsLongLongAndOverflow(object, &overflow);
    if (overflow > 0) {
      return PyRef::steal(PyFloat_FromDouble(static_cast<double>(PyLong_AsUnsignedLongLong(object))));
    }
  }
  // None, booleans, ints of 64 bits, floats and str are immutable and shared.
  return held;
}

}  // namespace vextil::py
