#include "vextil-py/src/py_types/inplace.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <unordered_map>

#include "vextil-py/src/args.h"
#include "vextil-py/src/errors.h"
#include "vextil-py/src/py_types/classify.h"
#include "vextil-py/src/py_types/jsonobj.h"
#include "vextil/src/types/env.h"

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

[[gnu::always_inline]] inline ReadTree::Node ReadTree::find_child(const Children& children,
                                                                  PyObject* key) {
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

namespace {

// The state of one walk. The walk runs no Python code (a signal handler could
// change data already walked), so that what it accepted stays as it was
// until the call has read it; where its probe stops it, it gives no answer.
class Walk {
 public:
  Walk()
      : usable_(native_stack_room() >= kStackReserve),
        counted_(c_recursion_left() <= 2 * kMaxDepth) {}

  // Enters one level of nesting; false when the walk should decline.
  bool enter() {
    if (!usable_ || depth_ == kMaxDepth) return false;
    // The same count of the interpreter's that the conversion guards every
    // level with, entered at the same depth, so that wherever the conversion
    // would raise RecursionError this walk declines and lets it. The error
    // made for the refusal is the walk's own and is dropped. Where the count
    // leaves far more levels than the walk ever enters, and no Python code
    // runs to change it meanwhile, it cannot refuse: it is not kept.
    if (counted_ && Py_EnterRecursiveCall(kConversionRecursionWhere) != 0) {
      if (PyErr_ExceptionMatches(PyExc_RecursionError)) PyErr_Clear();
      usable_ = false;
      disturbed_ = true;
      return false;
    }
    ++depth_;
    return true;
  }
  void leave() {
    if (counted_) Py_LeaveRecursiveCall();
    --depth_;
  }
  int depth() const { return depth_; }
  // Plain data is read in place only to a depth that the readers may recurse
  // through without a guard of their own. Deeper data is left to the
  // conversion, which alone knows where its RecursionError comes.
  static constexpr int kMaxDepth = 64;
  // Counts the values of one container about to be walked; false once the
  // walk must stop. A container of more values than kStepsBetweenLooks
  // also looks within its loop (`look_within`).
  bool count(Py_ssize_t values) {
    steps_ += static_cast<std::size_t>(values) + 1;
    if (steps_ < kStepsBetweenLooks) [[likely]] {
      return true;
    }
    steps_ = 0;
    return look_for_interrupt();
  }
  // Within a long container's loop, at its `index`th value.
  bool look_within(Py_ssize_t index) {
    if ((index & (kStepsBetweenLooks - 1)) != kStepsBetweenLooks - 1) [[likely]] {
      return true;
    }
    return look_for_interrupt();
  }
  // Whether the walk may have run Python code after all (what it accepted
  // then stands no more).
  bool disturbed() const { return disturbed_; }

  // Data may share its containers, and the walk costs in proportion to the
  // distinct ones: past a few thousand containers, each one walked is
  // remembered with the depth it was walked at, and where it appears again
  // no deeper, its answer stands without a second walk.
  std::optional<Plain> seen(PyObject* container) {
    if (!memo_) {
      if (++containers_ < kUnremembered) return std::nullopt;
      memo_ = std::make_unique<Memo>();
    }
    // Held in one place only, a container is met once: only the shared ones
    // are remembered, so that the notes grow with what is shared, not with
    // the data.
    if (Py_REFCNT(container) == 1) return std::nullopt;
    const auto found = memo_->find(container);
    if (found == memo_->end() || depth_ > found->second.depth) return std::nullopt;
    return found->second.answer;
  }
  void remember(PyObject* container, int depth, Plain answer) {
    if (!memo_ || answer == Plain::No || Py_REFCNT(container) == 1) return;
    Seen& entry = (*memo_)[container];
    entry.depth = std::max(entry.depth, depth);
    entry.answer = answer;
  }

 private:
  // Far more than 64 levels of the conversion use.
  static constexpr std::size_t kStackReserve = std::size_t{256} << 10;
  static constexpr std::size_t kUnremembered = 2048;

  struct Seen {
    int depth = 0;
    Plain answer = Plain::Yes;
  };
  using Memo = std::unordered_map<PyObject*, Seen>;

  static constexpr std::size_t kStepsBetweenLooks = 4096;

  bool look_for_interrupt() {
    if (probe_.look() && usable_) {
      usable_ = false;
      disturbed_ = true;
    }
    return usable_;
  }

  // The levels that the interpreter's C recursion count still allows, where
  // it can be read without entering a level (none where it cannot).
  static int c_recursion_left() {
#if PY_VERSION_HEX < 0x030E0000
    return PyThreadState_Get()->c_recursion_remaining;
#else
    return 0;
#endif
  }

  bool usable_;
  bool counted_;
  bool disturbed_ = false;
  int depth_ = 0;
  std::size_t steps_ = 0;
  InterruptProbe probe_;
  std::size_t containers_ = 0;
  std::unique_ptr<Memo> memo_;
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

Plain worse(Plain a, Plain b) { return std::max(a, b); }

bool is_plain_key(PyObject* key) {
  return PyUnicode_CheckExact(key) &&
         (PyUnicode_KIND(key) == PyUnicode_1BYTE_KIND || str_encodes(key));
}

Plain check_container(PyObject* object, Shape shape, Walk& walk);
// Scalars inline, containers out of line. Forced inline into the loops over
// entries and items, where almost every value is a leaf: a call per value
// would cost more than the check itself.
[[gnu::always_inline]] inline Plain check_value(PyObject* object, Walk& walk) {
  const Shape shape = classify(object);
  if (is_plain_scalar(shape)) return Plain::Yes;
  return check_container(object, shape, walk);
}

template <bool kNoted>
Plain check_entries(PyObject* dict, Walk& walk, Py_ssize_t* plain_prefix, const ReadNotes* notes,
                    ReadTree::Node node);

// `value` checked as check_value checks it, where `node` is the node of the
// tree that it stands at: the entries of a dict are then noted as they pass.
Plain check_noted(PyObject* value, Walk& walk, const ReadNotes& notes, ReadTree::Node node) {
  if (!notes.tree.has_children(node)) return check_value(value, walk);
  const Shape shape = classify(value);
  if (shape != Shape::kObject) return check_value(value, walk);
  const Level level(walk);
  if (!level.ok()) return Plain::No;
  return check_entries<true>(value, walk, nullptr, &notes, node);
}

// With `plain_prefix`, also the number of leading entries found plain. When
// noted, the entries under the names of `node`'s children are noted, and at
// the top an unread entry that converts quietly is let through (see
// check_plain_bindings); the dicts that no name leads into, most of them,
// take the loop without notes.
template <bool kNoted>
Plain check_entries(PyObject* dict, Walk& walk, Py_ssize_t* plain_prefix, const ReadNotes* notes,
                    ReadTree::Node node) {
  Py_ssize_t pos = 0;
  Py_ssize_t count = 0;
  [[maybe_unused]] bool let_through = false;
  PyObject* key = nullptr;
  PyObject* value = nullptr;
  Plain result = Plain::Yes;
  if (!walk.count(PyDict_GET_SIZE(dict))) return Plain::No;
  const bool long_dict = PyDict_GET_SIZE(dict) > 4096;
  while (result != Plain::No && PyDict_Next(dict, &pos, &key, &value)) {
    if ((long_dict && !walk.look_within(pos)) || !is_plain_key(key)) {
      result = Plain::No;
      break;
    }
    Plain found;
    if constexpr (kNoted) {
      const ReadTree::Node child = notes->tree.child(node, key);
      if (child != ReadTree::kNone) {
        notes->found[child] = value;
        found = check_noted(value, walk, *notes, child);
      } else {
        found = check_value(value, walk);
        // The evaluation never looks at an unread binding, and converting
        // it could neither fail nor run code: converting every binding
        // first would give the same.
        if (found == Plain::Quiet && node == ReadTree::kBindings) {
          found = Plain::Yes;
          let_through = true;
        }
      }
      if (found == Plain::Yes && !let_through) ++count;
    } else {
      found = check_value(value, walk);
      if (found == Plain::Yes) ++count;
    }
    // A binding read where it lies must be in place itself.
    if (found == Plain::Quiet &&
        (plain_prefix != nullptr || (kNoted && node == ReadTree::kBindings))) [[unlikely]] {
      found = Plain::No;
    }
    result = worse(result, found);
  }
  if (plain_prefix != nullptr) *plain_prefix = walk.disturbed() ? 0 : count;
  return walk.disturbed() ? Plain::No : result;
}

Plain check_container(PyObject* object, Shape shape, Walk& walk) {
  if (shape != Shape::kArray && shape != Shape::kObject && shape != Shape::kReordered) {
    return Plain::No;
  }
  if (const std::optional<Plain> known = walk.seen(object)) return *known;
  const int depth = walk.depth();
  const Level level(walk);
  if (!level.ok()) return Plain::No;
  Plain result = Plain::Yes;
  if (shape == Shape::kArray) {
    const Py_ssize_t size = Py_SIZE(object);
    PyObject** items = PySequence_Fast_ITEMS(object);
    ClassifyRun run;
    if (!walk.count(size)) return Plain::No;
    const bool long_array = size > 4096;
    for (Py_ssize_t i = 0; i < size && result != Plain::No; ++i) {
      if (long_array && !walk.look_within(i)) return Plain::No;
      const Shape item = run(items[i]);
      if (!is_plain_scalar(item)) result = worse(result, check_container(items[i], item, walk));
    }
  } else {
    result = check_entries<false>(object, walk, nullptr, nullptr, ReadTree::kBindings);
    // Converted in an order of its own: not read in place.
    if (shape == Shape::kReordered) result = worse(result, Plain::Quiet);
  }
  walk.remember(object, depth, result);
  return result;
}

}  // namespace

Plain check_plain(PyObject* object) {
  Walk walk;
  const Plain result = check_value(object, walk);
  return walk.disturbed() ? Plain::No : result;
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

class InPlaceTriage final : public BindingTriage {
 public:
  // The first `checked` entries are known to be plain already.
  InPlaceTriage(PyRef kept, Py_ssize_t checked) : kept_(std::move(kept)), checked_(checked) {}

  Verdict triage(PyObject* key, PyObject* value, PyBindings& converted) override {
    // Bindings kept unconverted must stay as they were until the call has
    // read them, so no handler may run while any are kept. Where there are
    // so many that keeping them takes too long (or Ctrl-C is pending), none
    // is kept any more, and handlers run as the rest converts.
    if (!converting_all_ && probe_.step()) {
      converting_all_ = true;
      if (!convert_kept(converted)) return Verdict::Failed;
    }
    if (converting_all_) return Verdict::Convert;
    const Plain found = seen_++ < checked_  ? Plain::Yes
                        : is_plain_key(key) ? check_plain(value)
                                            : Plain::No;
    // No memory for the walk's notes.
    if (PyErr_Occurred()) return Verdict::Failed;
    if (found == Plain::Yes) {
      return PyDict_SetItem(kept_.get(), key, value) < 0 ? Verdict::Failed : Verdict::Keep;
    }
    if (PyDict_GET_SIZE(kept_.get()) == 0) return Verdict::Convert;
    if (found == Plain::Quiet) {
      // No code of the data's own runs while it converts, but a signal
      // handler may, and so may a collection's finalisers: what was kept is
      // checked again at the end. (A finaliser that changes a kept binding
      // then gives what a collection just before the call would have given.)
      kept_changeable_ = true;
      return Verdict::Convert;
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
          if (PyErr_Occurred()) return PyRef();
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
  InterruptProbe probe_;
  bool converting_all_ = false;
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
    made =
        PyRef::steal(PyUnicode_FromStringAndSize(key.data(), static_cast<Py_ssize_t>(key.size())));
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

namespace {

// The steps of the reads through PlainRef since the call began. Once the
// watch stops they read nothing more, so that a read of huge data (shared
// containers make that easy) ends quickly.
InterruptProbe plain_reads;

// Whether reading may go on.
bool reading() { return !plain_reads.pending(); }

}  // namespace

void begin_plain_reads() { plain_reads = InterruptProbe(); }
bool plain_reads_stop(std::uint32_t steps) { return plain_reads.step(steps); }

std::optional<bool> PlainRef::as_bool() const {
  if (object_ == Py_True) return true;
  if (object_ == Py_False) return false;
  if (Py_TYPE(object_) == &PyLong_Type || Py_TYPE(object_) == &PyUnicode_Type || !reading()) {
    return std::nullopt;
  }
  if (classify(object_) == Shape::kNumpyBool) return bool_value(object_);
  return std::nullopt;
}

// Integers answer as the converted UInt, Int or Float would: a signed 64-bit
// value as an int, an unsigned one above it or anything wider as a float.
// Subclasses of int read from their digits, as the conversion reads them.
std::optional<std::int64_t> PlainRef::as_i64() const {
  if (!PyLong_Check(object_) || PyBool_Check(object_) || !reading()) return std::nullopt;
  auto* number = reinterpret_cast<PyLongObject*>(object_);
  if (PyLong_CheckExact(object_) && PyUnstable_Long_IsCompact(number)) {
    return PyUnstable_Long_CompactValue(number);
  }
  int overflow = 0;
  const long long value = PyLong_AsLongLongAndOverflow(object_, &overflow);
  if (overflow != 0) return std::nullopt;
  return value;
}

std::optional<double> PlainRef::as_f64() const {
  if (!reading()) return std::nullopt;
  if (PyFloat_Check(object_)) return PyFloat_AS_DOUBLE(object_);
  if (!PyLong_Check(object_) || PyBool_Check(object_) || as_i64()) return std::nullopt;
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
  if (!PyUnicode_Check(object_) || !reading()) return std::nullopt;
  Py_ssize_t size = 0;
  // Plain text always encodes; a failure here is the interpreter's (no
  // memory) and stays set for the caller to raise.
  const char* data = PyUnicode_AsUTF8AndSize(object_, &size);
  if (data == nullptr) return std::nullopt;
  return std::string_view(data, static_cast<std::size_t>(size));
}

std::optional<PlainRef::ArrayView> PlainRef::as_array() const {
  if ((PyList_Check(object_) || PyTuple_Check(object_)) && reading()) {
    return ArrayView{object_, names_};
  }
  return std::nullopt;
}

std::optional<PlainRef::ObjectView> PlainRef::as_object() const {
  if (PyDict_Check(object_) && reading()) return ObjectView{object_, names_};
  return std::nullopt;
}

namespace {

// Writes what PyJsonValue::fmt writes for the converted `object`, straight
// from the plain data. Converting first would check for signals on long
// containers, and a handler run then could raise; here no Python code runs.
// Plain data is nested at most a few dozen levels deep (the check walk
// declines deeper data), so recursion is bounded; shared containers can make
// the text huge, so a pending Ctrl-C ends the writing. A str whose UTF-8 form
// cannot be made (no memory) leaves that exception set for the caller to
// raise.
void append_plain_debug(PyObject* object, std::string& out) {
  if (plain_reads.step()) return;
  switch (classify(object)) {
    case Shape::kNull:
      out += "Null";
      break;
    case Shape::kBool:
    case Shape::kNumpyBool:
      out += bool_value(object) ? "Bool(true)" : "Bool(false)";
      break;
    case Shape::kInt: {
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
      break;
    }
    case Shape::kFloat:
      out += "Float(";
      append_float_debug(PyFloat_AS_DOUBLE(object), out);
      out += ')';
      break;
    case Shape::kStr: {
      Py_ssize_t size = 0;
      const char* data = PyUnicode_AsUTF8AndSize(object, &size);
      if (data == nullptr) return;
      out += "String(";
      append_quoted(std::string_view(data, static_cast<std::size_t>(size)), out);
      out += ')';
      break;
    }
    case Shape::kArray: {
      out += "Array([";
      PyObject** items = PySequence_Fast_ITEMS(object);
      for (Py_ssize_t i = 0; i < Py_SIZE(object); ++i) {
        if (i > 0) out += ", ";
        append_plain_debug(items[i], out);
      }
      out += "])";
      break;
    }
    case Shape::kObject: {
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
      break;
    }
    default:
      // Not plain: never handed to a PlainRef.
      break;
  }
}

}  // namespace

void PlainRef::debug(std::string& out) const { append_plain_debug(object_, out); }

PlainRef PlainRef::ArrayView::at(std::size_t i) const {
  // Past a pending Ctrl-C, every item reads as nothing at all.
  if (plain_reads.step()) return PlainRef(Py_None, names);
  return PlainRef(PySequence_Fast_ITEMS(sequence)[static_cast<Py_ssize_t>(i)], names);
}

std::optional<PlainRef> PlainRef::ObjectView::find(std::string_view key) const {
  PyObject* value = find_in_dict(dict, key, names);
  if (value == nullptr) return std::nullopt;
  return PlainRef(value, names);
}

std::optional<std::pair<std::string_view, PlainRef>> PlainRef::ObjectView::next_entry(
    std::size_t& pos) const {
  if (plain_reads.step()) return std::nullopt;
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

PyObject* bool_or_none(PyObject* object) {
  if (object == Py_None) return Py_None;
  return bool_value(object) ? Py_True : Py_False;
}

// A new dict of the entries of `object` copied in `form`: their keys in the
// order of their UTF-8 bytes for an evaluation's result (for str objects the
// order of their code points, the order in which Python sorts them), in the
// table's order otherwise.
PyRef copy_entries(PyObject* object, CopyForm form) {
  PyRef keys = PyRef::steal(PyDict_Keys(object));
  if (!keys || (form == CopyForm::AsEvaluated && PyList_Sort(keys.get()) < 0)) return PyRef();
  PyRef dict = PyRef::steal(PyDict_New());
  if (!dict) return dict;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(keys.get()); ++i) {
    PyObject* key = PyList_GET_ITEM(keys.get(), i);
    PyRef value = PyRef::borrow(PyDict_GetItemWithError(object, key));
    if (!value) {
      // Gone meanwhile (a handler run while the copy was made).
      if (PyErr_Occurred()) return PyRef();
      continue;
    }
    PyRef copied = copy_plain(value.get(), form);
    if (!copied || PyDict_SetItem(dict.get(), key, copied.get()) < 0) return PyRef();
  }
  return dict;
}

}  // namespace

namespace {

// What converting `object` gives in `form`, made by converting it: for data
// that a signal handler, run while a copy was made, changed into something
// that is not plain.
PyRef copy_converted(PyObject* object, CopyForm form) {
  std::optional<PyJsonValue> converted = PyJsonValue::extract(object);
  if (!converted) return PyRef();
  if (form == CopyForm::AsConverted) return std::move(*converted).into_pyobject();
  auto value = value_from_json_object_ref(converted->ref());
  if (!value) {
    if (value.error().is_interrupted()) {
      stopped_result();
    } else {
      raise_internal("Converted value cannot be read");
    }
    return PyRef();
  }
  return value_to_pyobject(std::move(*value).into_owned());
}

}  // namespace

PyRef copy_plain(PyObject* object, CopyForm form) {
  // The copy of shared containers can be huge; it holds everything it reads
  // while it uses it and reads sizes again at every step, so that a signal
  // handler may run now and then (outside a watch, signals.h). The object is
  // held first: the caller may only borrow it, and a handler may release it.
  PyRef held = PyRef::borrow(object);
  if (!check_signals_now_and_then()) return PyRef();
  const Shape shape = classify(object);
  switch (shape) {
    case Shape::kArray: {
      RecursionGuard guard(kConversionRecursionWhere);
      if (!guard.ok()) return PyRef();
      PyRef list = PyRef::steal(PyList_New(0));
      if (!list) return list;
      for (Py_ssize_t i = 0; i < Py_SIZE(object); ++i) {
        PyRef item = PyRef::borrow(PySequence_Fast_ITEMS(object)[i]);
        PyRef copied = copy_plain(item.get(), form);
        if (!copied || PyList_Append(list.get(), copied.get()) < 0) return PyRef();
      }
      return list;
    }
    case Shape::kObject: {
      RecursionGuard guard(kConversionRecursionWhere);
      if (!guard.ok()) return PyRef();
      // A subclass's copy is a dict of its entries in its table's order.
      if (form == CopyForm::AsEvaluated || !PyDict_CheckExact(object)) {
        return copy_entries(object, form);
      }
      // A copy of the table keeps the keys and their order; only the values
      // that are not shared are put in again, in place.
      PyRef dict = PyRef::steal(PyDict_Copy(object));
      if (!dict) return dict;
      Py_ssize_t pos = 0;
      PyObject* key = nullptr;
      PyObject* value = nullptr;
      while (PyDict_Next(dict.get(), &pos, &key, &value)) {
        PyTypeObject* value_type = Py_TYPE(value);
        if (value_type == &PyUnicode_Type || value_type == &PyFloat_Type || value == Py_None ||
            value == Py_True || value == Py_False ||
            (value_type == &PyLong_Type && classify(value) == Shape::kInt)) {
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
    case Shape::kInt: {
      const bool exact = PyLong_CheckExact(object);
      auto* number = reinterpret_cast<PyLongObject*>(object);
      if (PyUnstable_Long_IsCompact(number)) {
        return exact ? std::move(held)
                     : PyRef::steal(PyLong_FromLongLong(PyUnstable_Long_CompactValue(number)));
      }
      int overflow = 0;
      const long long value = PyLong_AsLongLongAndOverflow(object, &overflow);
      if (overflow > 0) {
        const unsigned long long wide = PyLong_AsUnsignedLongLong(object);
        // Above the signed range an evaluation reads an int as the nearest
        // float.
        if (form == CopyForm::AsEvaluated) {
          return PyRef::steal(PyFloat_FromDouble(static_cast<double>(wide)));
        }
        return exact ? std::move(held) : PyRef::steal(PyLong_FromUnsignedLongLong(wide));
      }
      return exact ? std::move(held) : PyRef::steal(PyLong_FromLongLong(value));
    }
    case Shape::kFloat:
      if (PyFloat_CheckExact(object)) return held;
      return PyRef::steal(PyFloat_FromDouble(PyFloat_AS_DOUBLE(object)));
    case Shape::kStr:
      if (PyUnicode_CheckExact(object)) return held;
      return PyRef::steal(PyUnicode_FromKindAndData(PyUnicode_KIND(object), PyUnicode_DATA(object),
                                                    PyUnicode_GET_LENGTH(object)));
    case Shape::kNull:
    case Shape::kBool:
    case Shape::kNumpyBool:
      // None and the booleans are shared; so are immutable exact int, float
      // and str objects above.
      return PyRef::borrow(bool_or_none(object));
    default:
      return copy_converted(object, form);
  }
}

}  // namespace vextil::py
