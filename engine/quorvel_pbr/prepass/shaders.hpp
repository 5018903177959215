#pragma once
// Prepass shader modules carried in the program, with their fixed shader handles.
#include <cstdint>
#include <string_view>

namespace quorvel_pbr::prepass::shaders {

// `quorvel_pbr::prepass_utils`: later passes read the view's prepass textures with it.
extern const std::string_view PREPASS_UTILS_WGSL;
inline constexpr std::uint64_t PREPASS_UTILS_SHADER_HANDLE = 4603948296044544ull;

}  // namespace quorvel_pbr::prepass::shaders
