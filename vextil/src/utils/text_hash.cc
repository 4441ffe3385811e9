#include "vextil/src/utils/text_hash.h"

#include <sys/random.h>

#include <chrono>
#include <cstring>
#include <span>

#include "vextil/src/utils/siphash.h"

namespace vextil {

HashKey draw_hash_key() {
  HashKey key{};
  unsigned char bytes[sizeof(std::uint64_t) * 2];
  std::size_t filled = 0;
  while (filled < sizeof bytes) {
    const ssize_t got = getrandom(bytes + filled, sizeof bytes - filled, 0);
    if (got <= 0) break;
    filled += static_cast<std::size_t>(got);
  }
  if (filled == sizeof bytes) {
    std::memcpy(&key.k0, bytes, sizeof key.k0);
    std::memcpy(&key.k1, bytes + sizeof key.k0, sizeof key.k1);
    return key;
  }
  // Without a random source (a sandbox that forbids the call), the clock and
  // an address of this process still differ from run to run.
  const auto now = static_cast<std::uint64_t>(
      std::chrono::high_resolution_clock::now().time_since_epoch().count());
  const auto address = reinterpret_cast<std::uintptr_t>(&key);
  key.k0 = siphash13(now, address, std::span<const std::uint8_t>());
  key.k1 = siphash13(address, now, std::span<const std::uint8_t>());
  return key;
}

const HashKey& process_hash_key() {
  static const HashKey key = draw_hash_key();
  return key;
}

std::uint64_t text_hash(const HashKey& key, std::string_view text) {
  return siphash13(key.k0, key.k1,
                   std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

}  // namespace vextil
