// Exp: the compiled form of an expression, a tree of fourteen node kinds.
//
// The parser builds a tree over one source text; literal strings may borrow
// from that text, so such a tree must not outlive it. `into_owned` makes a tree
// that refers to no text outside itself. The evaluator only reads trees.
//
// Every node exclusively owns its children. Copies are explicit (`clone`).
// Release, `clone`, `eq` and `into_owned` do not recurse on the native stack,
// so a chain of 100,000 operators is as safe as a short one.
//
// Thread safety: concurrent reads are safe. The one state a tree shares is
// the compiled form of a literal pattern of "matches", which its first use
// builds once, however many threads arrive at it.

#ifndef VEXTIL_SRC_TYPES_EXP_H_
#define VEXTIL_SRC_TYPES_EXP_H_

#include <memory>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "vextil/src/types/func.h"
#include "vextil/src/types/value.h"
#include "vextil/src/types/var.h"

namespace vextil {

class Exp {
 public:
  struct Literal {
    Value value;
  };
  struct FunctionCall {
    FunctionItem item;
  };
  struct Variable {
    VarAccess path;
  };
  struct Not {
    std::unique_ptr<Exp> operand;
  };
  // The eight two-operand kinds share one shape; `left` is the operand
  // written before the operator.
  template <int K>
  struct Binary {
    std::unique_ptr<Exp> left;
    std::unique_ptr<Exp> right;
  };
  using Or = Binary<0>;
  using And = Binary<1>;
  using Eq = Binary<2>;
  using Neq = Binary<3>;
  using Gt = Binary<4>;
  using Lt = Binary<5>;
  using Geq = Binary<6>;
  using Leq = Binary<7>;
  struct Array {
    std::vector<Exp> elements;
  };
  // Entries with unique keys in ascending order of the keys' bytes.
  struct Object {
    std::vector<std::pair<std::string, Exp>> entries;
  };

  // Alternatives in the order of the node kinds.
  using Rep = std::variant<Literal, FunctionCall, Variable, Not, Or, And, Eq, Neq, Gt, Lt, Geq, Leq,
                           Array, Object>;

  explicit Exp(Rep rep) : rep_(std::move(rep)) {}
  Exp(Exp&&) noexcept = default;
  Exp& operator=(Exp&&) noexcept;
  Exp(const Exp&) = delete;
  Exp& operator=(const Exp&) = delete;
  ~Exp();

  static Exp literal(Value value) { return Exp(Rep(Literal{std::move(value)})); }
  // A two-operand node of kind `Node`; `left` is the operand written first.
  template <class Node>
  static Exp binary(Exp left, Exp right) {
    return Exp(Rep(std::in_place_type<Node>, Node{std::make_unique<Exp>(std::move(left)),
                                                  std::make_unique<Exp>(std::move(right))}));
  }
  static Exp gt(Exp left, Exp right) { return binary<Gt>(std::move(left), std::move(right)); }
  static Exp lt(Exp left, Exp right) { return binary<Lt>(std::move(left), std::move(right)); }
  static Exp geq(Exp left, Exp right) { return binary<Geq>(std::move(left), std::move(right)); }
  static Exp leq(Exp left, Exp right) { return binary<Leq>(std::move(left), std::move(right)); }

  const Rep& rep() const { return rep_; }
  Rep& rep() { return rep_; }

  // Deep copy; borrowed literal strings stay borrowed from the same text.
  Exp clone() const;
  // Structural equality: kinds, then payloads in order; the first difference
  // decides. Literals compare by Value::eq.
  bool eq(const Exp& other) const;
  // Consumes the tree; every borrowed literal string becomes owned.
  Exp into_owned() &&;
  // Appends the node's direct children to `pending`, for walks over a whole
  // tree that keep their own work list (a tree may be too deep to recurse
  // on); literals and variables have none.
  void push_children(std::vector<const Exp*>& pending) const;

  friend bool operator==(const Exp& a, const Exp& b) { return a.eq(b); }

 private:
  Rep rep_;
};

}  // namespace vextil

#endif  // VEXTIL_SRC_TYPES_EXP_H_
