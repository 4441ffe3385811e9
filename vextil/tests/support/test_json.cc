/*
 * Implements an in-memory JSON value for tests: each TestJson holds one alternative of the variant
 * rep_, and Ref, ArrayView and ObjectView read it through raw pointers into that storage, so they
 * stay usable only while the value they point into is alive and unmoved. The mutable views hand
 * out pointers the same way for edits in place. The rvalue into_ methods move a payload out, clone
 * copies recursively, debug prints a tagged nested form, and the free builders at the end
 * construct values of each kind.
 */
#include "vextil/tests/support/test_json.h"

#include <limits>

#include "vextil/src/types/value.h"

namespace vextil::testing {

namespace {
// Splits uint64 values between the readers: up to 2^63-1 they read as i64, above it as f64, so
// 2^63 reads only as 9223372036854775808.0.
constexpr std::uint64_t kMaxI64 =
    static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
}

std::optional<bool> TestJson::Ref::as_bool() const {
  if (const bool* v = std::get_if<bool>(&value_->rep_)) return *v;
  return std::nullopt;
}

// Together with as_f64 this gives every number exactly one reader: int64 and small uint64 here,
// double and large uint64 there; neither reader converts the other's kinds.
std::optional<std::int64_t> TestJson::Ref::as_i64() const {
  if (const auto* v = std::get_if<std::int64_t>(&value_->rep_)) return *v;
  if (const auto* v = std::get_if<std::uint64_t>(&value_->rep_); v && *v <= kMaxI64) {
    return static_cast<std::int64_t>(*v);
  }
  return std::nullopt;
}

std::optional<double> TestJson::Ref::as_f64() const {
  if (const auto* v = std::get_if<double>(&value_->rep_)) return *v;
  if (const auto* v = std::get_if<std::uint64_t>(&value_->rep_); v && *v > kMaxI64) {
    return static_cast<double>(*v);
  }
  return std::nullopt;
}

std::optional<std::string_view> TestJson::Ref::as_str() const {
  if (const auto* v = std::get_if<std::string>(&value_->rep_)) return std::string_view(*v);
  return std::nullopt;
}

std::optional<TestJson::ArrayView> TestJson::Ref::as_array() const {
  if (const auto* v = std::get_if<Array>(&value_->rep_)) return ArrayView(v);
  return std::nullopt;
}

std::optional<TestJson::ObjectView> TestJson::Ref::as_object() const {
  if (const auto* v = std::get_if<Object>(&value_->rep_)) return ObjectView(&v->entries);
  return std::nullopt;
}

// Linear scan in entry order returning the first match; values built through obj keep their keys
// unique.
std::optional<TestJson::Ref> TestJson::ObjectView::find(std::string_view key) const {
  for (const auto& [k, v] : *entries_) {
    if (k == key) return Ref(&v);
  }
  return std::nullopt;
}

// pos is the caller's cursor, starting at 0 and stepped once per entry; with two entries the calls
// give entry 0, entry 1, then nullopt without moving pos.
std::optional<std::pair<std::string_view, TestJson::Ref>> TestJson::ObjectView::next_entry(
    std::size_t& pos) const {
  if (pos >= entries_->size()) return std::nullopt;
  const auto& [k, v] = (*entries_)[pos++];
  return std::pair<std::string_view, Ref>(k, Ref(&v));
}

TestJson* TestJson::MutObjectView::find(std::string_view key) {
  for (auto& [k, v] : *entries_) {
    if (k == key) return &v;
  }
  return nullptr;
}

std::optional<std::string> TestJson::into_string() && {
  // The string is moved out, but the variant still holds the string alternative, now in a
  // moved-from state.
  if (auto* v = std::get_if<std::string>(&rep_)) return std::move(*v);
  return std::nullopt;
}

std::optional<TestJson::Array> TestJson::into_array() && {
  if (auto* v = std::get_if<Array>(&rep_)) return std::move(*v);
  return std::nullopt;
}

std::optional<TestJson::Entries> TestJson::into_object() && {
  if (auto* v = std::get_if<Object>(&rep_)) return std::move(v->entries);
  return std::nullopt;
}

std::optional<TestJson::MutArrayView> TestJson::as_array_mut() {
  if (auto* v = std::get_if<Array>(&rep_)) return MutArrayView(v);
  return std::nullopt;
}

std::optional<TestJson::MutObjectView> TestJson::as_object_mut() {
  if (auto* v = std::get_if<Object>(&rep_)) return MutObjectView(&v->entries);
  return std::nullopt;
}

// Deep copy: containers are rebuilt element by element through clone, keeping array order and
// object entry order.
TestJson TestJson::clone() const {
  struct Cloner {
    TestJson operator()(Null) const { return TestJson(); }
    TestJson operator()(bool v) const { return TestJson(Rep(v)); }
    TestJson operator()(std::uint64_t v) const { return TestJson(Rep(v)); }
    TestJson operator()(std::int64_t v) const { return TestJson(Rep(v)); }
    TestJson operator()(double v) const { return TestJson(Rep(v)); }
    TestJson operator()(const std::string& v) const { return TestJson(Rep(v)); }
    TestJson operator()(const Array& v) const {
      Array copy;
      copy.reserve(v.size());
      for (const auto& e : v) copy.push_back(e.clone());
      return TestJson(Rep(std::move(copy)));
    }
    TestJson operator()(const Object& v) const {
      Entries copy;
      copy.reserve(v.entries.size());
      for (const auto& [k, e] : v.entries) copy.emplace_back(k, e.clone());
      return TestJson(Rep(Object{std::move(copy)}));
    }
  };
  return std::visit(Cloner{}, rep_);
}

// Appends rather than replacing, so nested values write into the same buffer; arr({i(1), null()})
// prints Array([Int(1), Null]).
void TestJson::debug(std::string& out) const {
  struct Printer {
    std::string& out;
    void operator()(Null) const { out += "Null"; }
    void operator()(bool v) const { out += v ? "Bool(true)" : "Bool(false)"; }
    void operator()(std::uint64_t v) const { out += "UInt(" + std::to_string(v) + ")"; }
    void operator()(std::int64_t v) const { out += "Int(" + std::to_string(v) + ")"; }
    void operator()(double v) const {
      out += "Float(";
      append_float_debug(v, out);
      out += ')';
    }
    void operator()(const std::string& v) const {
      out += "String(";
      append_quoted(v, out);
      out += ')';
    }
    void operator()(const Array& v) const {
      out += "Array([";
      // The separator goes before every element but the first.
      for (std::size_t n = 0; n < v.size(); ++n) {
        if (n) out += ", ";
        v[n].debug(out);
      }
      out += "])";
    }
    void operator()(const Object& v) const {
      out += "Object({";
      for (std::size_t n = 0; n < v.entries.size(); ++n) {
        if (n) out += ", ";
        append_quoted(v.entries[n].first, out);
        out += ": ";
        v.entries[n].second.debug(out);
      }
      out += "})";
    }
  };
  std::visit(Printer{out}, rep_);
}

std::string TestJson::debug_text() const {
  std::string out;
  debug(out);
  return out;
}

TestJson null() { return TestJson(); }
TestJson b(bool value) { return TestJson(TestJson::Rep(value)); }
// u and i keep separate alternatives, so u(5) prints UInt(5) and i(5) prints Int(5), though both
// read as i64 5.
TestJson u(std::uint64_t value) { return TestJson(TestJson::Rep(value)); }
TestJson i(std::int64_t value) { return TestJson(TestJson::Rep(value)); }
TestJson f(double value) { return TestJson(TestJson::Rep(value)); }
TestJson s(std::string value) { return TestJson(TestJson::Rep(std::move(value))); }
TestJson arr(std::vector<TestJson> elements) {
  return TestJson(TestJson::Rep(std::move(elements)));
}

// A repeated key overwrites the earlier value in its first position, so {a:1, b:2, a:3} becomes
// {a:3, b:2}; each key is checked by a linear scan over those already kept.
TestJson obj(std::vector<std::pair<std::string, TestJson>> entries) {
  TestJson::Entries unique;
  unique.reserve(entries.size());
  for (auto& [k, v] : entries) {
    bool replaced = false;
    for (auto& [uk, uv] : unique) {
      if (uk == k) {
        uv = std::move(v);
        replaced = true;
        break;
      }
    }
    if (!replaced) unique.emplace_back(std::move(k), std::move(v));
  }
  return TestJson(TestJson::Rep(TestJson::Object{std::move(unique)}));
}

}  // namespace vextil::testing
