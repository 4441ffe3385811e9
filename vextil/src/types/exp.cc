#include "vextil/src/types/exp.h"

#include <algorithm>
#include <cstddef>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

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

template <class N>
constexpr bool kIsLeaf = std::is_same_v<N, Exp::Literal> || std::is_same_v<N, Exp::Variable>;

// The one place that knows where each kind keeps its children. A node that
// has been moved from has none (its vectors are empty, its pointers null).
template <class N>
std::size_t child_count(const N& node) {
  if constexpr (std::is_same_v<N, Exp::FunctionCall>) {
    return node.item.args.size();
  } else if constexpr (std::is_same_v<N, Exp::Not>) {
    return node.operand ? 1 : 0;
  } else if constexpr (IsBinary<N>::value) {
    return node.left ? 2 : 0;  // both operands or, once moved from, neither
  } else if constexpr (std::is_same_v<N, Exp::Array>) {
    return node.elements.size();
  } else if constexpr (std::is_same_v<N, Exp::Object>) {
    return node.entries.size();
  } else {
    static_assert(kIsLeaf<N>);
    return 0;
  }
}

// The child at `i` in source order (left before right, arguments and elements
// in order, object entries in key order). `N` may be const.
template <class N>
auto& child_at(N& node, std::size_t i) {
  using Kind = std::remove_const_t<N>;
  if constexpr (std::is_same_v<Kind, Exp::FunctionCall>) {
    return node.item.args[i];
  } else if constexpr (std::is_same_v<Kind, Exp::Not>) {
    return *node.operand;
  } else if constexpr (IsBinary<Kind>::value) {
    return i == 0 ? *node.left : *node.right;
  } else if constexpr (std::is_same_v<Kind, Exp::Array>) {
    return node.elements[i];
  } else {
    static_assert(std::is_same_v<Kind, Exp::Object>);
    return node.entries[i].second;
  }
}

// Calls `f` on each direct child of `rep`, in source order. With `others`,
// nodes of the same kind and shape as `rep`, `f` receives the corresponding
// children side by side: f(child of rep, child of each other). Every walk
// below (release, copy, equality, `into_owned`) is built on this one visit.
template <class F, class RepT, class... Others>
void for_each_child(F&& f, RepT& rep, Others&... others) {
  std::visit(
      [&](auto& node) {
        using N = std::remove_cvref_t<decltype(node)>;
        if constexpr (!kIsLeaf<N>) {
          for (std::size_t i = 0, n = child_count(node); i < n; ++i) {
            f(child_at(node, i), child_at(std::get<N>(others), i)...);
          }
        }
      },
      rep);
}

bool owns_subtrees(const Exp::Rep& rep) {
  return std::visit(
      [](const auto& node) {
        using N = std::remove_cvref_t<decltype(node)>;
        if constexpr (kIsLeaf<N>) {
          return false;
        } else {
          return child_count(node) != 0;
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
  for_each_child(
      [&](Exp& child) {
        if (owns_subtrees(child.rep())) pending.push_or_release(std::move(child));
      },
      rep);
  // What is left below the node are leaves and emptied husks, which release
  // without walking any further.
  rep.emplace<Exp::Literal>();
}

Exp placeholder() { return Exp(Exp::Rep()); }

std::vector<Exp> placeholders(std::size_t n) {
  std::vector<Exp> out;
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) out.push_back(placeholder());
  return out;
}

std::unique_ptr<Exp> boxed_placeholder() { return std::make_unique<Exp>(placeholder()); }

struct CloneTask {
  const Exp* source;
  Exp* target;
};

bool is_leaf(const Exp& exp) {
  return std::holds_alternative<Exp::Literal>(exp.rep()) ||
         std::holds_alternative<Exp::Variable>(exp.rep());
}

Exp clone_leaf(const Exp& leaf) {
  if (const auto* literal = std::get_if<Exp::Literal>(&leaf.rep())) {
    return Exp::literal(literal->value.clone());
  }
  return Exp(Exp::Rep(std::in_place_type<Exp::Variable>,
                      Exp::Variable{std::get<Exp::Variable>(leaf.rep()).path.clone()}));
}

// A copy of one node's own payload with a placeholder for every child.
// Children live behind unique_ptrs or in vectors sized up front, so their
// addresses stay valid when the returned node is moved into place.
Exp copy_shape(const Exp& source) {
  return std::visit(
      [&](const auto& node) -> Exp {
        using N = std::remove_cvref_t<decltype(node)>;
        if constexpr (kIsLeaf<N>) {
          return clone_leaf(source);
        } else if constexpr (std::is_same_v<N, Exp::FunctionCall>) {
          return Exp(Exp::Rep(
              std::in_place_type<N>,
              N{FunctionItem{node.item.name, placeholders(node.item.args.size()), node.item.builtin,
                             node.item.literal_pattern, node.item.pattern_memo}}));
        } else if constexpr (std::is_same_v<N, Exp::Not>) {
          return Exp(Exp::Rep(std::in_place_type<N>, N{boxed_placeholder()}));
        } else if constexpr (IsBinary<N>::value) {
          return Exp(Exp::Rep(std::in_place_type<N>, N{boxed_placeholder(), boxed_placeholder()}));
        } else if constexpr (std::is_same_v<N, Exp::Array>) {
          return Exp(Exp::Rep(std::in_place_type<N>, N{placeholders(node.elements.size())}));
        } else {
          static_assert(std::is_same_v<N, Exp::Object>);
          std::vector<std::pair<std::string, Exp>> entries;
          entries.reserve(node.entries.size());
          for (const auto& entry : node.entries) entries.emplace_back(entry.first, placeholder());
          return Exp(Exp::Rep(std::in_place_type<N>, N{std::move(entries)}));
        }
      },
      source.rep());
}

// The copy of one node: leaf children are copied at once; every other child
// is left a placeholder with a task queued to fill it in.
Exp clone_node(const Exp& source, std::vector<CloneTask>& tasks) {
  Exp copy = copy_shape(source);
  for_each_child(
      [&](const Exp& from, Exp& to) {
        if (is_leaf(from)) {
          to = clone_leaf(from);
        } else {
          tasks.push_back({&from, &to});
        }
      },
      source.rep(), copy.rep());
  return copy;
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
    // Pushed in reverse, so that the left-most pair is compared first and the
    // first difference in source order ends the walk.
    const std::size_t first = pending.size();
    for_each_child([&](const Exp& x, const Exp& y) { pending.emplace_back(&x, &y); }, a->rep_,
                   b->rep_);
    std::reverse(pending.begin() + static_cast<std::ptrdiff_t>(first), pending.end());
  }
  return true;
}

void Exp::push_children(std::vector<const Exp*>& pending) const {
  for_each_child([&](const Exp& child) { pending.push_back(&child); }, rep_);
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
      for_each_child([&](Exp& child) { pending.push_back(&child); }, node->rep_);
    }
  }
  return std::move(*this);
}

}  // namespace vextil
