#pragma once
// Wireframes drawn over meshes: every mesh through the global switch of `WireframeConfig`, or
// single meshes through the `Wireframe` marker, in the default colour or an entity's own
// `WireframeColor`; `NoWireframe` keeps a mesh out whatever else it carries. A mesh shows a
// wireframe exactly while it has `MeshMaterial3d<WireframeMaterial>`, which the systems here
// add and remove. The material rasterises the mesh's triangles as lines, which needs the
// device's line polygon mode.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "gpu/types.hpp"
#include "quorvel_app/app.hpp"
#include "quorvel_asset/assets.hpp"
#include "quorvel_asset/handle.hpp"
#include "quorvel_color/color.hpp"
#include "quorvel_ecs/query/filter.hpp"
#include "quorvel_ecs/removal_detection/removed_components.hpp"
#include "quorvel_ecs/system/commands.hpp"
#include "quorvel_ecs/system/function_system.hpp"
#include "quorvel_ecs/system/query.hpp"
#include "quorvel_pbr/material.hpp"
#include "quorvel_render/alpha.hpp"
#include "quorvel_render/mesh/components.hpp"
#include "quorvel_render/render_resource/pipeline.hpp"
#include "quorvel_render/render_resource/shader.hpp"

namespace quorvel_pbr::wireframe {

using quorvel_color::Color;
using quorvel_color::LinearRgba;

extern const std::string_view WIREFRAME_WGSL;
inline constexpr std::uint64_t WIREFRAME_SHADER_LOW = 192598014480025766ull;
quorvel_asset::Handle<quorvel_render::render_resource::shader::Shader> wireframe_shader_handle();

// This entity gets a wireframe whatever the global switch says (unless it has `NoWireframe`).
struct Wireframe {};
// This entity never gets a wireframe; also wins over `Wireframe`.
struct NoWireframe {};
// The wireframe colour of this entity instead of the default one.
struct WireframeColor {
  Color color = LinearRgba{1.0f, 1.0f, 1.0f, 1.0f};
};

struct WireframeConfig {
  // Draw every mesh as a wireframe.
  bool global = false;
  // Colour of the shared material of meshes without their own `WireframeColor`.
  Color default_color = LinearRgba{1.0f, 1.0f, 1.0f, 1.0f};
};

// Every wireframe material shares its pipelines: the colour lives in the bind group only.
struct WireframeMaterialKey {
  bool operator==(const WireframeMaterialKey&) const = default;
};

struct WireframeMaterial {
  using Data = WireframeMaterialKey;

  LinearRgba color{1.0f, 1.0f, 1.0f, 1.0f};

  static constexpr std::size_t UNIFORM_SIZE = 16;
  std::array<std::byte, UNIFORM_SIZE> uniform_bytes() const;

  static std::string_view bind_group_label() { return "WireframeMaterial"; }
  static std::vector<gpu::BindGroupLayoutEntry> bind_group_layout_entries();
  quorvel_render::alpha::AlphaMode alpha_mode() const { return quorvel_render::alpha::AlphaMode::Opaque(); }
  // A face seen head-on has no slope to push its lines by: this constant part lifts them above
  // the face whatever order the two are drawn in (the compare passes equal depths).
  static constexpr std::int32_t LINE_DEPTH_BIAS = 2;
  // Triangles rasterised as lines, each line fragment's depth pushed by a slope-scaled bias and
  // at least LINE_DEPTH_BIAS.
  static void rasterise_as_lines(quorvel_render::render_resource::pipeline::RenderPipelineDescriptor& descriptor);

  static material::ShaderRef vertex_shader() { return {}; }
  static material::ShaderRef fragment_shader();
  quorvel_utils::Result<material::AsBindGroupOutput<Data>, material::AsBindGroupError> as_bind_group(
      const material::BindGroupLayout& layout, const material::RenderDevice& device,
      const material::MaterialBindGroupParams& params) const;
  // The main, prepass and shadow pipelines alike.
  template <class Pipeline, class Key>
  static quorvel_utils::Result<void, material::SpecializedMeshPipelineError> specialize(
      const Pipeline&, material::RenderPipelineDescriptor& descriptor, const material::MeshVertexBufferLayoutRef&,
      const Key&) {
    rasterise_as_lines(descriptor);
    return {};
  }
};
static_assert(material::Material<WireframeMaterial>);

// The one shared material of meshes without their own colour.
struct GlobalWireframeMaterial {
  quorvel_asset::Handle<WireframeMaterial> handle;
};

using WireframeMaterialComponent = material::MeshMaterial3d<WireframeMaterial>;
using Materials = quorvel_asset::Assets<WireframeMaterial>;
using quorvel_ecs::Commands;
using quorvel_ecs::Entity;
using quorvel_ecs::Query;
using quorvel_ecs::Res;
using quorvel_ecs::ResMut;
using quorvel_ecs::query::fetch::Option;
using quorvel_ecs::query::filter::Changed;
using quorvel_ecs::query::filter::With;
using quorvel_ecs::query::filter::Without;
using quorvel_render::mesh::components::Mesh3d;

void setup_global_wireframe_material(Commands commands, ResMut<Materials> materials, Res<WireframeConfig> config);
void global_color_changed(Res<WireframeConfig> config, ResMut<Materials> materials,
                          Res<GlobalWireframeMaterial> global_material);
void wireframe_color_changed(
    ResMut<Materials> materials,
    Query<std::tuple<quorvel_ecs::Mut<WireframeMaterialComponent>, const WireframeColor&>,
          std::tuple<With<Wireframe>, Changed<WireframeColor>>>
        changed);
void apply_wireframe_material(
    Commands commands, ResMut<Materials> materials,
    Query<std::tuple<Entity, Option<const WireframeColor&>>,
          std::tuple<With<Wireframe>, Without<NoWireframe>, Without<WireframeMaterialComponent>>>
        marked,
    Query<Entity, std::tuple<With<NoWireframe>, With<WireframeMaterialComponent>>> refused,
    quorvel_ecs::removal_detection::RemovedComponents<Wireframe> unmarked, Res<GlobalWireframeMaterial> global_material,
    Query<Entity> living);
void apply_global_wireframe_material(
    Commands commands, Res<WireframeConfig> config,
    Query<std::tuple<Entity, Option<const WireframeColor&>>,
          std::tuple<With<Mesh3d>, Without<Wireframe>, Without<NoWireframe>, Without<WireframeMaterialComponent>>>
        bare,
    Query<Entity, std::tuple<With<Mesh3d>, Without<Wireframe>, Without<NoWireframe>, With<WireframeMaterialComponent>>>
        covered,
    Res<GlobalWireframeMaterial> global_material, ResMut<Materials> materials);

class WireframePlugin final : public quorvel_app::PluginBase<WireframePlugin> {
 public:
  void build(quorvel_app::App& app) override;
  // Refuses a render device without line polygon mode, which every wireframe pipeline needs.
  void finish(quorvel_app::App& app) override;
};

}  // namespace quorvel_pbr::wireframe

QUORVEL_REFLECT(quorvel_pbr::wireframe::Wireframe);
QUORVEL_REFLECT_DEFAULT(quorvel_pbr::wireframe::Wireframe);
QUORVEL_REFLECT(quorvel_pbr::wireframe::NoWireframe);
QUORVEL_REFLECT_DEFAULT(quorvel_pbr::wireframe::NoWireframe);
QUORVEL_REFLECT(quorvel_pbr::wireframe::WireframeColor, color);
QUORVEL_REFLECT_DEFAULT(quorvel_pbr::wireframe::WireframeColor);
QUORVEL_REFLECT(quorvel_pbr::wireframe::WireframeConfig, global, default_color);
QUORVEL_REFLECT_DEFAULT(quorvel_pbr::wireframe::WireframeConfig);
QUORVEL_TYPE(quorvel_pbr::wireframe::WireframeMaterial);
QUORVEL_TYPE(quorvel_pbr::wireframe::WireframeMaterialKey);
QUORVEL_TYPE(quorvel_pbr::wireframe::GlobalWireframeMaterial);
QUORVEL_TYPE(quorvel_pbr::wireframe::WireframePlugin);
QUORVEL_SYSTEM(quorvel_pbr::wireframe::setup_global_wireframe_material);
QUORVEL_SYSTEM(quorvel_pbr::wireframe::global_color_changed);
QUORVEL_SYSTEM(quorvel_pbr::wireframe::wireframe_color_changed);
QUORVEL_SYSTEM(quorvel_pbr::wireframe::apply_wireframe_material);
QUORVEL_SYSTEM(quorvel_pbr::wireframe::apply_global_wireframe_material);
