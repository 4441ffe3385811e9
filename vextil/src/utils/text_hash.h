// The hash of every table keyed by text that comes from outside: binding
// names, object keys of converted data, patterns of `matches`.
//
// A fixed hash function lets anyone find, once and offline, a set of keys
// that all collide, in every process, and so turn each table operation
// linear and filling a table quadratic. These tables hash with SipHash-1-3
// under a key drawn at random once per process, so no key set chosen in
// advance collides beyond chance.
//
//   std::unordered_map<std::string, V, ProcessTextHash, std::equal_to<>> map;
//
// Thread safety: the process key is drawn once, safely under concurrent first
// use, and never changes afterwards.

#ifndef VEXTIL_SRC_UTILS_TEXT_HASH_H_
#define VEXTIL_SRC_UTILS_TEXT_HASH_H_

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace vextil {

struct HashKey {
  std::uint64_t k0;
  std::uint64_t k1;
  friend bool operator==(const HashKey&, const HashKey&) = default;
};

// A fresh key from the system's random source.
HashKey draw_hash_key();
// The key of this process: drawn on first use, the same afterwards.
const HashKey& process_hash_key();

std::uint64_t text_hash(const HashKey& key, std::string_view text);

// A transparent hasher under the process key, for std::unordered_map and
// the module's insertion-ordered map.
struct ProcessTextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const {
    return static_cast<std::size_t>(text_hash(process_hash_key(), text));
  }
};

}  // namespace vextil

#endif  // VEXTIL_SRC_UTILS_TEXT_HASH_H_
