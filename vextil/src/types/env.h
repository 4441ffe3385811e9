// JSON-like values, the bindings of an evaluation and their conversion into
// engine values.
//
// The engine never sees host objects. Bindings, access paths and the
// conversion into `Value` are written against the `JsonValue` concept below,
// which the host (the Python module) implements. An `EnvBuilder` collects
// bindings and builds an `Env`: what one evaluation or one lookup by path
// reads, namely the bindings and the function table that calls may use.
//
//   EnvBuilder<MyJson> builder;
//   builder.bind_multiple(std::move(bindings));   // map: name -> MyJson
//   Env<MyJson> env = builder.build();             // table: DEFAULT_VTABLE
//   auto result = eval(exp, env);                  // interpreter/interpreter.h
//
// The JsonValue concept
// ---------------------
// A type `J` models `JsonValue` when it is an owned, movable JSON-like value
// (null, boolean, signed or unsigned integer, float, string, array, object)
// with a nested handle type `J::Ref`. Every read goes through a `J::Ref`: a
// cheap, copyable handle passed by value that refers to a value living
// elsewhere (a pointer into a tree, or a wrapper around a host object borrowed
// in place). Sub-values are handed out as new handles, never as references
// into storage, so the generic code here works unchanged over either.
//
// On a handle `r` (`const J::Ref`); "nothing" is an empty std::optional:
//   r.is_null()        -> bool
//   r.as_bool()        -> optional<bool>           the boolean of a boolean
//   r.as_i64()         -> optional<int64_t>        a signed integer, or an
//                                                  unsigned one <= INT64_MAX
//   r.as_f64()         -> optional<double>         a float, or an unsigned
//                                                  integer > INT64_MAX (nearest)
//   r.as_str()         -> optional<string_view>    the text of a string
//   r.as_array()       -> optional<A>, A an array view:
//                           a.size() -> size_t, a.at(i) -> J::Ref (i < size)
//   r.as_object()      -> optional<O>, O an object view:
//                           o.find(key) -> optional<J::Ref>, bytewise lookup
//                           o.next_entry(pos) -> optional<pair<string_view,
//                             J::Ref>>: iteration in the object's own order;
//                             `pos` is an opaque cursor that starts at 0
//   r.debug(out)       appends a one-line debug text to a std::string
// On an owned value `j` (`J`):
//   j.ref()            -> J::Ref to j (valid while j lives and is unchanged)
//   j.is_string(), j.is_array() -> bool
//   std::move(j).into_string() -> optional<std::string>
//   std::move(j).into_array()  -> optional<std::vector<J>>, in order
//   std::move(j).into_object() -> optional<std::vector<pair<std::string, J>>>,
//                                 in the object's own order
//   j.as_array_mut()   -> optional<M>: m.size(), m.at(i) -> J&
//   j.as_object_mut()  -> optional<M>: m.find(key) -> J* (null when absent)
//   J::new_null()      -> J
//   j.clone()          -> J, a deep copy
// An implementation for which is_string() (is_array()) holds must give its
// text (elements) from into_string() (into_array()); the conversion guards
// that promise with an internal failure.
//
// Ownership. A binding either owns its value or refers to one held elsewhere
// (`MaybeOwned`); a referenced value must outlive every builder and Env that
// refers to it. An Env shares no mutable data with its builder: the builder
// may be changed, built again or released while the Env lives. The bindings
// themselves are never modified after they are bound, so an Env shares the
// builder's bindings instead of deep-copying them; changing the builder
// afterwards first gives the builder a copy of its own.
//
// Thread safety: an EnvBuilder and an Env belong to one thread at a time. The
// function table an Env refers to is read-only and may be shared by any
// number of threads; building the first Env forces DEFAULT_VTABLE's one-time
// construction, safely under concurrent first use.

#ifndef VEXTIL_SRC_TYPES_ENV_H_
#define VEXTIL_SRC_TYPES_ENV_H_

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "vextil/src/errors.h"
#include "vextil/src/types/fn_table.h"
#include "vextil/src/types/value.h"
#include "vextil/src/utils/interrupt.h"
#include "vextil/src/utils/text_hash.h"
#include "vextil/src/utils/work_stack.h"

namespace vextil {

namespace json_detail {

template <class T>
struct optional_payload {};
template <class T>
struct optional_payload<std::optional<T>> {
  using type = T;
};
template <class T>
using optional_payload_t = typename optional_payload<std::remove_cvref_t<T>>::type;

template <class A, class R>
concept ArrayView = requires(const A a, std::size_t i) {
  { a.size() } -> std::convertible_to<std::size_t>;
  { a.at(i) } -> std::same_as<R>;
};

template <class O, class R>
concept ObjectView = requires(const O o, std::string_view key, std::size_t& pos) {
  { o.find(key) } -> std::same_as<std::optional<R>>;
  { o.next_entry(pos) } -> std::same_as<std::optional<std::pair<std::string_view, R>>>;
};

template <class M, class J>
concept MutArrayView = requires(M m, std::size_t i) {
  { m.size() } -> std::convertible_to<std::size_t>;
  { m.at(i) } -> std::same_as<J&>;
};

template <class M, class J>
concept MutObjectView = requires(M m, std::string_view key) {
  { m.find(key) } -> std::same_as<J*>;
};

}  // namespace json_detail

// A read handle to a JSON-like value held elsewhere (see the header comment).
template <class R>
concept JsonRef = std::copyable<R> && requires(const R r, std::string& out) {
  { r.is_null() } -> std::same_as<bool>;
  { r.as_bool() } -> std::same_as<std::optional<bool>>;
  { r.as_i64() } -> std::same_as<std::optional<std::int64_t>>;
  { r.as_f64() } -> std::same_as<std::optional<double>>;
  { r.as_str() } -> std::same_as<std::optional<std::string_view>>;
  requires json_detail::ArrayView<json_detail::optional_payload_t<decltype(r.as_array())>, R>;
  requires json_detail::ObjectView<json_detail::optional_payload_t<decltype(r.as_object())>, R>;
  r.debug(out);
};

// An owned JSON-like value (see the header comment).
template <class J>
concept JsonValue = std::movable<J> && JsonRef<typename J::Ref> && requires(J j, const J cj) {
  { cj.ref() } -> std::same_as<typename J::Ref>;
  { cj.is_string() } -> std::same_as<bool>;
  { cj.is_array() } -> std::same_as<bool>;
  { std::move(j).into_string() } -> std::same_as<std::optional<std::string>>;
  { std::move(j).into_array() } -> std::same_as<std::optional<std::vector<J>>>;
  {
    std::move(j).into_object()
    } -> std::same_as<std::optional<std::vector<std::pair<std::string, J>>>>;
  requires json_detail::MutArrayView<json_detail::optional_payload_t<decltype(j.as_array_mut())>,
                                     J>;
  requires json_detail::MutObjectView<json_detail::optional_payload_t<decltype(j.as_object_mut())>,
                                      J>;
  { J::new_null() } -> std::same_as<J>;
  { cj.clone() } -> std::same_as<J>;
};

// The value of one binding: either held here or referred to.
template <JsonValue J>
class MaybeOwned {
 public:
  using Ref = typename J::Ref;

  static MaybeOwned owned(J value) {
    return MaybeOwned(Rep(std::in_place_type<J>, std::move(value)));
  }
  static MaybeOwned borrowed(Ref ref) { return MaybeOwned(Rep(std::in_place_type<Ref>, ref)); }

  MaybeOwned(MaybeOwned&&) noexcept = default;
  MaybeOwned& operator=(MaybeOwned&&) noexcept = default;
  MaybeOwned(const MaybeOwned&) = delete;
  MaybeOwned& operator=(const MaybeOwned&) = delete;

  // A handle to the value, wherever it lives.
  Ref ref() const {
    if (const J* value = std::get_if<J>(&rep_)) return value->ref();
    return *std::get_if<Ref>(&rep_);
  }

  // A held value is deep-copied; a reference stays a reference to the same
  // value.
  MaybeOwned clone() const {
    if (const J* value = std::get_if<J>(&rep_)) return owned(value->clone());
    return borrowed(*std::get_if<Ref>(&rep_));
  }

 private:
  // Named by type, so a JsonValue whose handle type were the value type
  // itself fails to compile instead of mixing the two up.
  using Rep = std::variant<J, Ref>;
  explicit MaybeOwned(Rep rep) : rep_(std::move(rep)) {}
  Rep rep_;
};

// Hashing for maps keyed by owned text that are looked up by a view.
template <JsonValue J>
using BindingMap = std::unordered_map<std::string, MaybeOwned<J>, ProcessTextHash, std::equal_to<>>;

template <JsonValue J>
class EnvBuilder;

// What one evaluation or one lookup by path reads: the bindings and the
// function table. Built only by EnvBuilder::build; read-only afterwards.
template <JsonValue J>
class Env {
 public:
  Env(Env&&) noexcept = default;
  Env& operator=(Env&&) noexcept = default;
  Env(const Env&) = delete;
  Env& operator=(const Env&) = delete;

  // The binding of exactly this name, or null.
  const MaybeOwned<J>* find_binding(std::string_view name) const {
    if (!bindings_) return nullptr;
    auto it = bindings_->find(name);
    return it == bindings_->end() ? nullptr : &it->second;
  }
  std::size_t binding_count() const { return bindings_ ? bindings_->size() : 0; }
  // The table in which calls are looked up: the Env's own or DEFAULT_VTABLE.
  const FnTable& functions() const { return *table_; }

 private:
  friend class EnvBuilder<J>;
  Env(std::shared_ptr<const BindingMap<J>> bindings, std::shared_ptr<const FnTable> owned_table,
      const FnTable* table)
      : bindings_(std::move(bindings)), owned_table_(std::move(owned_table)), table_(table) {}

  // Shared with the builder that built it (and other Envs of that builder);
  // never modified while shared. Null for no bindings.
  std::shared_ptr<const BindingMap<J>> bindings_;
  // Keeps an owned table alive; null when the Env refers to a table held
  // elsewhere.
  std::shared_ptr<const FnTable> owned_table_;
  const FnTable* table_;
};

// Collects bindings (and optionally a function table of its own) and builds
// any number of Envs.
template <JsonValue J>
class EnvBuilder {
 public:
  EnvBuilder() = default;
  EnvBuilder(EnvBuilder&&) noexcept = default;
  EnvBuilder& operator=(EnvBuilder&&) noexcept = default;
  EnvBuilder(const EnvBuilder&) = delete;
  EnvBuilder& operator=(const EnvBuilder&) = delete;

  // Takes over a map (or any range) of (name, value) pairs, moving each value
  // in as an owned binding. A name already bound keeps its stored name and
  // gets the new value; the old value is released.
  template <class Bindings>
  EnvBuilder& bind_multiple(Bindings bindings) {
    BindingMap<J>& map = writable_bindings();
    if constexpr (requires { bindings.size(); }) map.reserve(map.size() + bindings.size());
    if constexpr (requires { bindings.extract(bindings.begin()); }) {
      // Node extraction moves the names out of a map, whose keys are const.
      while (!bindings.empty()) {
        auto node = bindings.extract(bindings.begin());
        bind_one(std::move(node.key()), std::move(node.mapped()));
      }
    } else {
      for (auto& [name, value] : bindings) bind_one(std::move(name), std::move(value));
    }
    return *this;
  }

  // Gives the builder a table of its own, shared with every Env it builds.
  EnvBuilder& with_table(FnTable table) {
    table_ = std::make_shared<const FnTable>(std::move(table));
    return *this;
  }
  // Makes the builder refer to a table held elsewhere, which must outlive
  // every Env built.
  EnvBuilder& with_table_ref(const FnTable& table) {
    table_ = &table;
    return *this;
  }

  // A new Env with the builder's bindings and table; the builder is neither
  // consumed nor changed.
  Env<J> build() const {
    if (const auto* owned = std::get_if<OwnedTable>(&table_)) {
      return Env<J>(bindings_, *owned, owned->get());
    }
    if (const auto* ref = std::get_if<const FnTable*>(&table_)) {
      return Env<J>(bindings_, nullptr, *ref);
    }
    return Env<J>(bindings_, nullptr, &default_vtable());
  }

 private:
  void bind_one(std::string name, J value) {
    bindings_->insert_or_assign(std::move(name), MaybeOwned<J>::owned(std::move(value)));
  }

  // The bindings, unshared: an Env built earlier keeps the old map and the
  // builder continues on a copy, so that the Env never sees the change.
  BindingMap<J>& writable_bindings() {
    if (!bindings_) {
      bindings_ = std::make_shared<BindingMap<J>>();
    } else if (bindings_.use_count() > 1) {
      auto copy = std::make_shared<BindingMap<J>>();
      copy->reserve(bindings_->size());
      for (const auto& [name, value] : *bindings_) copy->emplace(name, value.clone());
      bindings_ = std::move(copy);
    }
    return *bindings_;
  }

  using OwnedTable = std::shared_ptr<const FnTable>;
  std::shared_ptr<BindingMap<J>> bindings_;
  // None of its own (DEFAULT_VTABLE), its own, or one held elsewhere.
  std::variant<std::monostate, OwnedTable, const FnTable*> table_;
};

// Conversion into a Value. Tests run in order: null, boolean, signed integer,
// float, string, array, object. Object entries are ordered by the keys' bytes
// and of equal keys the last one wins. A value of no known kind fails with
// VarAccessError::ConversionError "Unsupported value type"; a JsonValue that
// breaks its own promises (see above) with VarAccessError::Internal; a
// conversion that the host stops (utils/interrupt.h) with
// VarAccessError::interrupted().
//
// The owning form consumes `value` (also on failure); the result owns all of
// its text.
template <JsonValue J>
std::expected<Value, VarAccessError> value_from_json_object(J&& value);

// The borrowing form reads `value`; strings in the result are views of the
// JSON value's text, valid while that value lives unchanged. Keys are copied.
template <JsonRef R>
std::expected<Value, VarAccessError> value_from_json_object_ref(R value);

// ---------------------------------------------------------------------------
// Implementation.

namespace json_detail {

inline constexpr std::string_view kUnsupportedValueType = "Unsupported value type";

// Handles null, booleans and numbers; nothing for the other kinds.
template <JsonRef R>
std::optional<Value> scalar_value(const R& value) {
  if (value.is_null()) return Value::null();
  if (auto b = value.as_bool()) return Value::boolean(*b);
  if (auto i = value.as_i64()) return Value::integer(*i);
  if (auto f = value.as_f64()) return Value::floating(*f);
  return std::nullopt;
}

// The result of a stopped conversion, made out of line: the conversions'
// frames should not grow by an error that they rarely make.
[[gnu::noinline, gnu::cold]] inline std::expected<Value, VarAccessError> stopped_conversion() {
  return std::unexpected(VarAccessError::interrupted());
}

}  // namespace json_detail

// Bindings may nest as deep as the host allows, deeper than a small thread's
// native stack could follow by recursion. The owning conversion walks with a
// stack of its own; the borrowing one, which every read of a variable makes,
// recurses through the first few levels and walks below them. Each frame of
// a walk holds one container being converted: the children still to come and
// those already converted.

template <JsonValue J>
std::expected<Value, VarAccessError> value_from_json_object(J&& value) {
  using Error = VarAccessError;
  struct Frame {
    // Exactly one of the two is used: the elements of an array, or the
    // entries of an object, taken over from the JSON value.
    std::vector<J> elements;
    std::vector<std::pair<std::string, J>> entries;
    bool is_array = false;
    std::size_t next = 0;
    Value::Array items;
    std::vector<ObjectMap::Entry> converted;
  };
  // A leaf converted at once; a container becomes a new frame (nullopt).
  auto convert = [](J taken,
                    WorkStack<Frame, 4>& stack) -> std::expected<std::optional<Value>, Error> {
    if (auto scalar = json_detail::scalar_value(std::as_const(taken).ref()))
      return std::move(*scalar);
    if (taken.is_string()) {
      auto text = std::move(taken).into_string();
      if (!text) return std::unexpected(Error::internal("Expected JSON string"));
      return Value::owned_string(std::move(*text));
    }
    if (taken.is_array()) {
      auto elements = std::move(taken).into_array();
      if (!elements) return std::unexpected(Error::internal("Expected JSON array"));
      Frame& frame = stack.emplace();
      frame.elements = std::move(*elements);
      frame.is_array = true;
      frame.items.reserve(frame.elements.size());
      return std::optional<Value>();
    }
    if (auto entries = std::move(taken).into_object()) {
      Frame& frame = stack.emplace();
      frame.entries = std::move(*entries);
      frame.converted.reserve(frame.entries.size());
      return std::optional<Value>();
    }
    return std::unexpected(
        Error::conversion_error(std::string(json_detail::kUnsupportedValueType)));
  };
  InterruptCheck check;
  WorkStack<Frame, 4> stack;
  auto root = convert(std::move(value), stack);
  if (!root) return std::unexpected(std::move(root.error()));
  if (*root) return std::move(**root);
  while (true) {
    if (check.step()) return json_detail::stopped_conversion();
    Frame& frame = stack.top();
    const std::size_t size = frame.is_array ? frame.elements.size() : frame.entries.size();
    if (frame.next == size) {
      Value done = frame.is_array
                       ? Value::array(std::move(frame.items))
                       : Value::object(ObjectMap::from_entries(std::move(frame.converted)));
      stack.pop();
      if (stack.empty()) return done;
      Frame& parent = stack.top();
      if (parent.is_array) {
        parent.items.push_back(std::move(done));
      } else {
        parent.converted.emplace_back(std::move(parent.entries[parent.next - 1].first),
                                      std::move(done));
      }
      continue;
    }
    const std::size_t i = frame.next++;
    // `frame` may move once a child's frame is pushed.
    const bool in_array = frame.is_array;
    auto child = convert(
        in_array ? std::move(frame.elements[i]) : std::move(frame.entries[i].second), stack);
    if (!child) return std::unexpected(std::move(child.error()));
    if (!*child) continue;
    Frame& same = stack.top();
    if (in_array) {
      same.items.push_back(std::move(**child));
    } else {
      same.converted.emplace_back(std::move(same.entries[i].first), std::move(**child));
    }
  }
}

namespace json_detail {

// The borrowing conversion of an array or object, with a stack of its own.
template <JsonRef R>
[[gnu::noinline]] std::expected<Value, VarAccessError> containers_from_ref(R value,
                                                                           InterruptCheck& check) {
  using Error = VarAccessError;
  using ArrayView = json_detail::optional_payload_t<decltype(value.as_array())>;
  using ObjectView = json_detail::optional_payload_t<decltype(value.as_object())>;
  struct Frame {
    std::optional<ArrayView> array;
    std::optional<ObjectView> object;
    // The next index of an array, the cursor of an object.
    std::size_t next = 0;
    Value::Array items;
    std::vector<ObjectMap::Entry> entries;
    // The key of the child container being converted.
    std::string pending_key;
  };
  // A leaf converted at once; a container becomes a new frame (nullopt).
  auto convert = [](const R& ref,
                    WorkStack<Frame, 4>& stack) -> std::expected<std::optional<Value>, Error> {
    if (auto scalar = json_detail::scalar_value(ref)) return std::move(*scalar);
    if (auto text = ref.as_str()) return Value::borrowed_string(*text);
    if (auto elements = ref.as_array()) {
      Frame& frame = stack.emplace();
      frame.items.reserve(elements->size());
      frame.array = *elements;
      return std::optional<Value>();
    }
    if (auto object = ref.as_object()) {
      stack.emplace().object = *object;
      return std::optional<Value>();
    }
    return std::unexpected(
        Error::conversion_error(std::string(json_detail::kUnsupportedValueType)));
  };
  WorkStack<Frame, 4> stack;
  auto root = convert(value, stack);
  if (!root) return std::unexpected(std::move(root.error()));
  std::string key;
  while (true) {
    if (check.step()) return stopped_conversion();
    Frame& frame = stack.top();
    std::optional<R> child;
    if (frame.array) {
      if (frame.next < frame.array->size()) child = frame.array->at(frame.next++);
    } else if (auto entry = frame.object->next_entry(frame.next)) {
      key.assign(entry->first);
      child = entry->second;
    }
    if (!child) {
      Value done = frame.array ? Value::array(std::move(frame.items))
                               : Value::object(ObjectMap::from_entries(std::move(frame.entries)));
      stack.pop();
      if (stack.empty()) return done;
      Frame& parent = stack.top();
      if (parent.array) {
        parent.items.push_back(std::move(done));
      } else {
        parent.entries.emplace_back(std::move(parent.pending_key), std::move(done));
      }
      continue;
    }
    const bool in_array = frame.array.has_value();
    auto converted = convert(*child, stack);
    if (!converted) return std::unexpected(std::move(converted.error()));
    if (!*converted) {
      // The key waits in the parent's frame while the child is converted.
      if (!in_array) stack[stack.size() - 2].pending_key = std::move(key);
      continue;
    }
    Frame& same = stack.top();
    if (in_array) {
      same.items.push_back(std::move(**converted));
    } else {
      same.entries.emplace_back(std::move(key), std::move(**converted));
    }
  }
}

// How deep the borrowing conversion recurses before it hands the rest to
// containers_from_ref: shallow data, nearly all of it, costs no frames of
// the walk's own, and no depth costs more native stack than these levels.
inline constexpr int kRecursiveConversionDepth = 16;

template <JsonRef R>
std::expected<Value, VarAccessError> container_from_ref_at(R value, int depth,
                                                           InterruptCheck& check);

// The borrowing conversion of a value `depth` levels below the top.
template <JsonRef R>
std::expected<Value, VarAccessError> from_ref_at(R value, int depth, InterruptCheck& check) {
  if (check.step()) return stopped_conversion();
  if (auto scalar = scalar_value(value)) return std::move(*scalar);
  if (auto text = value.as_str()) return Value::borrowed_string(*text);
  return container_from_ref_at(value, depth, check);
}

// The same for a value that is neither a scalar nor a string.
template <JsonRef R>
std::expected<Value, VarAccessError> container_from_ref_at(R value, int depth,
                                                           InterruptCheck& check) {
  if (depth == kRecursiveConversionDepth) return containers_from_ref(value, check);
  if (auto elements = value.as_array()) {
    const std::size_t size = elements->size();
    Value::Array array;
    array.reserve(size);
    for (std::size_t i = 0; i < size; ++i) {
      auto converted = from_ref_at(elements->at(i), depth + 1, check);
      if (!converted) return std::unexpected(std::move(converted.error()));
      array.push_back(std::move(*converted));
    }
    return Value::array(std::move(array));
  }
  if (auto object = value.as_object()) {
    std::vector<ObjectMap::Entry> entries;
    std::size_t pos = 0;
    while (auto entry = object->next_entry(pos)) {
      auto converted = from_ref_at(entry->second, depth + 1, check);
      if (!converted) return std::unexpected(std::move(converted.error()));
      entries.emplace_back(std::string(entry->first), std::move(*converted));
    }
    return Value::object(ObjectMap::from_entries(std::move(entries)));
  }
  return std::unexpected(VarAccessError::conversion_error(std::string(kUnsupportedValueType)));
}

}  // namespace json_detail

template <JsonRef R>
std::expected<Value, VarAccessError> value_from_json_object_ref(R value) {
  InterruptCheck check;
  return json_detail::from_ref_at(value, 0, check);
}

}  // namespace vextil

#endif  // VEXTIL_SRC_TYPES_ENV_H_
