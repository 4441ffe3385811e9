/*
 * Tests the expression tree Exp: structural equality, the comparison constructors,
 * FunctionItem::make, clone, into_owned, move assignment and push_children. Most trees come from
 * parse, which expects the whole text to be consumed, while var and binary build nodes directly.
 * The deep tests build chains of 100000 nodes and check that cloning, comparing, owning and
 * destroying such trees work without native recursion. collect_strings gathers literal strings so
 * that borrowed and owned text can be told apart.
 */
#include "vextil/src/types/exp.h"

#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "vextil/src/parser/parser.h"

namespace vextil {
namespace {

Exp parse(std::string_view text) {
  auto parsed = parse_exp(text);
  EXPECT_TRUE(parsed.has_value()) << text;
  EXPECT_TRUE(parsed->rest.empty()) << text;
  return std::move(parsed->value);
}

Exp var(std::string name) {
  // A variable with one plain step and no index, as parse gives for a bare name.
  return Exp(Exp::Rep(Exp::Variable{VarAccess(VarName{std::move(name), {}})}));
}

template <class Node>
Exp binary(Exp left, Exp right) {
  // Works for any node type that is built from a left and a right child, such as Or, And or Eq.
  return Exp(Exp::Rep(std::in_place_type<Node>, Node{std::make_unique<Exp>(std::move(left)),
                                                     std::make_unique<Exp>(std::move(right))}));
}

// Every literal string of a tree, in no particular order.
void collect_strings(const Exp& exp, std::vector<const Str*>& out) {
  // Uses its own stack of nodes instead of recursion. Two trees of the same shape are visited in
  // the same order, and the clone test relies on this to pair their strings by position.
  std::vector<const Exp*> pending{&exp};
  while (!pending.empty()) {
    const Exp* node = pending.back();
    pending.pop_back();
    std::visit(
        [&](const auto& n) {
          using N = std::remove_cvref_t<decltype(n)>;
          if constexpr (std::is_same_v<N, Exp::Literal>) {
            if (const Str* s = n.value.as_string()) out.push_back(s);
          } else if constexpr (std::is_same_v<N, Exp::FunctionCall>) {
            for (const Exp& a : n.item.args) pending.push_back(&a);
          } else if constexpr (std::is_same_v<N, Exp::Not>) {
            pending.push_back(n.operand.get());
          } else if constexpr (requires { n.left; }) {
            pending.push_back(n.left.get());
            pending.push_back(n.right.get());
          } else if constexpr (std::is_same_v<N, Exp::Array>) {
            for (const Exp& e : n.elements) pending.push_back(&e);
          } else if constexpr (std::is_same_v<N, Exp::Object>) {
            for (const auto& e : n.entries) pending.push_back(&e.second);
          }
        },
        node->rep());
  }
}

TEST(ExpEq, ComparesKindsThenPayloadsInOrder) {
  struct Case {
    std::string a;
    std::string b;
    bool equal;
  };
  // Equality is structural: a > b and b < a differ, and so do a == b and !(a != b). Float literals
  // compare as numbers, so 0.0 equals -0.0, while 1 and 1.0 differ by kind. Quote style and the
  // raw prefix do not affect equality, object entries compare regardless of written order, and
  // function names are case-sensitive.
  const Case cases[] = {
      {"a > b", "b < a", false},
      {"a == b", "!(a != b)", false},
      {"a == b", "a==b", true},
      {"1", "1.0", false},
      {"0.0", "-0.0", true},
      {"1", "true", false},
      {"null", "null", true},
      {"r'x'", "'x'", true},
      {"'x'", "\"x\"", true},
      {"'x'", "'y'", false},
      {"{'a': 1, 'b': [2]}", "{\"b\": [2], \"a\": 1}", true},
      {"{'a': 1}", "{'b': 1}", false},
      {"{'a': 1}", "{'a': 2}", false},
      {"{'a': 1}", "{'a': 1, 'b': 1}", false},
      {"f(a, b)", "f(b, a)", false},
      {"f(a, a)", "f(a, a)", true},
      {"f(a)", "f(a, a)", false},
      {"f()", "f(,)", true},
      {"F()", "f()", false},
      {"f(a)", "g(a)", false},
      {"a.b", "a.b[0]", false},
      {"a[0]", "a[1]", false},
      {"a.b", "a.b", true},
      {"[]", "{}", false},
      {"[]", "[ ]", true},
      {"[1, [2]]", "[1, [3]]", false},
      {"[1, 2]", "[1]", false},
      {"a || b && c", "a || b && c", true},
      {"a || b && c", "a || b || c", false},
      {"a < b", "a <= b", false},
      {"(a > b) > c", "a > (b > c)", false},
      {"!a", "a", false},
      {"!a", "!b", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.a + " vs " + c.b);
    const Exp a = parse(c.a);
    const Exp b = parse(c.b);
    // Each pair is checked both ways, and through operator== as well.
    EXPECT_EQ(a.eq(b), c.equal);
    EXPECT_EQ(b.eq(a), c.equal);
    EXPECT_EQ(a == b, c.equal);
  }
}

TEST(ExpConstructors, ComparisonsKeepLeftThenRight) {
  struct Case {
    Exp (*make)(Exp, Exp);
    std::string text;
  };
  const Case cases[] = {
      {&Exp::gt, "a > b"}, {&Exp::lt, "a < b"}, {&Exp::geq, "a >= b"}, {&Exp::leq, "a <= b"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const Exp made = c.make(var("a"), var("b"));
    EXPECT_TRUE(made.eq(parse(c.text)));
    // Swapping the arguments must give a different tree, so each constructor keeps its first
    // argument on the left.
    EXPECT_FALSE(made.eq(c.make(var("b"), var("a"))));
  }
}

TEST(FunctionItem, CopiesTheNameAndTakesTheArguments) {
  std::string source = "len(x)";
  std::vector<Exp> args;
  args.push_back(var("x"));
  const FunctionItem item =
      FunctionItem::make(std::string_view(source).substr(0, 3), std::move(args));
  // Overwriting the source after make shows that the name was copied, not viewed.
  source.assign("xxxxxx");
  EXPECT_EQ(item.name, "len");
  ASSERT_EQ(item.args.size(), 1u);
  EXPECT_TRUE(item.args[0].eq(var("x")));
}

TEST(ExpClone, CopiesEverythingButBorrowedBytes) {
  const std::string text = "[r'raw', 'own', f({'k': r'v'}, a.b[1]), !(x > 1.5), null]";
  const Exp original = parse(text);
  const Exp copy = original.clone();
  EXPECT_TRUE(copy.eq(original));

  std::vector<const Str*> before, after;
  collect_strings(original, before);
  collect_strings(copy, after);
  // The three literal strings are 'raw', 'own' and 'v'. The object key 'k' is not a literal and is
  // not collected.
  ASSERT_EQ(before.size(), 3u);
  ASSERT_EQ(after.size(), before.size());
  for (std::size_t i = 0; i < before.size(); ++i) {
    SCOPED_TRACE(before[i]->view());
    EXPECT_EQ(after[i]->is_owned(), before[i]->is_owned());
    // Borrowed text keeps pointing into the source; owned text is new.
    EXPECT_EQ(after[i]->view().data() == before[i]->view().data(), !before[i]->is_owned());
  }
}

TEST(ExpClone, NaNLiteralIsUnequalToItsCopy) {
  const Exp nan = Exp::literal(Value::floating(std::numeric_limits<double>::quiet_NaN()));
  // eq compares float literals by value, so a NaN literal never equals anything, not even the same
  // tree.
  EXPECT_FALSE(nan.clone().eq(nan));
  EXPECT_FALSE(nan.eq(nan));
}

TEST(ExpIntoOwned, OutlivesItsSourceText) {
  const std::string texts[] = {
      "[r'raw', '', \"esc\\n\", {'k': [r'deep']}, f(r'arg') == r'x', !(r'y')]",
      "a.b || c",
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    auto source = std::make_unique<std::string>(text);
    // The source is overwritten below before the comparison, so only a tree holding its own copy
    // of every string can still match reference.
    Exp owned = parse(*source).into_owned();
    const Exp reference = parse(text);
    // Overwrite and free the source: a tree still borrowing from it would
    // now compare unequal (or be caught by the address sanitizer).
    source->assign(text.size(), '#');
    source.reset();
    EXPECT_TRUE(owned.eq(reference));
    std::vector<const Str*> strings;
    collect_strings(owned, strings);
    for (const Str* s : strings) EXPECT_TRUE(s->is_owned()) << s->view();
    EXPECT_TRUE(owned.clone().eq(reference));
  }
}

// A chain as long as the ones that hostile or generated text produces.
constexpr int kChainLength = 100000;

template <class Make>
Exp left_chain(Make make, std::string_view last) {
  // The tree is left-deep: the literal "first" sits at the bottom, and each of the kChainLength -
  // 1 nodes above adds an integer on the right. With a length of 3 this gives ((first op 1) op 2).
  Exp tree = Exp::literal(Value::borrowed_string(last));
  for (int i = 1; i < kChainLength; ++i)
    tree = make(std::move(tree), Exp::literal(Value::integer(i)));
  return tree;
}

TEST(ExpDeepTrees, LongOperatorChainsNeedNoNativeRecursion) {
  struct Case {
    std::string name;
    Exp (*make)(Exp, Exp);
  };
  const Case cases[] = {
      {"||", &binary<Exp::Or>},
      {"&&", &binary<Exp::And>},
      {"<", &Exp::lt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Exp tree = left_chain(c.make, "first");
    Exp copy = tree.clone();
    EXPECT_TRUE(copy.eq(tree));
    Exp owned = std::move(copy).into_owned();
    EXPECT_TRUE(owned.eq(tree));
    // A difference at the very bottom of the spine is found too.
    Exp* bottom = &owned;
    // Follows left children down the spine until the bottom literal is reached.
    while (!std::holds_alternative<Exp::Literal>(bottom->rep())) {
      std::visit(
          [&](auto& node) {
            if constexpr (requires { node.left; }) bottom = node.left.get();
          },
          bottom->rep());
    }
    *bottom = Exp::literal(Value::borrowed_string("other"));
    // Only the bottom literal changed, so eq must walk the whole spine to find the difference.
    EXPECT_FALSE(owned.eq(tree));
  }
}

TEST(ExpDeepTrees, DeepNestingOfEveryKindNeedsNoNativeRecursion) {
  // Trees built directly may nest far deeper than the parser allows.
  Exp tree = Exp::literal(Value::borrowed_string("leaf"));
  for (int i = 0; i < kChainLength; ++i) {
    // Cycles through five shapes, each wrapping the previous tree: Not, an array holding it
    // second, a call with it as the only argument, an object under "k", and the right side of an
    // Eq. Each shape is used 20000 times.
    switch (i % 5) {
      case 0:
        tree = Exp(Exp::Rep(Exp::Not{std::make_unique<Exp>(std::move(tree))}));
        break;
      case 1: {
        std::vector<Exp> elements;
        elements.push_back(var("e"));
        elements.push_back(std::move(tree));
        tree = Exp(Exp::Rep(Exp::Array{std::move(elements)}));
        break;
      }
      case 2: {
        std::vector<Exp> args;
        args.push_back(std::move(tree));
        tree = Exp(Exp::Rep(Exp::FunctionCall{FunctionItem::make("f", std::move(args))}));
        break;
      }
      case 3: {
        std::vector<std::pair<std::string, Exp>> entries;
        entries.emplace_back("k", std::move(tree));
        tree = Exp(Exp::Rep(Exp::Object{std::move(entries)}));
        break;
      }
      default:
        tree = binary<Exp::Eq>(var("l"), std::move(tree));
        break;
    }
  }
  // Cloning, comparing and into_owned all walk the full depth, and the trees are destroyed at the
  // end of the test as well.
  Exp copy = tree.clone();
  EXPECT_TRUE(copy.eq(tree));
  Exp owned = std::move(copy).into_owned();
  EXPECT_TRUE(owned.eq(tree));
}

TEST(ExpMoveAssign, FromOwnSubtree) {
  Exp tree = parse("(a || b) && c");
  auto* node = std::get_if<Exp::And>(&tree.rep());
  ASSERT_NE(node, nullptr);
  // The right side is a child owned by tree itself, so the assignment must take it out before
  // releasing the old tree.
  tree = std::move(*node->left);
  EXPECT_TRUE(tree.eq(parse("a || b")));
}

TEST(ExpPushChildren, HandsOutEachDirectChildOnce) {
  struct Case {
    std::string text;
    std::vector<std::string> children;  // each child in source order
  };
  // Leaves, including variable paths with several steps, have no children. Children come out in
  // source order, except object entries, which come out in key order, so 'j' (b) precedes 'k' (a).
  const Case cases[] = {
      {"1", {}},
      {"a.b", {}},
      {"!a", {"a"}},
      {"a || b", {"a", "b"}},
      {"a <= 2", {"a", "2"}},
      {"f(a, 1 == b, [c])", {"a", "1 == b", "[c]"}},
      {"[a, !b]", {"a", "!b"}},
      {"{'k': a, 'j': b}", {"b", "a"}},  // entries in key order
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const Exp tree = parse(c.text);
    std::vector<const Exp*> pending;
    // push_children appends only direct children; grandchildren such as b inside !b are not added.
    tree.push_children(pending);
    ASSERT_EQ(pending.size(), c.children.size());
    for (std::size_t i = 0; i < pending.size(); ++i) {
      EXPECT_TRUE(pending[i]->eq(parse(c.children[i]))) << c.children[i];
    }
  }
}

}  // namespace
}  // namespace vextil
