// Access paths: a root name followed by object keys, each step optionally
// followed by one array index (`a.b[2].c`, `'a.b'[0]`).
//
// A `VarAccess` owns its steps and keeps no reference to the text it was parsed
// from; it never changes after it is built. The walks along a path (reading and
// replacing values) are in types/access.h.

#ifndef VEXTIL_SRC_TYPES_VAR_H_
#define VEXTIL_SRC_TYPES_VAR_H_

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace vextil {

// One step of a path: an object key and an optional array index applied after
// it. A parsed name is never empty and never begins with an ASCII digit.
struct VarName {
  std::string name;
  std::optional<std::uint64_t> index;

  // Appends the display: the name as stored, then "[index]" when present.
  void display(std::string& out) const;
  std::string to_string() const;

  friend bool operator==(const VarName&, const VarName&) = default;
};

// A non-empty sequence of steps, the first being the root. Only a moved-from
// path has none, and it may only be destroyed or assigned to.
class VarAccess {
 public:
  // A path always has a root, so it cannot be empty.
  explicit VarAccess(VarName root, std::vector<VarName> rest = {});

  std::span<const VarName> steps() const { return steps_; }
  const VarName& root() const { return steps_.front(); }

  // Same number of steps, and step by step equal names (bytes) and indexes.
  bool eq(const VarAccess& other) const { return steps_ == other.steps_; }
  friend bool operator==(const VarAccess& a, const VarAccess& b) { return a.eq(b); }

  VarAccess clone() const { return *this; }

 private:
  std::vector<VarName> steps_;
};

}  // namespace vextil

#endif  // VEXTIL_SRC_TYPES_VAR_H_
