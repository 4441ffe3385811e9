// What converting one Python object into a JSON-like value does, decided in
// one place.
//
// The conversion tries a fixed order of tests (None, bool, the integer forms,
// float, str, sequence, mapping), and some of them call the object's own
// Python code: an `__index__` or `__float__`, a sequence's `__len__` and
// `__iter__`, a mapping's `keys` and `__getitem__`, a metaclass's attributes,
// an `isinstance` hook. Everything in the module that must agree with the
// conversion asks `classify` what it does with an object: the conversion
// itself dispatches on the answer, and so do the check walk that lets data be
// read in place, the in-place readers, the copies made straight from Python
// data and the debug text written from it.
//
//   switch (classify(object)) {
//     case Shape::kInt: ...   // converts as its built-in base would, runs no
//                             // Python code and cannot fail
//     case Shape::kOpaque:    // only running the tests tells
//   }
//
// The facts about a class (which slots and methods it inherits unchanged) are
// cached per class and dropped as soon as the class, one of its bases or its
// metaclass changes: each entry keeps the version tags that the interpreter
// clears on every such change. The facts about an instance (an attribute
// `keys` of its own, an OrderedDict's order against its table, an int's
// width, a str's encodability) are checked per object.
//
// Nothing here but the signal checks at the end runs Python code or leaves
// an exception set. Thread safety: needs the interpreter lock.

#ifndef VEXTIL_PY_SRC_PY_TYPES_CLASSIFY_H_
#define VEXTIL_PY_SRC_PY_TYPES_CLASSIFY_H_

#include "vextil-py/src/py_ref.h"

#include <cstdint>

namespace vextil::py {

enum class Shape : std::uint8_t {
  // Converted exactly as the built-in base would be, with no Python code run
  // and no failure possible (the contents of a container aside): such an
  // object can be read where it lies.
  kNull,
  kBool,       // True or False
  kNumpyBool,  // a NumPy boolean scalar: its C truth slot gives the value
  kInt,        // an int or a subclass, of a value within 64 bits (UInt or Int)
  kFloat,      // a float or a subclass (its value read directly)
  kStr,        // a str or a subclass whose text encodes as UTF-8
  kArray,      // a list or tuple or a subclass, iterated as its base is
  kObject,     // a dict or a subclass, its entries in the table's order
  // Converted with no Python code run and no failure possible, but not in the
  // order of its table: an OrderedDict whose order was changed.
  kReordered,
  // Converted with no Python code run, to a float or a failure: an exact int
  // beyond 64 bits.
  kWideInt,
  // Fails with the UnicodeEncodeError of its UTF-8 form, running no code: a
  // str (or a subclass) holding a lone surrogate.
  kBadStr,
  // Anything else: converting it may run Python code or fail, and only the
  // tests in their order tell.
  kOpaque,
};

// Whether an object of this shape is a scalar that can be read in place:
// one with no contents to look at.
constexpr bool is_plain_scalar(Shape shape) { return shape <= Shape::kStr; }

// NumPy's boolean scalars are recognised without importing NumPy: the
// `__module__` of their class is the str "numpy" and the class's name is
// "bool_" (or "bool", as NumPy 2 names it). Neither test runs Python code.
bool is_numpy_module(PyObject* module);
bool is_numpy_bool_name(PyObject* name);

// The text of a str holds no lone surrogate, so that its UTF-8 form can be
// made; only the two- and four-byte forms can hold one.
bool str_encodes(PyObject* text);
// An exact int or an int subclass whose value fits in 64 bits, signed or
// unsigned.
bool int_fits_64_bits(PyObject* number);

Shape classify_other(PyObject* object);

// The last class whose instances classify_other found to read in place
// without a per-object check beyond an int's width (an enum's members, the
// items of one list): a repeat costs a few compares. It holds on the same
// terms as the cache of class facts.
struct LastPlainClass {
  PyTypeObject* type = nullptr;
  PyTypeObject* meta = nullptr;
  unsigned int tag = 0;
  unsigned int meta_tag = 0;
  Shape shape = Shape::kOpaque;
};
extern LastPlainClass last_plain_class;

inline Shape classify(PyObject* object) {
  PyTypeObject* type = Py_TYPE(object);
  if (type == &PyUnicode_Type) {
    return PyUnicode_KIND(object) == PyUnicode_1BYTE_KIND || str_encodes(object) ? Shape::kStr
                                                                                 : Shape::kBadStr;
  }
  if (type == &PyLong_Type) {
    return PyUnstable_Long_IsCompact(reinterpret_cast<PyLongObject*>(object)) ||
                   int_fits_64_bits(object)
               ? Shape::kInt
               : Shape::kWideInt;
  }
  if (type == &PyFloat_Type) return Shape::kFloat;
  if (type == &PyBool_Type) return Shape::kBool;
  if (object == Py_None) return Shape::kNull;
  if (type == &PyList_Type || type == &PyTuple_Type) return Shape::kArray;
  if (type == &PyDict_Type) return Shape::kObject;
  const LastPlainClass& last = last_plain_class;
  if (type == last.type && type->tp_version_tag == last.tag && last.tag != 0 &&
      Py_TYPE(type) == last.meta && last.meta->tp_version_tag == last.meta_tag &&
      (last.shape != Shape::kInt ||
       PyUnstable_Long_IsCompact(reinterpret_cast<PyLongObject*>(object)))) {
    return last.shape;
  }
  return classify_other(object);
}

// Classifies the items of one container in a row. An item of the same class
// as the one before costs a compare where the class alone decides its shape
// (and an int's width is compact). Valid while no Python code runs.
class ClassifyRun {
 public:
  Shape operator()(PyObject* object) {
    PyTypeObject* type = Py_TYPE(object);
    if (type == type_) {
      switch (shape_) {
        case Shape::kNull:
        case Shape::kBool:
        case Shape::kNumpyBool:
        case Shape::kFloat:
        case Shape::kArray:
          return shape_;
        case Shape::kInt:
          if (PyUnstable_Long_IsCompact(reinterpret_cast<PyLongObject*>(object))) return shape_;
          break;
        case Shape::kStr:
          if (PyUnicode_KIND(object) == PyUnicode_1BYTE_KIND) return shape_;
          break;
        default:
          break;
      }
    }
    type_ = type;
    shape_ = classify(object);
    return shape_;
  }

 private:
  PyTypeObject* type_ = nullptr;
  Shape shape_ = Shape::kOpaque;
};

// The value of an object of shape kBool or kNumpyBool.
bool bool_value(PyObject* object);

}  // namespace vextil::py

#endif  // VEXTIL_PY_SRC_PY_TYPES_CLASSIFY_H_
