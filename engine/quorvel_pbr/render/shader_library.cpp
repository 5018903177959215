/*
 * Holds the table of built-in WGSL modules and registers them with an app. The table is the single
 * source of handles: registration stores each text under its row's id, and the two entry shader
 * functions return ids from the same rows, so pipelines and the shader collection agree.
 */
#include "quorvel_pbr/render/shader_library.hpp"

#include <array>

#include "quorvel_app/app.hpp"
#include "quorvel_asset/assets.hpp"
#include "quorvel_pbr/cluster/shaders.hpp"

namespace quorvel_pbr::render::shader_library {

namespace {
using quorvel_pbr::cluster::shaders::CLUSTERED_FORWARD_WGSL;

// Built on the first call, not during static initialization, because the texts are constants
// defined in other source files whose initialization order is not fixed. Handles must stay
// distinct, since registering a second module under the same handle would replace the first. Rows
// 14 and 16 are looked up by position below, so a row inserted before them shifts those lookups.
const std::array<LibraryModule, 20>& library_table() {
  static const std::array<LibraryModule, 20> table{{
      {"render/pbr_types.wgsl", "quorvel_pbr::pbr_types", 0x0ull, 0x17b416eb7c31e070ull, PBR_TYPES_WGSL},
      {"render/pbr_bindings.wgsl", "quorvel_pbr::pbr_bindings", 0x0ull, 0x4e370d36815e689aull, PBR_BINDINGS_WGSL},
      {"render/utils.wgsl", "quorvel_pbr::utils", 0x0ull, 0x1a601ac6a91c8d15ull, UTILS_WGSL},
      {"render/clustered_forward.wgsl", "quorvel_pbr::clustered_forward", 0x0ull, 0x0250c7183c84f30full, CLUSTERED_FORWARD_WGSL},
      {"render/pbr_lighting.wgsl", "quorvel_pbr::lighting", 0x0ull, 0xc4a8b2bcfaef6f07ull, PBR_LIGHTING_WGSL},
      {"render/pbr_transmission.wgsl", "quorvel_pbr::transmission", 0x4ull, 0x3106b388ec9e4230ull, PBR_TRANSMISSION_WGSL},
      {"render/shadows.wgsl", "quorvel_pbr::shadows", 0x0ull, 0x9d84471b608637e6ull, SHADOWS_WGSL},
      {"deferred/pbr_deferred_types.wgsl", "quorvel_pbr::pbr_deferred_types", 0x0ull, 0x2cb425bd106de1c7ull, PBR_DEFERRED_TYPES_WGSL},
      {"deferred/pbr_deferred_functions.wgsl", "quorvel_pbr::pbr_deferred_functions", 0x0ull, 0x00ffdcec468fcb07ull, PBR_DEFERRED_FUNCTIONS_WGSL},
      {"render/shadow_sampling.wgsl", "quorvel_pbr::shadow_sampling", 0x0ull, 0x2ba7838ebb1fabe6ull, SHADOW_SAMPLING_WGSL},
      {"render/pbr_functions.wgsl", "quorvel_pbr::pbr_functions", 0x0ull, 0xe5adc6f5bf939d34ull, PBR_FUNCTIONS_WGSL},
      {"render/rgb9e5.wgsl", "quorvel_pbr::rgb9e5", 0x0ull, 0x24e6b469b7041058ull, RGB9E5_WGSL},
      {"render/pbr_ambient.wgsl", "quorvel_pbr::ambient", 0x0ull, 0x21e205ebfc492a8aull, PBR_AMBIENT_WGSL},
      {"render/pbr_fragment.wgsl", "quorvel_pbr::pbr_fragment", 0x0ull, 0x1fd9a729f73a908full, PBR_FRAGMENT_WGSL},
      {"render/pbr.wgsl", "", 0x0ull, 0x42afa401083c4e36ull, PBR_WGSL},
      {"render/pbr_prepass_functions.wgsl", "quorvel_pbr::pbr_prepass_functions", 0x0ull, 0x01041364b7fc23adull, PBR_PREPASS_FUNCTIONS_WGSL},
      {"render/pbr_prepass.wgsl", "", 0x0ull, 0x828cc94f5b7647b1ull, PBR_PREPASS_WGSL},
      {"render/parallax_mapping.wgsl", "quorvel_pbr::parallax_mapping", 0x0ull, 0xec6ba820a59f4e91ull, PARALLAX_MAPPING_WGSL},
      {"render/view_transformations.wgsl", "quorvel_pbr::view_transformations", 0x0ull, 0x1d1ed24c7f71ee53ull, VIEW_TRANSFORMATIONS_WGSL},
      {"meshlet/dummy_visibility_buffer_resolve.wgsl", "quorvel_pbr::meshlet_visibility_buffer_resolve", 0x0ull, 0x000842b280256c8dull, DUMMY_VISIBILITY_BUFFER_RESOLVE_WGSL},
  }};
  return table;
}
}  // namespace

// The span views the static table, so it stays valid for the rest of the program.
std::span<const LibraryModule> pbr_library_modules() { return library_table(); }

quorvel_asset::id::AssetId<quorvel_render::render_resource::shader::Shader> pbr_shader_id() {
  // Row 14, counted from zero, is render/pbr.wgsl, one of the two rows with an empty import path.
  return library_table()[14].id();
}

quorvel_asset::id::AssetId<quorvel_render::render_resource::shader::Shader> pbr_prepass_shader_id() {
  // Row 16 is render/pbr_prepass.wgsl, the other entry shader.
  return library_table()[16].id();
}

void register_pbr_library(quorvel_app::App& app) {
  using quorvel_render::render_resource::shader::Shader;
  // Has to come before the loop: the shader collection must exist for modules to be stored, so it
  // must be added to the app before this call for the library to be registered.
  if (!app.world().contains_resource<quorvel_asset::assets::Assets<Shader>>()) return;
  // The import path is not passed on; just the handle, file name and text are.
  for (const LibraryModule& m : library_table()) {
    // Paths are the file names joined to the plugin's folder.
    quorvel_render::render_resource::shader::load_internal_shader(app, m.id(), "engine/quorvel_pbr/quorvel_pbr.cpp",
                                                                  m.file_name, m.text);
  }
}

}  // namespace quorvel_pbr::render::shader_library
