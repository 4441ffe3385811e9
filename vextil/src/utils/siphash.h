// SipHash-1-3 (one compression round per 8-byte block, three finalisation
// rounds) with a 128-bit key given as two 64-bit halves.
//
// Keyed explicitly: with zero keys for the hash of access paths, which must be
// the same in every process and on every run; with a per-process random key
// for the tables keyed by outside text (text_hash.h). Pure function;
// thread-safe.

#ifndef VEXTIL_SRC_UTILS_SIPHASH_H_
#define VEXTIL_SRC_UTILS_SIPHASH_H_

#include <cstddef>
#include <cstdint>
#include <span>

namespace vextil {

// Incremental form: `write` any number of byte runs, then `finish`. The result
// depends only on the concatenation of the runs.
class SipHasher13 {
 public:
  SipHasher13(std::uint64_t k0, std::uint64_t k1);

  void write(std::span<const std::uint8_t> bytes);
  void write_u64_le(std::uint64_t value);
  void write_u8(std::uint8_t value) { write(std::span<const std::uint8_t>(&value, 1)); }
  std::uint64_t finish() const;

 private:
  void compress(std::uint64_t block);

  std::uint64_t v0_, v1_, v2_, v3_;
  std::uint64_t tail_ = 0;    // pending bytes, little-endian
  std::size_t tail_len_ = 0;  // 0 to 7
  std::uint64_t length_ = 0;  // total bytes written
};

std::uint64_t siphash13(std::uint64_t k0, std::uint64_t k1, std::span<const std::uint8_t> bytes);

}  // namespace vextil

#endif  // VEXTIL_SRC_UTILS_SIPHASH_H_
