/* The hand-written floor of the reference rule
 *
 *   user.age >= 18 && startsWith(user.name, "A") && contains(user.tags, "beta")
 *
 * for bench/eval_path.py: the least that any C extension must do to answer it
 * under the rules that vextil's Exp.eval reads bindings by, so that the ratio
 * of the two shows what the engine costs on top.
 *
 *   floor = _vextil_floor.Floor()
 *   floor.eval(bindings)          # True or False, like Exp(rule).eval(bindings)
 *
 * The call has Exp.eval's shape: a method of an object, METH_FASTCALL |
 * METH_KEYWORDS, one argument that may be passed by keyword as `bindings`.
 * The bindings are read in place only when all of them are plain (a dict of
 * exact str names to values made only of exact None, bool, int of 64 bits,
 * float, str that encodes as UTF-8, list, tuple and dict with exact str keys,
 * nested at most 64 deep), so the floor walks every binding, read or not,
 * before it reads the three values. Where vextil would convert instead, the
 * floor has nothing to offer and raises ValueError; a value of the wrong kind
 * for the rule raises TypeError. The benchmark builds this file itself.
 */

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <string.h>

/* Containers nested inside the bindings dict that the walk still accepts.
 * The walk recurses at most this far, so it needs no recursion guard. */
#define MAX_DEPTH 64

typedef struct {
  PyObject_HEAD
  /* The rule's names as interned strs, made once per object, so that the
   * lookups make no object (as an Exp keeps its variables' names). */
  PyObject* user;
  PyObject* age;
  PyObject* name;
  PyObject* tags;
  PyObject* beta;
} FloorObject;

/* Only the two- and four-byte forms of a str can hold a lone surrogate,
 * which has no UTF-8 form. */
static int str_is_plain(PyObject* text) {
  int kind = PyUnicode_KIND(text);
  if (kind == PyUnicode_1BYTE_KIND) {
    return 1;
  }
  Py_ssize_t length = PyUnicode_GET_LENGTH(text);
  const void* data = PyUnicode_DATA(text);
  for (Py_ssize_t i = 0; i < length; i++) {
    Py_UCS4 c = PyUnicode_READ(kind, data, i);
    if (c >= 0xD800 && c <= 0xDFFF) {
      return 0;
    }
  }
  return 1;
}

/* An exact int that fits in 64 bits, signed or unsigned. */
static int int_is_plain(PyObject* number) {
  if (PyUnstable_Long_IsCompact((PyLongObject*)number)) {
    return 1;
  }
  int overflow = 0;
  (void)PyLong_AsLongLongAndOverflow(number, &overflow);
  if (overflow == 0) {
    return 1;
  }
  if (overflow < 0) {
    return 0;
  }
  /* From 2**63 up, the unsigned form still holds it up to 2**64 - 1. */
  if (PyLong_AsUnsignedLongLong(number) == (unsigned long long)-1 && PyErr_Occurred()) {
    PyErr_Clear();
    return 0;
  }
  return 1;
}

static int is_plain(PyObject* object, int depth);

static int dict_is_plain(PyObject* dict, int depth) {
  Py_ssize_t pos = 0;
  PyObject *key, *value;
  while (PyDict_Next(dict, &pos, &key, &value)) {
    if (!PyUnicode_CheckExact(key) || !str_is_plain(key) || !is_plain(value, depth)) {
      return 0;
    }
  }
  return 1;
}

/* `depth`: the containers around `object` inside the bindings dict. */
static int is_plain(PyObject* object, int depth) {
  PyTypeObject* type = Py_TYPE(object);
  if (type == &PyUnicode_Type) {
    return str_is_plain(object);
  }
  if (type == &PyLong_Type) {
    return int_is_plain(object);
  }
  if (type == &PyFloat_Type || object == Py_None || object == Py_True || object == Py_False) {
    return 1;
  }
  if (type == &PyList_Type || type == &PyTuple_Type) {
    if (depth == MAX_DEPTH) {
      return 0;
    }
    Py_ssize_t size = Py_SIZE(object);
    PyObject** items = PySequence_Fast_ITEMS(object);
    for (Py_ssize_t i = 0; i < size; i++) {
      if (!is_plain(items[i], depth + 1)) {
        return 0;
      }
    }
    return 1;
  }
  if (type == &PyDict_Type) {
    return depth < MAX_DEPTH && dict_is_plain(object, depth + 1);
  }
  return 0;
}

/* A borrowed value of an exact dict, or NULL with KeyError set. */
static PyObject* lookup(PyObject* dict, PyObject* key) {
  PyObject* value = PyDict_GetItemWithError(dict, key);
  if (value == NULL && !PyErr_Occurred()) {
    PyErr_SetObject(PyExc_KeyError, key);
  }
  return value;
}

static PyObject* rule(FloorObject* self, PyObject* bindings) {
  PyObject* user = lookup(bindings, self->user);
  if (user == NULL) {
    return NULL;
  }
  if (!PyDict_CheckExact(user)) {
    PyErr_SetString(PyExc_TypeError, "user is not a dict");
    return NULL;
  }

  PyObject* age = lookup(user, self->age);
  if (age == NULL) {
    return NULL;
  }
  int overflow = 0;
  long long years = PyLong_CheckExact(age) ? PyLong_AsLongLongAndOverflow(age, &overflow) : 0;
  if (!PyLong_CheckExact(age) || overflow != 0) {
    PyErr_SetString(PyExc_TypeError, "user.age is not a 64-bit int");
    return NULL;
  }
  if (years < 18) {
    Py_RETURN_FALSE;
  }

  PyObject* name = lookup(user, self->name);
  if (name == NULL) {
    return NULL;
  }
  if (!PyUnicode_CheckExact(name)) {
    PyErr_SetString(PyExc_TypeError, "user.name is not a str");
    return NULL;
  }
  Py_ssize_t size = 0;
  const char* utf8 = PyUnicode_AsUTF8AndSize(name, &size);
  if (utf8 == NULL) {
    return NULL;
  }
  if (size == 0 || utf8[0] != 'A') {
    Py_RETURN_FALSE;
  }

  PyObject* tags = lookup(user, self->tags);
  if (tags == NULL) {
    return NULL;
  }
  if (!PyList_CheckExact(tags) && !PyTuple_CheckExact(tags)) {
    PyErr_SetString(PyExc_TypeError, "user.tags is not a list or tuple");
    return NULL;
  }
  /* "beta" is ASCII: only a one-byte str of four characters can equal it. */
  Py_ssize_t count = Py_SIZE(tags);
  PyObject** items = PySequence_Fast_ITEMS(tags);
  for (Py_ssize_t i = 0; i < count; i++) {
    PyObject* tag = items[i];
    if (tag == self->beta || (PyUnicode_CheckExact(tag) && PyUnicode_GET_LENGTH(tag) == 4 &&
                              PyUnicode_KIND(tag) == PyUnicode_1BYTE_KIND &&
                              memcmp(PyUnicode_DATA(tag), "beta", 4) == 0)) {
      Py_RETURN_TRUE;
    }
  }
  Py_RETURN_FALSE;
}

static PyObject* floor_eval(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                            PyObject* kwnames) {
  static const char* const keywords[] = {"bindings", NULL};
  PyObject* bindings = NULL;
  Py_ssize_t nkw = kwnames == NULL ? 0 : PyTuple_GET_SIZE(kwnames);
  if (nargs == 1 && nkw == 0) {
    bindings = args[0];
  } else if (nargs == 0 && nkw == 1 &&
             PyUnicode_CompareWithASCIIString(PyTuple_GET_ITEM(kwnames, 0), keywords[0]) == 0) {
    bindings = args[0];
  } else {
    PyErr_SetString(PyExc_TypeError, "Floor.eval() takes one argument, bindings");
    return NULL;
  }
  if (!PyDict_Check(bindings)) {
    PyErr_SetString(PyExc_TypeError, "bindings is not a dict");
    return NULL;
  }
  Py_ssize_t pos = 0;
  PyObject *key, *value;
  while (PyDict_Next(bindings, &pos, &key, &value)) {
    if (!PyUnicode_CheckExact(key) || !str_is_plain(key) || !is_plain(value, 0)) {
      PyErr_SetString(PyExc_ValueError, "bindings are not plain: vextil would convert them");
      return NULL;
    }
  }
  return rule((FloorObject*)self, bindings);
}

static PyObject* floor_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  if (PyTuple_GET_SIZE(args) != 0 || (kwargs != NULL && PyDict_GET_SIZE(kwargs) != 0)) {
    PyErr_SetString(PyExc_TypeError, "Floor() takes no arguments");
    return NULL;
  }
  FloorObject* self = (FloorObject*)type->tp_alloc(type, 0);
  if (self == NULL) {
    return NULL;
  }
  if ((self->user = PyUnicode_InternFromString("user")) == NULL ||
      (self->age = PyUnicode_InternFromString("age")) == NULL ||
      (self->name = PyUnicode_InternFromString("name")) == NULL ||
      (self->tags = PyUnicode_InternFromString("tags")) == NULL ||
      (self->beta = PyUnicode_InternFromString("beta")) == NULL) {
    Py_DECREF(self);
    return NULL;
  }
  return (PyObject*)self;
}

static void floor_dealloc(PyObject* op) {
  FloorObject* self = (FloorObject*)op;
  PyTypeObject* type = Py_TYPE(op);
  Py_XDECREF(self->user);
  Py_XDECREF(self->age);
  Py_XDECREF(self->name);
  Py_XDECREF(self->tags);
  Py_XDECREF(self->beta);
  type->tp_free(op);
  Py_DECREF(type);
}

static PyMethodDef floor_methods[] = {
    {"eval", (PyCFunction)(void (*)(void))floor_eval, METH_FASTCALL | METH_KEYWORDS,
     "eval($self, bindings)\n--\n\nThe reference rule on plain bindings."},
    {NULL, NULL, 0, NULL},
};

static PyType_Slot floor_slots[] = {
    {Py_tp_new, floor_new},
    {Py_tp_dealloc, floor_dealloc},
    {Py_tp_methods, floor_methods},
    {0, NULL},
};

static PyType_Spec floor_spec = {
    .name = "_vextil_floor.Floor",
    .basicsize = sizeof(FloorObject),
    .flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_IMMUTABLETYPE,
    .slots = floor_slots,
};

static int floor_exec(PyObject* module) {
  PyObject* type = PyType_FromModuleAndSpec(module, &floor_spec, NULL);
  if (type == NULL) {
    return -1;
  }
  int rc = PyModule_AddObjectRef(module, "Floor", type);
  Py_DECREF(type);
  return rc;
}

static PyModuleDef_Slot floor_module_slots[] = {
    {Py_mod_exec, floor_exec},
    {0, NULL},
};

static struct PyModuleDef floor_module = {
    PyModuleDef_HEAD_INIT,
    .m_name = "_vextil_floor",
    .m_doc = "The hand-written C floor of vextil's reference rule, for bench/eval_path.py.",
    .m_size = 0,
    .m_slots = floor_module_slots,
};

PyMODINIT_FUNC PyInit__vextil_floor(void) { return PyModuleDef_Init(&floor_module); }
