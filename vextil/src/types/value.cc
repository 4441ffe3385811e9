#include "vextil/src/types/value.h"

#include <algorithm>
#include <string>
#include <type_traits>
#include <variant>

#include "vextil/src/types/value_walk.h"
#include "vextil/src/utils/sorted_entries.h"
#include "vextil/src/utils/work_stack.h"

namespace vextil {
namespace {

// The index of alternative `T` in `Rep`, for switching on `Rep::index()` by
// the alternatives' names.
template <class T, class Rep>
struct IndexOf;
template <class T, class... Ts>
struct IndexOf<T, std::variant<Ts...>> {
  static constexpr std::size_t value = [] {
    std::size_t i = 0;
    ((std::is_same_v<T, Ts> ? false : (++i, true)) && ...);
    return i;
  }();
};
template <class T>
constexpr std::size_t kIndex = IndexOf<T, Value::Rep>::value;

constexpr std::size_t kInt = kIndex<Value::Int>, kFloat = kIndex<Value::Float>,
                      kBool = kIndex<Value::Bool>, kString = kIndex<Value::String>,
                      kArray = kIndex<Value::Array>, kObject = kIndex<Value::Object>,
                      kNull = kIndex<Value::Null>;

bool is_nonempty_container(const Value& v) {
  if (const Value::Array* a = v.as_array()) return !a->empty();
  if (const Value::Object* o = v.as_object()) return !o->empty();
  return false;
}

bool key_less(const ObjectMap::Entry& entry, std::string_view key) { return entry.first < key; }

}  // namespace

std::string_view type_name(Type type) {
  switch (type) {
    case Type::Int: return "int";
    case Type::String: return "string";
    case Type::Bool: return "bool";
    case Type::Float: return "float";
    case Type::Array: return "array";
    case Type::Object: return "object";
    case Type::Null: return "null";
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
// Each walks the tree with a WorkStack instead of recursion, so depth costs
// heap rather than native stack, and shallow values cost no allocation.

// Keys are owned text, never walked: the children are the elements of an
// array and the values of an object, in key order.
template <class V, class F>
bool Value::for_each_child(V& v, F&& f) {
  if (auto* a = std::get_if<Array>(&v.rep_)) {
    for (auto& child : *a) {
      if (!f(child)) return false;
    }
  } else if (auto* o = std::get_if<Object>(&v.rep_)) {
    for (auto& e : o->entries_) {
      if (!f(e.second)) return false;
    }
  }
  return true;
}

void Value::release_nested() {
  // Leaves, and containers of leaves only, are released by the members' own
  // destructors, which then recurse at most one level.
  if (for_each_child(*this, [](const Value& child) { return !is_nonempty_container(child); })) {
    return;
  }
  WorkStack<Value, 8> pending;
  // Moves every nested non-empty container out of `v`, so that destroying `v`
  // afterwards only releases leaves and empty containers.
  auto detach = [&pending](Value& v) {
    for_each_child(v, [&pending](Value& child) {
      if (is_nonempty_container(child)) pending.push_or_release(std::move(child));
      return true;
    });
  };
  detach(*this);
  while (!pending.empty()) {
    Value v = pending.pop();
    detach(v);
  }
}

Type Value::get_type() const {
  switch (rep_.index()) {
    case kInt: return Type::Int;
    case kFloat: return Type::Float;
    case kBool: return Type::Bool;
    case kString: return Type::String;
    case kArray: return Type::Array;
    case kObject: return Type::Object;
    default: return Type::Null;
  }
}

namespace {

using Pair = std::pair<const Value*, const Value*>;

// Compares two values that are not both containers of one kind: these need no
// walk. Returns false for different kinds.
bool leaf_eq(const Value& a, const Value& b) {
  if (a.rep().index() != b.rep().index()) return false;
  switch (a.rep().index()) {
    case kInt: return *a.as_int() == *b.as_int();
    case kFloat: return *a.as_float() == *b.as_float();
    case kBool: return *a.as_bool() == *b.as_bool();
    case kString: return a.as_string()->view() == b.as_string()->view();
    case kNull: return true;
    default: return false;
  }
}

bool is_container(const Value& v) {
  return v.rep().index() == kArray || v.rep().index() == kObject;
}

using PairStack = WorkStack<Pair, 16>;

// Compares one pair of children: leaves at once, containers later.
bool child_eq(const Value& a, const Value& b, PairStack& pending) {
  if (a.rep().index() != b.rep().index()) return false;
  if (is_container(a)) {
    pending.push({&a, &b});
    return true;
  }
  return leaf_eq(a, b);
}

bool shallow_eq(const Value& a, const Value& b, PairStack& pending) {
  if (a.rep().index() != b.rep().index()) return false;
  if (const Value::Array* xs = a.as_array()) {
    const Value::Array& ys = *b.as_array();
    if (xs->size() != ys.size()) return false;
    for (std::size_t i = 0; i < xs->size(); ++i) {
      if (!child_eq((*xs)[i], ys[i], pending)) return false;
    }
    return true;
  }
  if (const Value::Object* xs = a.as_object()) {
    const Value::Object& ys = *b.as_object();
    if (xs->size() != ys.size()) return false;
    for (auto x = xs->begin(), y = ys.begin(); x != xs->end(); ++x, ++y) {
      if (x->first != y->first || !child_eq(x->second, y->second, pending)) return false;
    }
    return true;
  }
  return leaf_eq(a, b);
}

}  // namespace

bool Value::eq(const Value& other) const {
  // Leaves are what most comparisons meet (a needle among an array's
  // elements): compared directly, without setting up the walk.
  if (rep_.index() != other.rep_.index()) return false;
  if (rep_.index() != kArray && rep_.index() != kObject) return leaf_eq(*this, other);
  PairStack pending;
  if (!shallow_eq(*this, other, pending)) return false;
  while (!pending.empty()) {
    auto [a, b] = pending.pop();
    if (!shallow_eq(*a, *b, pending)) return false;
  }
  return true;
}

Value Value::clone() const {
  // A copy whose nested containers start empty; the loop below fills them.
  auto shallow = [](const Value& v) -> Value {
    switch (v.rep_.index()) {
      case kArray: return Value::array({});
      case kObject: return Value::object({});
      case kString: return Value::string(v.as_string()->clone());
      case kInt: return Value::integer(*v.as_int());
      case kFloat: return Value::floating(*v.as_float());
      case kBool: return Value::boolean(*v.as_bool());
      default: return Value::null();
    }
  };
  Value result = shallow(*this);
  if (!is_nonempty_container(*this)) return result;
  // Children are stored before their addresses are taken, and each vector is
  // reserved at its final size, so the recorded destinations never move.
  WorkStack<std::pair<const Value*, Value*>, 16> pending;
  pending.push({this, &result});
  while (!pending.empty()) {
    auto [src, dst] = pending.pop();
    if (const Array* xs = src->as_array()) {
      Array& ys = *std::get_if<Array>(&dst->rep_);
      ys.reserve(xs->size());
      for (const Value& x : *xs) ys.push_back(shallow(x));
      for (std::size_t i = 0; i < xs->size(); ++i) {
        if (is_nonempty_container((*xs)[i])) pending.push({&(*xs)[i], &ys[i]});
      }
    } else {
      const Object& from = *src->as_object();
      std::vector<ObjectMap::Entry>& to = std::get_if<Object>(&dst->rep_)->entries_;
      to.reserve(from.size());
      for (const ObjectMap::Entry& x : from) to.emplace_back(x.first, shallow(x.second));
      for (std::size_t i = 0; i < to.size(); ++i) {
        const Value& x = from.entries_[i].second;
        if (is_nonempty_container(x)) pending.push({&x, &to[i].second});
      }
    }
  }
  return result;
}

Value Value::into_owned() && {
  Value result = std::move(*this);
  // Numbers, booleans, null and owned text own everything already: most
  // function results are such, and need no walk.
  if (const Str* s = std::get_if<Str>(&result.rep_)) {
    if (s->is_owned()) return result;
  } else if (!is_nonempty_container(result)) {
    return result;
  }
  WorkStack<Value*, 16> pending;
  auto own = [&pending](Value& v) {
    if (Str* s = std::get_if<Str>(&v.rep_)) {
      if (!s->is_owned()) *s = std::move(*s).into_owned();
    } else if (is_nonempty_container(v)) {
      pending.push(&v);
    }
  };
  own(result);
  while (!pending.empty()) {
    for_each_child(*pending.pop(), [&own](Value& child) {
      own(child);
      return true;
    });
  }
  return result;
}

bool is_truthy(const Value& value) {
  switch (value.rep().index()) {
    case kInt: return *value.as_int() != 0;
    case kFloat: return *value.as_float() != 0.0;
    case kBool: return *value.as_bool();
    case kString: return !value.as_string()->empty();
    case kArray: return !value.as_array()->empty();
    case kObject: return !value.as_object()->empty();
    default: return false;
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

std::ostream& operator<<(std::ostream& os, const Value& value) {
  return os << value.debug_text();
}

}  // namespace vextil
