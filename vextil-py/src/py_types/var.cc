/*
 * Implements the Python class VarAccess over a parsed VarAccess path and the str names of its
 * steps. Each method first tries a part that reads the caller's plain data where it lies, under a
 * watch, and builds its result as new objects. If that part declines, or is stopped and the
 * handlers raise nothing, the method converts its arguments to PyJsonValue and walks the converted
 * copy instead. var_access_hash feeds tp_hash, rich comparison reads the path member, and
 * var_class_cell makes the class object from var_spec.
 */
#include "vextil-py/src/py_types/var.h"

#include <array>
#include <new>
#include <optional>
#include <span>
#include <string_view>
#include <utility>

#include "vextil-py/src/args.h"
#include "vextil-py/src/class_cell.h"
#include "vextil-py/src/entry.h"
#include "vextil-py/src/errors.h"
#include "vextil-py/src/py_types/compare.h"
#include "vextil-py/src/py_types/inplace.h"
#include "vextil-py/src/py_types/jsonobj.h"
#include "vextil/src/parser/parser.h"
#include "vextil/src/types/access.h"
#include "vextil/src/types/env.h"
#include "vextil/src/utils/siphash.h"

namespace vextil::py {
namespace {

// The instance layout; `path` and `names` (its steps' names as str objects,
// for reading plain data in place) are constructed in place after a
// successful parse.
struct PyVarAccess {
  PyObject_HEAD
  VarAccess path;
  // Looked up by find_in_dict and replace_in_copy to get a ready str key for a step's name instead
  // of making one on each call.
  PathNames names;
};

// Valid because PyObject_HEAD is the first member of PyVarAccess.
PyVarAccess* as_var(PyObject* self) { return reinterpret_cast<PyVarAccess*>(self); }

constexpr std::string_view kNewParams[] = {"accessor"};
constexpr ArgSpec kNewSpec{"VarAccess", "__new__", kNewParams, 1, 1};
constexpr std::string_view kAccessParams[] = {"value"};
constexpr ArgSpec kAccessSpec{"VarAccess", "access", kAccessParams, 1, 1};
constexpr std::string_view kReplaceParams[] = {"value", "replacement"};
constexpr ArgSpec kReplaceSpec{"VarAccess", "replace", kReplaceParams, 2, 2};
constexpr std::string_view kBindingsParams[] = {"bindings"};
constexpr ArgSpec kBindingsSpec{"VarAccess", "access_from_bindings", kBindingsParams, 1, 1};

PyObject* raise_parse_error(ParseErrorKind kind, std::string_view rest) {
  return PyVextilError::parse(kind, rest).raise();
}

PyObject* var_new(PyTypeObject* cls, PyObject* args, PyObject* kwargs) {
  std::array<PyObject*, 1> arg{};
  if (!match_tuple(kNewSpec, args, kwargs, arg)) return nullptr;
  std::string_view text;
  if (!extract_utf8(arg[0], text)) {
    raise_argument_error("accessor");
    return nullptr;
  }
  ParseResult<VarAccess> parsed = parse_variable_name(text);
  // Text that does not start with a path fails here with the parser's kind and unread rest. Text
  // like "a.b x" parses "a.b" and leaves " x", which the next check refuses with Eof.
  if (!parsed) return raise_parse_error(parsed.error().kind, parsed.error().rest);
  // Unlike an expression, a path allows nothing after it, not even spaces.
  if (!parsed->rest.empty()) return raise_parse_error(ParseErrorKind::Eof, parsed->rest);
  PyObject* self = cls->tp_alloc(cls, 0);
  if (self == nullptr) return nullptr;
  new (&as_var(self)->path) VarAccess(std::move(parsed->value));
  // Constructed empty before build so that the Py_DECREF on failure can run var_dealloc, which
  // destroys both members.
  new (&as_var(self)->names) PathNames();
  std::optional<PathNames> names = PathNames::build(as_var(self)->path.steps());
  if (!names) {
    Py_DECREF(self);
    return nullptr;
  }
  as_var(self)->names = std::move(*names);
  return self;
}

// Frees through the type's tp_free slot and then drops the reference that an instance of a heap
// type holds on its type.
void var_dealloc(PyObject* self) {
  PyTypeObject* type = Py_TYPE(self);
  as_var(self)->names.~PathNames();
  as_var(self)->path.~VarAccess();
  reinterpret_cast<freefunc>(PyType_GetSlot(type, Py_tp_free))(self);
  Py_DECREF(type);
}

PyObject* raise_access_error(VarAccessError error) {
  return PyVextilError::var_access(std::move(error)).raise();
}

// The in-place body gives null when check_plain or the walk left an exception, nullopt for data
// that is not plain, and otherwise a plain copy of the found part. ends_call decides whether that
// ends the call; if not, the argument is converted and walked again.
PyObject* var_access(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  std::array<PyObject*, 1> arg{};
  if (!match_fastcall(kAccessSpec, args, nargs, kwnames, arg)) return nullptr;
  PyObject* const data = arg[0];
  PyObject* result = nullptr;
  const auto in_place = [&]() -> std::optional<PyObject*> {
    const Plain plain = check_plain(data);
    // check_plain can fail with an exception set; null is then the call's result, not a decline.
    if (PyErr_Occurred()) return nullptr;
    if (plain != Plain::Yes) return std::nullopt;
    auto found = access_names(as_var(self)->path, PlainRef(data, &as_var(self)->names), false);
    if (PyErr_Occurred()) return nullptr;
    if (!found) return raise_access_error(std::move(found.error()));
    return copy_plain(found->get()).release();
  };
  if (ends_call(run_plain_reads(in_place, result), result)) return result;
  std::optional<PyJsonValue> value = extract_argument(arg[0], "value");
  if (!value) return nullptr;
  auto found = access_names(as_var(self)->path, value->ref(), false);
  if (!found) return raise_access_error(std::move(found.error()));
  // Only the found part is cloned; clone_checked gives nullopt, and the call null, when the clone
  // cannot be made.
  std::optional<PyJsonValue> copy = found->get().clone_checked();
  if (!copy) return nullptr;
  // The converted argument is released before the clone becomes Python objects, so both are not
  // held at the same time.
  value.reset();
  return std::move(*copy).into_pyobject().release();
}

// What `path` designates among plain bindings, as new objects.
PyObject* access_plain_bindings(PyObject* bindings, const VarAccess& path, const PathNames& names) {
  // Null with no exception means the root name is not bound, which becomes variable_not_found
  // rather than a propagated error.
  PyObject* root = find_in_dict(bindings, path.root().name, &names);
  if (PyErr_Occurred()) return nullptr;
  if (root == nullptr) {
    return raise_access_error(VarAccessError::variable_not_found(path.root().name));
  }
  auto found = access_names(path, PlainRef(root, &names), true);
  if (PyErr_Occurred()) return nullptr;
  if (!found) return raise_access_error(std::move(found.error()));
  return copy_plain(found->get()).release();
}

PyObject* var_access_from_bindings(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                                   PyObject* kwnames) {
  std::array<PyObject*, 1> arg{};
  if (!match_fastcall(kBindingsSpec, args, nargs, kwnames, arg)) return nullptr;
  const PathNames& names = as_var(self)->names;
  const VarAccess& path = as_var(self)->path;
  // Filled by check_plain_bindings and handed to split_bindings, so what the in-place part learned
  // about the bindings is reused when they are split.
  Py_ssize_t plain_prefix = 0;
  PyObject* result = nullptr;
  const auto in_place = [&]() -> std::optional<PyObject*> {
    if (check_plain_bindings(arg[0], &plain_prefix) == Plain::Yes) {
      return access_plain_bindings(arg[0], path, names);
    }
    if (PyErr_Occurred()) return nullptr;
    return std::nullopt;
  };
  const Borrowed outcome = run_plain_reads(in_place, result);
  if (ends_call(outcome, result)) return result;
  // Nothing read before a stop is trusted: each binding is looked at again.
  if (outcome == Borrowed::Stopped) plain_prefix = 0;
  // Only the bindings that are not plain are converted.
  std::optional<SplitBindings> bindings = split_bindings(arg[0], plain_prefix);
  if (!bindings) return nullptr;
  // When the root's binding is not among the converted ones, it is plain, and the path is read
  // from the plain dict without building an engine environment.
  if (!bindings->converted.contains(path.root().name)) {
    // A path's few steps, then a copy that holds what it reads: nothing here
    // is long before the copy, and handlers may run while it copies.
    begin_plain_reads();
    return access_plain_bindings(bindings->plain.get(), path, names);
  }
  std::optional<PyJsonValue> found_copy;
  {
    // Scoped so that the builder and env are destroyed once the found part is cloned; found points
    // into env, so the clone must come first.
    EnvBuilder<PyJsonValue> builder;
    builder.bind_multiple(std::move(bindings->converted));
    const Env<PyJsonValue> env = builder.build();
    auto found = access_from_bindings(path, env);
    if (!found) return raise_access_error(std::move(found.error()));
    found_copy = found->get().clone_checked();
    if (!found_copy) return nullptr;
  }
  return std::move(*found_copy).into_pyobject().release();
}

// Whether the walk of `replace` over the converted `value` would reach its
// target: every step's key exists in a dict and every index lies within a
// list or tuple.
bool designates_existing(const VarAccess& path, PyObject* value, const PathNames& names) {
  // Example: for steps a, b[0] over {"a": {"b": [7]}}, a leads to {"b": [7]}, b leads to [7], and
  // index 0 is below size 1, so the answer is true. A false answer makes the in-place part
  // decline, and the converting path raises the error.
  PyObject* current = value;
  for (const VarName& step : path.steps()) {
    if (!PyDict_Check(current)) return false;
    current = find_in_dict(current, step.name, &names);
    if (current == nullptr) return false;
    if (step.index) {
      if (!PyList_Check(current) && !PyTuple_Check(current)) return false;
      // The index is unsigned, so the size is cast to the same type and compared; any index at or
      // past the end declines.
      if (*step.index >= static_cast<std::uint64_t>(Py_SIZE(current))) return false;
      current = PySequence_Fast_ITEMS(current)[*step.index];
    }
  }
  return true;
}

// The converted copy of plain `value` with the target replaced, made as new
// Python objects directly. Needs `designates_existing`.
PyObject* replace_in_copy(const VarAccess& path, PyObject* value, PyObject* replacement,
                          const PathNames& names) {
  const std::span<const VarName> steps = path.steps();
  // The whole value is copied, not just the changed branch, so the caller's containers are never
  // written.
  PyRef result = copy_plain(value);
  if (!result) return nullptr;
  PyRef fresh = copy_plain(replacement);
  if (!fresh) return nullptr;
  // In the copy every container on the way is a new dict or list.
  PyObject* current = result.get();
  for (std::size_t position = 0; position < steps.size(); ++position) {
    const VarName& step = steps[position];
    const bool last = position + 1 == steps.size();
    // Borrowed from names when the name is there, otherwise a new str built from the step's bytes.
    PyRef key = PyRef::borrow(names.find(step.name));
    if (!key) {
      key = PyRef::steal(
          PyUnicode_FromStringAndSize(step.name.data(), static_cast<Py_ssize_t>(step.name.size())));
      if (!key) return nullptr;
    }
    if (last && !step.index) {
      // On the last step without an index the key is set, replacing the existing value whose
      // presence designates_existing confirmed.
      if (PyDict_SetItem(current, key.get(), fresh.get()) < 0) return nullptr;
      break;
    }
    PyObject* child = PyDict_GetItemWithError(current, key.get());
    if (child == nullptr) {
      if (!PyErr_Occurred()) raise_internal("Replaced value vanished from the copy");
      return nullptr;
    }
    if (step.index) {
      const auto index = static_cast<Py_ssize_t>(*step.index);
      // The copy is new, but a finaliser run while it was made could have
      // reached it; every step is checked again rather than trusted.
      if (!PyList_Check(child) || index >= PyList_GET_SIZE(child)) {
        raise_internal("Replaced value vanished from the copy");
        return nullptr;
      }
      if (last) {
        // PyList_SetItem takes over the reference released from fresh and drops the item it
        // replaces; its result is not checked because the index was tested just above.
        PyList_SetItem(child, index, fresh.release());
        break;
      }
      child = PyList_GET_ITEM(child, index);
    }
    if (!PyDict_Check(child)) {
      raise_internal("Replaced value vanished from the copy");
      return nullptr;
    }
    current = child;
  }
  return result.release();
}

PyObject* var_replace(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  std::array<PyObject*, 2> arg{};
  if (!match_fastcall(kReplaceSpec, args, nargs, kwnames, arg)) return nullptr;
  PyObject* result = nullptr;
  const auto in_place = [&]() -> std::optional<PyObject*> {
    // Both the value and the replacement must be plain; if either is not, the part declines and
    // both are converted.
    const bool plain = check_plain(arg[0]) == Plain::Yes && check_plain(arg[1]) == Plain::Yes;
    if (PyErr_Occurred()) return nullptr;
    if (plain) {
      if (designates_existing(as_var(self)->path, arg[0], as_var(self)->names)) {
        return replace_in_copy(as_var(self)->path, arg[0], arg[1], as_var(self)->names);
      }
      if (PyErr_Occurred()) return nullptr;
    }
    return std::nullopt;
  };
  // Uses run_borrowing directly, unlike the other methods, so the body runs under a plain
  // BorrowWatch.
  if (ends_call(run_borrowing(in_place, result), result)) return result;
  // Data that needs converting, and every failing walk, whose message the
  // walk over the converted copy words.
  std::optional<PyJsonValue> value = extract_argument(arg[0], "value");
  if (!value) return nullptr;
  std::optional<PyJsonValue> replacement = extract_argument(arg[1], "replacement");
  if (!replacement) return nullptr;
  // replace changes the converted value in place and gives the old part, which is dropped; the
  // changed converted value is what is returned.
  auto old = replace(as_var(self)->path, *value, std::move(*replacement));
  if (!old) return raise_access_error(std::move(old.error()));
  return std::move(*value).into_pyobject().release();
}

// var_access_hash never gives -1, so tp_hash never signals a failure here.
Py_hash_t var_hash(PyObject* self) {
  return static_cast<Py_hash_t>(var_access_hash(as_var(self)->path));
}

constexpr const char kAccessDoc[] =
    "access($self, value, /)\n--\n\n"
    "Access the variable specified by this `PyVarAccess` from the given JSON value.\n\n"
    "# Arguments\n\n"
    "- `value`: The JSON value from which to access the variable specified by this "
    "`PyVarAccess`.\n\n"
    "# Returns\n\n"
    "- A `PyJsonValue` representing the value accessed from the provided JSON value according "
    "to the variable access specified by this `PyVarAccess`.\n\n"
    "# Errors\n\n"
    "- If there is an error during the variable access (e.g., variable not found, type "
    "mismatch), a `ValueError` will be raised with a message describing the error.";

constexpr const char kReplaceDoc[] =
    "replace($self, value, replacement, /)\n--\n\n"
    "Replace the variable specified by this `PyVarAccess` in the given JSON value with a new "
    "value.\n\n"
    "# Arguments\n\n"
    "- `value`: The JSON value in which to replace the variable specified by this "
    "`PyVarAccess`.\n"
    "- `replacement`: The new value to replace the variable with.\n\n"
    "# Returns\n\n"
    "The updated mapping after the replacement has been made, represented as a `PyJsonValue`.\n\n"
    "Note: this differs from the engine's own `VarAccess::replace`, which returns the old value "
    "that was replaced,\n"
    "and performs the replacement in place.\n\n"
    "# Errors\n\n"
    "If the variable access failed, a `ValueError` will be raised with a message describing the "
    "error.";

constexpr const char kAccessFromBindingsDoc[] =
    "access_from_bindings($self, bindings, /)\n--\n\n"
    "Access the variable specified by this `PyVarAccess` from the given variable bindings.\n\n"
    "# Arguments\n\n"
    "- `bindings`: A mapping containing variable bindings, where keys are variable names and "
    "values are their corresponding JSON values.\n\n"
    "# Returns\n\n"
    "- A `PyJsonValue` representing the value accessed from the provided variable bindings "
    "according to the variable access specified by this `PyVarAccess`.\n\n"
    "# Errors\n\n"
    "- If there is an error during the variable access (e.g., variable not found, type "
    "mismatch), a `ValueError` will be raised with a message describing the error.";

PyMethodDef var_methods[] = {
    {"access", entry_method<var_access>(), METH_FASTCALL | METH_KEYWORDS, kAccessDoc},
    {"replace", entry_method<var_replace>(), METH_FASTCALL | METH_KEYWORDS, kReplaceDoc},
    {"access_from_bindings", entry_method<var_access_from_bindings>(),
     METH_FASTCALL | METH_KEYWORDS, kAccessFromBindingsDoc},
    {nullptr, nullptr, 0, nullptr},
};

// Comparison reads only the path member, which is also the only thing var_hash reads.
PyType_Slot var_slots[] = {
    {Py_tp_doc, const_cast<char*>("VarAccess(accessor, /)\n--\n\n")},
    {Py_tp_new, entry_slot<var_new>()},
    {Py_tp_richcompare, entry_slot<compare_by<PyVarAccess, &PyVarAccess::path>>()},
    {Py_tp_hash, entry_slot<var_hash>()},
    {Py_tp_methods, var_methods},
    {Py_tp_dealloc, reinterpret_cast<void*>(var_dealloc)},
    {0, nullptr},
};

// Immutable: the class object is shared by the whole process, and a patched
// `__new__` could make instances whose members were never built.
PyType_Spec var_spec = {
    "builtins.VarAccess",
    static_cast<int>(sizeof(PyVarAccess)),
    0,
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_IMMUTABLETYPE,
    var_slots,
};

// Makes the class from var_spec on first use; var_access_class returns it.
ClassCell var_class_cell{var_spec, "VarAccess"};

}  // namespace

// The step count comes first, and each name is followed by a marker byte, an index flag and any
// index. For a.b[0] the hasher gets 2, then "a", the byte, 0, then "b", the byte, 1, 0, so a step
// with an index never feeds the same words as one without.
std::int64_t var_access_hash(const VarAccess& path) {
  SipHasher13 hasher(0, 0);
  const std::span<const VarName> steps = path.steps();
  hasher.write_u64_le(steps.size());
  for (const VarName& step : steps) {
    hasher.write(
        std::span(reinterpret_cast<const std::uint8_t*>(step.name.data()), step.name.size()));
    hasher.write_u8(0xFF);
    hasher.write_u64_le(step.index ? 1 : 0);
    if (step.index) hasher.write_u64_le(*step.index);
  }
  const auto hash = static_cast<std::int64_t>(hasher.finish());
  // -1 tells the interpreter that hashing failed.
  return hash == -1 ? -2 : hash;
}

PyObject* var_access_class() { return var_class_cell.get(); }

}  // namespace vextil::py
