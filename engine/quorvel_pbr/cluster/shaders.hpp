#pragma once
// The WGSL text of the clustered-forward light lookup, under its asset path
// "render/clustered_forward.wgsl"; the cluster records are in render/mesh_view_types.hpp.
#include <string_view>

namespace quorvel_pbr::cluster::shaders {

extern const std::string_view CLUSTERED_FORWARD_WGSL;

}  // namespace quorvel_pbr::cluster::shaders
