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
const char* view_dim_name(TextureViewDimension d);

}  // namespace gpu::detail
