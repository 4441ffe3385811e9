// Value: the engine's dynamically typed value.
//
// Literals of an expression, converted bindings, the arguments and results of
// built-in functions and the result of an evaluation are all `Value`s. A value
// is one of seven variants (Int, Float, Bool, String, Array, Object, Null).
//
// Ownership. A value owns its array elements and its object entries. The text
// of a String is either borrowed (a view of text that something else owns and
// that must outlive the value: the source text of an expression, or a string
// inside a binding while an evaluation reads it) or owned. Both forms behave
// alike in every operation; only ownership differs. `into_owned` turns every
// borrowed text into owned text, after which the value may outlive its sources.
//
// Copies are explicit: a Value is move-only and `clone()` makes a deep copy, so
// that a copy on a hot path is always visible in the code.
//
// Thread safety: a Value has no shared state; concurrent reads are safe.

#ifndef VEXTIL_SRC_TYPES_VALUE_H_
#define VEXTIL_SRC_TYPES_VALUE_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

// The float and quoting helpers that the debug text is built from; users of
// values reach them through this header.
#include "vextil/src/utils/interrupt.h"
#include "vextil/src/utils/text.h"

namespace vextil {

// The kind of a value as messages name it. The order differs from that of
// Value's variants ("string" is second, "float" fourth).
enum class Type : std::uint8_t { Int, String, Bool, Float, Array, Object, Null };

// The name that messages print: "int", "string", "bool", "float", "array",
// "object" or "null".
std::string_view type_name(Type type);

// UTF-8 text that is either borrowed (a view whose owner outlives it) or owned.
class Str {
 public:
  Str() : rep_(std::string_view()) {}
  static Str borrowed(std::string_view text) { return Str(std::in_place_type<Borrowed>, text); }
  static Str owned(std::string text) { return Str(std::in_place_type<Owned>, std::move(text)); }

  Str(Str&&) noexcept = default;
  Str& operator=(Str&&) noexcept = default;
  Str(const Str&) = delete;
  Str& operator=(const Str&) = delete;

  std::string_view view() const {
    if (const Borrowed* text = std::get_if<Borrowed>(&rep_)) return *text;
    return *std::get_if<Owned>(&rep_);
  }
  std::size_t size() const { return view().size(); }
  bool empty() const { return view().empty(); }
  bool is_owned() const { return std::holds_alternative<Owned>(rep_); }

  // A borrowed text stays borrowed and refers to the same bytes; an owned text
  // is copied.
  Str clone() const { return Str(Rep(rep_)); }
  // Copies a borrowed text into owned text; takes an owned text over.
  Str into_owned() && {
    if (const Borrowed* text = std::get_if<Borrowed>(&rep_)) return owned(std::string(*text));
    return std::move(*this);
  }
  // The text as an owned std::string (moved out when owned).
  std::string into_string() && {
    if (const Borrowed* text = std::get_if<Borrowed>(&rep_)) return std::string(*text);
    return std::move(*std::get_if<Owned>(&rep_));
  }

  friend bool operator==(const Str& a, const Str& b) { return a.view() == b.view(); }

 private:
  using Borrowed = std::string_view;
  using Owned = std::string;
  using Rep = std::variant<Borrowed, Owned>;
  explicit Str(Rep rep) : rep_(std::move(rep)) {}
  // Built where it stands: the factories run on every value read, and each
  // intermediate variant would cost a move and a destruction.
  template <class T, class... Args>
  explicit Str(std::in_place_type_t<T> tag, Args&&... args)
      : rep_(tag, std::forward<Args>(args)...) {}
  Rep rep_;
};

class Value;

// The entries of an Object: unique owned keys, kept in ascending order of the
// keys' bytes compared as unsigned bytes (a proper prefix first), whatever
// order they were inserted in.
class ObjectMap {
 public:
  using Entry = std::pair<std::string, Value>;

  ObjectMap() = default;
  ObjectMap(ObjectMap&&) noexcept = default;
  ObjectMap& operator=(ObjectMap&&) noexcept = default;
  ObjectMap(const ObjectMap&) = delete;
  ObjectMap& operator=(const ObjectMap&) = delete;
  ~ObjectMap();

  // Builds a map from entries in any order. Of several entries with an equal
  // key only the last one (in the given order) remains.
  static ObjectMap from_entries(std::vector<Entry> entries);

  // Inserts the entry; a key that is already present has its value replaced.
  void insert_or_assign(std::string key, Value value);
  const Value* find(std::string_view key) const;
  bool contains(std::string_view key) const { return find(key) != nullptr; }

  // Defined after Value: some compilers instantiate the vector's constexpr
  // members where they are used, which needs Value complete.
  std::size_t size() const;
  bool empty() const;
  void reserve(std::size_t n);
  std::vector<Entry>::const_iterator begin() const;
  std::vector<Entry>::const_iterator end() const;
  // Consumes the map and hands its entries out, in key order.
  std::vector<Entry> into_entries() &&;

  ObjectMap clone() const;

 private:
  // Value's deep operations fill the entries in place, already in key order,
  // and the walk over nested values (types/value_walk.h) reaches them in place.
  friend class Value;
  template <class V, class Visitor, class Arg>
  friend bool walk_value(V& root, Visitor& visitor, Arg root_arg);
  std::vector<Entry> entries_;
};

// The engine's dynamically typed value. The alternatives of `Rep` are in the
// order of the variants: Int, Float, Bool, String, Array, Object, Null.
class Value {
 public:
  using Int = std::int64_t;
  using Float = double;
  using Bool = bool;
  using String = Str;
  using Array = std::vector<Value>;
  using Object = ObjectMap;
  struct Null {};
  using Rep = std::variant<Int, Float, Bool, String, Array, Object, Null>;

  Value() : rep_(Null{}) {}
  Value(Value&&) noexcept = default;
  Value& operator=(Value&&) noexcept = default;
  Value(const Value&) = delete;
  Value& operator=(const Value&) = delete;
  // Releases nested arrays and objects without recursing on the native stack,
  // so values nested thousands of levels deep (bindings from Python can be)
  // are as safe to destroy as flat ones. `eq`, `clone`, `into_owned` and the
  // texts do not recurse either: all of them go through the one walk of
  // types/value_walk.h.
  ~Value() {
    // Leaves, the common case, need no more than the members' own release.
    if (std::holds_alternative<Array>(rep_) || std::holds_alternative<Object>(rep_)) {
      release_nested();
    }
  }

  static Value integer(Int v) { return Value(std::in_place_type<Int>, v); }
  static Value floating(Float v) { return Value(std::in_place_type<Float>, v); }
  static Value boolean(Bool v) { return Value(std::in_place_type<Bool>, v); }
  static Value string(Str v) { return Value(std::in_place_type<String>, std::move(v)); }
  static Value borrowed_string(std::string_view v) { return string(Str::borrowed(v)); }
  static Value owned_string(std::string v) { return string(Str::owned(std::move(v))); }
  static Value array(Array v) { return Value(std::in_place_type<Array>, std::move(v)); }
  static Value object(Object v) { return Value(std::in_place_type<Object>, std::move(v)); }
  static Value null() { return Value(); }

  const Rep& rep() const { return rep_; }
  Rep& rep() { return rep_; }

  const Int* as_int() const { return std::get_if<Int>(&rep_); }
  const Float* as_float() const { return std::get_if<Float>(&rep_); }
  const Bool* as_bool() const { return std::get_if<Bool>(&rep_); }
  const Str* as_string() const { return std::get_if<String>(&rep_); }
  const Array* as_array() const { return std::get_if<Array>(&rep_); }
  const Object* as_object() const { return std::get_if<Object>(&rep_); }
  bool is_null() const { return std::holds_alternative<Null>(rep_); }

  Type get_type() const;

  // Equality without conversion between kinds; floats by IEEE 754 (a NaN is
  // unequal to everything, itself included; 0.0 equals -0.0).
  bool eq(const Value& other) const;
  // Deep copy; borrowed text stays borrowed.
  Value clone() const;
  // A value equal to this one that owns all of its text.
  Value into_owned() &&;
  // The same three for values that may be big: nothing once `check` asks to
  // stop (into_owned then releases the value).
  std::optional<bool> eq(const Value& other, InterruptCheck& check) const;
  std::optional<Value> clone(InterruptCheck& check) const;
  std::optional<Value> into_owned(InterruptCheck& check) &&;
  // Whether into_owned would only move this value: a number, a boolean,
  // null, owned text or an empty container. Most function results are such.
  bool owns_its_text() const {
    if (const Str* text = std::get_if<String>(&rep_)) return text->is_owned();
    if (const Array* elements = std::get_if<Array>(&rep_)) return elements->empty();
    if (const Object* entries = std::get_if<Object>(&rep_)) return entries->empty();
    return true;
  }

  // Appends the one-line debug text, e.g. `Object({"a": Array([Int(1), Null])})`.
  void debug(std::string& out) const;
  std::string debug_text() const;

  friend bool operator==(const Value& a, const Value& b) { return a.eq(b); }

 private:
  explicit Value(Rep rep) : rep_(std::move(rep)) {}
  // Built where it stands, as Str's factories are.
  template <class T, class... Args>
  explicit Value(std::in_place_type_t<T> tag, Args&&... args)
      : rep_(tag, std::forward<Args>(args)...) {}
  // Releases the contents of an array or object from the innermost
  // containers out, without recursing.
  void release_nested() noexcept;
  // The deep operations behind eq, clone and into_owned: nothing once
  // `check`, where given, asks to stop.
  std::optional<bool> equal_walk(const Value& other, InterruptCheck* check) const;
  std::optional<Value> copy_walk(InterruptCheck* check) const;
  // Makes every text inside owned; false when stopped.
  bool own_texts(InterruptCheck* check);
  Rep rep_;
};

inline std::size_t ObjectMap::size() const { return entries_.size(); }
inline bool ObjectMap::empty() const { return entries_.empty(); }
inline void ObjectMap::reserve(std::size_t n) { entries_.reserve(n); }
inline std::vector<ObjectMap::Entry>::const_iterator ObjectMap::begin() const {
  return entries_.begin();
}
inline std::vector<ObjectMap::Entry>::const_iterator ObjectMap::end() const {
  return entries_.end();
}
inline std::vector<ObjectMap::Entry> ObjectMap::into_entries() && { return std::move(entries_); }

// Truthiness: false for 0, 0.0, -0.0, false, "", [], {} and null; true for
// every other value, a NaN included.
bool is_truthy(const Value& value);

// Lets GoogleTest and streams print values by their debug text.
std::ostream& operator<<(std::ostream& os, const Value& value);

}  // namespace vextil

#endif  // VEXTIL_SRC_TYPES_VALUE_H_
