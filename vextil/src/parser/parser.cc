#include "vextil/src/parser/parser.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <deque>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "vextil/src/functions/table.h"
#include "vextil/src/types/func.h"
#include "vextil/src/utils/sorted_entries.h"
#include "vextil/src/utils/stack.h"
#include "vextil/src/utils/unicode.h"

namespace vextil {
namespace {

ParseError fail(ParseErrorKind kind, std::string_view rest) { return ParseError{kind, rest}; }

// Every failure but this one may be discarded by an enclosing alternative.
// Letting an outer alternative swallow a depth failure would report deeply
// nested text as a misleading failure far from its cause, or as a success with
// a long unparsed rest.
bool is_fatal(const ParseError& error) { return error.kind == ParseErrorKind::TooDeep; }

std::size_t count_digits(std::string_view text, std::size_t from) {
  std::size_t i = from;
  while (i < text.size() && unicode::is_ascii_digit(text[i])) ++i;
  return i - from;
}

// ---------------------------------------------------------------------------
// Access paths

struct Element {
  VarName step;
  std::string_view rest;
};

// "[", whitespace, digits, whitespace, "]", whitespace. Any missing part, or a
// value beyond 64 bits, means the step has no index; a wrapped or truncated
// index would silently address another element.
std::optional<Parsed<std::uint64_t>> read_index(std::string_view text) {
  if (!text.starts_with('[')) return std::nullopt;
  std::string_view pos = skip_ascii_whitespace(text.substr(1));
  const std::size_t digits = count_digits(pos, 0);
  if (digits == 0) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(pos.data(), pos.data() + digits, value);
  if (ec != std::errc() || end != pos.data() + digits) return std::nullopt;
  pos = skip_ascii_whitespace(pos.substr(digits));
  if (!pos.starts_with(']')) return std::nullopt;
  return Parsed<std::uint64_t>{skip_ascii_whitespace(pos.substr(1)), value};
}

// A name (an identifier, or where none can be read a quoted string), then an
// optional index directly after it.
std::expected<Element, ParseError> read_element(std::string_view text) {
  std::string name;
  std::string_view rest;
  if (auto identifier = parse_non_keyword(text)) {
    name = std::string(identifier->value);
    rest = identifier->rest;
  } else {
    auto quoted = parse_string_literal_owned(text);
    if (!quoted) return std::unexpected(quoted.error());
    // A step never has an empty name; an empty quoted name is unreadable.
    if (quoted->value.empty()) return std::unexpected(fail(ParseErrorKind::Char, text));
    name = std::move(quoted->value);
    rest = quoted->rest;
  }
  std::optional<std::uint64_t> index;
  if (auto parsed_index = read_index(rest)) {
    index = parsed_index->value;
    rest = parsed_index->rest;
  }
  return Element{VarName{std::move(name), index}, rest};
}

// ---------------------------------------------------------------------------
// Expressions. `depth` counts the brackets (parentheses, array and object
// literals, call argument lists) that enclose the text being parsed.
//
// The grammar recurses once per bracket through every operator level, so the
// steps below keep their frames small: a step stores its tree in `out` and
// returns only the rest (or the failure), instead of passing trees back
// inside its result, and the trees that a step holds while it reads its
// operands live in `Trees`, off the native stack.
//
// Nesting is bounded twice: by kMaxNestingDepth, and by the stack that the
// calling thread has left, so that a thread with a small stack gets TooDeep
// where it would otherwise run out.

using Step = std::expected<std::string_view, ParseError>;

// The trees under construction of one parse. A deque keeps its elements in
// place as it grows, so a slot stays valid while deeper steps add theirs.
using Trees = std::deque<Exp>;

[[gnu::noinline]] void pop_tree(Trees& trees) { trees.pop_back(); }

// A tree that a step is about to fill in, held in `Trees` for the step's
// lifetime. Slots nest like the steps that make them, so the one released is
// always the last one added.
[[gnu::noinline]] Exp& push_tree(Trees& trees) { return trees.emplace_back(Exp::Rep()); }

class Slot {
 public:
  explicit Slot(Trees& trees) : trees_(trees), exp_(push_tree(trees)) {}
  Slot(const Slot&) = delete;
  Slot& operator=(const Slot&) = delete;
  ~Slot() { pop_tree(trees_); }
  Exp& get() { return exp_; }

 private:
  Trees& trees_;
  Exp& exp_;
};

Step exp_at(std::string_view text, int depth, Trees& trees, Exp& out);
Step atom_at(std::string_view text, int depth, Trees& trees, Exp& out);

// Whether an atom that opens a bracket at `depth` would nest too deep.
bool too_deep(int depth) { return depth >= kMaxNestingDepth || native_stack_low(); }

// Node building is kept out of line: its temporaries would otherwise widen
// the frames of the recursive steps.
// `make` builds the node from the left operand read so far and the new right
// one: an `Exp::binary` kind or one of the comparison constructors.
[[gnu::noinline]] void fold_into(Exp (*make)(Exp, Exp), Exp& out, Exp& right) {
  out = make(std::move(out), std::move(right));
}

[[gnu::noinline]] void negate_into(Exp& out, Exp& operand) {
  out = Exp(
      Exp::Rep(std::in_place_type<Exp::Not>, Exp::Not{std::make_unique<Exp>(std::move(operand))}));
}

Step not_level(std::string_view text, int depth, Trees& trees, Exp& out) {
  if (!text.starts_with('!')) return atom_at(text, depth, trees, out);
  // The operand of "!" is an atom, so "!!a" does not parse.
  Slot operand(trees);
  const Step rest = atom_at(skip_ascii_whitespace(text.substr(1)), depth, trees, operand.get());
  if (rest) negate_into(out, operand.get());
  return rest;
}

// The five two-operand levels, loosest first. Each reads its operands from
// the next one; the comparisons read theirs from `not_level`.
enum Level : std::uint8_t { kOrLevel, kAndLevel, kEqLevel, kNeqLevel, kComparisonLevel };
constexpr int kLevels = 5;

// "==" and "!=" take one or two operands; the others fold any number to the
// left.
constexpr bool is_pair_level(int level) { return level == kEqLevel || level == kNeqLevel; }

// The nodes that the operators build, by the codes that operator_at gives.
constexpr Exp (*kMakers[])(Exp, Exp) = {
    &Exp::binary<Exp::Or>,
    &Exp::binary<Exp::And>,
    &Exp::binary<Exp::Eq>,
    &Exp::binary<Exp::Neq>,
    &Exp::geq,
    &Exp::leq,
    &Exp::gt,
    &Exp::lt,
};

// The operator of `level` at the start of `text`: its length (0 when there
// is none), and in `op` the code of the node that it builds. The
// two-character comparisons are tried first so that ">=" is not read as ">"
// followed by unparsed text.
std::size_t operator_at(int level, std::string_view text, std::uint8_t& op) {
  constexpr std::string_view kOperators[] = {"||", "&&", "==", "!=", ">=", "<=", ">", "<"};
  if (level != kComparisonLevel) {
    op = static_cast<std::uint8_t>(level);
    return text.starts_with(kOperators[level]) ? 2 : 0;
  }
  for (std::uint8_t code = 4; code < 8; ++code) {
    if (text.starts_with(kOperators[code])) {
      op = code;
      return kOperators[code].size();
    }
  }
  return 0;
}

[[gnu::noinline]] void truncate(Trees& trees, std::size_t size) {
  while (trees.size() > size) pop_tree(trees);
}

// Folds the two trees on top of `trees` into one node.
[[gnu::noinline]] void fold_top(std::uint8_t op, Trees& trees) {
  fold_into(kMakers[op], trees[trees.size() - 2], trees.back());
  pop_tree(trees);
}

// The operator levels of one expression, read in one frame: nesting passes
// through here once per bracket, so the levels keep their progress in
// `frames` and their trees in `trees` instead of recursing into each other.
// Only the operands of the comparisons (`not_level`) recurse, into brackets.
//
// The levels behave as written one per function:
// - a fold level ("||", "&&", the comparisons) fails with the failure of any
//   operand; after an operator there is no retreat;
// - a pair level ("==", "!=") fails with the failure of its first operand;
//   an operand after an operator that cannot be read leaves the operator
//   unparsed (a fatal failure still fails the level); three or more operands
//   fail with Count at the end of the last one read.
//
// The first operand of each level is the first operand of the next one, so
// a chain of first operands shares one tree: every operand that an operator
// asks for gets a tree of its own on `trees`, which its level folds in.
Step exp_at(std::string_view text, int depth, Trees& trees, Exp& out) {
  struct Frame {
    // Where the operator of the operand being read began, as the length of
    // the rest from there (every rest is a suffix of `text`).
    std::size_t before_op;
    // `trees`' size before that operand's tree was added.
    std::uint32_t resume_size;
    // The operator read last: an index into kMakers.
    std::uint8_t op;
    // Counted up to 3: the levels tell only 1, 2 and more apart.
    std::uint8_t operands;
  };
  Frame frames[kLevels];
  const std::size_t base = trees.size();
  push_tree(trees);
  int level = kOrLevel;
  std::string_view at = skip_unicode_whitespace(text);
  for (;;) {
    // Descend: every level from `level` on starts with no operands, and the
    // comparisons' first operand is read.
    for (int l = level; l < kLevels; ++l) frames[l].operands = 0;
    Step result = not_level(at, depth, trees, trees.back());
    level = kComparisonLevel;
    // Ascend: each level takes the outcome of its operand, until one asks
    // for another operand (a descent) or the loosest level ends.
    for (;;) {
      Frame& frame = frames[level];
      std::optional<std::string_view> resume;
      if (!result) {
        const bool recovers =
            is_pair_level(level) && frame.operands > 0 && !is_fatal(result.error());
        if (!recovers) {
          if (level == kOrLevel) {
            truncate(trees, base);
            return result;
          }
          --level;
          continue;
        }
        truncate(trees, frame.resume_size);
        resume = text.substr(text.size() - frame.before_op);
      } else {
        if (frame.operands < 3) ++frame.operands;
        if (is_pair_level(level)) {
          // Operands past the second are read only to find where the chain
          // ends.
          if (frame.operands >= 3) pop_tree(trees);
        } else if (frame.operands >= 2) {
          fold_top(frame.op, trees);
        }
        const std::size_t length = operator_at(level, *result, frame.op);
        if (length != 0) {
          frame.before_op = result->size();
          frame.resume_size = static_cast<std::uint32_t>(trees.size());
          at = skip_ascii_whitespace(result->substr(length));
          ++level;
          push_tree(trees);
          if (level == kLevels) {
            // The right operand of a comparison.
            result = not_level(at, depth, trees, trees.back());
            level = kComparisonLevel;
            continue;
          }
          break;
        }
        resume = *result;
      }
      // The level ends at `resume`.
      if (is_pair_level(level) && frame.operands >= 2) {
        if (frame.operands >= 3) {
          result = std::unexpected(fail(ParseErrorKind::Count, *resume));
        } else {
          fold_top(frame.op, trees);
          result = *resume;
        }
      } else {
        result = *resume;
      }
      if (level == kOrLevel) {
        if (!result) {
          truncate(trees, base);
          return result;
        }
        out = std::move(trees.back());
        truncate(trees, base);
        return result;
      }
      --level;
    }
  }
}

// Comma-separated expressions appended to `items`. Fails only with a fatal
// failure; with `tolerate_fatal` (the public entry, which cannot fail) not
// even then.
Step exp_list_at(std::string_view text, int depth, Trees& trees, bool tolerate_fatal,
                 std::vector<Exp>& items) {
  Slot item(trees);
  Step rest = exp_at(text, depth, trees, item.get());
  if (!rest) {
    if (!tolerate_fatal && is_fatal(rest.error())) return rest;
    return text;
  }
  items.push_back(std::move(item.get()));
  while (rest->starts_with(',')) {
    const Step after = exp_at(skip_ascii_whitespace(rest->substr(1)), depth, trees, item.get());
    if (!after) {
      if (!tolerate_fatal && is_fatal(after.error())) return after;
      break;
    }
    items.push_back(std::move(item.get()));
    rest = after;
  }
  return rest;
}

// ---------------------------------------------------------------------------
// Atoms. Each alternative either succeeds (a rest), declines (std::nullopt:
// the next alternative is tried) or fails fatally. The alternatives live in
// functions of their own so that the frame that recursion passes through
// stays small.

using Attempt = std::optional<Step>;

[[gnu::noinline]] std::string_view set_literal(std::string_view rest, Value value, Exp& out) {
  out = Exp::literal(std::move(value));
  return skip_ascii_whitespace(rest);
}

// A decimal number with a fraction, else an integer; optional sign, no
// exponent. An integer beyond 64 bits is no number at all.
[[gnu::noinline]] std::optional<std::string_view> number_atom(std::string_view text, Exp& out) {
  std::size_t i = 0;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) i = 1;
  const std::size_t int_digits = count_digits(text, i);
  if (int_digits == 0) return std::nullopt;
  const std::size_t int_end = i + int_digits;
  // from_chars takes a "-" but not a "+".
  const char* begin = text.data() + (text[0] == '+' ? 1 : 0);
  if (int_end + 1 < text.size() && text[int_end] == '.' &&
      unicode::is_ascii_digit(text[int_end + 1])) {
    const std::size_t end = int_end + 1 + count_digits(text, int_end + 1);
    double value = 0;
    const auto [ptr, ec] =
        std::from_chars(begin, text.data() + end, value, std::chars_format::fixed);
    if (ec == std::errc::result_out_of_range) {
      // Without an exponent only a non-zero integer part can overflow; a value
      // out of range otherwise is below half the smallest subnormal.
      const bool overflow =
          text.substr(i, int_digits).find_first_not_of('0') != std::string_view::npos;
      value = overflow ? std::numeric_limits<double>::infinity() : 0.0;
      if (text[0] == '-') value = -value;
    } else if (ec != std::errc() || ptr != text.data() + end) {
      return std::nullopt;
    }
    return set_literal(text.substr(end), Value::floating(value), out);
  }
  std::int64_t value = 0;
  const auto [ptr, ec] = std::from_chars(begin, text.data() + int_end, value);
  if (ec != std::errc() || ptr != text.data() + int_end) return std::nullopt;
  return set_literal(text.substr(int_end), Value::integer(value), out);
}

[[gnu::noinline]] void set_array(Exp& out, std::vector<Exp>& elements) {
  out = Exp(Exp::Rep(std::in_place_type<Exp::Array>, Exp::Array{std::move(elements)}));
}

[[gnu::noinline]] Attempt array_atom(std::string_view text, int depth, Trees& trees, Exp& out) {
  if (too_deep(depth)) return Step(std::unexpected(fail(ParseErrorKind::TooDeep, text)));
  std::vector<Exp> elements;
  const Step rest =
      exp_list_at(skip_ascii_whitespace(text.substr(1)), depth + 1, trees, false, elements);
  if (!rest) return rest;
  // A trailing comma stays in the list's rest, so "]" is then missing.
  if (!rest->starts_with(']')) return std::nullopt;
  set_array(out, elements);
  return Step(skip_ascii_whitespace(rest->substr(1)));
}

using ObjectEntry = std::pair<std::string, Exp>;

// One `key: value` entry appended to `entries`; std::nullopt when it cannot be
// read.
[[gnu::noinline]] Attempt object_entry(std::string_view text, int depth, Trees& trees,
                                       std::vector<ObjectEntry>& entries) {
  auto key = parse_string_literal_owned(text);
  if (!key || !key->rest.starts_with(':')) return std::nullopt;
  Slot value(trees);
  const Step rest = exp_at(skip_ascii_whitespace(key->rest.substr(1)), depth, trees, value.get());
  if (!rest) {
    if (is_fatal(rest.error())) return rest;
    return std::nullopt;
  }
  entries.emplace_back(std::move(key->value), std::move(value.get()));
  return rest;
}

[[gnu::noinline]] void set_object(Exp& out, std::vector<ObjectEntry>& entries) {
  sort_by_key_keep_last(entries);
  out = Exp(Exp::Rep(std::in_place_type<Exp::Object>, Exp::Object{std::move(entries)}));
}

[[gnu::noinline]] Attempt object_atom(std::string_view text, int depth, Trees& trees, Exp& out) {
  if (too_deep(depth)) return Step(std::unexpected(fail(ParseErrorKind::TooDeep, text)));
  std::vector<ObjectEntry> entries;
  std::string_view rest = skip_ascii_whitespace(text.substr(1));
  Attempt entry = object_entry(rest, depth + 1, trees, entries);
  if (entry) {
    if (!*entry) return entry;
    rest = **entry;
    while (rest.starts_with(',')) {
      const Attempt next =
          object_entry(skip_ascii_whitespace(rest.substr(1)), depth + 1, trees, entries);
      if (!next) break;
      if (!*next) return next;
      rest = **next;
    }
  }
  if (!rest.starts_with('}')) return std::nullopt;
  set_object(out, entries);
  return Step(skip_ascii_whitespace(rest.substr(1)));
}

// The byte length of a call name at the start of `text`: a Unicode alphabetic
// character, then alphabetic characters and ASCII digits. 0 when there is none.
std::size_t call_name_length(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x80) {
      const bool letter = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z');
      if (!letter && !(i > 0 && unicode::is_ascii_digit(text[i]))) break;
      ++i;
    } else {
      const unicode::Decoded decoded = unicode::decode_utf8(text.substr(i));
      if (!unicode::is_alphabetic(decoded.cp)) break;
      i += decoded.length;
    }
  }
  return i;
}

[[gnu::noinline]] void set_call(Exp& out, std::string_view name, std::vector<Exp>& args) {
  out = Exp(Exp::Rep(std::in_place_type<Exp::FunctionCall>,
                     Exp::FunctionCall{make_call(name, std::move(args))}));
}

[[gnu::noinline]] Attempt call_atom(std::string_view text, int depth, Trees& trees, Exp& out) {
  const std::size_t name_length = call_name_length(text);
  if (name_length == 0) return std::nullopt;
  std::string_view rest = skip_unicode_whitespace(text.substr(name_length));
  if (!rest.starts_with('(')) return std::nullopt;
  if (too_deep(depth)) return Step(std::unexpected(fail(ParseErrorKind::TooDeep, text)));
  std::vector<Exp> args;
  const Step after_args =
      exp_list_at(skip_unicode_whitespace(rest.substr(1)), depth + 1, trees, false, args);
  if (!after_args) return after_args;
  rest = *after_args;
  // One trailing comma is allowed, and a lone comma stands for no arguments.
  if (rest.starts_with(',')) rest = skip_ascii_whitespace(rest.substr(1));
  rest = skip_unicode_whitespace(rest);
  if (!rest.starts_with(')')) return std::nullopt;
  // Resolved here, once per node: evaluations with DEFAULT_VTABLE then call
  // the body without looking the name up.
  set_call(out, text.substr(0, name_length), args);
  return Step(skip_ascii_whitespace(rest.substr(1)));
}

[[gnu::noinline]] std::optional<std::string_view> variable_atom(std::string_view text, Exp& out) {
  auto path = parse_variable_name(text);
  if (!path) return std::nullopt;
  out = Exp(Exp::Rep(std::in_place_type<Exp::Variable>, Exp::Variable{std::move(path->value)}));
  return skip_ascii_whitespace(path->rest);
}

[[gnu::noinline]] std::optional<std::string_view> string_atom(std::string_view text, Exp& out) {
  auto literal = parse_string_literal(text);
  if (!literal) return std::nullopt;
  return set_literal(literal->rest, Value::string(std::move(literal->value)), out);
}

// The last alternative; its failure is the one that an unreadable atom reports.
[[gnu::noinline]] Step paren_atom(std::string_view text, int depth, Trees& trees, Exp& out) {
  if (!text.starts_with('(')) return std::unexpected(fail(ParseErrorKind::Char, text));
  if (too_deep(depth)) return std::unexpected(fail(ParseErrorKind::TooDeep, text));
  const Step rest = exp_at(skip_ascii_whitespace(text.substr(1)), depth + 1, trees, out);
  if (!rest) return rest;
  if (!rest->starts_with(')')) return std::unexpected(fail(ParseErrorKind::Char, *rest));
  return skip_ascii_whitespace(rest->substr(1));
}

// The alternatives that nest nothing: numbers, keywords and string literals.
[[gnu::noinline]] std::optional<std::string_view> leaf_atom(std::string_view text, Exp& out) {
  if (auto rest = number_atom(text, out)) return rest;
  if (text.starts_with("true")) return set_literal(text.substr(4), Value::boolean(true), out);
  if (text.starts_with("false")) return set_literal(text.substr(5), Value::boolean(false), out);
  if (text.starts_with("null")) return set_literal(text.substr(4), Value::null(), out);
  return string_atom(text, out);
}

Step atom_at(std::string_view text, int depth, Trees& trees, Exp& out) {
  if (auto rest = leaf_atom(text, out)) return *rest;
  if (text.starts_with('[')) {
    if (auto rest = array_atom(text, depth, trees, out)) return *rest;
  }
  if (text.starts_with('{')) {
    if (auto rest = object_atom(text, depth, trees, out)) return *rest;
  }
  if (auto rest = call_atom(text, depth, trees, out)) return *rest;
  if (auto rest = variable_atom(text, out)) return *rest;
  return paren_atom(text, depth, trees, out);
}

ParseResult<Exp> run(std::string_view text, Step (*step)(std::string_view, int, Trees&, Exp&)) {
  Trees trees;
  Exp tree = Exp(Exp::Rep());
  const Step rest = step(text, 0, trees, tree);
  if (!rest) return std::unexpected(rest.error());
  return Parsed<Exp>{*rest, std::move(tree)};
}

}  // namespace

ParseResult<VarAccess> parse_variable_name(std::string_view input) {
  auto root = read_element(input);
  if (!root) return std::unexpected(root.error());
  std::vector<VarName> steps;
  std::string_view rest = root->rest;
  // A "." that no readable element follows is left in the rest.
  while (rest.starts_with('.')) {
    auto element = read_element(rest.substr(1));
    if (!element) break;
    steps.push_back(std::move(element->step));
    rest = element->rest;
  }
  auto starts_with_digit = [](const VarName& step) {
    return unicode::is_ascii_digit(step.name.front());
  };
  if (starts_with_digit(root->step) || std::ranges::any_of(steps, starts_with_digit)) {
    return std::unexpected(fail(ParseErrorKind::Digit, rest));
  }
  return Parsed<VarAccess>{rest, VarAccess(std::move(root->step), std::move(steps))};
}

ParseResult<Exp> parse_exp(std::string_view text) { return run(text, &exp_at); }

Parsed<std::vector<Exp>> parse_exp_list(std::string_view text) {
  Trees trees;
  std::vector<Exp> items;
  const Step rest = exp_list_at(text, 0, trees, true, items);
  return Parsed<std::vector<Exp>>{*rest, std::move(items)};
}

ParseResult<Exp> parse_atom(std::string_view text) { return run(text, &atom_at); }

}  // namespace vextil
