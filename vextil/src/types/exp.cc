#include "vextil/src/types/exp.h"

#include <type_traits>

#include "vextil/src/utils/work_stack.h"

namespace vextil {
namespace {

// Operator chains make trees as deep as they are long (`a || b || ...` is a
// left spine), so every whole-tree walk below keeps its pending nodes in a
// heap vector instead of recursing on the native stack.

template <class T>
struct IsBinary : std::false_type {};
template <int K>
struct IsBinary<Exp::Binary<K>> : std::true_type {};

// Calls `f` on each direct child of a node, in source order (left before
// right, arguments and elements in order, object entries in key order).
template <class RepT, class F>
void for_each_child(RepT& rep, F&& f) {
  std::visit(
      [&](auto& node) {
        using N = std::remove_cvref_t<decltype(node)>;
        if constexpr (std::is_same_v<N, Exp::FunctionCall>) {
          for (auto& arg : node.item.args) f(arg);
        } else if constexpr (std::is_same_v<N, Exp::Not>) {
          if (node.operand) f(*node.operand);
        } else if constexpr (IsBinary<N>::value) {
          if (node.left) f(*node.left);
          if (node.right) f(*node.right);
        } else if constexpr (std::is_same_v<N, Exp::Array>) {
          for (auto& element : node.elements) f(element);
        } else if constexpr (std::is_same_v<N, Exp::Object>) {
          for (auto& entry : node.entries) f(entry.second);
        }
      },
      rep);
}

bool owns_subtrees(const Exp::Rep& rep) {
  // Leaves are by far the most common nodes; they skip the visit.
  if (std::holds_alternative<Exp::Literal>(rep) || std::holds_alternative<Exp::Variable>(rep)) return false;
  return std::visit(
      [](const auto& node) {
        using N = std::remove_cvref_t<decltype(node)>;
        if constexpr (std::is_same_v<N, Exp::FunctionCall>) {
          return !node.item.args.empty();
        } else if constexpr (std::is_same_v<N, Exp::Not>) {
          return node.operand != nullptr;
        } else if constexpr (IsBinary<N>::value) {
          return node.left != nullptr || node.right != nullptr;
        } else if constexpr (std::is_same_v<N, Exp::Array>) {
          return !node.elements.empty();
        } else if constexpr (std::is_same_v<N, Exp::Object>) {
          return !node.entries.empty();
        } else {
          return false;
        }
      },
      rep);
}

// Moves the children that have subtrees of their own onto `pending` and
// releases the rest, leaving the node without children. Each node handed to
// `pending` is then taken apart the same way, so no destructor ever finds
// more than one level below it.
// Trees from the parser nest brackets at most a few hundred levels deep, so
// the inline part of the stack nearly always suffices; the release needs no
// memory of its own even when none is left.
using ReleaseStack = WorkStack<Exp, 64>;

void detach_children(Exp::Rep& rep, ReleaseStack& pending) {
  auto take = [&](Exp& child) {
    if (owns_subtrees(child.rep())) pending.push_or_release(std::move(child));
  };
  std::visit(
      [&](auto& node) {
        using N = std::remove_cvref_t<decltype(node)>;
        if constexpr (std::is_same_v<N, Exp::FunctionCall>) {
          for (auto& arg : node.item.args) take(arg);
          node.item.args.clear();
        } else if constexpr (std::is_same_v<N, Exp::Not>) {
          if (node.operand) take(*node.operand);
          node.operand.reset();
        } else if constexpr (IsBinary<N>::value) {
          if (node.left) take(*node.left);
          if (node.right) take(*node.right);
          node.left.reset();
          node.right.reset();
        } else if constexpr (std::is_same_v<N, Exp::Array>) {
          for (auto& element : node.elements) take(element);
          node.elements.clear();
        } else if constexpr (std::is_same_v<N, Exp::Object>) {
          for (auto& entry : node.entries) take(entry.second);
          node.entries.clear();
        }
      },
      rep);
}

Exp placeholder() { return Exp(Exp::Rep()); }

struct CloneTask {
  const Exp* source;
  Exp* target;
};

bool is_leaf(const Exp& exp) {
  return std::holds_alternative<Exp::Literal>(exp.rep()) || std::holds_alternative<Exp::Variable>(exp.rep());
}

Exp clone_leaf(const Exp& leaf) {
  if (const auto* literal = std::get_if<Exp::Literal>(&leaf.rep())) return Exp::literal(literal->value.clone());
  return Exp(Exp::Rep(std::in_place_type<Exp::Variable>,
                      Exp::Variable{std::get<Exp::Variable>(leaf.rep()).path.clone()}));
}

// The copy of a child: leaves are copied at once; any other child becomes a
// placeholder with a task to fill it in, once it sits at its final address.
Exp child_copy(const Exp& child) { return is_leaf(child) ? clone_leaf(child) : placeholder(); }

void queue_unless_leaf(const Exp& child, Exp& target, std::vector<CloneTask>& tasks) {
  if (!is_leaf(child)) tasks.push_back({&child, &target});
}

// A copy of one node whose inner children are placeholders, each with a task
// queued to fill it in later. Children live behind unique_ptrs or in vectors
// reserved up front, so the queued target addresses stay valid when the
// returned node is moved into place.
Exp clone_node(const Exp& source, std::vector<CloneTask>& tasks) {
  return std::visit(
      [&](const auto& node) -> Exp {
        using N = std::remove_cvref_t<decltype(node)>;
        if constexpr (std::is_same_v<N, Exp::Literal> || std::is_same_v<N, Exp::Variable>) {
          return clone_leaf(source);
        } else if constexpr (std::is_same_v<N, Exp::FunctionCall>) {
          std::vector<Exp> args;
          args.reserve(node.item.args.size());
          for (const Exp& arg : node.item.args) {
            args.push_back(child_copy(arg));
            queue_unless_leaf(arg, args.back(), tasks);
          }
          return Exp(Exp::Rep(std::in_place_type<Exp::FunctionCall>,
                              Exp::FunctionCall{FunctionItem{node.item.name, std::move(args), node.item.builtin}}));
        } else if constexpr (std::is_same_v<N, Exp::Not>) {
          auto operand = std::make_unique<Exp>(child_copy(*node.operand));
          queue_unless_leaf(*node.operand, *operand, tasks);
          return Exp(Exp::Rep(std::in_place_type<Exp::Not>, Exp::Not{std::move(operand)}));
        } else if constexpr (IsBinary<N>::value) {
          auto left = std::make_unique<Exp>(child_copy(*node.left));
          auto right = std::make_unique<Exp>(child_copy(*node.right));
          queue_unless_leaf(*node.left, *left, tasks);
          queue_unless_leaf(*node.right, *right, tasks);
          return Exp(Exp::Rep(std::in_place_type<N>, N{std::move(left), std::move(right)}));
        } else if constexpr (std::is_same_v<N, Exp::Array>) {
          std::vector<Exp> elements;
          elements.reserve(node.elements.size());
          for (const Exp& element : node.elements) {
            elements.push_back(child_copy(element));
            queue_unless_leaf(element, elements.back(), tasks);
          }
          return Exp(Exp::Rep(std::in_place_type<Exp::Array>, Exp::Array{std::move(elements)}));
        } else {
          static_assert(std::is_same_v<N, Exp::Object>);
          std::vector<std::pair<std::string, Exp>> entries;
          entries.reserve(node.entries.size());
          for (const auto& [key, value] : node.entries) {
            entries.emplace_back(key, child_copy(value));
            queue_unless_leaf(value, entries.back().second, tasks);
          }
          return Exp(Exp::Rep(std::in_place_type<Exp::Object>, Exp::Object{std::move(entries)}));
        }
      },
      source.rep());
}

// Compares the payloads of two nodes of the same kind, children excluded.
bool node_eq(const Exp::Rep& a, const Exp::Rep& b) {
  return std::visit(
      [&](const auto& x) {
        using N = std::remove_cvref_t<decltype(x)>;
        const N& y = std::get<N>(b);
        if constexpr (std::is_same_v<N, Exp::Literal>) {
          return x.value.eq(y.value);
        } else if constexpr (std::is_same_v<N, Exp::Variable>) {
          return x.path.eq(y.path);
        } else if constexpr (std::is_same_v<N, Exp::FunctionCall>) {
          return x.item.name == y.item.name && x.item.args.size() == y.item.args.size();
        } else if constexpr (std::is_same_v<N, Exp::Array>) {
          return x.elements.size() == y.elements.size();
        } else if constexpr (std::is_same_v<N, Exp::Object>) {
          if (x.entries.size() != y.entries.size()) return false;
          for (std::size_t i = 0; i < x.entries.size(); ++i) {
            if (x.entries[i].first != y.entries[i].first) return false;
          }
          return true;
        } else {
          return true;  // Not and the two-operand kinds carry only children
        }
      },
      a);
}

// Queues the pairs of corresponding children of two nodes that `node_eq` found
// alike (same kind, same counts). They are pushed in reverse so that the
// left-most pair is compared first and the first difference in source order
// ends the walk.
void push_child_pairs(const Exp::Rep& a, const Exp::Rep& b,
                      std::vector<std::pair<const Exp*, const Exp*>>& pending) {
  std::visit(
      [&](const auto& x) {
        using N = std::remove_cvref_t<decltype(x)>;
        const N& y = std::get<N>(b);
        if constexpr (std::is_same_v<N, Exp::FunctionCall>) {
          for (std::size_t i = x.item.args.size(); i-- > 0;) {
            pending.emplace_back(&x.item.args[i], &y.item.args[i]);
          }
        } else if constexpr (std::is_same_v<N, Exp::Not>) {
          pending.emplace_back(x.operand.get(), y.operand.get());
        } else if constexpr (IsBinary<N>::value) {
          pending.emplace_back(x.right.get(), y.right.get());
          pending.emplace_back(x.left.get(), y.left.get());
        } else if constexpr (std::is_same_v<N, Exp::Array>) {
          for (std::size_t i = x.elements.size(); i-- > 0;) {
            pending.emplace_back(&x.elements[i], &y.elements[i]);
          }
        } else if constexpr (std::is_same_v<N, Exp::Object>) {
          for (std::size_t i = x.entries.size(); i-- > 0;) {
            pending.emplace_back(&x.entries[i].second, &y.entries[i].second);
          }
        }
      },
      a);
}

}  // namespace

Exp::~Exp() {
  if (!owns_subtrees(rep_)) return;
  ReleaseStack pending;
  detach_children(rep_, pending);
  while (!pending.empty()) {
    Exp node = pending.pop();
    detach_children(node.rep_, pending);
  }
}

Exp& Exp::operator=(Exp&& other) noexcept {
  if (this != &other) {
    // `other` may live inside this tree (`e = std::move(*left)`), so the old
    // contents are released only after `other` has been moved out.
    Exp old(std::move(rep_));
    rep_ = std::move(other.rep_);
  }
  return *this;
}

Exp Exp::gt(Exp left, Exp right) {
  return Exp(Rep(std::in_place_type<Gt>,
                 Gt{std::make_unique<Exp>(std::move(left)), std::make_unique<Exp>(std::move(right))}));
}

Exp Exp::lt(Exp left, Exp right) {
  return Exp(Rep(std::in_place_type<Lt>,
                 Lt{std::make_unique<Exp>(std::move(left)), std::make_unique<Exp>(std::move(right))}));
}

Exp Exp::geq(Exp left, Exp right) {
  return Exp(Rep(std::in_place_type<Geq>, Geq{std::make_unique<Exp>(std::move(left)),
                                              std::make_unique<Exp>(std::move(right))}));
}

Exp Exp::leq(Exp left, Exp right) {
  return Exp(Rep(std::in_place_type<Leq>, Leq{std::make_unique<Exp>(std::move(left)),
                                              std::make_unique<Exp>(std::move(right))}));
}

Exp Exp::clone() const {
  std::vector<CloneTask> tasks;
  Exp root = clone_node(*this, tasks);
  while (!tasks.empty()) {
    const CloneTask task = tasks.back();
    tasks.pop_back();
    *task.target = clone_node(*task.source, tasks);
  }
  return root;
}

bool Exp::eq(const Exp& other) const {
  std::vector<std::pair<const Exp*, const Exp*>> pending;
  pending.emplace_back(this, &other);
  while (!pending.empty()) {
    const auto [a, b] = pending.back();
    pending.pop_back();
    if (a->rep_.index() != b->rep_.index()) return false;
    if (!node_eq(a->rep_, b->rep_)) return false;
    push_child_pairs(a->rep_, b->rep_, pending);
  }
  return true;
}

Exp Exp::into_owned() && {
  std::vector<Exp*> pending;
  pending.push_back(this);
  while (!pending.empty()) {
    Exp* node = pending.back();
    pending.pop_back();
    if (auto* literal = std::get_if<Literal>(&node->rep_)) {
      literal->value = std::move(literal->value).into_owned();
    } else {
      for_each_child(node->rep_, [&](Exp& child) { pending.push_back(&child); });
    }
  }
  return std::move(*this);
}

}  // namespace vextil
