// The Unicode classes of patterns: what each shorthand of "matches" is
// written as for RE2, and what RE2's Unicode classes weigh.
//
// The shorthands \d, \w and \s (and their negations) stand for the engine's
// Unicode sets (decimal digits Nd; word characters = Alphabetic, marks, Nd,
// connector punctuation and the join controls; White_Space). Each is written
// with RE2's own Unicode groups where RE2's tables, checked over every scalar
// value, cover the set up to a few ranges, and with explicit ranges
// otherwise, so that no version of RE2's tables can change what a shorthand
// matches. A class weighs the size of its program compiled alone: RE2 builds
// a class anew for every occurrence, so the weights of a pattern's classes
// add up to what parsing it costs.
//
// Thread safety: the shorthands are built once per process, safely under
// concurrent first use (the first use takes some tens of milliseconds), and
// are read-only afterwards; the weights of groups are kept under a lock.

#ifndef VEXTIL_SRC_FUNCTIONS_REGEX_CLASSES_H_
#define VEXTIL_SRC_FUNCTIONS_REGEX_CLASSES_H_

#include <re2/re2.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vextil::regex {

// The options every pattern is compiled with: UTF-8, nothing written to
// standard error, the memory budget.
RE2::Options compile_options();

// One shorthand's translations.
struct Shorthand {
  std::string body;  // as items of a bracket class
  std::string atom;  // standing alone, outside brackets
  // A "-" right after an item that is a code point would make a range.
  bool body_ends_in_code_point;
  std::uint64_t weight;  // see kMaxClassWeight
};

bool is_shorthand(char letter);

// The translations of the shorthand `letter` (one of "dDwWsS").
const Shorthand& shorthand_class(char letter);

// The weight of a Unicode group item as written ("\pL", "\P{Greek}"), or
// nothing when RE2 refuses the item.
std::optional<std::uint64_t> group_weight(std::string_view item);

}  // namespace vextil::regex

#endif  // VEXTIL_SRC_FUNCTIONS_REGEX_CLASSES_H_
