#pragma once
// The two WGSL libraries the render plugin's finish step registers for other shaders to
// import: `quorvel_render::maths` (constants and matrix helpers) and
// `quorvel_render::color_operations` (HSV conversions).
#include <cstdint>
#include <string_view>

#include "quorvel_app/app.hpp"

namespace quorvel_render::shader_libraries {

extern const std::string_view MATHS_WGSL;
extern const std::string_view COLOR_OPERATIONS_WGSL;

// Fixed asset ids: 00000000-0000-0000-9402-f50cd985cde0 and 00000000-0000-0000-1999-999999999999.
inline constexpr std::uint64_t MATHS_SHADER_HANDLE = 10665356303104593376ull;
inline constexpr std::uint64_t COLOR_OPERATIONS_SHADER_HANDLE = 1844674407370955161ull;

// Inserts both into the main world's shader assets (replacing earlier copies).
void register_shader_libraries(quorvel_app::App& app);

}  // namespace quorvel_render::shader_libraries
