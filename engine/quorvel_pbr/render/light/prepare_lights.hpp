#pragma once
// The render-world system that turns the extracted lights into what the shaders and the shadow
// passes read each frame: the clusterable-object records, one lights record per 3D view, the
// two shadow-map textures and the shadow views that render into their layers.
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_set>

#include "quorvel_core_pipeline/core_3d/camera_3d.hpp"
#include "quorvel_ecs/change_detection.hpp"
#include "quorvel_ecs/query/fetch.hpp"
#include "quorvel_ecs/query/filter.hpp"
#include "quorvel_ecs/system/commands.hpp"
#include "quorvel_ecs/system/function_system.hpp"
#include "quorvel_ecs/system/query.hpp"
#include "quorvel_ecs/system/system_param.hpp"
#include "quorvel_pbr/cluster.hpp"
#include "quorvel_pbr/cluster/buffers.hpp"
#include "quorvel_pbr/light.hpp"
#include "quorvel_pbr/render/light.hpp"
#include "quorvel_pbr/render/light/prepare.hpp"
#include "quorvel_pbr/render/light/shadow_phase.hpp"
#include "quorvel_pbr/render/light/shadow_views.hpp"
#include "quorvel_render/camera/camera.hpp"
#include "quorvel_render/primitives.hpp"
#include "quorvel_render/renderer/render_device.hpp"
#include "quorvel_render/texture/texture_cache.hpp"
#include "quorvel_render/view/extracted_view.hpp"
#include "quorvel_render/view/visibility.hpp"
#include "quorvel_utils/warn_while_bad.hpp"

namespace quorvel_pbr::render::light {

// "+x", "-x", "+y", "-y", "+z", "-z" by face index; "invalid" past them.
const char* face_name(std::uint32_t face);
std::string point_pass_label(std::size_t record_index, std::uint32_t face);
std::string spot_pass_label(std::size_t spot_position);
std::string directional_pass_label(std::size_t light_index, std::size_t cascade);

// A cascade's culling frustum with its near plane moved out to infinity, so that casters
// between the light and the cascade still reach the shadow map.
quorvel_render::primitives::Frustum cascade_shadow_frustum(const quorvel_render::primitives::Frustum& frustum);

struct PrepareLightsState {
  bool directional_limit_warned = false;
  bool cascade_limit_warned = false;
  // Which ways the device's memory for shadow maps costs a side or lights now, so each is said once.
  quorvel_utils::log::WarnWhileBad memory_warnings;
  // The most one shadow-map texture may take on this device, asked of the driver once.
  std::optional<std::uint64_t> shadow_texture_memory;
  // Set while the device refuses the shadow maps, so that is said once.
  bool shadow_maps_refused = false;
  std::unordered_set<Entity, quorvel_ecs::entity::EntityHash> live_shadow_views;
};

using PrepareLightsViews = quorvel_ecs::Query<
    std::tuple<Entity, const quorvel_render::view::extracted_view::ExtractedView&,
               const cluster::ExtractedClusterConfig&,
               quorvel_ecs::Option<const quorvel_render::view::visibility::RenderLayers&>>,
    quorvel_ecs::With<quorvel_core_pipeline::core_3d::Camera3d>>;
// Every point and spot record: a point light without shadows has no cube-map frusta.
using PrepareLightsPoints =
    quorvel_ecs::Query<std::tuple<Entity, const ExtractedPointLight&,
                                  quorvel_ecs::Option<const quorvel_render::primitives::CubemapFrusta&>,
                                  quorvel_ecs::Option<const quorvel_render::primitives::Frustum&>>>;
using PrepareLightsDirectionals = quorvel_ecs::Query<std::tuple<Entity, const ExtractedDirectionalLight&>>;
using PrepareLightViewEntities = quorvel_ecs::Query<quorvel_ecs::Mut<LightViewEntities>>;

// Once per frame in `ManageViews`. Every processed view gets, by deferred command,
// `ViewLightsUniformOffset`, `ViewShadowBindings` and `ViewLightEntities`; every shadow view
// `ShadowView`, `ExtractedView`, `Frustum` and `LightEntity`, and its phase when it is the
// first user of its layer this frame.
void prepare_lights(quorvel_ecs::Commands commands,
                    quorvel_ecs::ResMut<quorvel_render::texture::texture_cache::TextureCache> texture_cache,
                    quorvel_ecs::Res<quorvel_render::renderer::RenderDevice> device,
                    quorvel_ecs::Res<quorvel_render::renderer::RenderQueue> queue,
                    quorvel_ecs::ResMut<cluster::GlobalClusterableObjectMeta> global_clusterable_objects,
                    quorvel_ecs::ResMut<LightMeta> light_meta, PrepareLightsViews views,
                    quorvel_ecs::Res<pl::AmbientLight> ambient_light,
                    quorvel_ecs::Res<pl::PointLightShadowMap> point_light_shadow_map,
                    quorvel_ecs::Res<pl::DirectionalLightShadowMap> directional_light_shadow_map,
                    quorvel_ecs::ResMut<ShadowPhases> shadow_phases, quorvel_ecs::Local<PrepareLightsState> state,
                    PrepareLightsPoints point_lights, PrepareLightsDirectionals directional_lights,
                    PrepareLightViewEntities light_view_entities,
                    quorvel_ecs::Res<quorvel_render::camera::SortedCameras> sorted_cameras);

}  // namespace quorvel_pbr::render::light

QUORVEL_TYPE(quorvel_pbr::render::light::PrepareLightsState);
QUORVEL_SYSTEM(quorvel_pbr::render::light::prepare_lights);
