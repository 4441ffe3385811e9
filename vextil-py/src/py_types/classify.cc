#include "vextil-py/src/py_types/classify.h"

#include <array>
#include <cstddef>
#include <cstring>
#include <string_view>

namespace vextil::py {

bool str_encodes(PyObject* text) {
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

bool int_fits_64_bits(PyObject* number) {
  // Read from the digits, as the conversion reads an int and its subclasses:
  // no __index__ is consulted.
  int overflow = 0;
  PyLong_AsLongLongAndOverflow(number, &overflow);
  if (overflow == 0) return true;
  if (overflow < 0) return false;
  // Above the signed range: an unsigned value when it fits 64 bits. The
  // OverflowError that says it does not is only the answer.
  PyLong_AsUnsignedLongLong(number);
  if (!PyErr_Occurred()) return true;
  PyErr_Clear();
  return false;
}

namespace {

// What a class's inherited behaviour makes of its instances, before the facts
// of the instance itself.
enum class ClassKind : std::uint8_t {
  kOpaque,
  kNumpyBool,
  kIntLike,
  kFloatLike,
  kStrLike,
  kSequenceLike,
  kDictLike,
  kOrderedDictLike,
};

struct ClassFacts {
  ClassKind kind = ClassKind::kOpaque;
  // Instances may have attributes of their own, among them a `keys` that the
  // conversion would call.
  bool instance_attributes = false;
  // The class's __module__ is "numpy", so its facts depend on its name.
  bool named_for_numpy = false;
};

// Interned names, made once; null while they cannot be made (the facts then
// say kOpaque, which is always right).
PyObject* interned(const char* text) {
  PyObject* name = PyUnicode_InternFromString(text);
  if (name == nullptr) PyErr_Clear();
  return name;
}
PyObject* module_name() {
  static PyObject* const name = interned("__module__");
  return name;
}
PyObject* keys_name() {
  static PyObject* const name = interned("keys");
  return name;
}
PyObject* getitem_name() {
  static PyObject* const name = interned("__getitem__");
  return name;
}

// Whether every key of `dict` is an exact str: then looking a str up in it
// compares no key through a method of its own.
bool keys_are_exact_str(PyObject* dict) {
  Py_ssize_t pos = 0;
  PyObject* key = nullptr;
  PyObject* value = nullptr;
  while (PyDict_Next(dict, &pos, &key, &value)) {
    if (!PyUnicode_CheckExact(key)) return false;
  }
  return true;
}

// Whether the attribute lookups on `type` (through its MRO, as the
// interpreter makes them) can compare a name with no key of a class of its
// own: a class built from a namespace with a str subclass among its keys
// would run that key's __eq__. Names set on a class later are exact str, and
// change its version tag.
bool lookups_run_no_code(PyTypeObject* type) {
  PyObject* mro = type->tp_mro;
  if (mro == nullptr || !PyTuple_Check(mro)) return false;
  for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(mro); ++i) {
    PyRef dict =
        PyRef::steal(PyType_GetDict(reinterpret_cast<PyTypeObject*>(PyTuple_GET_ITEM(mro, i))));
    if (!dict) {
      PyErr_Clear();
      return false;
    }
    if (!PyDict_Check(dict.get()) || !keys_are_exact_str(dict.get())) return false;
  }
  return true;
}

// Whether reading `type.__module__` runs no Python code, as the NumPy test
// reads it; then `value` is what it gives (null where it raises).
bool module_attribute_quietly(PyTypeObject* type, PyRef& value) {
  PyObject* name = module_name();
  if (name == nullptr) return false;
  PyTypeObject* meta = Py_TYPE(type);
  // A metaclass with __getattribute__ or __getattr__ of its own runs it.
  if (meta->tp_getattro != PyType_Type.tp_getattro) return false;
  if (!lookups_run_no_code(meta) || !lookups_run_no_code(type)) return false;
  // The lookup that type's own getattro makes: a data descriptor of the
  // metaclass first, then the class's own attribute, then the metaclass's.
  PyObject* on_meta = _PyType_Lookup(meta, name);
  if (on_meta != nullptr && Py_TYPE(on_meta)->tp_descr_set != nullptr) {
    // Only type's own getter is known to read the class's dict and no more.
    if (on_meta != _PyType_Lookup(&PyType_Type, name)) return false;
  } else {
    PyObject* own = _PyType_Lookup(type, name);
    if (own != nullptr) {
      if (Py_TYPE(own)->tp_descr_get != nullptr) return false;
    } else if (on_meta != nullptr && Py_TYPE(on_meta)->tp_descr_get != nullptr) {
      return false;
    }
  }
  value = PyRef::steal(PyObject_GetAttr(reinterpret_cast<PyObject*>(type), name));
  if (!value) {
    // Only a missing attribute is an answer ("not NumPy's"); anything else
    // (no memory) leaves the class to the tests, which meet it themselves.
    const bool missing = PyErr_ExceptionMatches(PyExc_AttributeError);
    PyErr_Clear();
    return missing;
  }
  return true;
}

bool has_number_slot(PyTypeObject* type, bool index) {
  PyNumberMethods* number = type->tp_as_number;
  if (number == nullptr) return false;
  return (index ? number->nb_index : number->nb_float) != nullptr;
}

bool same_sequence_slots(PyTypeObject* type, PyTypeObject* base) {
  const lenfunc length =
      type->tp_as_sequence != nullptr ? type->tp_as_sequence->sq_length : nullptr;
  return length == base->tp_as_sequence->sq_length && type->tp_iter == base->tp_iter;
}

bool same_mapping_methods(PyTypeObject* type, PyTypeObject* base) {
  PyObject* keys = keys_name();
  PyObject* getitem = getitem_name();
  if (keys == nullptr || getitem == nullptr || type->tp_getattro != PyObject_GenericGetAttr) {
    return false;
  }
  const binaryfunc subscript =
      type->tp_as_mapping != nullptr ? type->tp_as_mapping->mp_subscript : nullptr;
  // A class made in Python reaches dict's __getitem__ through the generic
  // slot, which looks the method up on the class: the same method of the
  // base's is the same C code.
  const bool same_subscript = subscript == base->tp_as_mapping->mp_subscript ||
                              ((type->tp_flags & Py_TPFLAGS_HEAPTYPE) != 0 &&
                               _PyType_Lookup(type, getitem) == _PyType_Lookup(base, getitem));
  return same_subscript && _PyType_Lookup(type, keys) == _PyType_Lookup(base, keys);
}

// The facts of a class, worked out without running any of its code.
ClassFacts facts_of(PyTypeObject* type) {
  ClassFacts facts;
  facts.instance_attributes =
      type->tp_dictoffset != 0 || (type->tp_flags & Py_TPFLAGS_MANAGED_DICT) != 0;
  // The NumPy boolean test reads the class's __module__ before anything else.
  PyRef module;
  if (!module_attribute_quietly(type, module)) return facts;
  if (module && is_numpy_module(module.get())) {
    facts.named_for_numpy = true;
    PyRef name = PyRef::steal(PyType_GetName(type));
    if (!name) {
      PyErr_Clear();
      return facts;
    }
    if (is_numpy_bool_name(name.get())) {
      // NumPy's own scalar type has a truth slot in C; a class of that name
      // made in Python would run its __bool__.
      const bool native = (type->tp_flags & Py_TPFLAGS_HEAPTYPE) == 0 &&
                          type->tp_as_number != nullptr && type->tp_as_number->nb_bool != nullptr;
      if (native) facts.kind = ClassKind::kNumpyBool;
      return facts;
    }
  }
  // An int subclass is read from its digits by both integer tests; only a
  // value beyond 64 bits reaches __float__, and that is the instance's fact.
  if (PyType_IsSubtype(type, &PyLong_Type)) {
    facts.kind = ClassKind::kIntLike;
    return facts;
  }
  // The integer tests call __index__ of anything else that has one, and the
  // float test __float__ of anything but a float.
  if (has_number_slot(type, true)) return facts;
  if (PyType_IsSubtype(type, &PyFloat_Type)) {
    facts.kind = ClassKind::kFloatLike;
    return facts;
  }
  if (has_number_slot(type, false)) return facts;
  if (PyType_IsSubtype(type, &PyUnicode_Type)) {
    facts.kind = ClassKind::kStrLike;
  } else if (PyType_IsSubtype(type, &PyList_Type)) {
    if (same_sequence_slots(type, &PyList_Type)) facts.kind = ClassKind::kSequenceLike;
  } else if (PyType_IsSubtype(type, &PyTuple_Type)) {
    if (same_sequence_slots(type, &PyTuple_Type)) facts.kind = ClassKind::kSequenceLike;
  } else if (PyType_IsSubtype(type, &PyODict_Type)) {
    if (same_mapping_methods(type, &PyODict_Type) && type->tp_iter == PyODict_Type.tp_iter) {
      facts.kind = ClassKind::kOrderedDictLike;
    }
  } else if (PyType_IsSubtype(type, &PyDict_Type)) {
    if (same_mapping_methods(type, &PyDict_Type)) facts.kind = ClassKind::kDictLike;
  }
  return facts;
}

// The facts of recently seen classes. An entry holds while the version tags
// of the class and of its metaclass are those it was made with: the
// interpreter clears a class's tag whenever the class or one of its bases is
// changed, and tags are never reused.
struct FactsEntry {
  PyTypeObject* type = nullptr;
  PyTypeObject* meta = nullptr;
  unsigned int tag = 0;
  unsigned int meta_tag = 0;
  // Renaming a class does not clear its tag, and the NumPy test reads the
  // name of a class in NumPy's module: such an entry holds the name object
  // it was made with (a strong reference, so that no later name can take its
  // place in memory) and stands only while the class still has that name.
  // Never released at exit, when the interpreter may be gone.
  PyObject* name = nullptr;
  ClassFacts facts;
};

// The name object of a class made in Python; a static type cannot be
// renamed.
PyObject* heap_name(PyTypeObject* type) {
  return (type->tp_flags & Py_TPFLAGS_HEAPTYPE) != 0
             ? reinterpret_cast<PyHeapTypeObject*>(type)->ht_name
             : nullptr;
}

constexpr std::size_t kFactsEntries = 256;
std::array<FactsEntry, kFactsEntries> facts_cache;

// A change to the class sets its tag to 0, which is never a valid tag.
bool tag_valid(PyTypeObject* type) { return type->tp_version_tag != 0; }

// Where `facts` were just cached for `type`: a class whose instances need no
// check of their own beyond an int's width becomes the last plain class.
void note_last_plain_class(PyTypeObject* type, const FactsEntry& entry) {
  // The last plain class is not checked for a new name.
  if (entry.facts.named_for_numpy) return;
  Shape shape = Shape::kOpaque;
  switch (entry.facts.kind) {
    case ClassKind::kIntLike:
      shape = Shape::kInt;
      break;
    case ClassKind::kFloatLike:
      shape = Shape::kFloat;
      break;
    case ClassKind::kSequenceLike:
      shape = Shape::kArray;
      break;
    default:
      return;
  }
  last_plain_class = LastPlainClass{type, entry.meta, entry.tag, entry.meta_tag, shape};
}

ClassFacts class_facts(PyTypeObject* type) {
  FactsEntry& entry = facts_cache[(reinterpret_cast<std::uintptr_t>(type) >> 4) % kFactsEntries];
  PyTypeObject* meta = Py_TYPE(type);
  if (entry.type == type && entry.meta == meta && tag_valid(type) && tag_valid(meta) &&
      entry.tag == type->tp_version_tag && entry.meta_tag == meta->tp_version_tag &&
      (!entry.facts.named_for_numpy || entry.name == heap_name(type))) {
    note_last_plain_class(type, entry);
    return entry.facts;
  }
  // Tags are given before the facts are read, so that a change made after
  // this point clears them.
  const bool taggable =
      PyUnstable_Type_AssignVersionTag(type) != 0 && PyUnstable_Type_AssignVersionTag(meta) != 0;
  const ClassFacts facts = facts_of(type);
  if (taggable && tag_valid(type) && tag_valid(meta)) {
    PyObject* name = facts.named_for_numpy ? Py_XNewRef(heap_name(type)) : nullptr;
    Py_XSETREF(entry.name, name);
    entry = FactsEntry{type, meta, type->tp_version_tag, meta->tp_version_tag, name, facts};
    note_last_plain_class(type, entry);
  }
  return facts;
}

// Whether the instance's `keys`, as the conversion would look it up, is the
// method that its class's facts were worked out for: an instance attribute
// of that name comes first.
bool keys_is_inherited(PyObject* object) {
  PyObject* name = keys_name();
  if (name == nullptr) return false;
  // The instance's dict: the generic lookup finds an entry there before the
  // method, and compares `keys` with its keys on the way, so a key of a str
  // subclass could run code.
  PyRef own;
  const Py_ssize_t offset = Py_TYPE(object)->tp_dictoffset;
  if (offset > 0) {
    // Where the class keeps it (OrderedDict's own).
    own = PyRef::borrow(*reinterpret_cast<PyObject**>(reinterpret_cast<char*>(object) + offset));
    if (!own) return true;
  } else {
    // A dict that the interpreter manages is made where it was not yet.
    own = PyRef::steal(PyObject_GenericGetDict(object, nullptr));
    if (!own) {
      PyErr_Clear();
      return false;
    }
  }
  if (!PyDict_CheckExact(own.get()) || !keys_are_exact_str(own.get())) return false;
  PyObject* found = PyDict_GetItemWithError(own.get(), name);
  if (found == nullptr && PyErr_Occurred()) {
    PyErr_Clear();
    return false;
  }
  // The class's `keys` is its base's method, which nothing in the instance
  // hides.
  return found == nullptr;
}

// An OrderedDict converts in the order of its own list of keys. Where that
// order is the table's, the dict reads in place like any other; where it is
// not, it still converts quietly; where the two disagree on the keys
// themselves (a key deleted through dict's own methods), converting it fails,
// and only the conversion words how.
Shape ordered_dict_shape(PyObject* object) {
  // Keys of another type could hash in Python while the order is followed.
  Py_ssize_t pos = 0;
  PyObject* key = nullptr;
  PyObject* value = nullptr;
  while (PyDict_Next(object, &pos, &key, &value)) {
    if (!PyUnicode_CheckExact(key)) return Shape::kOpaque;
  }
  // OrderedDict's own iterator, in C, follows its list.
  PyRef iterator = PyRef::steal(PyObject_GetIter(object));
  if (!iterator) {
    PyErr_Clear();
    return Shape::kOpaque;
  }
  pos = 0;
  bool table_order = true;
  Py_ssize_t count = 0;
  while (PyRef listed = PyRef::steal(PyIter_Next(iterator.get()))) {
    ++count;
    if (table_order && PyDict_Next(object, &pos, &key, &value) && key == listed.get()) continue;
    table_order = false;
    if (!PyUnicode_CheckExact(listed.get())) return Shape::kOpaque;
    const int present = PyDict_Contains(object, listed.get());
    if (present != 1) {
      if (present < 0) PyErr_Clear();
      return Shape::kOpaque;
    }
  }
  if (PyErr_Occurred()) {
    PyErr_Clear();
    return Shape::kOpaque;
  }
  if (count != PyDict_GET_SIZE(object)) return Shape::kOpaque;
  return table_order ? Shape::kObject : Shape::kReordered;
}

}  // namespace

bool is_numpy_module(PyObject* module) {
  return PyUnicode_Check(module) && PyUnicode_CompareWithASCIIString(module, "numpy") == 0;
}

bool is_numpy_bool_name(PyObject* name) {
  return PyUnicode_CompareWithASCIIString(name, "bool_") == 0 ||
         PyUnicode_CompareWithASCIIString(name, "bool") == 0;
}

LastPlainClass last_plain_class;

Shape classify_other(PyObject* object) {
  PyTypeObject* type = Py_TYPE(object);
  const ClassFacts facts = class_facts(type);
  switch (facts.kind) {
    case ClassKind::kOpaque:
      return Shape::kOpaque;
    case ClassKind::kNumpyBool:
      return Shape::kNumpyBool;
    case ClassKind::kIntLike:
      // Beyond 64 bits the float test calls the class's __float__, and a
      // failure there goes on to the isinstance tests.
      return PyUnstable_Long_IsCompact(reinterpret_cast<PyLongObject*>(object)) ||
                     int_fits_64_bits(object)
                 ? Shape::kInt
                 : Shape::kOpaque;
    case ClassKind::kFloatLike:
      return Shape::kFloat;
    case ClassKind::kStrLike:
      return str_encodes(object) ? Shape::kStr : Shape::kBadStr;
    case ClassKind::kSequenceLike:
      return Shape::kArray;
    case ClassKind::kDictLike:
      if (facts.instance_attributes && !keys_is_inherited(object)) {
        return Shape::kOpaque;
      }
      return Shape::kObject;
    case ClassKind::kOrderedDictLike:
      if (facts.instance_attributes && !keys_is_inherited(object)) {
        return Shape::kOpaque;
      }
      return ordered_dict_shape(object);
  }
  return Shape::kOpaque;
}

bool bool_value(PyObject* object) {
  if (object == Py_True || object == Py_False) return object == Py_True;
  // NumPy's truth slot for its booleans cannot fail.
  const int truth = Py_TYPE(object)->tp_as_number->nb_bool(object);
  if (truth < 0) {
    PyErr_Clear();
    return false;
  }
  return truth == 1;
}

}  // namespace vextil::py
