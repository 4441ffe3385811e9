// Ordering key-value entries the way objects keep them: ascending by the
// keys' bytes, one entry per key.

#ifndef VEXTIL_SRC_UTILS_SORTED_ENTRIES_H_
#define VEXTIL_SRC_UTILS_SORTED_ENTRIES_H_

#include <algorithm>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace vextil {

// Sorts `entries` by key and keeps, of several entries with an equal key, only
// the last one in the given order. Never inlined: the parser calls it from a
// recursive step whose stack frame must stay small.
template <class T>
[[gnu::noinline]] void sort_by_key_keep_last(std::vector<std::pair<std::string, T>>& entries) {
  using Entry = std::pair<std::string, T>;
  // A stable sort keeps entries with equal keys in their given order, so the
  // last of each run is the one that must win.
  std::stable_sort(entries.begin(), entries.end(),
                   [](const Entry& a, const Entry& b) { return a.first < b.first; });
  std::size_t kept = 0;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (i + 1 < entries.size() && entries[i + 1].first == entries[i].first) continue;
    if (kept != i) entries[kept] = std::move(entries[i]);
    ++kept;
  }
  entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(kept), entries.end());
}

}  // namespace vextil

#endif  // VEXTIL_SRC_UTILS_SORTED_ENTRIES_H_
