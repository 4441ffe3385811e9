#include "vextil/src/utils/text_hash.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace vextil {
namespace {

constexpr std::uint64_t kBuckets = 1024;

// Keys that all fall into bucket 0 of a 1024-slot table under `key`: what an
// attacker who knew the key would send, found here by brute force.
std::vector<std::string> colliding_keys(const HashKey& key, std::size_t count) {
  std::vector<std::string> keys;
  for (std::uint64_t i = 0; keys.size() < count; ++i) {
    std::string candidate = "k" + std::to_string(i);
    if (text_hash(key, candidate) % kBuckets == 0) keys.push_back(std::move(candidate));
  }
  return keys;
}

TEST(TextHash, KeysThatCollideUnderOneKeySpreadUnderAnother) {
  const HashKey pinned{0x0123456789abcdefULL, 0xfedcba9876543210ULL};
  const std::vector<std::string> keys = colliding_keys(pinned, 200);
  for (const HashKey& other : {HashKey{1, 2}, draw_hash_key(), process_hash_key()}) {
    std::set<std::uint64_t> buckets;
    for (const std::string& k : keys) buckets.insert(text_hash(other, k) % kBuckets);
    // 200 keys thrown into 1024 buckets land in about 182 distinct ones.
    EXPECT_GT(buckets.size(), 150u);
  }
}

TEST(TextHash, TheKeyDecidesTheHash) {
  const HashKey a{1, 2};
  EXPECT_EQ(text_hash(a, "name"), text_hash(HashKey{1, 2}, "name"));
  EXPECT_NE(text_hash(a, "name"), text_hash(HashKey{1, 3}, "name"));
  EXPECT_NE(text_hash(a, "name"), text_hash(HashKey{2, 2}, "name"));
}

TEST(TextHash, TheProcessKeyIsDrawnOnceAndAtRandom) {
  EXPECT_EQ(process_hash_key(), process_hash_key());
  EXPECT_NE(draw_hash_key(), draw_hash_key());
  EXPECT_NE(process_hash_key(), (HashKey{0, 0}));
  EXPECT_EQ(ProcessTextHash{}("name"), text_hash(process_hash_key(), "name"));
}

}  // namespace
}  // namespace vextil
