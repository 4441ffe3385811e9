// Reading Python data in place, without converting it first.
//
// Converting every argument into a PyJsonValue tree costs in proportion to
// everything passed in, not to what an expression reads. Data whose every
// object converts exactly as its built-in base would, without running Python
// code and without failing (classify.h says which: exact built-in types, and
// subclasses, enum members, namedtuples and the like that inherit what the
// conversion uses), reads in place to exactly what converting it first would
// give:
//
//   if (check_plain(object) == Plain::Yes) {
//     read it through PlainRef (the engine's JsonRef) and copy_plain;
//   } else {
//     take the converting path (PyJsonValue::extract), which raises
//     whatever error the data holds;
//   }
//
// `check_plain` is the one walk that keeps this exact: it accepts only such
// data, with exact str keys in its dicts, at most 64 levels deep and no
// nesting near the recursion limit. Anything else answers No (or Quiet: it
// converts without running code and without failing, but not in place), and
// the converting path then raises its own error, in its own order. The walk
// runs no Python code and raises nothing; where the current BorrowWatch
// (signals.h) stops it, or where none is current and Ctrl-C is pending or it
// has run too long, it answers No. The walk costs in proportion to the
// distinct containers, however often they are shared.
//
// Ownership: a PlainRef borrows its object; the caller keeps the data alive
// and unchanged while handles and views into it live: nothing in between may
// run Python code. `copy_plain` returns new references. Thread safety: all of
// it needs the interpreter lock.

#ifndef VEXTIL_PY_SRC_PY_TYPES_INPLACE_H_
#define VEXTIL_PY_SRC_PY_TYPES_INPLACE_H_

#include "vextil-py/src/py_ref.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vextil-py/src/py_types/classify.h"
#include "vextil-py/src/py_types/jsonobj.h"
#include "vextil-py/src/py_types/signals.h"
#include "vextil/src/types/var.h"

namespace vextil::py {

// In place; converts without running Python code and without failing; or
// may run code or fail. Ordered from best to worst.
enum class Plain { Yes, Quiet, No };

// Whether `object` (and everything inside it) can be read in place.
Plain check_plain(PyObject* object);

class PathNames;

// The names that an expression's variables read, as a tree of steps: under
// the bindings, the name of each binding that a variable starts from, then
// the names below it, up to the first step that indexes. While the check
// walk of a call's bindings takes each dict along these names apart anyway,
// it notes the object that each node designates, so that reading it
// afterwards costs no lookup.
class ReadTree {
 public:
  using Node = std::uint32_t;
  static constexpr Node kBindings = 0;
  static constexpr Node kNone = ~Node{0};

  ReadTree() : nodes_(1) {}

  // The child of `parent` named `name` (an exact str), made when there is
  // none yet; kNone with an exception set when no memory is left.
  Node add(Node parent, PyObject* name);
  // The node count, kBindings included.
  std::size_t size() const { return nodes_.size(); }
  bool has_children(Node node) const { return !nodes_[node].list.empty(); }
  // The child of `node` whose name equals `key`, an exact str; kNone when
  // there is none. Raises nothing.
  Node child(Node node, PyObject* key) const {
    // Most keys of a dict are not among the few names read from it, and most
    // of those differ in length from all of them: that answer costs no call.
    const Children& children = nodes_[node];
    if ((children.lengths & length_bit(key)) == 0) return kNone;
    return find_child(children, key);
  }

 private:
  struct Child {
    // The name, or the last key found equal to it: keys are often the same
    // str objects from one dict to the next (records built by the same code,
    // or parsed by one call of a JSON decoder), and then compare by identity.
    mutable PyRef name;
    Node node;
  };
  struct Children {
    // A bit per length of the children's names, modulo 64.
    std::uint64_t lengths = 0;
    std::vector<Child> list;
    // Past a few children, a dict from each name to its place in `list`:
    // scanning would cost in proportion to the names for every key.
    PyRef index;
  };
  static constexpr std::size_t kScanned = 8;
  static Node find_child(const Children& children, PyObject* key);
  // Puts the child at `position` into the index; false with an exception set
  // when no memory is left.
  static bool index_child(Children& children, std::size_t position);
  static std::uint64_t length_bit(PyObject* name) {
    return std::uint64_t{1} << (static_cast<std::uint64_t>(PyUnicode_GET_LENGTH(name)) & 63);
  }
  // Each node's children, by node.
  std::vector<Children> nodes_;
};

// What the check walk notes for one call: `found[n]` becomes the object that
// node n designates, and stays null where there is none.
struct ReadNotes {
  const ReadTree& tree;
  PyObject** found;
};

// The same for a `bindings` argument: a dict (or a subclass, whose entries are
// read directly) with exact str names and plain values. With `plain_prefix`,
// also the number of leading entries found plain, valid until Python code
// runs.
//
// With `notes`, the objects that the tree's nodes designate are noted (they
// stand only where the answer is Yes), and a binding that is not plain also
// passes when no variable starts from its name and converting it would
// succeed without running Python code (Plain::Quiet, an OrderedDict in an
// order of its own, say): the evaluation never looks at it, and converting
// it could neither fail nor change anything, so the call gives exactly what
// converting every binding first would give.
Plain check_plain_bindings(PyObject* object, Py_ssize_t* plain_prefix = nullptr,
                           const ReadNotes* notes = nullptr);

// The bindings of a call that are not all plain, binding by binding: those
// that are plain stay unconverted in `plain`, a new exact dict holding them
// under their names, and the others are converted into `converted`. The
// result, and every error and its order, is that of converting them all
// (extract_bindings): a binding whose conversion may run its own Python code
// is converted only after every binding before it has been converted, so that
// the code cannot change what those bindings were.
struct SplitBindings {
  PyRef plain;
  PyBindings converted;
};
// `plain_prefix` leading entries are known to be plain (check_plain_bindings,
// with no Python code run since). Nullopt with the exception set (the
// argument error of `bindings`) on failure.
std::optional<SplitBindings> split_bindings(PyObject* object, Py_ssize_t plain_prefix = 0);

// The names of an access path as prebuilt str objects, one per step, so that
// looking a step up in a dict makes no new object.
class PathNames {
 public:
  PathNames() = default;
  PathNames(PathNames&&) noexcept = default;
  PathNames& operator=(PathNames&&) noexcept = default;
  PathNames(const PathNames&) = delete;
  PathNames& operator=(const PathNames&) = delete;

  // Refers to `steps`, which must outlive it. Nullopt with an exception set
  // when a str cannot be made.
  static std::optional<PathNames> build(std::span<const VarName> steps);

  std::span<const VarName> steps() const { return steps_; }
  // The str of step `i`.
  PyObject* at(std::size_t i) const { return names_[i].get(); }
  // The prebuilt str of the step whose name is this very text (compared by
  // address, as the walk hands out the step's own name), or null.
  PyObject* find(std::string_view key) const;

 private:
  std::span<const VarName> steps_;
  std::vector<PyRef> names_;
};

// A read handle on a plain Python object, modelling the engine's JsonRef
// exactly as PyJsonValue answers for the converted object.
class PlainRef {
 public:
  struct ArrayView;
  struct ObjectView;

  PlainRef(PyObject* object, const PathNames* names) : object_(object), names_(names) {}

  bool is_null() const { return object_ == Py_None; }
  std::optional<bool> as_bool() const;
  std::optional<std::int64_t> as_i64() const;
  std::optional<double> as_f64() const;
  std::optional<std::string_view> as_str() const;
  std::optional<ArrayView> as_array() const;
  std::optional<ObjectView> as_object() const;
  void debug(std::string& out) const;

  PyObject* get() const { return object_; }

 private:
  PyObject* object_;
  const PathNames* names_;
};

struct PlainRef::ArrayView {
  PyObject* sequence;  // an exact list or tuple
  const PathNames* names;
  std::size_t size() const { return static_cast<std::size_t>(Py_SIZE(sequence)); }
  PlainRef at(std::size_t i) const;
};

struct PlainRef::ObjectView {
  PyObject* dict;
  const PathNames* names;
  std::optional<PlainRef> find(std::string_view key) const;
  std::optional<std::pair<std::string_view, PlainRef>> next_entry(std::size_t& pos) const;
};

// Reads through PlainRef count their steps from `begin_plain_reads` on, and
// once the current watch stops (signals.h) they read nothing more, so that a
// read of huge data (shared containers make that easy) ends quickly; the
// watch's caller then drops what was read. `plain_reads_stop` counts steps
// of a reader of its own.
void begin_plain_reads();
bool plain_reads_stop(std::uint32_t steps);

// run_borrowing for a part that reads plain data through PlainRef.
template <class Body>
Borrowed run_plain_reads(Body&& body, PyObject*& result) {
  return run_borrowing(
      [&]() -> std::optional<PyObject*> {
        begin_plain_reads();
        return body();
      },
      result);
}

// The key in `dict` for a step's name, or null (without an exception).
PyObject* find_in_dict(PyObject* dict, std::string_view key, const PathNames* names);

// The forms of a copy: what converting the plain data and converting it back
// gives (dicts keep their order), or what an evaluation that reads the data
// returns (dicts with their keys in the order of their bytes, ints above the
// signed 64-bit range as floats).
enum class CopyForm { AsConverted, AsEvaluated };

// A new object equal to what converting the plain `object` gives in `form`:
// new lists (tuples become lists) and dicts throughout, while immutable str,
// int and float objects are shared with the input.
// Null with an exception set on failure.
PyRef copy_plain(PyObject* object, CopyForm form = CopyForm::AsConverted);

}  // namespace vextil::py

#endif  // VEXTIL_PY_SRC_PY_TYPES_INPLACE_H_
