#pragma once
// The mesh pipeline's WGSL modules, embedded by the build.
#include <cstdint>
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

// Fixed low words of the modules' internal shader ids.
inline constexpr std::uint64_t FORWARD_IO_SHADER = 0x2f0c1e6a5b7d4c31ull;
inline constexpr std::uint64_t MESH_VIEW_TYPES_SHADER = 0x2f0c1e6a5b7d4c32ull;
inline constexpr std::uint64_t MESH_VIEW_BINDINGS_SHADER = 0x2f0c1e6a5b7d4c33ull;
inline constexpr std::uint64_t MESH_TYPES_SHADER = 0x2f0c1e6a5b7d4c34ull;
inline constexpr std::uint64_t MESH_BINDINGS_SHADER = 0x2f0c1e6a5b7d4c35ull;
inline constexpr std::uint64_t MESH_FUNCTIONS_SHADER = 0x2f0c1e6a5b7d4c36ull;
inline constexpr std::uint64_t MESH_SHADER = 0x2f0c1e6a5b7d4c37ull;
inline constexpr std::uint64_t SKINNING_SHADER = 0x2f0c1e6a5b7d4c38ull;
inline constexpr std::uint64_t MORPH_SHADER = 0x2f0c1e6a5b7d4c39ull;
inline constexpr std::uint64_t MESH_PREPROCESS_SHADER = 0x2f0c1e6a5b7d4c3aull;

}  // namespace quorvel_pbr::render::mesh_shaders
