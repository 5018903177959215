/*
 * Sets up screen-space ambient occlusion and copies eligible cameras' settings into the render
 * world. The plugin's build registers the shaders, reflection and component sync; its finish tests
 * the GPU, then adds the pipelines, the systems and a graph node between the prepasses and the
 * main pass. While running, extract_ssao_settings inserts the settings on a camera's render entity
 * or removes them, so a copy left there means the camera passed the checks. One helper turns a
 * quality level into counts for both the accessors and the hash.
 */
#include "quorvel_pbr/ssao/ssao.hpp"

#include <functional>

#include "quorvel_asset/assets.hpp"
#include "quorvel_core_pipeline/capabilities.hpp"
#include "quorvel_core_pipeline/core_3d/labels.hpp"
#include "quorvel_ecs/reflect/component_ops.hpp"
#include "quorvel_ecs/schedule/config.hpp"
#include "quorvel_pbr/light_probe/shaders.hpp"
#include "quorvel_pbr/render/node_labels.hpp"
#include "quorvel_pbr/ssao/pipelines.hpp"
#include "quorvel_pbr/ssao/resources.hpp"
#include "quorvel_reflect/reflect.hpp"
#include "quorvel_render/render_app.hpp"
#include "quorvel_render/render_graph/app.hpp"
#include "quorvel_render/render_graph/graph.hpp"
#include "quorvel_render/render_resource/shader.hpp"
#include "quorvel_utils/log.hpp"
#include "quorvel_utils/panic.hpp"

namespace quorvel_pbr::ssao {

// The extern gives these constants external linkage, which a plain const at namespace scope lacks;
// a definition compiled without such a declaration in view would not link with them.
extern const std::string_view PREPROCESS_DEPTH_WGSL;
extern const std::string_view SSAO_WGSL;
extern const std::string_view SPATIAL_DENOISE_WGSL;
std::string_view preprocess_depth_wgsl() { return PREPROCESS_DEPTH_WGSL; }
std::string_view ssao_wgsl() { return SSAO_WGSL; }
std::string_view spatial_denoise_wgsl() { return SPATIAL_DENOISE_WGSL; }

namespace {
using Level = ScreenSpaceAmbientOcclusionQualityLevel;
// Field order matters: the braced results in ssao_counts fill slices first, so {1, 2} is one slice
// with two samples per slice side.
struct SsaoCounts {
  std::uint32_t slices, samples;
};
// Resolves a level by overload, so a new alternative without an operator() here fails to compile
// instead of getting wrong counts. Ultra, for example, gives 9 slices and 3 samples per slice
// side.
SsaoCounts ssao_counts(const Level& level) {
  struct Visit {
    SsaoCounts operator()(const Level::Low&) const { return {1, 2}; }
    SsaoCounts operator()(const Level::Medium&) const { return {2, 2}; }
    SsaoCounts operator()(const Level::High&) const { return {3, 3}; }
    SsaoCounts operator()(const Level::Ultra&) const { return {9, 3}; }
    // Custom counts pass through unchanged, so the accessors return what the level holds.
    SsaoCounts operator()(const Level::Custom& c) const { return {c.slice_count, c.samples_per_slice_side}; }
  };
  return std::visit(Visit{}, level.value);
}
}  // namespace

std::uint32_t ScreenSpaceAmbientOcclusionQualityLevel::slice_count() const { return ssao_counts(*this).slices; }
std::uint32_t ScreenSpaceAmbientOcclusionQualityLevel::samples_per_slice_side() const {
  return ssao_counts(*this).samples;
}
// Packs slices into the upper 32 bits and samples into the lower, so High's {3, 3} becomes
// 0x300000003 before hashing. The shift by 3 frees three low bits for the variant index, which
// fits because the visitor knows five alternatives (0 to 4). Medium and Custom {2, 2} share the
// packed part and differ in those bits.
std::size_t ScreenSpaceAmbientOcclusionQualityLevel::hash() const {
  const SsaoCounts c = ssao_counts(*this);
  // Custom levels with the ssao_counts of a named one are other keys.
  return (std::hash<std::uint64_t>{}((std::uint64_t(c.slices) << 32) | c.samples) << 3) ^ value.index();
}

namespace {
// Commands cannot see the render world's entities, so the test runs when they are applied.
void ssao_expect_synced(quorvel_ecs::Commands& commands, quorvel_ecs::Entity entity) {
  // The entity is captured by value because the closure runs after this function has returned.
  commands.queue([entity](quorvel_ecs::World& world) {
    if (!world.contains_entity(entity)) quorvel_utils::panic("SSAO entity wasn't synced.");
  });
}
}  // namespace

// The order of the tests decides what is logged: a multisampled camera without its prepasses loses
// its copy with no error line, while an inactive one that has them still gets the line, since
// is_active is looked at last.
void extract_ssao_settings(quorvel_ecs::Commands commands, SsaoCameras cameras) {
  // The query reads the main world but the commands edit the render world, so edits go to
  // render_entity.id() and not to the camera's own entity.
  for (auto [render_entity, camera, settings, msaa, depth_prepass, normal_prepass] : *cameras) {
    ssao_expect_synced(commands, render_entity.id());
    // The passes read both prepass textures, which go with their markers.
    if (!depth_prepass || !normal_prepass) {
      commands.entity(render_entity.id()).remove<ScreenSpaceAmbientOcclusion>();
      continue;
    }
    if (msaa != quorvel_render::view::Msaa::Off) {
      QUORVEL_ERROR(SSAO_LOG_TARGET, SSAO_MSAA_ERROR, msaa.variant_name());
      // The passes read single-sampled prepass textures: an older copy must not outlive the
      // switch to multisampling.
      commands.entity(render_entity.id()).remove<ScreenSpaceAmbientOcclusion>();
      continue;
    }
    if (camera.is_active) {
      // Inserted again on each run, so a change to the camera's settings replaces the older copy.
      commands.entity(render_entity.id()).insert(std::tuple{settings});
    } else {
      // Without this, a camera switched off would keep the copy from when it was active.
      commands.entity(render_entity.id()).remove<ScreenSpaceAmbientOcclusion>();
    }
  }
}

namespace {
void register_ssao_reflection(quorvel_reflect::TypeRegistry& registry) {
  registry.register_type_data<ScreenSpaceAmbientOcclusion>(
      quorvel_ecs::reflect::component::component_ops<ScreenSpaceAmbientOcclusion>());
}
}  // namespace

// Does the part that needs no knowledge of the GPU, so the shaders and the component type are
// registered even where finish later declines to add the passes.
void ScreenSpaceAmbientOcclusionPlugin::build(quorvel_app::App& app) {
  using quorvel_render::render_resource::shader::internal_shader_id;
  using quorvel_render::render_resource::shader::load_internal_shader;
  constexpr std::string_view source = "engine/quorvel_pbr/ssao/ssao.cpp";
  load_internal_shader(app, internal_shader_id(PREPROCESS_DEPTH_SHADER), source, "preprocess_depth.wgsl",
                       PREPROCESS_DEPTH_WGSL);
  load_internal_shader(app, internal_shader_id(SSAO_SHADER), source, "ssao.wgsl", SSAO_WGSL);
  load_internal_shader(app, internal_shader_id(SPATIAL_DENOISE_SHADER), source, "spatial_denoise.wgsl",
                       SPATIAL_DENOISE_WGSL);
  light_probe::shaders::register_ssao_utils_module(app);
  app.register_type<ScreenSpaceAmbientOcclusion>().register_type_with(&register_ssao_reflection);
  // Extraction depends on this sync: it queries RenderEntity and panics when that entity does not
  // exist in the render world.
  app.add_plugins(quorvel_render::sync_world::SyncComponentPlugin<ScreenSpaceAmbientOcclusion>{});
}

// Both GPU tests come before the first insertion, so an unsupported device gets a warning and no
// SSAO system, resource or node from here, rather than a half-built setup.
void ScreenSpaceAmbientOcclusionPlugin::finish(quorvel_app::App& app) {
  quorvel_app::SubApp* render = app.sub_app_by_label(quorvel_render::RenderApp{});
  if (!render) return;
  quorvel_ecs::World& world = render->world();
  namespace caps = quorvel_core_pipeline::capabilities;
  if (!caps::supports_format(world, gpu::TextureFormat::R16Float, gpu::TextureUsages::STORAGE_BINDING)) {
    QUORVEL_WARN(SSAO_LOG_TARGET, SSAO_R16FLOAT_STORAGE_WARNING);
    return;
  }
  // The depth pass writes five mips at once.
  if (caps::limits(world).max_storage_textures_per_shader_stage < 5) {
    QUORVEL_WARN(SSAO_LOG_TARGET, SSAO_STORAGE_TEXTURES_WARNING);
    return;
  }
  // Built after the tests because the pipelines rely on what they check. A resource that is
  // already present is kept.
  if (!world.contains_resource<SsaoPipelines>()) world.insert_resource(SsaoPipelines::from_world(world));
  if (!world.contains_resource<SpecializedSsaoPipelines>()) world.insert_resource(SpecializedSsaoPipelines{});

  using quorvel_ecs::schedule::config::SystemConfigs;
  using quorvel_ecs::system::make_system;
  using Set = quorvel_render::RenderSystemSet;
  render->add_systems(quorvel_render::ExtractSchedule{}, SystemConfigs(make_system<&extract_ssao_settings>()));
  // The group itself states no order between the three systems; each is placed by the render set
  // it belongs to.
  render->add_systems(
      quorvel_render::Render{},
      SystemConfigs::group(
          SystemConfigs(make_system<&prepare_ssao_pipelines>()).in_set(Set(Set::Value::Prepare)),
          SystemConfigs(make_system<&prepare_ssao_textures>()).in_set(Set(Set::Value::PrepareResources)),
          SystemConfigs(make_system<&prepare_ssao_bind_groups>()).in_set(Set(Set::Value::PrepareBindGroups))));

  namespace rg = quorvel_render::render_graph;
  using quorvel_core_pipeline::core_3d::labels::Core3d;
  using quorvel_core_pipeline::core_3d::labels::Core3dNodeLabel;
  using quorvel_core_pipeline::core_3d::labels::node_3d;
  // The same interned label must name the node and its place in the edges below.
  const rg::NodeLabel label = PbrNodeLabel(PbrNodeLabel::Value::ScreenSpaceAmbientOcclusion).intern();
  rg::add_render_graph_node<rg::ViewNodeRunner<SsaoNode>>(*render, Core3d{}.intern(), label);
  // Runs the node once the prepasses have finished, since it reads their textures, and before the
  // main pass starts.
  rg::add_render_graph_edges(
      *render, Core3d{}.intern(),
      {node_3d(Core3dNodeLabel::Value::EndPrepasses), label, node_3d(Core3dNodeLabel::Value::StartMainPass)});
}

}  // namespace quorvel_pbr::ssao
