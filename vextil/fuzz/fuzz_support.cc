/*
 * Supplies the fuzz targets' shared checks: check aborts with a message, as_utf8 admits only
 * well-formed UTF-8, and is_suffix_of compares positions in memory rather than contents. The NaN
 * and internal-error queries walk values, trees and error chains with explicit stacks or loops, so
 * input depth never becomes native stack depth.
 */
#include "vextil/fuzz/fuzz_support.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <variant>
#include <vector>

namespace vextil::fuzz {

void check(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "invariant broken: %s\n", what);
  std::abort();
}

std::optional<std::string_view> as_utf8(const std::uint8_t* data, std::size_t size) {
  // Written out rather than taken from the engine, so that a fault in the
  // engine's own UTF-8 handling cannot hide itself here.
  std::size_t i = 0;
  while (i < size) {
    const std::uint8_t lead = data[i];
    std::size_t len;
    std::uint32_t cp;
    // ASCII bytes stand alone; the ranges below leave out 0x80 to 0xC1 and 0xF5 upward, so those
    // lead bytes fall through to the refusal.
    if (lead < 0x80) {
      ++i;
      continue;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      len = 2;
      cp = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      len = 3;
      cp = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      len = 4;
      cp = lead & 0x07;
    } else {
      return std::nullopt;
    }
    // Since i < size, the subtraction cannot wrap, and a sequence cut short at the end is refused
    // before any byte past the buffer is read.
    if (size - i < len) return std::nullopt;
    for (std::size_t k = 1; k < len; ++k) {
      if ((data[i + k] & 0xC0) != 0x80) return std::nullopt;
      // Each continuation byte adds six bits: for E2 82 AC the value goes 0x2, 0x82, 0x20AC.
      cp = (cp << 6) | (data[i + k] & 0x3F);
    }
    // Refuses overlong three- and four-byte forms, values above 0x10FFFF and UTF-16 surrogates, so
    // ED A0 80, which decodes to 0xD800, fails. The 0xC2 lower bound has already excluded two-byte
    // overlongs.
    if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
        (cp >= 0xD800 && cp <= 0xDFFF)) {
      return std::nullopt;
    }
    i += len;
  }
  return std::string_view(reinterpret_cast<const char*>(data), size);
}

bool is_suffix_of(std::string_view rest, std::string_view text) {
  const char* text_end = text.data() + text.size();
  // For "abc" at p, a rest "c" at p+2 ends at p+3 and starts after p, so it passes. An equal
  // string held elsewhere fails, because only the pointers are compared.
  if (rest.size() > text.size()) return false;
  // An empty rest may sit anywhere at the end, its pointer included.
  return rest.data() + rest.size() == text_end && rest.data() >= text.data();
}

namespace {

// Walks every value inside the tree's literals without recursion: operator
// chains parse into trees far deeper than the native stack allows.
template <class Visit>
void for_each_literal(const Exp& root, Visit visit) {
  std::vector<const Exp*> nodes{&root};
  while (!nodes.empty()) {
    const Exp* node = nodes.back();
    nodes.pop_back();
    if (const auto* literal = std::get_if<Exp::Literal>(&node->rep())) visit(literal->value);
    // Children share the one stack, so the walk is depth-first and uses heap memory instead of
    // call frames.
    node->push_children(nodes);
  }
}

}  // namespace

bool value_holds_nan(const Value& root) {
  std::vector<const Value*> values{&root};
  while (!values.empty()) {
    const Value* v = values.back();
    values.pop_back();
    if (const double* f = v->as_float(); f && std::isnan(*f)) return true;
    if (const auto* a = v->as_array()) {
      for (const Value& e : *a) values.push_back(&e);
    } else if (const auto* o = v->as_object()) {
      for (const auto& entry : *o) values.push_back(&entry.second);
    }
  }
  return false;
}

bool holds_nan(const Exp& exp) {
  bool found = false;
  // Once found is true, the || skips any further value walks, though the tree walk still runs to
  // its end.
  for_each_literal(exp, [&](const Value& v) { found = found || value_holds_nan(v); });
  return found;
}

// Follows FnCallError links in a loop. The answer comes from the innermost error that is not a
// call, or from a VarAccessError's own Internal variant.
bool is_internal(const EvalError& root) {
  const EvalError* error = &root;
  while (true) {
    const auto& rep = error->rep();
    if (std::holds_alternative<EvalError::Internal>(rep)) return true;
    if (const auto* access = std::get_if<VarAccessError>(&rep)) {
      return std::holds_alternative<VarAccessError::Internal>(access->rep());
    }
    const auto* call = std::get_if<FnCallError>(&rep);
    if (call == nullptr) return false;
    if (call->error == nullptr) return true;  // a failed call always holds its error
    error = call->error.get();
  }
}

void check_parsed_tree(const Exp& tree) {
  check(!holds_nan(tree), "a parsed tree holds a NaN literal");
  Exp copy = tree.clone();
  // Equality is tested in both directions, so an eq that holds one way only still fails.
  check(copy.eq(tree) && tree.eq(copy), "a parsed tree differs from its clone");
  Exp owned = std::move(copy).into_owned();
  check(owned.eq(tree) && tree.eq(owned), "a parsed tree differs from its owned copy");
}

}  // namespace vextil::fuzz
