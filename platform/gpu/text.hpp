#pragma once
// Private to the GPU layer's sources: how error texts show labels and numbers. Free of
// Vulkan, so the validation rules share it with the objects.

#include <cstdint>
#include <string>
#include <string_view>

#include "gpu/types.hpp"

namespace gpu::detail {

// A label as error texts show it.
inline std::string quoted(std::string_view label) {
  return label.empty() ? std::string("(unlabelled)") : "\"" + std::string(label) + "\"";
}
inline std::string num(uint64_t v) { return std::to_string(v); }
__extension__ using u128 = unsigned __int128;
inline std::string wide_num(u128 v) {
  if (v <= UINT64_MAX) return num(uint64_t(v));
  std::string s;
  for (; v; v /= 10) s.insert(s.begin(), char('0' + int(v % 10)));
  return s;
}
// a + b, exact where the sum passes 2^64 (the end of a range in a message).
inline std::string exact_sum(uint64_t a, uint64_t b) { return wide_num(u128(a) + b); }
const char* view_dim_name(TextureViewDimension d);

}  // namespace gpu::detail
