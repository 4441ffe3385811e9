// OddJson: a deliberately faulty JSON-like value for the engine's tests.
//
// It has a kind the engine does not know (Unknown) and two ways of breaking
// the promises of the JsonValue concept: a string that hands out no text and
// an array that hands out no elements. ArrayOfUnknown is an array whose
// elements are of the unknown kind.

#ifndef VEXTIL_TESTS_SUPPORT_ODD_JSON_H_
#define VEXTIL_TESTS_SUPPORT_ODD_JSON_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vextil/src/types/env.h"

namespace vextil::testing {

class OddJson {
 public:
  enum class Kind { Unknown, BrokenString, BrokenArray, ArrayOfUnknown };
  class Ref;
  struct ArrayView {
    const OddJson* self;
    // Reports two elements only for ArrayOfUnknown and none for any other kind, matching the two
    // that into_array produces; at never checks its index.
    std::size_t size() const { return self->kind_ == Kind::ArrayOfUnknown ? 2 : 0; }
    Ref at(std::size_t) const;
  };
  struct ObjectView {
    std::optional<Ref> find(std::string_view) const;
    std::optional<std::pair<std::string_view, Ref>> next_entry(std::size_t&) const;
  };
  class Ref {
   public:
    explicit Ref(const OddJson* v) : v_(v) {}
    // Every scalar reader refuses, so apart from the array case a Ref answers no kind the engine
    // knows, and is_null is false even for the value new_null makes.
    bool is_null() const { return false; }
    std::optional<bool> as_bool() const { return std::nullopt; }
    std::optional<std::int64_t> as_i64() const { return std::nullopt; }
    std::optional<double> as_f64() const { return std::nullopt; }
    std::optional<std::string_view> as_str() const { return std::nullopt; }
    // Only ArrayOfUnknown gives a view; BrokenArray claims to be an array through is_array yet
    // yields nothing here or from into_array.
    std::optional<ArrayView> as_array() const {
      if (v_->kind_ == Kind::ArrayOfUnknown) return ArrayView{v_};
      return std::nullopt;
    }
    std::optional<ObjectView> as_object() const { return std::nullopt; }
    void debug(std::string& out) const { out += "Odd"; }

   private:
    const OddJson* v_;
  };
  struct MutArrayView {
    std::size_t size() const { return 0; }
    OddJson& at(std::size_t);
  };
  struct MutObjectView {
    OddJson* find(std::string_view) { return nullptr; }
  };

  explicit OddJson(Kind kind) : kind_(kind) {}
  Ref ref() const { return Ref(this); }
  // BrokenString claims to be a string while into_string always answers nullopt, so it never hands
  // over any text.
  bool is_string() const { return kind_ == Kind::BrokenString; }
  bool is_array() const { return kind_ == Kind::BrokenArray || kind_ == Kind::ArrayOfUnknown; }
  std::optional<std::string> into_string() && { return std::nullopt; }
  // The elements come out as one Unknown followed by one BrokenString, so a walk over them meets
  // both kinds; every other kind yields nullopt.
  std::optional<std::vector<OddJson>> into_array() && {
    if (kind_ != Kind::ArrayOfUnknown) return std::nullopt;
    std::vector<OddJson> elements;
    elements.emplace_back(Kind::Unknown);
    elements.emplace_back(Kind::BrokenString);
    return elements;
  }
  std::optional<std::vector<std::pair<std::string, OddJson>>> into_object() && {
    return std::nullopt;
  }
  std::optional<MutArrayView> as_array_mut() { return std::nullopt; }
  std::optional<MutObjectView> as_object_mut() { return std::nullopt; }
  static OddJson new_null() { return OddJson(Kind::Unknown); }
  // The kind is the only state, so a clone behaves exactly like the original.
  OddJson clone() const { return OddJson(kind_); }

 private:
  Kind kind_;
};

// Every index gets the same function-local static Unknown, which lives until the program ends,
// unlike the elements that into_array returns.
inline OddJson::Ref OddJson::ArrayView::at(std::size_t) const {
  static const OddJson unknown(Kind::Unknown);
  return Ref(&unknown);
}
inline std::optional<OddJson::Ref> OddJson::ObjectView::find(std::string_view) const {
  return std::nullopt;
}
inline std::optional<std::pair<std::string_view, OddJson::Ref>> OddJson::ObjectView::next_entry(
    std::size_t&) const {
  return std::nullopt;
}

// Fails to compile if OddJson no longer satisfies the JsonValue concept from env.h.
static_assert(JsonValue<OddJson>);

}  // namespace vextil::testing

#endif  // VEXTIL_TESTS_SUPPORT_ODD_JSON_H_
