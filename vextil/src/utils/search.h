// Substring search in time linear in the text, whatever the text and the
// needle: the built-ins that look for one text inside another (`contains`,
// `replace`, `split`) all search through here.
//
// A plain search that compares the needle at every candidate position costs
// the needle's length per position when text and needle share long runs
// ("aaa...a" against "aa...ab"), which makes a long text and a long needle
// quadratic. `find_substring` starts with that plain search, which is the
// fastest on ordinary text, but gives it a budget of compared bytes in
// proportion to the text it has moved past; once a search spends more, the
// rest of it runs as a two-way search (glibc's `memmem`), which is linear.
//
// Thread safety: pure; it keeps no state.

#ifndef VEXTIL_SRC_UTILS_SEARCH_H_
#define VEXTIL_SRC_UTILS_SEARCH_H_

#include <cstddef>
#include <string_view>

namespace vextil {

// The offset of the first occurrence of `needle` in `text` that starts at or
// after `from`, or `std::string_view::npos`: the result of
// `text.find(needle, from)`. An empty needle occurs at `from` when `from` is
// not past the end of the text.
std::size_t find_substring(std::string_view text, std::string_view needle, std::size_t from = 0);

}  // namespace vextil

#endif  // VEXTIL_SRC_UTILS_SEARCH_H_
