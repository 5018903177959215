// The volumetric fog plugin: components, built-in assets, extraction and the render-world steps.
#include <cmath>
#include <optional>
#include <string>
#include <tuple>
#include <unordered_set>
#include <vector>

#include "quorvel_app/world_ops.hpp"
#include "quorvel_asset/assets.hpp"
#include "quorvel_core_pipeline/core_3d/labels.hpp"
#include "quorvel_core_pipeline/core_3d/systems.hpp"
#include "quorvel_ecs/reflect/registrars.hpp"
#include "quorvel_ecs/schedule/config.hpp"
#include "quorvel_ecs/schedule/function_sets.hpp"
#include "quorvel_ecs/world/entity_ref.hpp"
#include "quorvel_pbr/render/node_labels.hpp"
#include "quorvel_pbr/volumetric_fog.hpp"
#include "quorvel_pbr/volumetric_fog/render.hpp"
#include "quorvel_reflect/reflect.hpp"
#include "quorvel_render/extract_param.hpp"
#include "quorvel_render/render_app.hpp"
#include "quorvel_render/render_graph/app.hpp"
#include "quorvel_render/render_resource/shader.hpp"
#include "quorvel_render/sync_world.hpp"
#include "quorvel_utils/log.hpp"
#include "quorvel_utils/settings_check.hpp"

namespace quorvel_pbr::volumetric_fog {

// The extern is needed because a const at namespace scope otherwise has internal linkage.
extern const std::string_view VOLUMETRIC_FOG_WGSL;

namespace {
using quorvel_ecs::Commands;
using quorvel_ecs::Entity;
using quorvel_ecs::Query;
using quorvel_render::Extract;
using quorvel_render::sync_world::RenderEntity;
using quorvel_transform::components::global_transform::GlobalTransform;

// The check is queued, not run at once: it happens when the commands are applied, in order, just
// ahead of the insert its callers queue next. A missing render entity then panics with this
// message. The text is captured as a bare pointer, so pass a string literal.
void expect_synced(Commands& commands, Entity entity, const char* message) {
  commands.queue([entity, message](quorvel_ecs::World& world) {
    if (!world.contains_entity(entity)) quorvel_utils::panic(message);
  });
}

}  // namespace

std::optional<std::string> fog_volume_fault(const FogVolume& volume) {
  using quorvel_utils::settings_check::first_fault;
  constexpr float kBrightest = 65504.0f;
  // The phase function divides by (1 - |asymmetry|)^3 at its peak: 0/0 at 1.
  const float most_asymmetric = std::nextafter(1.0f, 0.0f);
  // The limits apply to linear values, so colours given in another space are converted first.
  // Alpha is not checked.
  const quorvel_color::LinearRgba c = volume.fog_color.to_linear(), t = volume.light_tint.to_linear();
  // The order of the list decides which fault is named when there are several. Entries without
  // bounds, such as the texture offsets, may be negative and need only be finite; those with a
  // single bound have no upper limit.
  return first_fault({{"fog_color red", c.red, 0.0f, kBrightest},
                      {"fog_color green", c.green, 0.0f, kBrightest},
                      {"fog_color blue", c.blue, 0.0f, kBrightest},
                      {"density_factor", volume.density_factor, 0.0f},
                      {"density_texture_offset x", volume.density_texture_offset.x},
                      {"density_texture_offset y", volume.density_texture_offset.y},
                      {"density_texture_offset z", volume.density_texture_offset.z},
                      {"absorption", volume.absorption, 0.0f},
                      {"scattering", volume.scattering, 0.0f},
                      {"scattering_asymmetry", volume.scattering_asymmetry, -most_asymmetric, most_asymmetric},
                      {"light_tint red", t.red, 0.0f, kBrightest},
                      {"light_tint green", t.green, 0.0f, kBrightest},
                      {"light_tint blue", t.blue, 0.0f, kBrightest},
                      {"light_intensity", volume.light_intensity, 0.0f, kBrightest}});
}

namespace {

using FogBundle = std::tuple<VolumetricFog, render::ViewVolumetricFogPipelines, render::ViewVolumetricFog>;

// The render cameras that got fog last frame.
struct FoggedCameras {
  // These are render-world ids, kept from one run of the extraction to the next.
  std::vector<Entity> entities;
};

// The fog volumes whose refusal was told.
struct FogVolumeRefusals {
  // Keyed by the main-world entity, so a volume refused frame after frame is reported once.
  quorvel_utils::settings_check::Refusals<Entity, quorvel_ecs::entity::EntityHash> told;
};

// Copies fog settings, volumes and lights into the render world each frame. It first strips
// cameras that lost their fog, then either clears everything when no light scatters, or queues the
// copies. All changes go through commands, so they take effect when those are applied.
void extract_volumetric_fog(Commands commands, quorvel_ecs::Local<FoggedCameras> fogged,
                            quorvel_ecs::Local<FogVolumeRefusals> refusals,
                            Extract<Query<std::tuple<const RenderEntity&, const VolumetricFog&>>> cameras,
                            Extract<Query<std::tuple<Entity, const RenderEntity&, const FogVolume&, const GlobalTransform&>>> volumes,
                            Extract<Query<std::tuple<const RenderEntity&, const VolumetricLight&>>> lights) {
  std::vector<Entity> now;
  for (auto [render_entity, fog] : *cameras) {
    (void)fog;
    now.push_back(render_entity.id());
  }
  // A camera that lost its fog in the main world would otherwise keep drawing the last copy.
  const std::unordered_set<Entity, quorvel_ecs::entity::EntityHash> current(now.begin(), now.end());
  // Compares last frame's cameras with this frame's: if A and B had fog and only B still has, A is
  // stripped.
  for (Entity gone : fogged->entities) {
    if (current.count(gone)) continue;
    commands.queue([gone](quorvel_ecs::World& world) {
      // Checked when the command runs, since a camera that vanished from the main world may have
      // lost its render entity as well.
      if (world.contains_entity(gone)) world.entity_mut(gone).remove<FogBundle>();
    });
  }
  // Done before the early return below, so the list is also right after a frame without lights.
  fogged->entities = std::move(now);

  // With no marked light there is nothing to scatter, so copies from earlier frames are removed;
  // otherwise the pass would keep finding them. Returning here also skips the refusal bookkeeping,
  // so a volume that is still faulty is not reported again when a light returns.
  if ((*lights).is_empty()) {
    for (auto [render_entity, fog] : *cameras) {
      (void)fog;
      // The bundle takes the per-view pipelines and uniform data away together with the settings,
      // so no stale part stays on the camera.
      commands.entity(render_entity.id()).remove<FogBundle>();
    }
    for (auto [main, render_entity, volume, transform] : *volumes) {
      (void)main;
      (void)volume;
      (void)transform;
      commands.entity(render_entity.id()).remove<std::tuple<FogVolume>>();
    }
    return;
  }
  for (auto [render_entity, fog] : *cameras) {
    expect_synced(commands, render_entity.id(), "Volumetric fog entity wasn't synced.");
    // The tuple holds a copy, so the queued command does not refer back into the main world.
    commands.entity(render_entity.id()).insert(std::tuple{fog});
  }
  for (auto [main, render_entity, volume, transform] : *volumes) {
    expect_synced(commands, render_entity.id(), "Fog volume entity wasn't synced.");
    // Not sent, the render entity keeps its last good copy (or has none, and no fog is drawn).
    if (auto fault = fog_volume_fault(volume)) {
      // tell answers true the first time a volume is refused, which limits the warning to once per
      // spell of bad settings.
      if (refusals->told.tell(main)) {
        QUORVEL_WARN("quorvel_pbr::volumetric_fog", "Fog volume ", main.to_string(), " is refused: ", *fault,
                     "; its last good settings are kept.");
      }
      // The transform is skipped as well, so a refused volume keeps both its last good settings
      // and the place they were drawn at.
      continue;
    }
    // A good frame clears the record, so a later fault is reported afresh: good, bad, bad, good,
    // bad gives two warnings.
    refusals->told.forgive(main);
    commands.entity(render_entity.id()).insert(std::tuple{volume});
    commands.entity(render_entity.id()).insert(std::tuple{transform});
  }
  // Drops records of entities that are no longer fog volumes, which keeps the set from growing as
  // volumes come and go.
  refusals->told.retain([&](Entity main) { return volumes->contains(main); });
  for (auto [render_entity, light] : *lights) {
    expect_synced(commands, render_entity.id(), "Volumetric light entity wasn't synced.");
    commands.entity(render_entity.id()).insert(std::tuple{light});
  }
}

using quorvel_ecs::reflect::component::register_component_ops;
}  // namespace

// The main-world part comes first and runs even without a render app; the resources and systems
// after it are for the render world.
void VolumetricFogPlugin::build(quorvel_app::App& app) {
  using quorvel_render::render_resource::shader::internal_shader_id;
  quorvel_render::render_resource::shader::load_internal_shader(
      app, internal_shader_id(VOLUMETRIC_FOG_SHADER), "engine/quorvel_pbr/volumetric_fog/plugin.cpp",
      "volumetric_fog.wgsl", VOLUMETRIC_FOG_WGSL);
  auto* meshes = app.world().get_resource_mut<quorvel_asset::Assets<quorvel_mesh::mesh::Mesh>>();
  // The mesh collection has to be there before this plugin is added; without it, the panic names
  // the missing type.
  if (!meshes) {
    quorvel_app::world_ops::panic_missing_resource(quorvel_utils::type_path<quorvel_asset::Assets<quorvel_mesh::mesh::Mesh>>());
  }
  // Both meshes go in under fixed ids, so render code can find them by id without being handed a
  // handle.
  meshes->insert(render::plane_mesh_id(), render::plane_mesh());
  meshes->insert(render::cube_mesh_id(), render::cube_mesh());
  app.register_type<VolumetricFog>().register_type_with(&register_component_ops<VolumetricFog>);
  app.register_type<VolumetricLight>().register_type_with(&register_component_ops<VolumetricLight>);
  // Gives fog volumes their render-world counterparts. Cameras and lights get no such plugin here,
  // so they must be synced by other means; expect_synced panics if they are not.
  app.add_plugins(quorvel_render::sync_world::SyncComponentPlugin<FogVolume>{});

  quorvel_app::SubApp* render_app = app.sub_app_by_label(quorvel_render::RenderApp{});
  // An app without rendering still gets the types and assets above.
  if (!render_app) return;
  quorvel_ecs::World& world = render_app->world();
  // A resource that is already present is kept, so one inserted earlier is not replaced.
  if (!world.contains_resource<render::SpecializedVolumetricFogPipelines>()) {
    world.insert_resource(render::SpecializedVolumetricFogPipelines{});
  }
  if (!world.contains_resource<render::VolumetricFogUniformBuffer>()) {
    world.insert_resource(render::VolumetricFogUniformBuffer{});
  }
  using quorvel_ecs::schedule::config::SystemConfigs;
  using quorvel_ecs::system::make_system;
  using Set = quorvel_render::RenderSystemSet;
  render_app->add_systems(quorvel_render::ExtractSchedule{}, SystemConfigs(make_system<&extract_volumetric_fog>()));
  render_app->add_systems(
      quorvel_render::Render{},
      SystemConfigs(make_system<&render::prepare_volumetric_fog_pipelines>()).in_set(Set(Set::Value::Prepare)));
  render_app->add_systems(
      quorvel_render::Render{},
      SystemConfigs(make_system<&render::prepare_volumetric_fog_uniforms>()).in_set(Set(Set::Value::Prepare)));
  // Ordered before the core depth textures are prepared, so what this step sets up for the views
  // is in place when those textures are made.
  render_app->add_systems(
      quorvel_render::Render{},
      SystemConfigs(make_system<&render::prepare_view_depth_textures_for_volumetric_fog>())
          .in_set(Set(Set::Value::Prepare))
          .before(quorvel_ecs::schedule::function_sets::system_set<
                  &quorvel_core_pipeline::core_3d::prepare_core_3d_depth_textures>()));
}

void VolumetricFogPlugin::finish(quorvel_app::App& app) {
  quorvel_app::SubApp* render_app = app.sub_app_by_label(quorvel_render::RenderApp{});
  if (!render_app) return;
  quorvel_ecs::World& world = render_app->world();
  if (!world.contains_resource<render::VolumetricFogPipeline>()) {
    // Built in finish rather than in build, so that resources which other plugins add to the
    // render world while building are available to from_world.
    world.insert_resource(render::VolumetricFogPipeline::from_world(world));
  }
  namespace rg = quorvel_render::render_graph;
  using quorvel_core_pipeline::core_3d::labels::Core3d;
  using quorvel_core_pipeline::core_3d::labels::Core3dNodeLabel;
  using quorvel_core_pipeline::core_3d::labels::node_3d;
  const rg::NodeLabel label = PbrNodeLabel(PbrNodeLabel::Value::VolumetricFog).intern();
  // The node has to be in the graph before the edges below can name it.
  rg::add_render_graph_node<rg::ViewNodeRunner<render::VolumetricFogNode>>(*render_app, Core3d{}.intern(), label);
  // A 3D graph without bloom (a test app's) orders the pass after the main passes only.
  const rg::RenderGraph* core_3d = world.resource<rg::RenderGraph>().get_sub_graph(Core3d{}.intern());
  const rg::NodeLabel bloom = node_3d(Core3dNodeLabel::Value::Bloom);
  // With bloom present the chain is EndMainPass, fog, Bloom, which makes two edges; without it,
  // just the first edge is added.
  std::vector<rg::NodeLabel> chain{node_3d(Core3dNodeLabel::Value::EndMainPass), label};
  // The null check comes first because the 3D sub-graph itself may be absent, and an edge to a
  // missing bloom node must not be requested.
  if (core_3d && core_3d->get_node_state(bloom).is_ok()) chain.push_back(bloom);
  rg::add_render_graph_edges(*render_app, Core3d{}.intern(), chain);
  // Both draw over the main colour between the main passes and bloom; the fog belongs to the
  // scene, so motion blur smears it with the rest.
  rg::order_render_graph_nodes(*render_app, Core3d{}.intern(), {label, node_3d(Core3dNodeLabel::Value::MotionBlur)});
}

}  // namespace quorvel_pbr::volumetric_fog

// The two Local states and the system need registering at global scope. They sit in an unnamed
// namespace, but can still be named through the enclosing one within this translation unit.
QUORVEL_TYPE(quorvel_pbr::volumetric_fog::FoggedCameras);
QUORVEL_TYPE(quorvel_pbr::volumetric_fog::FogVolumeRefusals);
QUORVEL_SYSTEM(quorvel_pbr::volumetric_fog::extract_volumetric_fog);
