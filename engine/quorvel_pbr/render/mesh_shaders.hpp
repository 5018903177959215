#pragma once
// The mesh pipeline's WGSL modules, embedded by the build.
#include <string_view>

namespace quorvel_pbr::render::mesh_shaders {

extern const std::string_view FORWARD_IO_WGSL;
extern const std::string_view MESH_VIEW_BINDINGS_WGSL;
extern const std::string_view MESH_TYPES_WGSL;
extern const std::string_view MESH_BINDINGS_WGSL;
extern const std::string_view MESH_FUNCTIONS_WGSL;
// The default mesh shader; it declares no import path.
extern const std::string_view MESH_WGSL;
extern const std::string_view SKINNING_WGSL;
extern const std::string_view MORPH_WGSL;
extern const std::string_view MESH_PREPROCESS_WGSL;

}  // namespace quorvel_pbr::render::mesh_shaders
