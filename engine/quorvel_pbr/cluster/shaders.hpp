#pragma once
// The WGSL texts of the cluster records and the clustered-forward light lookup, under their
// asset paths "render/mesh_view_types.wgsl" and "render/clustered_forward.wgsl".
#include <string_view>

namespace quorvel_pbr::cluster::shaders {

extern const std::string_view MESH_VIEW_TYPES_WGSL;
extern const std::string_view CLUSTERED_FORWARD_WGSL;

}  // namespace quorvel_pbr::cluster::shaders
