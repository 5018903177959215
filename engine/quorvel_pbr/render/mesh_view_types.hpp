#pragma once
// The per-view records' WGSL declarations, against which the C++ record declarations are laid out.
#include <string_view>

namespace quorvel_pbr::render::mesh_view_types {

extern const std::string_view MESH_VIEW_TYPES_WGSL;

}  // namespace quorvel_pbr::render::mesh_view_types
