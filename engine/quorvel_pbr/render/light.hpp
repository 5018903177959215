#pragma once
// The render-world side of lights: their extracted records, the entities of their shadow
// views, and the systems and observers that keep both current.
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "quorvel_color/linear_rgba.hpp"
#include "quorvel_ecs/change_detection.hpp"
#include "quorvel_ecs/observer/runner.hpp"
#include "quorvel_ecs/query/fetch.hpp"
#include "quorvel_ecs/query/filter.hpp"
#include "quorvel_ecs/system/commands.hpp"
#include "quorvel_ecs/system/function_system.hpp"
#include "quorvel_ecs/system/query.hpp"
#include "quorvel_ecs/system/system_param.hpp"
#include "quorvel_ecs/world/component_constants.hpp"
#include "quorvel_pbr/bundle.hpp"
#include "quorvel_pbr/cluster.hpp"
#include "quorvel_pbr/light.hpp"
#include "quorvel_pbr/volumetric_fog.hpp"
#include "quorvel_render/extract_param.hpp"
#include "quorvel_render/primitives.hpp"
#include "quorvel_render/sync_world.hpp"
#include "quorvel_render/view/visibility.hpp"
#include "quorvel_transform/components/global_transform.hpp"
#include "quorvel_utils/settings_check.hpp"

namespace quorvel_pbr::render::light {

using quorvel_ecs::Entity;
using quorvel_render::Extract;
using GlobalTransform = quorvel_transform::components::global_transform::GlobalTransform;
namespace pl = quorvel_pbr::light;

// One record type for point and spot lights; a spot light has its angles.
struct ExtractedPointLight {
  quorvel_color::LinearRgba color;
  float intensity = 0.0f;  // candela
  float range = 0.0f;
  float radius = 0.0f;
  GlobalTransform transform;
  bool shadows_enabled = false;
  float shadow_depth_bias = 0.0f;
  float shadow_normal_bias = 0.0f;  // world units at the light's texel size
  float shadow_map_near_z = 0.0f;
  std::optional<std::pair<float, float>> spot_light_angles;  // (inner, outer)
  bool volumetric = false;
  bool soft_shadows_enabled = false;
  bool operator==(const ExtractedPointLight&) const = default;
};

using ViewEntityMap = std::unordered_map<Entity, std::vector<pl::Cascade>, quorvel_ecs::entity::EntityHash>;
using ViewFrustaMap =
    std::unordered_map<Entity, std::vector<quorvel_render::primitives::Frustum>, quorvel_ecs::entity::EntityHash>;

struct ExtractedDirectionalLight {
  quorvel_color::LinearRgba color;
  float illuminance = 0.0f;
  GlobalTransform transform;
  bool volumetric = false;
  std::optional<float> soft_shadow_size;
  bool shadows_enabled = false;
  float shadow_depth_bias = 0.0f;
  float shadow_normal_bias = 0.0f;
  pl::CascadeShadowConfig cascade_shadow_config;
  ViewEntityMap cascades;  // by the view's render entity
  ViewFrustaMap frusta;
  quorvel_render::view::visibility::RenderLayers render_layers;
};

// Per camera view (render entity), the light's shadow-view entities: six cube faces, one spot
// view, or one per cascade.
struct LightViewEntities {
  std::unordered_map<Entity, std::vector<Entity>, quorvel_ecs::entity::EntityHash> views;
};

struct ExtractLightsCounts {
  std::uint64_t point_lights = 0;
  std::uint64_t spot_lights = 0;
};

// The main-world lights left out for a number that cannot be drawn, each told once while it stays so.
struct LightRefusals {
  quorvel_utils::settings_check::Refusals<Entity, quorvel_ecs::entity::EntityHash> told;
};

// Why a light cannot be drawn: its first number, or product of numbers the GPU is given, that is
// not finite (a NaN or an infinity spreads to every pixel its record reaches, even through a zero
// attenuation), as "its intensity is NaN"; nothing when the light can be drawn. A directional
// light's cascades and their configuration count only while it casts shadows: they are not
// fitted, nor read, otherwise.
std::optional<std::string> point_light_fault(const ExtractedPointLight& light);
std::optional<std::string> directional_light_fault(const ExtractedDirectionalLight& light);

using MainEntityMapper = Extract<quorvel_ecs::Query<const quorvel_render::sync_world::RenderEntity&>>;
using ExtractPointLights = Extract<quorvel_ecs::Query<std::tuple<
    const quorvel_render::sync_world::RenderEntity&, const pl::PointLight&, const bundle::CubemapVisibleEntities&,
    const GlobalTransform&, const quorvel_render::view::visibility::ViewVisibility&,
    const quorvel_render::primitives::CubemapFrusta&, quorvel_ecs::Has<volumetric_fog::VolumetricLight>>>>;
using ExtractSpotLights = Extract<quorvel_ecs::Query<std::tuple<
    const quorvel_render::sync_world::RenderEntity&, const pl::SpotLight&, const bundle::VisibleMeshEntities&,
    const GlobalTransform&, const quorvel_render::view::visibility::ViewVisibility&,
    const quorvel_render::primitives::Frustum&, quorvel_ecs::Has<volumetric_fog::VolumetricLight>>>>;
using ExtractDirectionalLights = Extract<quorvel_ecs::Query<
    std::tuple<Entity, const quorvel_render::sync_world::RenderEntity&, const pl::DirectionalLight&,
               const bundle::CascadesVisibleEntities&, const pl::Cascades&, const pl::CascadeShadowConfig&,
               const quorvel_render::primitives::CascadesFrusta&, const GlobalTransform&,
               const quorvel_render::view::visibility::ViewVisibility&,
               quorvel_ecs::Option<const quorvel_render::view::visibility::RenderLayers&>,
               quorvel_ecs::Has<volumetric_fog::VolumetricLight>>,
    quorvel_ecs::Without<pl::SpotLight>>>;
// Main entities that still hold a point or spot light.
using MainPointOrSpotLights = Extract<quorvel_ecs::Query<
    Entity, quorvel_ecs::Or<quorvel_ecs::With<pl::PointLight>, quorvel_ecs::With<pl::SpotLight>>>>;
// Render entities holding a point or spot record, with their main entity.
using ExtractedPointLightEntities =
    quorvel_ecs::Query<std::tuple<Entity, const quorvel_render::sync_world::MainEntity&>,
                       quorvel_ecs::With<ExtractedPointLight>>;
using RenderEntities = quorvel_ecs::Query<Entity>;

// Main-world list to render-world pairs; a mesh without a counterpart gets a temporary one.
bundle::RenderVisibleMeshEntities create_render_visible_mesh_entities(quorvel_ecs::Commands& commands,
                                                                      MainEntityMapper& mapper,
                                                                      const bundle::VisibleMeshEntities& list);

// Copies the visible lights, their visible-mesh lists and frusta, and the shadow-map sizes into
// the render world. Views or lights without a counterpart are passed over one by one, and the
// records of point and spot lights whose main entity has lost its light are removed. A light with
// a fault (above) is left out of the frame, its records removed, with one warning naming it.
void extract_lights(quorvel_ecs::Commands commands,
                    Extract<quorvel_ecs::Res<pl::PointLightShadowMap>> point_shadow_map,
                    Extract<quorvel_ecs::Res<pl::DirectionalLightShadowMap>> directional_shadow_map,
                    Extract<quorvel_ecs::Res<cluster::GlobalVisibleClusterableObjects>> global_visible,
                    ExtractPointLights point_lights, ExtractSpotLights spot_lights,
                    ExtractDirectionalLights directional_lights, MainEntityMapper mapper,
                    MainPointOrSpotLights main_lights, ExtractedPointLightEntities extracted,
                    RenderEntities render_entities, quorvel_ecs::Local<ExtractLightsCounts> counts,
                    quorvel_ecs::Local<LightRefusals> refusals);

using quorvel_ecs::observer::Trigger;
using quorvel_ecs::world::component_constants::OnAdd;
using quorvel_ecs::world::component_constants::OnRemove;
void add_light_view_entities(Trigger<OnAdd, std::tuple<ExtractedDirectionalLight, ExtractedPointLight>> trigger,
                             quorvel_ecs::Commands commands, RenderEntities entities);
void remove_light_view_entities(Trigger<OnRemove, LightViewEntities> trigger, quorvel_ecs::Commands commands,
                                quorvel_ecs::Query<const LightViewEntities&> query, RenderEntities entities);
void extracted_light_removed(Trigger<OnRemove, std::tuple<ExtractedDirectionalLight, ExtractedPointLight>> trigger,
                             quorvel_ecs::Commands commands, RenderEntities entities);

}  // namespace quorvel_pbr::render::light

QUORVEL_TYPE(quorvel_pbr::render::light::ExtractedPointLight);
QUORVEL_TYPE(quorvel_pbr::render::light::ExtractedDirectionalLight);
QUORVEL_TYPE(quorvel_pbr::render::light::LightViewEntities);
QUORVEL_TYPE(quorvel_pbr::render::light::ExtractLightsCounts);
QUORVEL_TYPE(quorvel_pbr::render::light::LightRefusals);
QUORVEL_SYSTEM(quorvel_pbr::render::light::extract_lights);
QUORVEL_SYSTEM(quorvel_pbr::render::light::add_light_view_entities);
QUORVEL_SYSTEM(quorvel_pbr::render::light::remove_light_view_entities);
QUORVEL_SYSTEM(quorvel_pbr::render::light::extracted_light_removed);
