#pragma once
// A cube-map sky behind everything a 3D camera draws: the camera component, its per-frame
// uniform, the pipeline and bind group of each view, and the draw the main opaque pass makes
// after its phases. The motion-vector side lives in skybox/prepass.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <tuple>
#include <vector>

#include "quorvel_app/app.hpp"
#include "quorvel_asset/handle.hpp"
#include "quorvel_ecs/query/fetch.hpp"
#include "quorvel_ecs/query/filter.hpp"
#include "quorvel_ecs/system/commands.hpp"
#include "quorvel_ecs/system/function_system.hpp"
#include "quorvel_ecs/system/query.hpp"
#include "quorvel_image/image.hpp"
#include "quorvel_math/mat.hpp"
#include "quorvel_math/quat.hpp"
#include "quorvel_render/camera/camera.hpp"
#include "quorvel_render/extract_component.hpp"
#include "quorvel_render/render_asset.hpp"
#include "quorvel_render/render_phase/draw_state.hpp"
#include "quorvel_render/render_resource/component_uniforms.hpp"
#include "quorvel_render/render_resource/dynamic_uniform_index.hpp"
#include "quorvel_render/render_resource/pipeline_cache.hpp"
#include "quorvel_render/render_resource/pipeline_specializer.hpp"
#include "quorvel_render/renderer/render_device.hpp"
#include "quorvel_render/sync_world.hpp"
#include "quorvel_render/texture/gpu_image.hpp"
#include "quorvel_render/texture/image_binding.hpp"
#include "quorvel_render/view/extracted_view.hpp"
#include "quorvel_render/view/msaa.hpp"
#include "quorvel_render/view/uniforms.hpp"

namespace quorvel_core_pipeline::skybox {

using quorvel_render::render_resource::BindGroup;
using quorvel_render::render_resource::BindGroupLayout;
using quorvel_render::render_resource::pipeline::CachedRenderPipelineId;

inline constexpr std::uint64_t SKYBOX_SHADER_HANDLE = 55594763423201ull;
inline constexpr std::string_view SKYBOX_NOT_LOADED_WARNING =
    "SkyboxPlugin not loaded. GPU lacks support: TextureViewDimension::Cube.";
extern const std::string_view SKYBOX_WGSL;

// The whole sky of a camera. The image must be a cube map with a filterable float view.
struct Skybox {
  quorvel_asset::Handle<quorvel_image::image::Image> image;
  // Scales the sampled colour before the camera's exposure does.
  float brightness = 0.0f;
  quorvel_math::Quat rotation = quorvel_math::Quat::IDENTITY;
};

// The shader's `SkyboxUniforms`: brightness at byte 0, the inverse sky rotation at byte 16.
struct SkyboxUniforms {
  static constexpr std::size_t UNIFORM_SIZE = 80;
  float brightness = 0.0f;
  quorvel_math::Mat4 transform = quorvel_math::Mat4::IDENTITY;
  void write(std::span<std::byte> out) const;
};

// Brightness times the exposure factor (the default exposure's without `Exposure`), and the
// general inverse of the rotation's matrix; the quaternion is not normalised.
SkyboxUniforms skybox_uniforms(const Skybox& skybox, const quorvel_render::camera::Exposure* exposure);

struct SkyboxPipelineKey {
  bool hdr = false;
  std::uint32_t samples = 1;
  gpu::TextureFormat depth_format = gpu::TextureFormat::Depth32Float;
  bool operator==(const SkyboxPipelineKey&) const = default;
  std::size_t hash() const { return std::size_t(hdr) | std::size_t(samples) << 1 | std::size_t(depth_format) << 8; }
};

struct SkyboxPipeline {
  using Key = SkyboxPipelineKey;
  BindGroupLayout bind_group_layout;
  // The layout's entries, which a sky's image is checked against: its texture and sampler first.
  std::vector<gpu::BindGroupLayoutEntry> entries;

  // Stops the program when the render world has no `RenderDevice`.
  static SkyboxPipeline from_world(quorvel_ecs::World& render_world);
  quorvel_render::render_resource::pipeline::RenderPipelineDescriptor specialize(const SkyboxPipelineKey& key) const;
};
using SpecializedSkyboxPipelines =
    quorvel_render::render_resource::pipeline_specializer::SpecializedRenderPipelines<SkyboxPipeline>;

struct SkyboxPipelineId {
  CachedRenderPipelineId id;
};
// The bind group and the view's dynamic offset into the sky uniforms (binding 3).
struct SkyboxBindGroup {
  BindGroup bind_group;
  std::uint32_t uniform_offset = 0;
};

using SkyboxViewQuery = quorvel_ecs::Query<
    std::tuple<quorvel_ecs::Entity, const quorvel_render::view::extracted_view::ExtractedView&,
               const quorvel_render::view::Msaa&>,
    quorvel_ecs::query::filter::With<Skybox>>;
void prepare_skybox_pipelines(quorvel_ecs::Commands commands,
                              quorvel_ecs::Res<quorvel_render::render_resource::pipeline_cache::PipelineCache> cache,
                              quorvel_ecs::ResMut<SpecializedSkyboxPipelines> pipelines,
                              quorvel_ecs::Res<SkyboxPipeline> pipeline, SkyboxViewQuery views);

using SkyboxUniformBuffer = quorvel_render::render_resource::ComponentUniforms<SkyboxUniforms>;
using SkyboxBindGroupQuery = quorvel_ecs::Query<std::tuple<
    quorvel_ecs::Entity, const Skybox&, const quorvel_render::render_resource::DynamicUniformIndex<SkyboxUniforms>&>>;
// A sky whose image the layout cannot take (not a cube, not filterable float, a comparison
// sampler) is left out of its view with one error, and the view draws without it.
void prepare_skybox_bind_groups(
    quorvel_ecs::Commands commands, quorvel_ecs::Res<SkyboxPipeline> pipeline,
    quorvel_ecs::Res<quorvel_render::view::uniforms::ViewUniforms> view_uniforms,
    quorvel_ecs::Res<SkyboxUniformBuffer> skybox_uniforms,
    quorvel_ecs::Res<quorvel_render::render_asset::RenderAssets<quorvel_render::texture::gpu_image::GpuImage>> images,
    quorvel_ecs::Res<quorvel_render::renderer::RenderDevice> device, SkyboxBindGroupQuery views,
    quorvel_ecs::Local<quorvel_render::texture::image_binding::ReportedOnce> reported);

// The sky's draw inside the view's main opaque pass, after its phases: nothing while the view
// lacks its pipeline or bind group, or the pipeline is not ready. Stops the program when the
// render world has no `PipelineCache`.
std::function<void(quorvel_render::render_phase::TrackedRenderPass&)> skybox_draw(
    const quorvel_ecs::World& world, quorvel_ecs::Entity view, std::uint32_t view_uniform_offset);

// The sky shader, its extraction and uniforms, and the pipelines and bind groups of the sky and
// of its motion-vector prepass; on a device without cube textures only a warning.
class SkyboxPlugin final : public quorvel_app::PluginBase<SkyboxPlugin> {
 public:
  void build(quorvel_app::App& app) override;
  void finish(quorvel_app::App& app) override;
};

}  // namespace quorvel_core_pipeline::skybox

QUORVEL_TYPE(quorvel_core_pipeline::skybox::Skybox);
QUORVEL_TYPE(quorvel_core_pipeline::skybox::SkyboxUniforms);
QUORVEL_TYPE(quorvel_core_pipeline::skybox::SkyboxPipeline);
QUORVEL_TYPE_AS(quorvel_core_pipeline::skybox::SpecializedSkyboxPipelines,
                "quorvel_render::render_resource::pipeline_specializer::SpecializedRenderPipelines<"
                "quorvel_core_pipeline::skybox::SkyboxPipeline>");
QUORVEL_TYPE(quorvel_core_pipeline::skybox::SkyboxPipelineId);
QUORVEL_TYPE(quorvel_core_pipeline::skybox::SkyboxBindGroup);
QUORVEL_TYPE(quorvel_core_pipeline::skybox::SkyboxPlugin);
QUORVEL_SYSTEM(quorvel_core_pipeline::skybox::prepare_skybox_pipelines);
QUORVEL_SYSTEM(quorvel_core_pipeline::skybox::prepare_skybox_bind_groups);
// Every entity with a sky, camera or not, visible or not, gets the sky and its uniform each frame.
template <>
struct quorvel_render::extract_component::ExtractComponent<quorvel_core_pipeline::skybox::Skybox> {
  using QueryData = std::tuple<quorvel_ecs::query::fetch::Option<const quorvel_render::camera::Exposure&>>;
  using Out = std::tuple<quorvel_core_pipeline::skybox::Skybox, quorvel_core_pipeline::skybox::SkyboxUniforms>;
  static std::optional<Out> extract_component(const quorvel_core_pipeline::skybox::Skybox& skybox,
                                              const quorvel_render::camera::Exposure* exposure) {
    return Out{skybox, quorvel_core_pipeline::skybox::skybox_uniforms(skybox, exposure)};
  }
};
