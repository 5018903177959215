#pragma once
// The physically based shader library: WGSL modules carried in the program, each with the
// file name it is registered under (relative to the package folder), the import path other
// modules name it by (empty for the two entry shaders) and its fixed 128-bit shader handle.
#include <cstdint>
#include <span>
#include <string_view>

#include "quorvel_asset/id.hpp"
#include "quorvel_render/render_resource/shader.hpp"

namespace quorvel_app::app {
class App;
}
namespace quorvel_app {
using app::App;
}

namespace quorvel_pbr::render::shader_library {

struct LibraryModule {
  std::string_view file_name;
  std::string_view import_path;
  std::uint64_t handle_high;
  std::uint64_t handle_low;
  std::string_view text;

  quorvel_asset::id::AssetId<quorvel_render::render_resource::shader::Shader> id() const {
    return quorvel_asset::id::AssetId<quorvel_render::render_resource::shader::Shader>(
        quorvel_asset::id::Uuid::from_u128(handle_high, handle_low));
  }
};

// The twenty modules in registration order.
std::span<const LibraryModule> pbr_library_modules();

// The entry shaders the standard material's pipelines name by handle.
quorvel_asset::id::AssetId<quorvel_render::render_resource::shader::Shader> pbr_shader_id();
quorvel_asset::id::AssetId<quorvel_render::render_resource::shader::Shader> pbr_prepass_shader_id();

// Stores every module in the app's shader collection, replacing what is stored under its
// handle; an app without a shader collection is left alone.
void register_pbr_library(quorvel_app::App& app);

extern const std::string_view PBR_TYPES_WGSL;
extern const std::string_view PBR_BINDINGS_WGSL;
extern const std::string_view UTILS_WGSL;
extern const std::string_view PBR_LIGHTING_WGSL;
extern const std::string_view PBR_TRANSMISSION_WGSL;
extern const std::string_view SHADOWS_WGSL;
extern const std::string_view PBR_DEFERRED_TYPES_WGSL;
extern const std::string_view PBR_DEFERRED_FUNCTIONS_WGSL;
extern const std::string_view SHADOW_SAMPLING_WGSL;
extern const std::string_view PBR_FUNCTIONS_WGSL;
extern const std::string_view RGB9E5_WGSL;
extern const std::string_view PBR_AMBIENT_WGSL;
extern const std::string_view PBR_FRAGMENT_WGSL;
extern const std::string_view PBR_WGSL;
extern const std::string_view PBR_PREPASS_FUNCTIONS_WGSL;
extern const std::string_view PBR_PREPASS_WGSL;
extern const std::string_view PARALLAX_MAPPING_WGSL;
extern const std::string_view VIEW_TRANSFORMATIONS_WGSL;
extern const std::string_view DUMMY_VISIBILITY_BUFFER_RESOLVE_WGSL;

}  // namespace quorvel_pbr::render::shader_library
