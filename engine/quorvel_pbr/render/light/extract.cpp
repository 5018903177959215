/*
 * Copies the main world's visible lights into render-world records each frame and leaves out those
 * whose numbers are not finite. Each light is first turned into a record, the fault functions
 * judge that record, and only then are inserts or removals queued as commands, so queries in the
 * same run still see the previous state. Point and spot lights share one record type and are found
 * through the global visible list, while directional lights come from their own query. Two locals
 * last between runs: the counts that size the lists and the refusals already told. The observers
 * at the end tie a light's shadow views to its record: when the record goes, its view map goes,
 * and with it the views.
 */
#include <cmath>

#include "quorvel_pbr/render/light.hpp"
#include "quorvel_utils/log.hpp"
#include "quorvel_utils/panic.hpp"

namespace quorvel_pbr::render::light {

using quorvel_render::sync_world::MainEntity;
using quorvel_render::sync_world::TemporaryRenderEntity;

namespace {
// The solid angle of a full sphere. Dividing a light's intensity by it gives the candela the
// record holds: 1256.6371 becomes 100.
constexpr float kFourPi = 12.566371f;
// The diagonal of a square texel over its side, so that a normal bias counted in texels also
// covers the diagonal.
constexpr float kSqrt2 = 1.4142135f;

using quorvel_utils::settings_check::first_fault;

// Both fault functions call this before direction_fault, so a NaN or infinite matrix is reported
// as such and not as a missing direction.
std::optional<std::string> transform_fault(const GlobalTransform& transform) {
  if (!transform.affine().is_finite()) return "its transform holds a number that is not finite";
  return std::nullopt;
}

// The shaders light along the normalised z axis of the transform: a zero or vanishing one points nowhere.
std::optional<std::string> direction_fault(const GlobalTransform& transform) {
  // A finite matrix can still fail here: a z scale of 0 leaves an axis of length 0, and 0 / 0 is
  // NaN.
  if (!transform.affine().matrix3.z_axis.to_vec3().normalize().is_finite()) {
    return "its direction is not finite (its rotation or scale leaves no forward axis)";
  }
  return std::nullopt;
}

// The products are tested as well as their factors because two finite floats can overflow
// together: 1e20 x 1e20 is infinite in a float. The factors come first, so the message names the
// bad input itself when there is one.
std::optional<std::string> color_fault(const quorvel_color::LinearRgba& c, const char* scale_name, float scale) {
  const std::string product = std::string("color x ") + scale_name;
  // The names outlive the call: `first_fault` reads them before returning.
  return first_fault({{"color red", c.red},
                      {"color green", c.green},
                      {"color blue", c.blue},
                      {"color alpha", c.alpha},
                      {scale_name, scale},
                      {product.c_str(), c.red * scale},
                      {product.c_str(), c.green * scale},
                      {product.c_str(), c.blue * scale},
                      {product.c_str(), c.alpha * scale}});
}

void tell_refusal(LightRefusals& refusals, const char* kind, Entity main, const std::string& fault) {
  // False means this light's refusal was already told. The note stays until extract_lights
  // forgives or forgets the light, so a lasting fault does not warn every frame.
  if (!refusals.told.tell(main)) return;
  QUORVEL_WARN("quorvel_pbr::render::light", kind, " ", main.to_string(), " is left out of the frame: ", fault,
               "; it is drawn again once its numbers are finite.");
}
}  // namespace

// Works on the finished record, not on the main-world light, so it sees the values after unit
// conversion and texel scaling. The first fault found is returned and the rest go unmentioned.
std::optional<std::string> point_light_fault(const ExtractedPointLight& light) {
  if (auto f = color_fault(light.color, "intensity", light.intensity)) return f;
  // The specular term divides by the roughness plus the radius over the distance: a negative
  // radius can make that zero anywhere, out of range too.
  if (auto f = first_fault({{"radius", light.radius, 0.0f}})) return f;
  if (light.spot_light_angles) {
    const auto [inner, outer] = *light.spot_light_angles;
    if (auto f = first_fault({{"inner_angle", inner}, {"outer_angle", outer}})) return f;
    // The shadow lookup divides by its tangent: a cone without width lights nothing anyway.
    if (!std::isfinite(1.0f / std::tan(outer))) {
      // An outer angle of 0 has a tangent of 0, and 1 / 0 is infinite, so it ends here; 0.01 gives
      // about 100 and passes. Angles that are not finite were turned away above.
      return "its outer_angle is " + quorvel_utils::settings_check::shown(outer) + ", a cone too narrow to light anything";
    }
  }
  // The normal bias has already been multiplied by the texel size, so a shadow map size of 0 also
  // shows up here: 2 / 0 is infinite, and times a bias of 0 it is NaN.
  if (auto f = first_fault({{"shadow_depth_bias", light.shadow_depth_bias},
                            {"shadow_normal_bias", light.shadow_normal_bias},
                            {"shadow_map_near_z", light.shadow_map_near_z}})) {
    return f;
  }
  if (auto f = transform_fault(light.transform)) return f;
  // Only a cone needs a forward axis. A point light flattened along z still passes.
  if (light.spot_light_angles) return direction_fault(light.transform);
  return std::nullopt;
}

std::optional<std::string> directional_light_fault(const ExtractedDirectionalLight& light) {
  if (auto f = color_fault(light.color, "illuminance", light.illuminance)) return f;
  if (auto f = first_fault({{"shadow_depth_bias", light.shadow_depth_bias},
                            {"shadow_normal_bias", light.shadow_normal_bias}})) {
    return f;
  }
  if (auto f = transform_fault(light.transform)) return f;
  if (auto f = direction_fault(light.transform)) return f;
  if (!light.shadows_enabled) return std::nullopt;
  const pl::CascadeShadowConfig& config = light.cascade_shadow_config;
  if (auto f = first_fault({{"cascade minimum_distance", config.minimum_distance},
                            {"cascade overlap_proportion", config.overlap_proportion}})) {
    return f;
  }
  // The number of bounds varies, so each is tested in turn; an empty list has no fault.
  for (float bound : config.bounds) {
    if (auto f = first_fault({{"cascade bound", bound}})) return f;
  }
  // The map holds only views that have a render entity. One bad cascade in one view refuses the
  // light for all of them.
  for (const auto& [view, cascades] : light.cascades) {
    for (const pl::Cascade& c : cascades) {
      if (!c.world_from_cascade.is_finite() || !c.clip_from_cascade.is_finite() || !c.clip_from_world.is_finite() ||
          !std::isfinite(c.texel_size)) {
        return "its cascades are not finite (its rotation or cascade configuration gives none)";
      }
    }
  }
  return std::nullopt;
}

namespace {
// One tuple serves both kinds of light, which carry different mesh lists. Taking away the record
// also sets off extracted_light_removed, and through it the despawning of the light's shadow
// views.
void remove_point_records(quorvel_ecs::Commands& commands, Entity render) {
  commands.entity(render)
      .remove<std::tuple<ExtractedPointLight, bundle::RenderCubemapVisibleEntities, bundle::RenderVisibleMeshEntities>>();
}
}  // namespace

// The result has the same length and order as the list. Nothing is remembered between calls, so a
// mesh without a counterpart that stands in two lists gets a temporary entity for each.
bundle::RenderVisibleMeshEntities create_render_visible_mesh_entities(quorvel_ecs::Commands& commands,
                                                                      MainEntityMapper& mapper,
                                                                      const bundle::VisibleMeshEntities& list) {
  bundle::RenderVisibleMeshEntities out;
  out.entities.reserve(list.size());
  for (Entity main : list.entities) {
    auto mapped = mapper->get(main);
    // The id of a spawned entity is known at once, although the entity itself appears only when
    // the commands are applied.
    const Entity render =
        mapped.is_ok() ? mapped.value().get().entity : commands.spawn(TemporaryRenderEntity{}).id();
    out.entities.emplace_back(render, MainEntity{main});
  }
  return out;
}

void extract_lights(quorvel_ecs::Commands commands,
                    Extract<quorvel_ecs::Res<pl::PointLightShadowMap>> point_shadow_map,
                    Extract<quorvel_ecs::Res<pl::DirectionalLightShadowMap>> directional_shadow_map,
                    Extract<quorvel_ecs::Res<cluster::GlobalVisibleClusterableObjects>> global_visible,
                    ExtractPointLights point_lights, ExtractSpotLights spot_lights,
                    ExtractDirectionalLights directional_lights, MainEntityMapper mapper,
                    MainPointOrSpotLights main_lights, ExtractedPointLightEntities extracted,
                    RenderEntities render_entities, quorvel_ecs::Local<ExtractLightsCounts> counts,
                    quorvel_ecs::Local<LightRefusals> refusals) {
  // The render world keeps its copy between frames, so a new one is queued only after a change.
  if (point_shadow_map->is_changed()) commands.insert_resource(pl::PointLightShadowMap(**point_shadow_map));
  if (directional_shadow_map->is_changed()) {
    commands.insert_resource(pl::DirectionalLightShadowMap(**directional_shadow_map));
  }
  // Left over by a light whose main entity no longer holds one: it would keep its shadow budget.
  for (auto [render, main] : extracted) {
    if (!main_lights->contains(main.entity)) remove_point_records(commands, render);
  }

  // A cube face spans 90 degrees and is 2 units wide at distance 1, so this is one texel's width
  // there. With a size of 1024 it is 0.00195, and a normal bias of 0.6 becomes 0.6 x 0.00195 x
  // 1.414, about 0.00166.
  const float point_texel = 2.0f / static_cast<float>((*point_shadow_map)->size);
  // Only a shadow-casting light carries its cube lists and frusta, which only its shadow views
  // read. A light seen for the first time gets its `LightViewEntities` in the same insertion:
  // added by the observer after it, it would move every new light once more and leave a table
  // as large as all of them behind, empty.
  using ShadowPoint =
      std::tuple<ExtractedPointLight, bundle::RenderCubemapVisibleEntities, quorvel_render::primitives::CubemapFrusta>;
  using NewShadowPoint = std::tuple<ExtractedPointLight, bundle::RenderCubemapVisibleEntities,
                                    quorvel_render::primitives::CubemapFrusta, LightViewEntities>;
  // A batch holds a single bundle type, so point lights are sorted into four lists: with or
  // without shadows, known or new.
  std::vector<std::pair<Entity, ShadowPoint>> shadow_points;
  std::vector<std::pair<Entity, NewShadowPoint>> new_shadow_points;
  std::vector<std::pair<Entity, std::tuple<ExtractedPointLight>>> plain_points;
  std::vector<std::pair<Entity, std::tuple<ExtractedPointLight, LightViewEntities>>> new_plain_points;
  // Last frame's count is the guess for this one; on the first run it is 0 and the list simply
  // grows.
  plain_points.reserve(counts->point_lights);
  std::size_t point_count = 0;
  for (Entity entity : (*global_visible)->entities) {
    auto item = point_lights->get(entity);
    // The list is shared with spot lights, so a miss here is normal and only means another kind of
    // entity.
    if (!item.is_ok()) continue;
    auto [render, light, cubemap, transform, visibility, frusta, volumetric] = item.value().get();
    if (!visibility.get()) continue;
    // The fields are given by position and must follow the order in ExtractedPointLight. The empty
    // angles are what marks the record as a point light.
    ExtractedPointLight record{light.color.to_linear(),
                               light.intensity / kFourPi,
                               light.range,
                               light.radius,
                               transform,
                               light.shadows_enabled,
                               light.shadow_depth_bias,
                               light.shadow_normal_bias * point_texel * kSqrt2,
                               light.shadow_map_near_z,
                               std::nullopt,
                               volumetric,
                               false};
    // Tells whether the light already has a record from an earlier run. A known light must not be
    // given LightViewEntities again: the empty map would overwrite the one naming its shadow
    // views.
    const bool known = extracted.contains(render.entity);
    // Its last good record would go on lighting the frame; a new one would spread its fault.
    if (auto fault = point_light_fault(record)) {
      tell_refusal(*refusals, "Point light", entity, *fault);
      if (known) remove_point_records(commands, render.entity);
      continue;
    }
    // Clears the note, so that a light which recovers and then fails again is warned about again.
    refusals->told.forgive(entity);
    ++point_count;
    if (!light.shadows_enabled) {
      if (known) {
        plain_points.emplace_back(render.entity, std::tuple{std::move(record)});
      } else {
        new_plain_points.emplace_back(render.entity, std::tuple{std::move(record), LightViewEntities{}});
      }
      continue;
    }
    // Built only after the fault test and only for shadow casters, so other lights spawn no
    // temporary mesh entities.
    bundle::RenderCubemapVisibleEntities lists;
    for (std::size_t f = 0; f < 6; ++f) {
      lists.data[f] = create_render_visible_mesh_entities(commands, mapper, cubemap.data[f]);
    }
    if (known) {
      shadow_points.emplace_back(render.entity, ShadowPoint{std::move(record), std::move(lists), frusta});
    } else {
      new_shadow_points.emplace_back(render.entity,
                                     NewShadowPoint{std::move(record), std::move(lists), frusta, LightViewEntities{}});
    }
  }
  counts->point_lights = point_count;
  commands.insert_or_spawn_batch(std::move(shadow_points));
  commands.insert_or_spawn_batch(std::move(new_shadow_points));
  commands.insert_or_spawn_batch(std::move(plain_points));
  commands.insert_or_spawn_batch(std::move(new_plain_points));

  // Spot lights take their texel size from the directional shadow map, not from the point one.
  const float directional_size = static_cast<float>((*directional_shadow_map)->size);
  using SpotBundle =
      std::tuple<ExtractedPointLight, bundle::RenderVisibleMeshEntities, quorvel_render::primitives::Frustum>;
  using NewSpotBundle = std::tuple<ExtractedPointLight, bundle::RenderVisibleMeshEntities,
                                   quorvel_render::primitives::Frustum, LightViewEntities>;
  // Two lists are enough here: a spot light carries its mesh list and frustum whether or not it
  // casts shadows.
  std::vector<std::pair<Entity, SpotBundle>> spots;
  std::vector<std::pair<Entity, NewSpotBundle>> new_spots;
  spots.reserve(counts->spot_lights);
  for (Entity entity : (*global_visible)->entities) {
    auto item = spot_lights->get(entity);
    if (!item.is_ok()) continue;
    auto [render, light, visible, transform, visibility, frustum, volumetric] = item.value().get();
    if (!visibility.get()) continue;
    // The cone is 2 x tan(outer) wide at distance 1. An outer angle of 45 degrees and a size of
    // 2048 give 2 / 2048, about 0.00098 per texel.
    const float texel = 2.0f * std::tan(light.outer_angle) / directional_size;
    ExtractedPointLight record{light.color.to_linear(),
                               light.intensity / kFourPi,
                               light.range,
                               light.radius,
                               transform,
                               light.shadows_enabled,
                               light.shadow_depth_bias,
                               light.shadow_normal_bias * texel * kSqrt2,
                               light.shadow_map_near_z,
                               std::pair{light.inner_angle, light.outer_angle},
                               volumetric,
                               false};
    const bool known = extracted.contains(render.entity);
    if (auto fault = point_light_fault(record)) {
      tell_refusal(*refusals, "Spot light", entity, *fault);
      if (known) remove_point_records(commands, render.entity);
      continue;
    }
    refusals->told.forgive(entity);
    bundle::RenderVisibleMeshEntities list = create_render_visible_mesh_entities(commands, mapper, visible);
    if (known) {
      spots.emplace_back(render.entity, SpotBundle{std::move(record), std::move(list), frustum});
    } else {
      new_spots.emplace_back(render.entity,
                             NewSpotBundle{std::move(record), std::move(list), frustum, LightViewEntities{}});
    }
  }
  // Must be read before the lists are moved into the commands below.
  counts->spot_lights = spots.size() + new_spots.size();
  commands.insert_or_spawn_batch(std::move(spots));
  commands.insert_or_spawn_batch(std::move(new_spots));

  // These lights are not looked up in the global visible list: the query yields hidden ones too,
  // which lets their old records be removed here.
  for (auto [entity, render, light, visible, cascades, config, frusta, transform, visibility, maybe_layers, volumetric] :
       *directional_lights) {
    // The synchronisation makes the counterpart before extraction; a missing one is a broken world.
    if (!render_entities.contains(render.entity)) quorvel_utils::panic("Light entity wasn't synced.");
    if (!visibility.get()) {
      // This also drops the light's shadow views through the observers. When the light is shown
      // again its record counts as newly added and it gets a fresh view map.
      commands.entity(render.entity).remove<std::tuple<ExtractedDirectionalLight, bundle::RenderCascadesVisibleEntities>>();
      continue;
    }
    // Views without a counterpart are left out one by one: the light casts no shadow there.
    ViewEntityMap cascade_map;
    // The keys change from main-world views to their render entities, while each view's cascades
    // keep their order.
    for (const auto& [view, list] : cascades.cascades) {
      auto mapped = mapper->get(view);
      if (mapped.is_ok()) cascade_map.emplace(mapped.value().get().entity, list);
    }
    ViewFrustaMap frusta_map;
    for (const auto& [view, list] : frusta.frusta) {
      auto mapped = mapper->get(view);
      if (mapped.is_ok()) frusta_map.emplace(mapped.value().get().entity, list);
    }
    // The normal bias is not multiplied by a texel size here, since each cascade has its own. A
    // light without layers gets the default ones.
    ExtractedDirectionalLight record{light.color.to_linear(),
                                     light.illuminance,
                                     transform,
                                     volumetric,
                                     std::nullopt,
                                     light.shadows_enabled,
                                     light.shadow_depth_bias,
                                     light.shadow_normal_bias * kSqrt2,
                                     config,
                                     std::move(cascade_map),
                                     std::move(frusta_map),
                                     maybe_layers ? *maybe_layers : quorvel_render::view::visibility::RenderLayers()};
    // Must follow the building of the record, because the cascades it tests have been moved in
    // there.
    if (auto fault = directional_light_fault(record)) {
      tell_refusal(*refusals, "Directional light", entity, *fault);
      commands.entity(render.entity).remove<std::tuple<ExtractedDirectionalLight, bundle::RenderCascadesVisibleEntities>>();
      continue;
    }
    refusals->told.forgive(entity);
    bundle::RenderCascadesVisibleEntities visible_map;
    for (const auto& [view, lists] : visible.entities) {
      auto mapped = mapper->get(view);
      if (!mapped.is_ok()) continue;
      std::vector<bundle::RenderVisibleMeshEntities> out;
      out.reserve(lists.size());
      // The order of the lists is kept, so an index means the same in both worlds.
      for (const auto& list : lists) out.push_back(create_render_visible_mesh_entities(commands, mapper, list));
      visible_map.entities.emplace(mapped.value().get().entity, std::move(out));
    }
    // The first insertion sets off add_light_view_entities, the only place where a directional
    // light gets its view map.
    commands.entity(render.entity).insert(std::tuple{std::move(record), std::move(visible_map)});
  }
  // A despawned light is forgotten, so the note holds only lights that exist.
  refusals->told.retain([&](Entity main) { return main_lights->contains(main) || directional_lights->contains(main); });
}

// Runs when a record is new to its entity, not when extract_lights writes over an existing one, so
// the shadow views of a known light survive each frame. New point and spot lights arrive with an
// empty map, and this writes another empty one over it.
void add_light_view_entities(Trigger<OnAdd, std::tuple<ExtractedDirectionalLight, ExtractedPointLight>> trigger,
                             quorvel_ecs::Commands commands, RenderEntities entities) {
  if (entities.contains(trigger.target())) commands.entity(trigger.target()).insert(LightViewEntities{});
}

void remove_light_view_entities(Trigger<OnRemove, LightViewEntities> trigger, quorvel_ecs::Commands commands,
                                quorvel_ecs::Query<const LightViewEntities&> query, RenderEntities entities) {
  // The component can still be read at this point, as the trigger runs before the removal takes
  // effect.
  auto item = query.get(trigger.target());
  if (!item.is_ok()) return;
  for (const auto& [view, list] : item.value().get().views) {
    for (Entity e : list) {
      // A shadow view may already have been despawned elsewhere, and then there is nothing left to
      // do for it.
      if (entities.contains(e)) commands.despawn(e);
    }
  }
}

void extracted_light_removed(Trigger<OnRemove, std::tuple<ExtractedDirectionalLight, ExtractedPointLight>> trigger,
                             quorvel_ecs::Commands commands, RenderEntities entities) {
  // Removing the map is enough: it triggers remove_light_view_entities, which despawns the views
  // listed in it.
  if (entities.contains(trigger.target())) commands.entity(trigger.target()).remove<LightViewEntities>();
}

}  // namespace quorvel_pbr::render::light
