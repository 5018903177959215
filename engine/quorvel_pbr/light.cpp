/*
 * Turns light settings into the forms used elsewhere: shader definitions for shadow filters,
 * reflection data for the light types, names for the system sets and far bounds for shadow
 * cascades. These parts work independently of one another. Cascade settings that make no sense
 * stop the program, while asking for too many cascades only warns and shortens the list.
 */
#include "quorvel_pbr/light.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "quorvel_ecs/reflect/registrars.hpp"
#include "quorvel_pbr/bundle.hpp"
#include "quorvel_pbr/cluster.hpp"
#include "quorvel_pbr/render/light_records.hpp"
#include "quorvel_reflect/reflect.hpp"
#include "quorvel_utils/format.hpp"
#include "quorvel_utils/log.hpp"
#include "quorvel_utils/panic.hpp"

namespace quorvel_pbr::light {

// The result points to a string literal, so it stays valid for the whole run. The return after the
// switch catches a number cast to the enumeration that matches no enumerator, and treats it as
// Gaussian.
const char* shadow_filter_shader_def(ShadowFilteringMethod method) {
  switch (method) {
    case ShadowFilteringMethod::Hardware2x2: return "SHADOW_FILTER_METHOD_HARDWARE_2X2";
    case ShadowFilteringMethod::Gaussian: return "SHADOW_FILTER_METHOD_GAUSSIAN";
    case ShadowFilteringMethod::Temporal: return "SHADOW_FILTER_METHOD_TEMPORAL";
  }
  return "SHADOW_FILTER_METHOD_GAUSSIAN";
}

namespace {
using quorvel_ecs::reflect::component::register_component_ops;
using quorvel_ecs::reflect::component::register_resource_ops;
}  // namespace

// The kind of operations must fit how a type is stored in the world: the ambient light and the two
// shadow map settings are resources, and the others are components on entities.
void register_light_type_data(quorvel_reflect::TypeRegistry& registry) {
  register_resource_ops<AmbientLight>(registry);
  register_component_ops<CascadeShadowConfig>(registry);
  register_component_ops<Cascades>(registry);
  register_component_ops<bundle::CascadesVisibleEntities>(registry);
  register_component_ops<bundle::VisibleMeshEntities>(registry);
  register_component_ops<cluster::ClusterConfig>(registry);
  register_component_ops<bundle::CubemapVisibleEntities>(registry);
  register_component_ops<DirectionalLight>(registry);
  register_resource_ops<DirectionalLightShadowMap>(registry);
  register_component_ops<NotShadowCaster>(registry);
  register_component_ops<NotShadowReceiver>(registry);
  register_component_ops<PointLight>(registry);
  register_resource_ops<PointLightShadowMap>(registry);
  register_component_ops<SpotLight>(registry);
  register_component_ops<ShadowFilteringMethod>(registry);
  // The enumeration's first value is not its default.
  registry.register_type_data<ShadowFilteringMethod>(
      quorvel_reflect::ReflectDefault{[] { return quorvel_reflect::reflect_box(DEFAULT_SHADOW_FILTERING_METHOD); }});
}

// The flag is ignored, so both debug forms print the same text.
std::string LightSystemSet::debug_text(bool) const {
  switch (value_) {
    case Value::AddClusters: return "AddClusters";
    case Value::AssignLightsToClusters: return "AssignLightsToClusters";
    case Value::UpdateDirectionalLightCascades: return "UpdateDirectionalLightCascades";
    case Value::UpdateLightFrusta: return "UpdateLightFrusta";
    case Value::CheckLightVisibility: return "CheckLightVisibility";
  }
  return "CheckLightVisibility";
}

}  // namespace quorvel_pbr::light

namespace quorvel_pbr::light::cascade {

// The defaults go through the same checks as settings made by hand, so changed defaults that break
// a rule would panic here. `build` returns through the three-argument constructor and so does not
// recurse into this one.
CascadeShadowConfig::CascadeShadowConfig() : CascadeShadowConfig(CascadeShadowSettings{}.build()) {}

CascadeShadowConfig CascadeShadowSettings::build() const {
  using quorvel_utils::format_f32;
  if (!(num_cascades > 0)) {
    quorvel_utils::panic("num_cascades must be positive, but was " + std::to_string(num_cascades));
  }
  // The checks are written as negated conditions because every ordered comparison with NaN is
  // false: `!(x >= 0.0f)` rejects NaN, where `x < 0.0f` would let it through.
  if (!(minimum_distance >= 0.0f)) quorvel_utils::panic("assertion failed: minimum_distance >= 0.0");
  // A single cascade never uses `first_cascade_far_bound`, so it is not checked then. With more,
  // this check and the one above also make that bound greater than zero, which the division below
  // needs.
  if (!(num_cascades == 1 || minimum_distance < first_cascade_far_bound)) {
    quorvel_utils::panic("minimum_distance must be less than first_cascade_far_bound, but was " +
                         format_f32(minimum_distance));
  }
  if (!(maximum_distance > minimum_distance)) {
    quorvel_utils::panic("maximum_distance must be greater than minimum_distance, but was " +
                         format_f32(maximum_distance));
  }
  if (!(overlap_proportion >= 0.0f && overlap_proportion < 1.0f)) {
    quorvel_utils::panic("overlap_proportion must be in [0.0, 1.0) but was " + format_f32(overlap_proportion));
  }
  // A light draws no more cascades than the shaders hold: only those bounds are made, spaced as
  // for all `num_cascades`, so the frame is the one the full list would give.
  using quorvel_pbr::render::light_records::MAX_CASCADES_PER_LIGHT;
  const std::uint64_t made = std::min<std::uint64_t>(num_cascades, MAX_CASCADES_PER_LIGHT);
  if (made < num_cascades) {
    QUORVEL_WARN("quorvel_pbr::light", "CascadeShadowSettings num_cascades ", num_cascades, " is above the ",
                 MAX_CASCADES_PER_LIGHT, " cascades a directional light draws; the first ", MAX_CASCADES_PER_LIGHT,
                 " bounds are kept.");
  }
  std::vector<float> bounds;
  bounds.reserve(made);
  // One cascade simply reaches to `maximum_distance`. It needs its own branch because the exponent
  // below divides by `num_cascades - 1`, which would be zero.
  if (num_cascades == 1) {
    bounds.push_back(maximum_distance);
  } else {
    // The bounds form a geometric series. With a first bound of 10, a maximum of 1000 and 3
    // cascades, `base` is 100 to the power 1/2, or 10, and the bounds are 10, 100 and 1000, up to
    // float rounding. A shortened list stops at an earlier step of the same series, so its last
    // bound is not `maximum_distance` when that lies above the first bound.
    const float base =
        std::pow(maximum_distance / first_cascade_far_bound, 1.0f / static_cast<float>(num_cascades - 1));
    for (std::uint64_t i = 0; i < made; ++i) {
      bounds.push_back(first_cascade_far_bound * std::pow(base, static_cast<float>(i)));
    }
  }
  return CascadeShadowConfig(std::move(bounds), overlap_proportion, minimum_distance);
}

}  // namespace quorvel_pbr::light::cascade
