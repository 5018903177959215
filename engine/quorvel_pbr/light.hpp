#pragma once
// The light components, shadow settings and markers a scene author puts on entities, and the
// system sets of the main-world light systems.
#include <cstdint>
#include <string>

#include "quorvel_ecs/query/filter.hpp"
#include "quorvel_ecs/schedule/set.hpp"
#include "quorvel_pbr/light/ambient_light.hpp"
#include "quorvel_pbr/light/cascade.hpp"
#include "quorvel_pbr/light/directional_light.hpp"
#include "quorvel_pbr/light/point_light.hpp"
#include "quorvel_pbr/light/spot_light.hpp"
#include "quorvel_reflect/fwd.hpp"

namespace quorvel_pbr::light {

using ambient_light::AmbientLight;
using cascade::Cascade;
using cascade::Cascades;
using cascade::CascadeShadowConfig;
using cascade::CascadeShadowSettings;
using directional_light::DirectionalLight;
using point_light::PointLight;
using spot_light::SpotLight;

// Texels per side of each of a point light's six cube faces.
struct PointLightShadowMap {
  std::uint64_t size = 1024;
  bool operator==(const PointLightShadowMap&) const = default;
};

// Texels per side of each cascade's and each spot light's map (they share one array).
struct DirectionalLightShadowMap {
  std::uint64_t size = 2048;
  bool operator==(const DirectionalLightShadowMap&) const = default;
};

// Inserted (before the first frame), a frame in which nothing drawn reads the point lights'
// shadow maps, or the array the directional and spot lights share, leaves them undrawn; the
// picture stays the same, but the maps themselves keep what an earlier frame left in them.
struct ShadowMapsWhenRead {
  bool enabled = true;
  bool operator==(const ShadowMapsWhenRead&) const = default;
};

struct NotShadowCaster {};
struct NotShadowReceiver {};
struct TransmittedShadowReceiver {};

enum class ShadowFilteringMethod : std::uint8_t { Hardware2x2 = 0, Gaussian = 1, Temporal = 2 };
inline constexpr ShadowFilteringMethod DEFAULT_SHADOW_FILTERING_METHOD = ShadowFilteringMethod::Gaussian;
// The mesh shader definition that selects the method.
const char* shadow_filter_shader_def(ShadowFilteringMethod method);

// The component and resource type data of the light, cascade, cluster and shadow types, which
// scene files and inspectors insert and read them through.
void register_light_type_data(quorvel_reflect::TypeRegistry& registry);

// The lights' instance of the per-view visibility check.
using LightFilter = quorvel_ecs::query::filter::Or<quorvel_ecs::query::filter::With<point_light::PointLight>,
                                                   quorvel_ecs::query::filter::With<spot_light::SpotLight>,
                                                   quorvel_ecs::query::filter::With<directional_light::DirectionalLight>>;

class LightSystemSet final : public quorvel_ecs::schedule::set::SystemSetBase<LightSystemSet> {
 public:
  enum class Value : std::uint8_t {
    AddClusters = 0,
    AssignLightsToClusters = 1,
    UpdateDirectionalLightCascades = 2,
    UpdateLightFrusta = 3,
    CheckLightVisibility = 4
  };
  constexpr explicit LightSystemSet(Value value) : value_(value) {}
  static LightSystemSet AddClusters() { return LightSystemSet(Value::AddClusters); }
  static LightSystemSet AssignLightsToClusters() { return LightSystemSet(Value::AssignLightsToClusters); }
  static LightSystemSet UpdateDirectionalLightCascades() {
    return LightSystemSet(Value::UpdateDirectionalLightCascades);
  }
  static LightSystemSet UpdateLightFrusta() { return LightSystemSet(Value::UpdateLightFrusta); }
  static LightSystemSet CheckLightVisibility() { return LightSystemSet(Value::CheckLightVisibility); }
  Value value() const { return value_; }
  bool operator==(const LightSystemSet& other) const { return value_ == other.value_; }
  void hash_fields(quorvel_ecs::label::LabelHasher& hasher) const { hasher.write(static_cast<std::uint8_t>(value_)); }
  std::string debug_text(bool pretty) const;

 private:
  Value value_;
};

}  // namespace quorvel_pbr::light

QUORVEL_REFLECT(quorvel_pbr::light::PointLightShadowMap, size);
QUORVEL_REFLECT_DEFAULT(quorvel_pbr::light::PointLightShadowMap);
QUORVEL_REFLECT(quorvel_pbr::light::DirectionalLightShadowMap, size);
QUORVEL_REFLECT_DEFAULT(quorvel_pbr::light::DirectionalLightShadowMap);
QUORVEL_REFLECT(quorvel_pbr::light::NotShadowCaster);
QUORVEL_REFLECT_DEFAULT(quorvel_pbr::light::NotShadowCaster);
QUORVEL_REFLECT(quorvel_pbr::light::NotShadowReceiver);
QUORVEL_REFLECT_DEFAULT(quorvel_pbr::light::NotShadowReceiver);
QUORVEL_TYPE(quorvel_pbr::light::TransmittedShadowReceiver);
QUORVEL_TYPE(quorvel_pbr::light::ShadowMapsWhenRead);
QUORVEL_REFLECT_ENUM(quorvel_pbr::light::ShadowFilteringMethod, Hardware2x2, Gaussian, Temporal);
QUORVEL_TYPE(quorvel_pbr::light::LightSystemSet);
