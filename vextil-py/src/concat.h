// Builds message texts from pieces: text and decimal integers, joined in
// order. (The standard library's <format> is not available on every
// toolchain this module is built with.)

#ifndef VEXTIL_PY_SRC_CONCAT_H_
#define VEXTIL_PY_SRC_CONCAT_H_

#include <concepts>
#include <string>
#include <string_view>

namespace vextil::py {

inline void append_piece(std::string& out, std::string_view text) { out += text; }
template <std::integral I>
requires(!std::same_as<I, char> && !std::same_as<I, bool>) void append_piece(std::string& out,
                                                                             I value) {
  out += std::to_string(value);
}

template <class... Pieces>
std::string concat(const Pieces&... pieces) {
  std::string out;
  (append_piece(out, pieces), ...);
  return out;
}

}  // namespace vextil::py

#endif  // VEXTIL_PY_SRC_CONCAT_H_
