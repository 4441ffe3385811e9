#include "vextil-py/src/py_types/exp.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <new>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "vextil-py/src/args.h"
#include "vextil-py/src/class_cell.h"
#include "vextil-py/src/entry.h"
#include "vextil-py/src/errors.h"
#include "vextil-py/src/py_types/classify.h"
#include "vextil-py/src/py_types/compare.h"
#include "vextil-py/src/py_types/inplace.h"
#include "vextil-py/src/py_types/jsonobj.h"
#include "vextil-py/src/py_types/signals.h"
#include "vextil/src/functions/regex.h"
#include "vextil/src/interpreter/interpreter.h"
#include "vextil/src/parser/lexer.h"
#include "vextil/src/parser/parser.h"
#include "vextil/src/types/env.h"
#include "vextil/src/types/exp.h"

namespace vextil::py {
namespace {

// What reading one variable of the tree in place needs: its names as
// prebuilt str objects, and the node of the read tree that stands for its
// steps up to `node_step` (the last one the tree follows).
struct TreeName {
  const VarAccess* path;
  PathNames names;
  ReadTree::Node node = ReadTree::kNone;
  std::size_t node_step = 0;
  // Whether the node stands for the whole path (no index at its last step),
  // so that what is noted there is the variable's value itself.
  bool node_is_value = false;
};
// Sorted by the address of each path in the tree, where the evaluator hands
// paths out.
using TreeNames = std::vector<TreeName>;

// The instance layout. Memory comes from the type's allocator, so `tree` and
// `names` are constructed in place once the parse has succeeded and
// destroyed explicitly.
struct PyExp {
  PyObject_HEAD
  Exp tree;
  // Built on the first evaluation, so that constructing an Exp costs only
  // the parse.
  TreeNames names;
  // The names of `names` as one tree, which the check walk follows.
  ReadTree read_tree;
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
      names.push_back(TreeName{&variable->path, PathNames()});
    }
    node.push_children(pending);
  }
  for (TreeName& name : names) {
    std::optional<PathNames> built = PathNames::build(name.path->steps());
    if (!built) return false;
    name.names = std::move(*built);
  }
  std::sort(names.begin(), names.end(), [](const TreeName& a, const TreeName& b) {
    return std::less<const VarAccess*>()(a.path, b.path);
  });
  return true;
}

// The value that `steps` designate, from `current` on, the object that the
// name of step `from` designates, or null where the walk would fail; `names`
// are those of these same steps.
PyObject* walk_plain(std::span<const VarName> steps, PyObject* current, const PathNames& names,
                     std::size_t from = 0) {
  for (std::size_t position = from; position < steps.size(); ++position) {
    const VarName& step = steps[position];
    if (position > from) {
      if (!PyDict_Check(current)) return nullptr;
      // Exact str keys of an exact dict: the lookup raises nothing.
      current = PyDict_GetItemWithError(current, names.at(position));
      if (current == nullptr) return nullptr;
    }
    if (step.index) {
      if (!PyList_Check(current) && !PyTuple_Check(current)) return nullptr;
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
  // In runs, so that a long list can be stopped at no cost per item.
  constexpr Py_ssize_t kRun = 4096;
  for (Py_ssize_t start = 0; start < size; start += kRun) {
    if (start > 0 && plain_reads_stop(kRun)) return false;
    const Py_ssize_t end = std::min(size, start + kRun);
    for (Py_ssize_t i = start; i < end; ++i) {
      if (!plain_leaf(items[i], append)) return false;
    }
  }
  sink(Value::array(std::move(elements)));
  return true;
}

// Plain bindings read in place: answers as reading the converted bindings
// would.
class PlainSource final : public VariableSource {
 public:
  // `found`, when given, holds what the check walk of `dict` noted on the
  // read tree of `names`.
  PlainSource(PyObject* dict, const TreeNames& names, PyObject* const* found = nullptr)
      : dict_(dict), names_(names), found_(found) {}

  std::expected<Value, EvalError> read(const VarAccess& path) const override;
  // Answered from the data in place, for containers of any items: the check
  // walk found everything under the bindings readable, so wherever a path
  // leads to an object, reading it could not fail.
  std::optional<std::size_t> value_length(const VarAccess& path) const override;
  std::optional<bool> value_truth(const VarAccess& path) const override;
  std::optional<bool> value_contains(const VarAccess& path, const Value& needle) const override;
  // An exact str whose UTF-8 form read() gave: held, it keeps that form.
  regex::HeldText text_owner(const VarAccess& path, std::string_view text) const override;
  // The object that a path of the tree designates, or null (also where the
  // walk would fail; read() then words the error).
  PyObject* find(const VarAccess& path) const;

 private:
  // What reading `path` in place needs, or null for a path not of the tree.
  const TreeName* entry_of(const VarAccess& path) const;
  // The object that the path of `entry` designates, or null.
  PyObject* target_of(const TreeName& entry) const;
  // The value of the binding that `path` starts from, or null when there is
  // none.
  PyObject* root_value(const VarAccess& path, const PathNames* names) const;

  PyObject* dict_;
  const TreeNames& names_;
  PyObject* const* found_;
  // The binding that the last variable started from: rules often read
  // several fields of one record, and the dict cannot change while the tree
  // is evaluated (no Python code runs meanwhile), so its value is looked up
  // once.
  mutable std::string_view last_root_;
  mutable PyObject* last_value_ = nullptr;
};

const TreeName* PlainSource::entry_of(const VarAccess& path) const {
  auto entry = std::lower_bound(names_.begin(), names_.end(), &path,
                                [](const TreeName& item, const VarAccess* key) {
                                  return std::less<const VarAccess*>()(item.path, key);
                                });
  return entry != names_.end() && entry->path == &path ? &*entry : nullptr;
}

PyObject* PlainSource::target_of(const TreeName& entry) const {
  const std::span<const VarName> steps = entry.path->steps();
  if (found_ != nullptr) {
    // Where nothing was noted, the walk would fail: read() then words it.
    PyObject* at = found_[entry.node];
    if (at == nullptr || entry.node_is_value) return at;
    return walk_plain(steps, at, entry.names, entry.node_step);
  }
  PyObject* root = root_value(*entry.path, &entry.names);
  return root != nullptr ? walk_plain(steps, root, entry.names) : nullptr;
}

PyObject* PlainSource::root_value(const VarAccess& path, const PathNames* names) const {
  const std::string_view root_name = path.root().name;
  if (last_value_ != nullptr && last_root_ == root_name) return last_value_;
  PyObject* root = find_in_dict(dict_, root_name, names);
  if (root != nullptr) {
    last_root_ = root_name;
    last_value_ = root;
  }
  return root;
}

PyObject* PlainSource::find(const VarAccess& path) const {
  const TreeName* entry = entry_of(path);
  return entry != nullptr ? target_of(*entry) : nullptr;
}

// Holds on str objects, taken and released by evaluations and by the
// destruction of trees, both with the interpreter's lock held. A str is
// immutable and its UTF-8 form, once made, lives at one address as long as
// the object; an exact str's destruction runs no Python code.
class StrHolds final : public regex::TextHolds {
 public:
  void hold(const void* owner) const override { Py_INCREF(as_object(owner)); }
  void release(const void* owner) const noexcept override { Py_DECREF(as_object(owner)); }

 private:
  static PyObject* as_object(const void* owner) {
    return const_cast<PyObject*>(static_cast<const PyObject*>(owner));
  }
};

constinit const StrHolds kStrHolds;

// The UTF-8 form of a str, made and kept on the object if it has none yet;
// nothing where it cannot be made (no memory: the error stays set).
std::optional<std::string_view> str_utf8(PyObject* object) {
  // ASCII text is its own UTF-8.
  if (PyUnicode_IS_COMPACT_ASCII(object)) {
    return std::string_view(static_cast<const char*>(PyUnicode_DATA(object)),
                            static_cast<std::size_t>(PyUnicode_GET_LENGTH(object)));
  }
  Py_ssize_t size = 0;
  const char* data = PyUnicode_AsUTF8AndSize(object, &size);
  if (data == nullptr) return std::nullopt;
  return std::string_view(data, static_cast<std::size_t>(size));
}

regex::HeldText PlainSource::text_owner(const VarAccess& path, std::string_view text) const {
  PyObject* target = find(path);
  if (target == nullptr || !PyUnicode_CheckExact(target)) return {};
  // Made by read() already: this only finds it.
  const std::optional<std::string_view> utf8 = str_utf8(target);
  // Only the very text that read() gave is vouched for.
  if (!utf8 || utf8->data() != text.data() || utf8->size() != text.size()) return {};
  return {target, &kStrHolds};
}

std::expected<Value, EvalError> PlainSource::read(const VarAccess& path) const {
  // One result, which every way out returns, so that it is built where the
  // caller keeps it.
  std::expected<Value, EvalError> result;
  const TreeName* entry = entry_of(path);
  const PathNames* names = entry != nullptr ? &entry->names : nullptr;
  if (entry != nullptr) {
    if (PyObject* target = target_of(*entry)) {
      const auto take = [&result](Value&& value) { *result = std::move(value); };
      if (plain_leaf(target, take) || plain_leaf_array(target, take)) return result;
      if (auto converted = value_from_json_object_ref(PlainRef(target, names))) {
        *result = std::move(*converted);
        return result;
      }
    }
  }
  // The general walk, also for every failure, whose message it words.
  PyObject* root = root_value(path, names);
  if (root == nullptr) {
    result = std::unexpected(
        eval_error_from_access(VarAccessError::variable_not_found(path.root().name)));
    return result;
  }
  auto found = access_names(path, PlainRef(root, names), true);
  if (!found) {
    result = std::unexpected(eval_error_from_access(std::move(found.error())));
    return result;
  }
  auto converted = value_from_json_object_ref(*found);
  if (!converted) {
    result = std::unexpected(eval_error_from_access(std::move(converted.error())));
    return result;
  }
  *result = std::move(*converted);
  return result;
}

// Whether the leaf that plain_leaf makes of `object` equals `needle`, as
// Value::eq compares them, without making it; nullopt where `object` is no
// common leaf (read() then takes the general walk) or its text cannot be
// made (no memory: the error stays set).
std::optional<bool> leaf_equals(PyObject* object, const Value& needle) {
  PyTypeObject* type = Py_TYPE(object);
  if (type == &PyUnicode_Type) {
    const std::optional<std::string_view> text = str_utf8(object);
    if (!text) return std::nullopt;
    const Str* wanted = needle.as_string();
    if (wanted == nullptr || wanted->view().size() != text->size()) return false;
    // Compared in place: this runs once per item that `contains` scans.
    return text->empty() || std::memcmp(wanted->view().data(), text->data(), text->size()) == 0;
  }
  if (type == &PyLong_Type) {
    auto* number = reinterpret_cast<PyLongObject*>(object);
    if (!PyUnstable_Long_IsCompact(number)) return std::nullopt;
    const Value::Int* wanted = needle.as_int();
    return wanted != nullptr && *wanted == PyUnstable_Long_CompactValue(number);
  }
  if (type == &PyFloat_Type) {
    const Value::Float* wanted = needle.as_float();
    return wanted != nullptr && *wanted == PyFloat_AS_DOUBLE(object);
  }
  if (object == Py_True || object == Py_False) {
    const Value::Bool* wanted = needle.as_bool();
    return wanted != nullptr && *wanted == (object == Py_True);
  }
  if (object == Py_None) return needle.is_null();
  if (PyLong_Check(object) && !PyBool_Check(object) &&
      PyUnstable_Long_IsCompact(reinterpret_cast<PyLongObject*>(object))) {
    // An int subclass (an IntEnum member, say) of plain data, read from its
    // digits.
    const Value::Int* wanted = needle.as_int();
    return wanted != nullptr &&
           *wanted == PyUnstable_Long_CompactValue(reinterpret_cast<PyLongObject*>(object));
  }
  // Subclasses and enum members, as their built-in bases read.
  switch (classify(object)) {
    case Shape::kBool:
    case Shape::kNumpyBool: {
      const Value::Bool* wanted = needle.as_bool();
      return wanted != nullptr && *wanted == bool_value(object);
    }
    case Shape::kInt: {
      int overflow = 0;
      const long long value = PyLong_AsLongLongAndOverflow(object, &overflow);
      if (overflow != 0) return std::nullopt;
      const Value::Int* wanted = needle.as_int();
      return wanted != nullptr && *wanted == value;
    }
    case Shape::kFloat: {
      const Value::Float* wanted = needle.as_float();
      return wanted != nullptr && *wanted == PyFloat_AS_DOUBLE(object);
    }
    case Shape::kStr: {
      Py_ssize_t size = 0;
      const char* data = PyUnicode_AsUTF8AndSize(object, &size);
      if (data == nullptr) return std::nullopt;
      const Str* wanted = needle.as_string();
      return wanted != nullptr &&
             wanted->view() == std::string_view(data, static_cast<std::size_t>(size));
    }
    default:
      return std::nullopt;
  }
}

// The items of a plain list or tuple (or a subclass that reads as one), or
// nullopt for any other object.
std::optional<std::span<PyObject* const>> plain_items(PyObject* object) {
  if (!PyList_Check(object) && !PyTuple_Check(object)) return std::nullopt;
  return std::span<PyObject* const>(PySequence_Fast_ITEMS(object),
                                    static_cast<std::size_t>(Py_SIZE(object)));
}

// Whether the value that reading the plain `item` gives equals `needle`, by
// Value::eq; nullopt where text cannot be made (no memory: the error stays
// set).
std::optional<bool> plain_equals(PyObject* item, const Value& needle) {
  if (const std::optional<bool> equal = leaf_equals(item, needle)) return equal;
  if (PyErr_Occurred()) return std::nullopt;
  // A container equals only one of its kind, so most are told apart by it.
  if (plain_items(item) && needle.as_array() == nullptr) return false;
  if (PyDict_Check(item) && needle.as_object() == nullptr) return false;
  // Containers against containers, and ints wider than the common leaves,
  // are read as read() reads them: one element at a time, never the whole.
  auto value = value_from_json_object_ref(PlainRef(item, nullptr));
  if (!value || PyErr_Occurred()) return std::nullopt;
  return value->eq(needle);
}

std::optional<std::size_t> PlainSource::value_length(const VarAccess& path) const {
  PyObject* target = find(path);
  if (target == nullptr) return std::nullopt;
  if (const auto items = plain_items(target)) return items->size();
  // The keys of a plain dict are distinct str objects without lone
  // surrogates, so their UTF-8 texts are distinct too: the object that
  // reading makes has as many entries.
  if (PyDict_Check(target)) return static_cast<std::size_t>(PyDict_GET_SIZE(target));
  // Without lone surrogates, every code point is one Unicode scalar value.
  if (PyUnicode_Check(target)) return static_cast<std::size_t>(PyUnicode_GET_LENGTH(target));
  return std::nullopt;
}

std::optional<bool> PlainSource::value_truth(const VarAccess& path) const {
  PyObject* target = find(path);
  if (target == nullptr) return std::nullopt;
  PyTypeObject* type = Py_TYPE(target);
  if (type == &PyLong_Type) {
    // Zero is compact; a plain int that is not is read as a nonzero Int, or
    // above the signed 64-bit range as a nonzero Float.
    auto* number = reinterpret_cast<PyLongObject*>(target);
    return !PyUnstable_Long_IsCompact(number) || PyUnstable_Long_CompactValue(number) != 0;
  }
  // A NaN is truthy; 0.0 and -0.0 are not.
  if (type == &PyFloat_Type) return PyFloat_AS_DOUBLE(target) != 0.0;
  if (type == &PyUnicode_Type) return PyUnicode_GET_LENGTH(target) != 0;
  if (target == Py_True || target == Py_False) return target == Py_True;
  if (target == Py_None) return false;
  // Subclasses and enum members, as their built-in bases read.
  switch (classify(target)) {
    case Shape::kBool:
    case Shape::kNumpyBool:
      return bool_value(target);
    case Shape::kInt: {
      int overflow = 0;
      return PyLong_AsLongLongAndOverflow(target, &overflow) != 0 || overflow != 0;
    }
    case Shape::kFloat:
      return PyFloat_AS_DOUBLE(target) != 0.0;
    case Shape::kStr:
      return PyUnicode_GET_LENGTH(target) != 0;
    case Shape::kArray:
      return Py_SIZE(target) != 0;
    case Shape::kObject:
      return PyDict_GET_SIZE(target) != 0;
    default:
      return std::nullopt;
  }
}

std::optional<bool> PlainSource::value_contains(const VarAccess& path, const Value& needle) const {
  PyObject* target = find(path);
  if (target == nullptr) return std::nullopt;
  if (const auto items = plain_items(target)) {
    for (PyObject* item : *items) {
      const std::optional<bool> equal = plain_equals(item, needle);
      if (!equal) return std::nullopt;
      if (*equal) return true;
    }
    return false;
  }
  if (PyDict_Check(target)) {
    // Other needles are the call's type error, which reading words.
    const Str* key = needle.as_string();
    if (key == nullptr) return std::nullopt;
    // Looked up by the needle's text, as the keys' UTF-8 texts are compared
    // once read; only a failure to make the str (no memory) stays set.
    if (find_in_dict(target, key->view(), nullptr) != nullptr) return true;
    if (PyErr_Occurred()) return std::nullopt;
    return false;
  }
  // A str is read as a view of its text, without a copy: the call scans it.
  return std::nullopt;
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
  new (&as_exp(self)->read_tree) ReadTree();
  as_exp(self)->names_ready = false;
  return self;
}

void exp_dealloc(PyObject* self) {
  PyTypeObject* type = Py_TYPE(self);
  as_exp(self)->read_tree.~ReadTree();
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
  std::optional<std::size_t> value_length(const VarAccess& path) const override {
    return is_plain(path) ? plain_.value_length(path) : std::nullopt;
  }
  std::optional<bool> value_truth(const VarAccess& path) const override {
    return is_plain(path) ? plain_.value_truth(path) : std::nullopt;
  }
  std::optional<bool> value_contains(const VarAccess& path, const Value& needle) const override {
    return is_plain(path) ? plain_.value_contains(path, needle) : std::nullopt;
  }
  regex::HeldText text_owner(const VarAccess& path, std::string_view text) const override {
    return is_plain(path) ? plain_.text_owner(path, text) : regex::HeldText{};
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
  ReadTree tree;
  for (TreeName& name : built) {
    const std::span<const VarName> steps = name.path->steps();
    ReadTree::Node node = ReadTree::kBindings;
    std::size_t step = 0;
    for (; step < steps.size(); ++step) {
      node = tree.add(node, name.names.at(step));
      if (node == ReadTree::kNone) return false;
      // The walk that notes objects takes dicts apart, not sequences: an
      // index ends what the tree follows.
      if (steps[step].index || step + 1 == steps.size()) break;
    }
    name.node = node;
    name.node_step = step;
    name.node_is_value = step + 1 == steps.size() && !steps[step].index;
  }
  exp->names = std::move(built);
  exp->read_tree = std::move(tree);
  exp->names_ready = true;
  return true;
}

// The notes of one call's check walk: on the stack for the trees of most
// expressions.
class NoteSlots {
 public:
  explicit NoteSlots(std::size_t count) {
    if (count > kInline) {
      heap_.assign(count, nullptr);
      data_ = heap_.data();
    } else {
      std::fill_n(inline_, count, nullptr);
    }
  }
  NoteSlots(const NoteSlots&) = delete;
  NoteSlots& operator=(const NoteSlots&) = delete;
  PyObject** data() { return data_; }

 private:
  static constexpr std::size_t kInline = 16;
  PyObject* inline_[kInline];
  std::vector<PyObject*> heap_;
  PyObject** data_ = inline_;
};

// The result as new Python objects, made while everything that it may borrow
// from is alive.
PyObject* eval_result(std::expected<ValueSlot, EvalError> evaluated) {
  // An exception of the interpreter's own (no memory) raised while the data
  // was read, or a signal handler's, wins over whatever the evaluation made
  // of the missing answer.
  if (PyErr_Occurred()) return nullptr;
  if (!evaluated) {
    if (evaluated.error().is_interrupted()) return stopped_result();
    return PyVextilError::eval(std::move(evaluated.error())).raise();
  }
  const Value& value = evaluated->get();
  if (value.as_array() == nullptr && value.as_object() == nullptr) {
    // A scalar's text is copied by the one allocation that makes its str.
    return value_to_pyobject(value).release();
  }
  // Made owned before the objects are: outside a watch, making them may run
  // handlers.
  InterruptCheck check;
  std::optional<Value> owned = std::move(*evaluated).into_value().into_owned(check);
  if (!owned) return stopped_result();
  return value_to_pyobject(*owned).release();
}

// The evaluation over plain bindings read in place; nullopt where they are
// not all plain, with `plain_prefix` the number of leading bindings that are.
std::optional<PyObject*> eval_in_place(PyExp* exp, PyObject* bindings, Py_ssize_t& plain_prefix) {
  NoteSlots found(exp->read_tree.size());
  const ReadNotes notes{exp->read_tree, found.data()};
  if (check_plain_bindings(bindings, &plain_prefix, &notes) != Plain::Yes) {
    if (PyErr_Occurred()) return nullptr;
    return std::nullopt;
  }
  const PlainSource source(bindings, exp->names, found.data());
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

// The evaluation of bindings converted first: the engine works on copies of
// its own, so signal handlers may run at every check.
PyObject* eval_converted(PyExp* exp, EnvBuilder<PyJsonValue>& builder, PyBindings bindings) {
  builder.bind_multiple(std::move(bindings));
  const Env<PyJsonValue> env = builder.build();
  return eval_result(eval(exp->tree, env));
}

PyObject* eval_bindings(PyExp* exp, PyObject* bindings) {
  Py_ssize_t plain_prefix = 0;
  PyObject* result = nullptr;
  const Borrowed outcome =
      run_plain_reads([&] { return eval_in_place(exp, bindings, plain_prefix); }, result);
  if (ends_call(outcome, result)) return result;
  // Nothing read before a stop is trusted: each binding is looked at again.
  if (outcome == Borrowed::Stopped) plain_prefix = 0;
  // Only the bindings that are not plain are converted; the others are still
  // read in place (a binding whose check takes too long is converted too).
  std::optional<SplitBindings> split = split_bindings(bindings, plain_prefix);
  if (!split) return nullptr;
  EnvBuilder<PyJsonValue> builder;
  builder.bind_multiple(std::move(split->converted));
  {
    const Env<PyJsonValue> env = builder.build();
    const auto in_place = [&]() -> std::optional<PyObject*> {
      return eval_result(
          eval(exp->tree, env.functions(), SplitSource(env, split->plain.get(), exp->names)));
    };
    if (run_plain_reads(in_place, result) == Borrowed::Done) return result;
  }
  // Stopped: the bindings read in place are converted too (they are plain,
  // so converting them runs no code of theirs), and the evaluation runs on
  // copies alone.
  if (!run_handlers()) return nullptr;
  std::optional<PyBindings> rest =
      split->plain ? extract_bindings(split->plain.get()) : std::optional<PyBindings>(PyBindings());
  if (!rest) return nullptr;
  return eval_converted(exp, builder, std::move(*rest));
}

PyObject* exp_eval(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  std::array<PyObject*, 1> arg{};
  if (!match_fastcall(kEvalSpec, args, nargs, kwnames, arg)) return nullptr;
  PyExp* exp = as_exp(self);
  if (!ensure_names(exp)) return nullptr;
  return eval_bindings(exp, arg[0]);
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
    {"eval", entry_method<exp_eval>(), METH_FASTCALL | METH_KEYWORDS, kEvalDoc},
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
