#include "vextil/src/types/value.h"

#include <algorithm>
#include <string>
#include <type_traits>
#include <variant>

#include "vextil/src/types/value_walk.h"
#include "vextil/src/utils/sorted_entries.h"

namespace vextil {
namespace {

// The index of alternative `T` in `Rep`, for switching on `Rep::index()` by
// the alternatives' names.
template <class T, class Rep>
struct IndexOf;
template <class T, class... Ts>
struct IndexOf<T, std::variant<Ts...>> {
  static constexpr std::size_t value = [] {
    constexpr bool same[] = {std::is_same_v<T, Ts>...};
    std::size_t i = 0;
    while (i < sizeof...(Ts) && !same[i]) ++i;
    return i;
  }();
};
template <class T>
constexpr std::size_t kIndex = IndexOf<T, Value::Rep>::value;

constexpr std::size_t kInt = kIndex<Value::Int>, kFloat = kIndex<Value::Float>,
                      kBool = kIndex<Value::Bool>, kString = kIndex<Value::String>,
                      kArray = kIndex<Value::Array>, kObject = kIndex<Value::Object>;

inline bool is_nonempty_container(const Value& v) {
  if (const Value::Array* a = v.as_array()) return !a->empty();
  if (const Value::Object* o = v.as_object()) return !o->empty();
  return false;
}

// Whether a direct child of `v` is a non-empty container.
bool has_nested_container(const Value& v) {
  if (const Value::Array* elements = v.as_array()) {
    for (const Value& element : *elements) {
      if (is_nonempty_container(element)) return true;
    }
  } else if (const Value::Object* entries = v.as_object()) {
    for (const ObjectMap::Entry& entry : *entries) {
      if (is_nonempty_container(entry.second)) return true;
    }
  }
  return false;
}

bool key_less(const ObjectMap::Entry& entry, std::string_view key) { return entry.first < key; }

}  // namespace

std::string_view type_name(Type type) {
  switch (type) {
    case Type::Int:
      return "int";
    case Type::String:
      return "string";
    case Type::Bool:
      return "bool";
    case Type::Float:
      return "float";
    case Type::Array:
      return "array";
    case Type::Object:
      return "object";
    case Type::Null:
      return "null";
  }
  return "null";
}

// ---- ObjectMap -------------------------------------------------------------

ObjectMap::~ObjectMap() = default;

ObjectMap ObjectMap::from_entries(std::vector<Entry> entries) {
  sort_by_key_keep_last(entries);
  ObjectMap map;
  map.entries_ = std::move(entries);
  return map;
}

void ObjectMap::insert_or_assign(std::string key, Value value) {
  auto it = std::lower_bound(entries_.begin(), entries_.end(), std::string_view(key), key_less);
  if (it != entries_.end() && it->first == key) {
    it->second = std::move(value);
  } else {
    entries_.emplace(it, std::move(key), std::move(value));
  }
}

const Value* ObjectMap::find(std::string_view key) const {
  auto it = std::lower_bound(entries_.begin(), entries_.end(), key, key_less);
  if (it != entries_.end() && it->first == key) return &it->second;
  return nullptr;
}

ObjectMap ObjectMap::clone() const {
  ObjectMap copy;
  copy.entries_.reserve(entries_.size());
  for (const Entry& e : entries_) copy.entries_.emplace_back(e.first, e.second.clone());
  return copy;
}

// ---- Value: the deep operations -------------------------------------------
//
// Each is a visitor of the one walk in value_walk.h, which keeps its own
// stack, so depth costs heap rather than native stack, and shallow values
// cost no allocation.

Type Value::get_type() const {
  switch (rep_.index()) {
    case kInt:
      return Type::Int;
    case kFloat:
      return Type::Float;
    case kBool:
      return Type::Bool;
    case kString:
      return Type::String;
    case kArray:
      return Type::Array;
    case kObject:
      return Type::Object;
    default:
      return Type::Null;
  }
}

void Value::release_nested() noexcept {
  // Leaves, and containers of leaves only, are released by the members' own
  // destructors, which then recurse at most one level.
  if (!has_nested_container(*this)) return;
  // Post-order: a container is emptied once its own nested containers have
  // been, so each release inside it meets leaves and empty containers only.
  struct Release {
    WalkStep enter(Value& v, const ChildStep*, NoWalkArg&) {
      return is_nonempty_container(v) ? WalkStep::kDescend : WalkStep::kSkip;
    }
    void leave(Value& container, NoWalkArg) {
      if (Array* elements = std::get_if<Array>(&container.rep_)) {
        elements->clear();
      } else {
        std::get_if<Object>(&container.rep_)->entries_.clear();
      }
    }
    // Without memory for a deeper stack, `v` is released by its own
    // destructor, which walks its contents itself.
    void cannot_descend(Value& v) noexcept { Value released = std::move(v); }
  };
  Release release;
  walk_value(*this, release, NoWalkArg{});
}

namespace {

bool is_container(const Value& v) {
  return std::holds_alternative<Value::Array>(v.rep()) ||
         std::holds_alternative<Value::Object>(v.rep());
}

// Whether two values of one kind that are not containers are equal.
bool same_leaf(const Value& a, const Value& b) {
  switch (a.rep().index()) {
    case kInt:
      return *a.as_int() == *b.as_int();
    case kFloat:
      return *a.as_float() == *b.as_float();
    case kBool:
      return *a.as_bool() == *b.as_bool();
    case kString:
      return a.as_string()->view() == b.as_string()->view();
    default:
      return true;  // null
  }
}

// A copy of `v` whose containers start empty, with room for all of their
// children.
Value shallow_copy(const Value& v) {
  switch (v.rep().index()) {
    case kInt:
      return Value::integer(*v.as_int());
    case kFloat:
      return Value::floating(*v.as_float());
    case kBool:
      return Value::boolean(*v.as_bool());
    case kString:
      return Value::string(v.as_string()->clone());
    case kArray: {
      Value::Array copy;
      copy.reserve(v.as_array()->size());
      return Value::array(std::move(copy));
    }
    case kObject: {
      ObjectMap copy;
      copy.reserve(v.as_object()->size());
      return Value::object(std::move(copy));
    }
    default:
      return Value::null();
  }
}

}  // namespace

std::optional<bool> Value::equal_walk(const Value& other, InterruptCheck* check) const {
  const Value& a = *this;
  const Value& b = other;
  // Leaves are what most comparisons meet (a needle among an array's
  // elements): compared directly, without setting up the walk.
  if (a.rep().index() != b.rep().index()) return false;
  if (!is_container(a)) return same_leaf(a, b);
  // Walks `a` and hands each container its counterpart in `b`, whose size
  // has matched by then.
  struct Compare {
    InterruptCheck* check;
    bool stopped = false;
    WalkStep enter(const Value& x, const ChildStep* step, const Value*& y) {
      if (check != nullptr && check->step()) {
        stopped = true;
        return WalkStep::kStop;
      }
      if (step != nullptr) {
        if (const Value::Array* elements = y->as_array()) {
          y = &(*elements)[step->index];
        } else {
          const ObjectMap::Entry& entry = y->as_object()->entries_[step->index];
          if (entry.first != *step->key) return WalkStep::kStop;
          y = &entry.second;
        }
        if (x.rep().index() != y->rep().index()) return WalkStep::kStop;
      }
      if (const Value::Array* elements = x.as_array()) {
        if (elements->size() != y->as_array()->size()) return WalkStep::kStop;
        return elements->empty() ? WalkStep::kSkip : WalkStep::kDescend;
      }
      if (const Value::Object* entries = x.as_object()) {
        if (entries->size() != y->as_object()->size()) return WalkStep::kStop;
        return entries->empty() ? WalkStep::kSkip : WalkStep::kDescend;
      }
      return same_leaf(x, *y) ? WalkStep::kSkip : WalkStep::kStop;
    }
  };
  Compare compare{check};
  const bool equal = walk_value(a, compare, &b);
  if (compare.stopped) return std::nullopt;
  return equal;
}

bool Value::eq(const Value& other) const { return *equal_walk(other, nullptr); }

std::optional<bool> Value::eq(const Value& other, InterruptCheck& check) const {
  return equal_walk(other, &check);
}

std::optional<Value> Value::copy_walk(InterruptCheck* check) const {
  const Value& from = *this;
  // Numbers, booleans, strings and null need no walk.
  if (!is_container(from)) return shallow_copy(from);
  // Each container is handed the copy that its children are appended to.
  // Every copy of a container is reserved at its final size, so the copies
  // recorded on the walk's stack never move.
  struct Copy {
    InterruptCheck* check;
    WalkStep enter(const Value& v, const ChildStep* step, Value*& to) {
      if (check != nullptr && check->step()) return WalkStep::kStop;
      if (step == nullptr) {
        *to = shallow_copy(v);
      } else if (Value::Array* elements = std::get_if<Value::Array>(&to->rep())) {
        to = &elements->emplace_back(shallow_copy(v));
      } else {
        to = &std::get_if<Value::Object>(&to->rep())
                  ->entries_.emplace_back(*step->key, shallow_copy(v))
                  .second;
      }
      return is_nonempty_container(v) ? WalkStep::kDescend : WalkStep::kSkip;
    }
  };
  Value result;
  Copy copy{check};
  if (!walk_value(from, copy, &result)) return std::nullopt;
  return result;
}

Value Value::clone() const { return *copy_walk(nullptr); }

std::optional<Value> Value::clone(InterruptCheck& check) const { return copy_walk(&check); }

bool Value::own_texts(InterruptCheck* check) {
  struct Own {
    InterruptCheck* check;
    WalkStep enter(Value& v, const ChildStep*, NoWalkArg&) {
      if (Str* text = std::get_if<Value::String>(&v.rep())) {
        if (!text->is_owned()) {
          if (check != nullptr && check->step(1 + text->size() / InterruptCheck::kBytesPerStep)) {
            return WalkStep::kStop;
          }
          *text = std::move(*text).into_owned();
        }
        return WalkStep::kSkip;
      }
      if (check != nullptr && check->step()) return WalkStep::kStop;
      return is_nonempty_container(v) ? WalkStep::kDescend : WalkStep::kSkip;
    }
  };
  Own own{check};
  return walk_value(*this, own, NoWalkArg{});
}

Value Value::into_owned() && {
  Value result = std::move(*this);
  if (!result.owns_its_text()) result.own_texts(nullptr);
  return result;
}

std::optional<Value> Value::into_owned(InterruptCheck& check) && {
  Value result = std::move(*this);
  if (!result.owns_its_text() && !result.own_texts(&check)) return std::nullopt;
  return result;
}

bool is_truthy(const Value& value) {
  switch (value.rep().index()) {
    case kInt:
      return *value.as_int() != 0;
    case kFloat:
      return *value.as_float() != 0.0;
    case kBool:
      return *value.as_bool();
    case kString:
      return !value.as_string()->empty();
    case kArray:
      return !value.as_array()->empty();
    case kObject:
      return !value.as_object()->empty();
    default:
      return false;
  }
}

// ---- Debug text ------------------------------------------------------------

namespace {

// Writes a leaf whole, or the opening of a container (and its closing too
// when it is empty). Returns whether a non-empty container was opened.
bool open_debug(const Value& v, std::string& out) {
  switch (v.rep().index()) {
    case kInt:
      out += "Int(";
      append_decimal(*v.as_int(), out);
      out += ')';
      return false;
    case kFloat:
      out += "Float(";
      append_float_debug(*v.as_float(), out);
      out += ')';
      return false;
    case kBool:
      out += *v.as_bool() ? "Bool(true)" : "Bool(false)";
      return false;
    case kString:
      out += "String(";
      append_quoted(v.as_string()->view(), out);
      out += ')';
      return false;
    case kArray:
      if (v.as_array()->empty()) {
        out += "Array([])";
        return false;
      }
      out += "Array([";
      return true;
    case kObject:
      if (v.as_object()->empty()) {
        out += "Object({})";
        return false;
      }
      out += "Object({";
      return true;
    default:
      out += "Null";
      return false;
  }
}

struct DebugWriter {
  std::string& out;
  bool open(const Value& v, bool /*nested*/) { return open_debug(v, out); }
  void close(const Value& container) { out += container.as_array() ? "])" : "})"; }
  void before_child(std::size_t index, const std::string* key) {
    if (index > 0) out += ", ";
    if (key != nullptr) {
      append_quoted(*key, out);
      out += ": ";
    }
  }
};

}  // namespace

void Value::debug(std::string& out) const {
  DebugWriter writer{out};
  write_value(*this, writer);
}

std::string Value::debug_text() const {
  std::string out;
  debug(out);
  return out;
}

std::ostream& operator<<(std::ostream& os, const Value& value) { return os << value.debug_text(); }

}  // namespace vextil
