/*
 * Checks engine values: equality with no cross-type conversion and IEEE float rules; debug text
 * with its float and quoted forms; object maps ordered by unsigned key bytes, where the last
 * duplicate wins; into_owned and clone with borrowed strings; truthiness; type names; and
 * operations on values nested ten thousand levels deep. Cases are built with the support builders.
 * S borrows its text, so each source string is declared before the values that point into it and
 * outlives them.
 */
#include "vextil/src/types/value.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "vextil/tests/support/values.h"

namespace vextil {
namespace {

using testing::A;
using testing::B;
using testing::E;
using testing::F;
using testing::I;
using testing::KV;
using testing::N;
using testing::O;
using testing::OS;
using testing::S;

// NaN and infinity shared by the tables below.
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// Each row is checked both ways round, so equality must be symmetric. NaN is unequal to itself
// even inside an array, while 0.0 equals -0.0. A borrowed and an owned string compare by their
// bytes, and two objects built in different orders are equal because both become sorted maps.
TEST(ValueTest, EqualityHasNoConversionsAndFollowsIeee) {
  struct Case {
    const char* name;
    Value a, b;
    bool equal;
  };
  Case cases[] = {
      {"int vs float", I(1), F(1.0), false},
      {"int 0 vs false", I(0), B(false), false},
      {"empty array vs empty object", A(), O(), false},
      {"null vs null", N(), N(), true},
      {"null vs int 0", N(), I(0), false},
      {"nan vs itself", F(kNaN), F(kNaN), false},
      {"array holding nan", A(F(kNaN)), A(F(kNaN)), false},
      {"zero vs negative zero", F(0.0), F(-0.0), true},
      {"borrowed vs owned string", S("abc"), OS("abc"), true},
      {"normalisation differs", S("\xC3\xA9"), S("e\xCC\x81"), false},
      {"strings of different length", S("ab"), S("abc"), false},
      {"array order matters", A(I(1), I(2)), A(I(2), I(1)), false},
      {"array lengths differ", A(I(1)), A(I(1), I(1)), false},
      {"nested arrays", A(A(I(1), S("x")), N()), A(A(I(1), OS("x")), N()), true},
      {"nested arrays differ deep", A(A(A(I(1)))), A(A(A(I(2)))), false},
      {"objects built in different orders", O(KV("a", I(1)), KV("b", A(I(2)))),
       O(KV("b", A(I(2))), KV("a", I(1))), true},
      {"object keys differ", O(KV("a", I(1))), O(KV("b", I(1))), false},
      {"object values differ", O(KV("a", I(1))), O(KV("a", F(1.0))), false},
      {"object sizes differ", O(KV("a", I(1))), O(KV("a", I(1)), KV("b", N())), false},
      {"bools", B(true), B(true), true},
  };
  for (const Case& c : cases) {
    // The values stream in debug form, so a failure shows both sides.
    EXPECT_EQ(c.a.eq(c.b), c.equal) << c.name << ": " << c.a << " vs " << c.b;
    EXPECT_EQ(c.b.eq(c.a), c.equal) << c.name << " (swapped)";
  }
}

// Each variant is tagged with its type name. Objects print with sorted keys, each quoted like a
// string, and operator<< writes the same text as debug_text.
TEST(ValueTest, DebugText) {
  struct Case {
    Value value;
    const char* expected;
  };
  Case cases[] = {
      {N(), "Null"},
      {I(-42), "Int(-42)"},
      {I(std::numeric_limits<std::int64_t>::min()), "Int(-9223372036854775808)"},
      {B(true), "Bool(true)"},
      {B(false), "Bool(false)"},
      {F(3.0), "Float(3.0)"},
      {F(1e16), "Float(1e16)"},
      {F(0.00001), "Float(1e-5)"},
      {F(-0.0), "Float(-0.0)"},
      {F(kNaN), "Float(NaN)"},
      {S("'\"\n"), "String(\"'\\\"\\n\")"},
      {OS("owned"), "String(\"owned\")"},
      {A(), "Array([])"},
      {O(), "Object({})"},
      {O(KV("b", S("x")), KV("a", A(I(1), N()))),
       "Object({\"a\": Array([Int(1), Null]), \"b\": String(\"x\")})"},
      {O(KV("a\"b", N())), "Object({\"a\\\"b\": Null})"},
      {A(A(), O(), A(A(B(false)))),
       "Array([Array([]), Object({}), Array([Array([Bool(false)])])])"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.value.debug_text(), c.expected);
  std::ostringstream os;
  os << A(I(1));
  EXPECT_EQ(os.str(), "Array([Int(1)])");
}

// A float always reads as a float: whole numbers keep ".0". Magnitudes from 1e-4 up to below 1e16
// print positionally and the rest with an exponent that has no plus sign or padding. So
// 9999999999999998.0 stays positional while 1e16 gives "1e16", and 9.999999999999999e-5, just
// under 1e-4, switches to exponent form. 0.1 + 0.2 shows all seventeen significant digits are kept
// when needed.
TEST(ValueTest, FloatDebugForm) {
  struct Case {
    double value;
    const char* expected;
  };
  const Case cases[] = {
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {kNaN, "NaN"},
      {-kNaN, "NaN"},
      {kInf, "inf"},
      {-kInf, "-inf"},
      {1.0, "1.0"},
      {0.5, "0.5"},
      {-2.5, "-2.5"},
      {1234.25, "1234.25"},
      {0.1 + 0.2, "0.30000000000000004"},
      {0.0001, "0.0001"},
      {0.00012, "0.00012"},
      {9.999999999999999e-5, "9.999999999999999e-5"},
      {1e15, "1000000000000000.0"},
      {9999999999999998.0, "9999999999999998.0"},
      {1e16, "1e16"},
      {1.5e-5, "1.5e-5"},
      {1.2345e20, "1.2345e20"},
      {-1e100, "-1e100"},
      {5e-324, "5e-324"},
      {2.2250738585072014e-308, "2.2250738585072014e-308"},
      {1.7976931348623157e308, "1.7976931348623157e308"},
      {123456789012345.6, "123456789012345.6"},
  };
  for (const Case& c : cases) {
    std::string out;
    append_float_debug(c.value, out);
    EXPECT_EQ(out, c.expected) << "for " << c.value;
  }
}

TEST(ValueTest, QuotedForm) {
  struct Case {
    std::string text;
    const char* expected;
  };
  const Case cases[] = {
      {"", "\"\""},
      {"plain text", "\"plain text\""},
      {"\"\\\t\r\n", "\"\\\"\\\\\\t\\r\\n\""},
      {std::string("a\0b", 3), "\"a\\0b\""},
      {"'", "\"'\""},
      {"\x01", "\"\\u{1}\""},
      {"\x7f", "\"\\u{7f}\""},
      {"\x0b\x0c", "\"\\u{b}\\u{c}\""},
      {"\xC2\xA0", "\"\\u{a0}\""},        // no-break space (Zs)
      {"e\xCC\x81", "\"e\\u{301}\""},     // combining acute (Grapheme_Extend)
      {"\xE2\x80\x8B", "\"\\u{200b}\""},  // zero width space (Cf)
      {"\xE2\x80\xA8\xE2\x80\xA9", "\"\\u{2028}\\u{2029}\""},
      {"\xE3\x80\x80", "\"\\u{3000}\""},  // ideographic space (Zs)
      {"\xCD\xB8", "\"\\u{378}\""},       // unassigned (Cn)
      {"\xEE\x80\x80", "\"\\u{e000}\""},  // private use (Co)
      {"\xC3\xA9\xE6\xB0\xB4\xF0\x9F\x98\x80", "\"\xC3\xA9\xE6\xB0\xB4\xF0\x9F\x98\x80\""},
  };
  for (const Case& c : cases) {
    std::string out;
    append_quoted(c.text, out);
    EXPECT_EQ(out, c.expected);
  }
}

// Comparing bytes as unsigned puts uppercase "B" (0x42) before lowercase "a" (0x61).
TEST(ValueTest, ObjectKeysAreOrderedByUnsignedBytes) {
  ObjectMap map = ObjectMap::from_entries(E(KV("\xC3\xA9", I(1)), KV("z", I(2)), KV("ab", I(3)),
                                            KV("a", I(4)), KV("B", I(5)), KV("", I(6))));
  std::vector<std::string> keys;
  for (const auto& [key, value] : map) keys.push_back(key);
  // A byte above 0x7F sorts after every ASCII byte; a prefix comes first.
  EXPECT_EQ(keys, (std::vector<std::string>{"", "B", "a", "ab", "z", "\xC3\xA9"}));
}

// Of the three "k" entries, only the last value, 3, is kept, so the map holds three keys, not
// five.
TEST(ValueTest, FromEntriesKeepsTheLastOfEqualKeys) {
  ObjectMap map = ObjectMap::from_entries(
      E(KV("k", I(1)), KV("a", I(0)), KV("k", I(2)), KV("k", I(3)), KV("b", I(9))));
  EXPECT_EQ(Value::object(std::move(map)).debug_text(),
            "Object({\"a\": Int(0), \"b\": Int(9), \"k\": Int(3)})");
}

// insert_or_assign on an existing key replaces the value in place, so the size stays 3. find gives
// nullptr for an absent key, the empty key included.
TEST(ValueTest, InsertOrAssignAndFind) {
  ObjectMap map;
  map.insert_or_assign("m", I(1));
  map.insert_or_assign("a", I(2));
  map.insert_or_assign("z", I(3));
  map.insert_or_assign("m", S("replaced"));
  EXPECT_EQ(map.size(), 3u);
  ASSERT_NE(map.find("m"), nullptr);
  EXPECT_EQ(map.find("m")->debug_text(), "String(\"replaced\")");
  EXPECT_EQ(map.find("q"), nullptr);
  EXPECT_EQ(map.find(""), nullptr);
  EXPECT_TRUE(map.contains("z"));
  EXPECT_EQ(Value::object(std::move(map)).debug_text(),
            "Object({\"a\": Int(2), \"m\": String(\"replaced\"), \"z\": Int(3)})");
}

// into_owned consumes the value and walks the whole tree through objects and arrays. The substr
// row makes a second borrowed view that starts at the same pointer as the source, and it has to be
// copied too.
TEST(ValueTest, IntoOwnedOwnsEveryString) {
  const std::string source = "borrowed text";
  const std::string_view sv = source;
  Value v = A(O(KV("a", S(sv)), KV("b", A(S(sv.substr(0, 8))))), S(sv), I(1));
  // The clone is taken first because into_owned consumes v; the clone still borrows source, which
  // outlives it.
  const Value original = v.clone();
  Value owned = std::move(v).into_owned();
  EXPECT_TRUE(owned.eq(original));
  // Every string now owns its bytes: none points into the source any more.
  std::vector<const Value*> pending{&owned};
  std::size_t strings = 0;
  while (!pending.empty()) {
    const Value* cur = pending.back();
    pending.pop_back();
    if (const Str* s = cur->as_string()) {
      ++strings;
      EXPECT_TRUE(s->is_owned());
      // Each string's data pointer is checked against the source buffer's byte range; an owned
      // copy lives elsewhere.
      EXPECT_FALSE(s->view().data() >= source.data() &&
                   s->view().data() < source.data() + source.size());
    } else if (const auto* a = cur->as_array()) {
      for (const Value& x : *a) pending.push_back(&x);
    } else if (const auto* o = cur->as_object()) {
      for (const auto& e : *o) pending.push_back(&e.second);
    }
  }
  EXPECT_EQ(strings, 3u);

  // A tree with no strings comes through into_owned with equal content.
  Value plain = A(I(1), F(2.5), N());
  EXPECT_TRUE(std::move(plain).into_owned().eq(A(I(1), F(2.5), N())));
}

// clone keeps a borrowed string borrowed, pointing at the same source bytes, but copies an owned
// string into a new buffer. A clone of borrowed data therefore lives only as long as its source.
TEST(ValueTest, CloneKeepsBorrowedTextBorrowed) {
  const std::string source = "text";
  Value borrowed = S(source);
  Value copy = borrowed.clone();
  EXPECT_TRUE(copy.eq(borrowed));
  EXPECT_FALSE(copy.as_string()->is_owned());
  EXPECT_EQ(copy.as_string()->view().data(), source.data());

  Value owned = OS("text");
  Value owned_copy = owned.clone();
  EXPECT_TRUE(owned_copy.as_string()->is_owned());
  EXPECT_NE(owned_copy.as_string()->view().data(), owned.as_string()->view().data());

  Value nested = O(KV("x", A(I(1), O(KV("y", S(source))))));
  Value nested_copy = nested.clone();
  EXPECT_EQ(nested_copy.debug_text(), nested.debug_text());
  EXPECT_TRUE(nested_copy.eq(nested));
}

// Zero, both zero signs, false, the empty string, array and object, and null are falsy. NaN is
// truthy, and so are a one-space string, -1, and any nonempty container, even one that holds only
// falsy values.
TEST(ValueTest, Truthiness) {
  struct Case {
    Value value;
    bool truthy;
  };
  Case cases[] = {
      {I(0), false},   {F(0.0), false}, {F(-0.0), false}, {B(false), false},      {S(""), false},
      {A(), false},    {O(), false},    {N(), false},     {F(kNaN), true},        {S(" "), true},
      {A(I(0)), true}, {I(-1), true},   {B(true), true},  {O(KV("", N())), true},
  };
  for (const Case& c : cases) EXPECT_EQ(is_truthy(c.value), c.truthy) << c.value;
}

// For each of the seven variants, get_type gives the expected tag and type_name gives its
// lowercase name.
TEST(ValueTest, TypeOfEachVariant) {
  struct Case {
    Value value;
    Type type;
    const char* name;
  };
  Case cases[] = {
      {I(1), Type::Int, "int"},      {S("s"), Type::String, "string"},
      {B(true), Type::Bool, "bool"}, {F(1.0), Type::Float, "float"},
      {A(), Type::Array, "array"},   {O(), Type::Object, "object"},
      {N(), Type::Null, "null"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.value.get_type(), c.type) << c.value;
    EXPECT_EQ(type_name(c.value.get_type()), c.name) << c.value;
  }
}

// Bindings from Python may nest as deep as the interpreter allows; every deep
// operation must cope without exhausting the native stack.
TEST(ValueTest, DeeplyNestedValuesAreSafe) {
  // With objects, odd levels are one-key objects; every other level is a two-element array whose
  // second element is the level number.
  constexpr int kDepth = 10000;
  const std::string source = "leaf";
  // Runs once with arrays only and once with arrays and objects alternating, so both container
  // kinds are tested at depth.
  for (bool with_objects : {false, true}) {
    Value v = S(source);
    for (int i = 0; i < kDepth; ++i) {
      if (with_objects && i % 2 == 1) {
        ObjectMap m;
        m.insert_or_assign("k", std::move(v));
        v = Value::object(std::move(m));
      } else {
        Value::Array a;
        a.push_back(std::move(v));
        a.push_back(I(i));
        v = Value::array(std::move(a));
      }
    }
    // clone, eq, debug_text and into_owned each go through the full depth; the test passes only if
    // none of them runs out of native stack.
    Value copy = v.clone();
    EXPECT_TRUE(copy.eq(v));
    const std::string text = v.debug_text();
    EXPECT_EQ(copy.debug_text(), text);
    // The leaf's debug form has to appear somewhere in the deep text, so the walk reached the
    // bottom.
    EXPECT_NE(text.find("String(\"leaf\")"), std::string::npos);
    Value owned = std::move(copy).into_owned();
    EXPECT_TRUE(owned.eq(v));
    // A difference at the bottom must be found.
    Value other = S("leaf!");
    // This tree uses arrays only and ends in "leaf!". In the arrays-only run it matches v at every
    // level except the leaf.
    for (int i = 0; i < kDepth; ++i) {
      Value::Array a;
      a.push_back(std::move(other));
      a.push_back(I(i));
      other = Value::array(std::move(a));
    }
    // eq has to tell the two deep trees apart and report false.
    EXPECT_FALSE(other.eq(v));
  }  // destroying all of them must not overflow the stack either
}

}  // namespace
}  // namespace vextil
