// memmem is a GNU extension of <string.h>; g++ defines _GNU_SOURCE itself,
// other compilers may not.
#ifndef _GNU_SOURCE
#define _GNU_SOURCE
#endif

#include "vextil/src/utils/search.h"

#include <string.h>

namespace vextil {
namespace {

// The plain search may compare this many bytes per byte of text it has moved
// past, plus a fixed allowance, so that a search that ends soon never pays
// for the two-way search's setup. Each candidate costs the needle's length
// and moves at least one byte on, so a needle of up to four bytes keeps the
// plain search to the end; beyond that, the total stays within a constant
// per byte of text however the two searches share the work.
constexpr std::size_t kPlainBytesPerByte = 4;
constexpr std::size_t kPlainAllowance = 256;

}  // namespace

std::size_t find_substring(std::string_view text, std::string_view needle, std::size_t from) {
  constexpr std::size_t npos = std::string_view::npos;
  if (from > text.size()) return npos;
  const std::size_t length = needle.size();
  if (length == 0) return from;
  if (length > text.size() - from) return npos;

  // From here the text holds at least one byte, so no pointer below is null.
  const char* const begin = text.data();
  const char* const end = begin + text.size();
  const char* const start = begin + from;
  const char* at = start;
  std::size_t compared = 0;
  for (;;) {
    // Every candidate start from `at` on that leaves room for the needle.
    const std::size_t candidates = static_cast<std::size_t>(end - at) - length + 1;
    at = static_cast<const char*>(memchr(at, needle.front(), candidates));
    if (at == nullptr) return npos;
    if (memcmp(at, needle.data(), length) == 0) return static_cast<std::size_t>(at - begin);
    compared += length;
    ++at;
    if (static_cast<std::size_t>(end - at) < length) return npos;
    if (compared > kPlainBytesPerByte * static_cast<std::size_t>(at - start) + kPlainAllowance) {
      break;
    }
  }
  const void* found = memmem(at, static_cast<std::size_t>(end - at), needle.data(), length);
  return found == nullptr ? npos
                          : static_cast<std::size_t>(static_cast<const char*>(found) - begin);
}

}  // namespace vextil
