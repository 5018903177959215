#pragma once
// The WGSL text of the clustered-forward light lookup, under its asset path
// "render/clustered_forward.wgsl"; the cluster records are in render/mesh_view_types.hpp.
#include <cstdint>
#include <string_view>

namespace quorvel_pbr::cluster::shaders {

extern const std::string_view CLUSTERED_FORWARD_WGSL;
inline constexpr std::uint64_t CLUSTERED_FORWARD_SHADER_HANDLE = 0x6b1f3a0c2d9e4871ull;

}  // namespace quorvel_pbr::cluster::shaders
