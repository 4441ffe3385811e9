#include "vextil-py/src/py_types/exp.h"

#include <algorithm>
#include <array>
#include <functional>
#include <new>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "vextil-py/src/args.h"
#include "vextil-py/src/class_cell.h"
#include "vextil-py/src/entry.h"
#include "vextil-py/src/errors.h"
#include "vextil-py/src/py_types/compare.h"
#include "vextil-py/src/py_types/inplace.h"
#include "vextil-py/src/py_types/jsonobj.h"
#include "vextil/src/interpreter/interpreter.h"
#include "vextil/src/parser/lexer.h"
#include "vextil/src/parser/parser.h"
#include "vextil/src/types/env.h"
#include "vextil/src/types/exp.h"

namespace vextil::py {
namespace {

// The names that the tree's variables read, as prebuilt str objects, for
// reading plain bindings in place; sorted by the address of each path in the
// tree, where the evaluator hands paths out.
using TreeNames = std::vector<std::pair<const VarAccess*, PathNames>>;

// The instance layout. Memory comes from the type's allocator, so `tree` and
// `names` are constructed in place once the parse has succeeded and
// destroyed explicitly.
struct PyExp {
  PyObject_HEAD
  Exp tree;
  // Built on the first evaluation, so that constructing an Exp costs only
  // the parse.
  TreeNames names;
  // The distinct names of the bindings that the tree reads, borrowed from
  // `names`.
  std::vector<PyObject*> roots;
  bool names_ready;
};

PyExp* as_exp(PyObject* self) { return reinterpret_cast<PyExp*>(self); }

constexpr std::string_view kNewParams[] = {"exp"};
constexpr ArgSpec kNewSpec{"Exp", "__new__", kNewParams, 1, 1};
constexpr std::string_view kEvalParams[] = {"bindings"};
constexpr ArgSpec kEvalSpec{"Exp", "eval", kEvalParams, 0, 1};

// Walks the tree without recursing (trees may be deep) and builds the names
// of every variable it reads.
bool collect_names(const Exp& root, TreeNames& names) {
  std::vector<const Exp*> pending{&root};
  while (!pending.empty()) {
    const Exp& node = *pending.back();
    pending.pop_back();
    if (const auto* variable = std::get_if<Exp::Variable>(&node.rep())) {
      names.emplace_back(&variable->path, PathNames());
    }
    node.push_children(pending);
  }
  for (auto& [path, path_names] : names) {
    std::optional<PathNames> built = PathNames::build(path->steps());
    if (!built) return false;
    path_names = std::move(*built);
  }
  std::sort(names.begin(), names.end(), [](const auto& a, const auto& b) {
    return std::less<const VarAccess*>()(a.first, b.first);
  });
  return true;
}

// The value that `steps` designate, from the root's value on, or null where
// the walk would fail; `names` are those of these same steps.
PyObject* walk_plain(std::span<const VarName> steps, PyObject* current, const PathNames& names) {
  for (std::size_t position = 0; position < steps.size(); ++position) {
    const VarName& step = steps[position];
    if (position > 0) {
      if (!PyDict_CheckExact(current)) return nullptr;
      // Exact str keys of an exact dict: the lookup raises nothing.
      current = PyDict_GetItemWithError(current, names.at(position));
      if (current == nullptr) return nullptr;
    }
    if (step.index) {
      if (!PyList_CheckExact(current) && !PyTuple_CheckExact(current)) return nullptr;
      if (*step.index >= static_cast<std::uint64_t>(Py_SIZE(current))) return nullptr;
      current = PySequence_Fast_ITEMS(current)[*step.index];
    }
  }
  return current;
}

// The common leaves, converted as value_from_json_object_ref would, handed
// to `sink` as they are made (every intermediate optional would cost a move
// and a destruction per value read); false for containers and wide ints.
template <class Sink>
bool plain_leaf(PyObject* object, Sink&& sink) {
  PyTypeObject* type = Py_TYPE(object);
  if (type == &PyUnicode_Type) {
    // ASCII text is its own UTF-8.
    if (PyUnicode_IS_COMPACT_ASCII(object)) {
      sink(Value::borrowed_string(
          std::string_view(static_cast<const char*>(PyUnicode_DATA(object)),
                           static_cast<std::size_t>(PyUnicode_GET_LENGTH(object)))));
      return true;
    }
    Py_ssize_t size = 0;
    // Plain text always encodes: a failure (no memory) stays set and is
    // raised when the call ends.
    const char* data = PyUnicode_AsUTF8AndSize(object, &size);
    if (data == nullptr) return false;
    sink(Value::borrowed_string(std::string_view(data, static_cast<std::size_t>(size))));
    return true;
  }
  if (type == &PyLong_Type) {
    auto* number = reinterpret_cast<PyLongObject*>(object);
    if (!PyUnstable_Long_IsCompact(number)) return false;
    sink(Value::integer(PyUnstable_Long_CompactValue(number)));
    return true;
  }
  if (type == &PyFloat_Type) {
    sink(Value::floating(PyFloat_AS_DOUBLE(object)));
  } else if (object == Py_True || object == Py_False) {
    sink(Value::boolean(object == Py_True));
  } else if (object == Py_None) {
    sink(Value::null());
  } else {
    return false;
  }
  return true;
}

// A list or tuple of common leaves only, such as a record's tags.
template <class Sink>
bool plain_leaf_array(PyObject* object, Sink&& sink) {
  if (!PyList_CheckExact(object) && !PyTuple_CheckExact(object)) return false;
  const Py_ssize_t size = Py_SIZE(object);
  PyObject** items = PySequence_Fast_ITEMS(object);
  Value::Array elements;
  elements.reserve(static_cast<std::size_t>(size));
  const auto append = [&elements](Value&& leaf) { elements.push_back(std::move(leaf)); };
  for (Py_ssize_t i = 0; i < size; ++i) {
    if (!plain_leaf(items[i], append)) return false;
  }
  sink(Value::array(std::move(elements)));
  return true;
}

// Plain bindings read in place: answers as reading the converted bindings
// would.
class PlainSource final : public VariableSource {
 public:
  PlainSource(PyObject* dict, const TreeNames& names) : dict_(dict), names_(names) {}

  std::expected<Value, EvalError> read(const VarAccess& path) const override;
  std::optional<bool> array_contains(const VarAccess& path, const Value& needle) const override;
  std::optional<std::size_t> array_length(const VarAccess& path) const override;
  // The object that a path of the tree designates, or null (also where the
  // walk would fail; read() then words the error).
  PyObject* find(const VarAccess& path) const;

 private:
  // The prebuilt names of `path` (null for a path not of the tree) and the
  // value of its root binding (null when there is none).
  std::pair<const PathNames*, PyObject*> locate(const VarAccess& path) const;

  PyObject* dict_;
  const TreeNames& names_;
  // The binding that the last variable started from: rules often read
  // several fields of one record, and the dict cannot change while the tree
  // is evaluated (no Python code runs meanwhile), so its value is looked up
  // once.
  mutable std::string_view last_root_;
  mutable PyObject* last_value_ = nullptr;
};

std::pair<const PathNames*, PyObject*> PlainSource::locate(const VarAccess& path) const {
  auto entry = std::lower_bound(
      names_.begin(), names_.end(), &path,
      [](const auto& item, const VarAccess* key) { return std::less<const VarAccess*>()(item.first, key); });
  const PathNames* names = entry != names_.end() && entry->first == &path ? &entry->second : nullptr;
  const std::string_view root_name = path.root().name;
  PyObject* root = nullptr;
  if (last_value_ != nullptr && last_root_ == root_name) {
    root = last_value_;
  } else {
    root = find_in_dict(dict_, root_name, names);
    if (root != nullptr) {
      last_root_ = root_name;
      last_value_ = root;
    }
  }
  return {names, root};
}

PyObject* PlainSource::find(const VarAccess& path) const {
  const auto [names, root] = locate(path);
  return names != nullptr && root != nullptr ? walk_plain(path.steps(), root, *names) : nullptr;
}

std::expected<Value, EvalError> PlainSource::read(const VarAccess& path) const {
  const auto [names, root] = locate(path);
  if (root == nullptr) {
    return std::unexpected(
        eval_error_from_access(VarAccessError::variable_not_found(path.root().name)));
  }
  if (names != nullptr) {
    if (PyObject* target = walk_plain(path.steps(), root, *names)) {
      std::expected<Value, EvalError> result;
      const auto take = [&result](Value&& value) { *result = std::move(value); };
      if (plain_leaf(target, take) || plain_leaf_array(target, take)) return result;
      auto converted = value_from_json_object_ref(PlainRef(target, names));
      if (converted) return std::move(*converted);
    }
  }
  // The general walk, also for every failure, whose message it words.
  auto found = access_names(path, PlainRef(root, names), true);
  if (!found) return std::unexpected(eval_error_from_access(std::move(found.error())));
  auto converted = value_from_json_object_ref(*found);
  if (!converted) return std::unexpected(eval_error_from_access(std::move(converted.error())));
  return std::move(*converted);
}

// Calls `visit` with every element of a list or tuple of common leaves only,
// each converted as read() would convert it; false (and no answer) for
// anything else, which read() converts by the general walk.
template <class Visit>
bool scan_plain_leaves(PyObject* object, Visit&& visit) {
  if (object == nullptr || (!PyList_CheckExact(object) && !PyTuple_CheckExact(object))) {
    return false;
  }
  const Py_ssize_t size = Py_SIZE(object);
  PyObject** items = PySequence_Fast_ITEMS(object);
  for (Py_ssize_t i = 0; i < size; ++i) {
    if (!plain_leaf(items[i], visit)) return false;
  }
  return true;
}

std::optional<bool> PlainSource::array_contains(const VarAccess& path, const Value& needle) const {
  // Every element is looked at, not only those up to the first equal one:
  // where one is not a common leaf, reading the array takes the general walk,
  // whose answer this does not second-guess.
  bool found = false;
  if (!scan_plain_leaves(find(path), [&](Value&& element) { found = found || element.eq(needle); })) {
    return std::nullopt;
  }
  return found;
}

std::optional<std::size_t> PlainSource::array_length(const VarAccess& path) const {
  std::size_t length = 0;
  if (!scan_plain_leaves(find(path), [&](Value&&) { ++length; })) return std::nullopt;
  return length;
}

PyObject* exp_new(PyTypeObject* cls, PyObject* args, PyObject* kwargs) {
  std::array<PyObject*, 1> arg{};
  if (!match_tuple(kNewSpec, args, kwargs, arg)) return nullptr;
  std::string_view text;
  if (!extract_utf8(arg[0], text)) {
    raise_argument_error("exp");
    return nullptr;
  }
  ParseResult<Exp> parsed = parse_exp(text);
  if (!parsed) return PyVextilError::parse(parsed.error().kind, parsed.error().rest).raise();
  if (!skip_unicode_whitespace(parsed->rest).empty()) {
    return PyVextilError::parse(ParseErrorKind::Eof, parsed->rest).raise();
  }
  Exp tree = std::move(parsed->value).into_owned();
  PyObject* self = cls->tp_alloc(cls, 0);
  if (self == nullptr) return nullptr;
  new (&as_exp(self)->tree) Exp(std::move(tree));
  new (&as_exp(self)->names) TreeNames();
  new (&as_exp(self)->roots) std::vector<PyObject*>();
  as_exp(self)->names_ready = false;
  return self;
}

void exp_dealloc(PyObject* self) {
  PyTypeObject* type = Py_TYPE(self);
  as_exp(self)->roots.~vector();
  as_exp(self)->names.~TreeNames();
  as_exp(self)->tree.~Exp();
  reinterpret_cast<freefunc>(PyType_GetSlot(type, Py_tp_free))(self);
  Py_DECREF(type);
}

// Bindings of which some were converted: those are read from their Env, the
// others in place.
class SplitSource final : public VariableSource {
 public:
  SplitSource(const Env<PyJsonValue>& converted, PyObject* plain, const TreeNames& names)
      : converted_(converted), plain_(plain, names) {}

  std::expected<Value, EvalError> read(const VarAccess& path) const override {
    return is_plain(path) ? plain_.read(path) : EnvSource<PyJsonValue>(converted_).read(path);
  }
  std::optional<bool> array_contains(const VarAccess& path, const Value& needle) const override {
    return is_plain(path) ? plain_.array_contains(path, needle) : std::nullopt;
  }
  std::optional<std::size_t> array_length(const VarAccess& path) const override {
    return is_plain(path) ? plain_.array_length(path) : std::nullopt;
  }

 private:
  // Whether the binding that `path` starts from is read in place.
  bool is_plain(const VarAccess& path) const {
    // Rules often read several fields of one binding: where the last one
    // was found is remembered.
    const std::string_view root = path.root().name;
    if (root != last_root_) {
      last_root_ = root;
      last_is_plain_ = converted_.find_binding(root) == nullptr;
    }
    return last_is_plain_;
  }

  const Env<PyJsonValue>& converted_;
  PlainSource plain_;
  mutable std::string_view last_root_;
  mutable bool last_is_plain_ = false;
};

// The names of the tree's variables, built on the first evaluation; false
// with an exception set when they cannot be made.
bool ensure_names(PyExp* exp) {
  if (exp->names_ready) return true;
  // Built aside and put in place at once: making the str objects may run a
  // collection whose finalisers evaluate this same Exp.
  TreeNames built;
  if (!collect_names(exp->tree, built)) return false;
  if (exp->names_ready) return true;
  std::vector<PyObject*> roots;
  std::vector<std::string_view> root_texts;
  for (const auto& [path, path_names] : built) {
    const std::string_view root = path->root().name;
    if (std::find(root_texts.begin(), root_texts.end(), root) != root_texts.end()) continue;
    root_texts.push_back(root);
    roots.push_back(path_names.root());
  }
  exp->names = std::move(built);
  exp->roots = std::move(roots);
  exp->names_ready = true;
  return true;
}

// The result as new Python objects, made while everything that it may borrow
// from is alive.
PyObject* eval_result(std::expected<ValueSlot, EvalError> evaluated) {
  // An exception of the interpreter's own (no memory) raised while the data
  // was read wins over whatever the evaluation made of the missing answer.
  if (PyErr_Occurred()) return nullptr;
  if (!evaluated) return PyVextilError::eval(std::move(evaluated.error())).raise();
  const Value& value = evaluated->get();
  if (value.as_array() == nullptr && value.as_object() == nullptr) {
    // A scalar's text is copied by the one allocation that makes its str.
    return value_to_pyobject(value).release();
  }
  return value_to_pyobject(std::move(*evaluated).into_value().into_owned()).release();
}

PyObject* exp_eval(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  std::array<PyObject*, 1> arg{};
  if (!match_fastcall(kEvalSpec, args, nargs, kwnames, arg)) return nullptr;
  PyExp* exp = as_exp(self);
  if (!ensure_names(exp)) return nullptr;
  Py_ssize_t plain_prefix = 0;
  const ReadNames read(exp->roots);
  if (check_plain_bindings(arg[0], &plain_prefix, &read) == Plain::Yes) {
    const PlainSource source(arg[0], exp->names);
    if (const auto* variable = std::get_if<Exp::Variable>(&exp->tree.rep())) {
      // A container that the whole expression reads is copied straight from
      // the bindings into the form an evaluation gives it.
      PyObject* target = source.find(variable->path);
      if (PyErr_Occurred()) return nullptr;
      if (target != nullptr && !PyUnicode_CheckExact(target) && !PyLong_CheckExact(target) &&
          !PyFloat_CheckExact(target)) {
        return copy_plain(target, CopyForm::AsEvaluated).release();
      }
    }
    return eval_result(eval(exp->tree, default_vtable(), source));
  }
  // Only the bindings that are not plain are converted; the others are still
  // read in place.
  std::optional<SplitBindings> bindings = split_bindings(arg[0], plain_prefix);
  if (!bindings) return nullptr;
  EnvBuilder<PyJsonValue> builder;
  builder.bind_multiple(std::move(bindings->converted));
  const Env<PyJsonValue> env = builder.build();
  return eval_result(
      eval(exp->tree, env.functions(), SplitSource(env, bindings->plain.get(), exp->names)));
}

constexpr const char kEvalDoc[] =
    "eval($self, bindings)\n--\n\n"
    "Evaluate the expression with the given variable bindings.\n\n"
    "# Arguments\n"
    "- `bindings`: A mapping containing variable bindings, where keys are variable names and "
    "values are their corresponding JSON values.\n\n"
    "# Returns\n"
    "The result of evaluating the expression, represented as a `PyJsonValue`.\n\n"
    "# Errors\n"
    "If there is an error during evaluation (e.g., undefined variable, type error), a "
    "`ValueError` will be raised with a message describing the evaluation error.";

PyMethodDef exp_methods[] = {
    {"eval", entry_method<exp_eval>(),
     METH_FASTCALL | METH_KEYWORDS, kEvalDoc},
    {nullptr, nullptr, 0, nullptr},
};

PyType_Slot exp_slots[] = {
    {Py_tp_doc, const_cast<char*>("Exp(exp, /)\n--\n\n")},
    {Py_tp_new, entry_slot<exp_new>()},
    {Py_tp_richcompare, entry_slot<compare_by<PyExp, &PyExp::tree>>()},
    {Py_tp_methods, exp_methods},
    {Py_tp_dealloc, reinterpret_cast<void*>(exp_dealloc)},
    {0, nullptr},
};

// Immutable: the class object is shared by the whole process, and a patched
// `__new__` could make instances whose members were never built.
PyType_Spec exp_spec = {
    "builtins.Exp",
    static_cast<int>(sizeof(PyExp)),
    0,
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_IMMUTABLETYPE,
    exp_slots,
};

ClassCell exp_class_cell{exp_spec, "Exp"};

}  // namespace

PyObject* exp_class() { return exp_class_cell.get(); }

}  // namespace vextil::py
