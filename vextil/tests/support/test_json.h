// TestJson: an in-memory JSON-like value for the engine's tests.
//
// It models the JsonValue concept (types/env.h) the way the Python module's
// value does: signed and unsigned integers, floats, strings, arrays, and
// objects that keep their keys in insertion order (a repeated key keeps its
// first position and takes the last value). Its debug text has the same form
// as the Python module's: `Object({"a": UInt(1)})`.
//
// Build values with the short helpers: obj_v(kv("a", u(1)), kv("b", arr_v(null()))).

#ifndef VEXTIL_TESTS_SUPPORT_TEST_JSON_H_
#define VEXTIL_TESTS_SUPPORT_TEST_JSON_H_

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "vextil/src/types/env.h"

namespace vextil::testing {

class TestJson {
 public:
  struct Null {};
  using Array = std::vector<TestJson>;
  using Entries = std::vector<std::pair<std::string, TestJson>>;
  struct Object {
    Entries entries;
  };
  using Rep =
      std::variant<Null, bool, std::uint64_t, std::int64_t, double, std::string, Array, Object>;

  class ArrayView;
  class ObjectView;

  // A read handle: a pointer to a value that lives elsewhere.
  class Ref {
   public:
    explicit Ref(const TestJson* value) : value_(value) {}
    bool is_null() const { return std::holds_alternative<Null>(value_->rep_); }
    std::optional<bool> as_bool() const;
    std::optional<std::int64_t> as_i64() const;
    std::optional<double> as_f64() const;
    std::optional<std::string_view> as_str() const;
    std::optional<ArrayView> as_array() const;
    std::optional<ObjectView> as_object() const;
    void debug(std::string& out) const { value_->debug(out); }
    // The value itself, so tests can check that a read points into the data.
    const TestJson* get() const { return value_; }

   private:
    const TestJson* value_;
  };

  class ArrayView {
   public:
    explicit ArrayView(const Array* elements) : elements_(elements) {}
    std::size_t size() const { return elements_->size(); }
    Ref at(std::size_t i) const { return Ref(&(*elements_)[i]); }

   private:
    const Array* elements_;
  };

  class ObjectView {
   public:
    explicit ObjectView(const Entries* entries) : entries_(entries) {}
    std::optional<Ref> find(std::string_view key) const;
    std::optional<std::pair<std::string_view, Ref>> next_entry(std::size_t& pos) const;

   private:
    const Entries* entries_;
  };

  class MutArrayView {
   public:
    explicit MutArrayView(Array* elements) : elements_(elements) {}
    std::size_t size() const { return elements_->size(); }
    TestJson& at(std::size_t i) { return (*elements_)[i]; }

   private:
    Array* elements_;
  };

  class MutObjectView {
   public:
    explicit MutObjectView(Entries* entries) : entries_(entries) {}
    TestJson* find(std::string_view key);

   private:
    Entries* entries_;
  };

  TestJson() : rep_(Null{}) {}
  explicit TestJson(Rep rep) : rep_(std::move(rep)) {}
  TestJson(TestJson&&) noexcept = default;
  TestJson& operator=(TestJson&&) noexcept = default;
  TestJson(const TestJson&) = delete;
  TestJson& operator=(const TestJson&) = delete;

  const Rep& rep() const { return rep_; }

  Ref ref() const { return Ref(this); }
  bool is_string() const { return std::holds_alternative<std::string>(rep_); }
  bool is_array() const { return std::holds_alternative<Array>(rep_); }
  std::optional<std::string> into_string() &&;
  std::optional<Array> into_array() &&;
  std::optional<Entries> into_object() &&;
  std::optional<MutArrayView> as_array_mut();
  std::optional<MutObjectView> as_object_mut();
  static TestJson new_null() { return TestJson(); }
  TestJson clone() const;
  void debug(std::string& out) const;
  std::string debug_text() const;

 private:
  Rep rep_;
};

static_assert(JsonValue<TestJson>);

// Builders for test data.
TestJson null();
TestJson b(bool value);
TestJson u(std::uint64_t value);
TestJson i(std::int64_t value);
TestJson f(double value);
TestJson s(std::string value);
TestJson arr(std::vector<TestJson> elements);
// Insertion-ordered; a repeated key keeps its first position, last value wins.
TestJson obj(std::vector<std::pair<std::string, TestJson>> entries);

// Move-only values cannot come from initializer lists, hence variadic forms:
// arr_v(u(1), null()), obj_v(kv("a", u(1)), kv("b", s("x"))).
template <class... T>
TestJson arr_v(T&&... elements) {
  std::vector<TestJson> list;
  list.reserve(sizeof...(T));
  (list.push_back(std::forward<T>(elements)), ...);
  return arr(std::move(list));
}
template <class... T>
TestJson obj_v(T&&... entries) {
  std::vector<std::pair<std::string, TestJson>> list;
  list.reserve(sizeof...(T));
  (list.push_back(std::forward<T>(entries)), ...);
  return obj(std::move(list));
}
inline std::pair<std::string, TestJson> kv(std::string key, TestJson value) {
  return {std::move(key), std::move(value)};
}

}  // namespace vextil::testing

#endif  // VEXTIL_TESTS_SUPPORT_TEST_JSON_H_
