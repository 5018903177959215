/*
 * Splits lights between two systems: `draw_lights` takes those that carry `ShowLightGizmo`, and
 * `draw_all_lights` takes those without it, so a light is not outlined twice when both run in one
 * frame. Colour and shape are kept apart: `light_gizmo_color` turns a choice, the group's settings
 * and the light's kind into one colour, and the three shape functions receive a finished colour.
 * The settings live in `LightGizmoConfigGroup`, which is also the type parameter that picks the
 * gizmo group drawn into. The tail of the file describes these types to reflection, where the
 * order of the colour variants matters.
 */
#pragma once
// Outlines of point, spot and directional lights, drawn every frame into a gizmo group of
// their own.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "quorvel_app/plugin.hpp"
#include "quorvel_color/color.hpp"
#include "quorvel_color/srgba.hpp"
#include "quorvel_ecs/entity.hpp"
#include "quorvel_ecs/query/filter.hpp"
#include "quorvel_ecs/system/function_system.hpp"
#include "quorvel_ecs/system/query.hpp"
#include "quorvel_gizmos/gizmos.hpp"
#include "quorvel_pbr/light/directional_light.hpp"
#include "quorvel_pbr/light/point_light.hpp"
#include "quorvel_pbr/light/spot_light.hpp"
#include "quorvel_transform/components/global_transform.hpp"
#include "quorvel_utils/reflect_enums.hpp"
#include "quorvel_utils/type_path.hpp"

namespace quorvel_gizmos::light {

// How a light's outline colour is chosen.
struct LightGizmoColor {
  // The numbers double as reflection indices: `reflect_variant_index` casts them and
  // `reflect_variant_name` indexes an array with them. They have to stay contiguous from 0 and in
  // the order of that array.
  enum class Kind : std::uint8_t { Manual = 0, Varied = 1, MatchLightColor = 2, ByLightType = 3 };
  Kind kind = Kind::MatchLightColor;
  quorvel_color::Color manual{};  // read only by `Manual`

  static LightGizmoColor of_manual(quorvel_color::Color c) { return {Kind::Manual, c}; }
  static LightGizmoColor varied() { return {Kind::Varied, {}}; }
  static LightGizmoColor match_light_color() { return {Kind::MatchLightColor, {}}; }
  static LightGizmoColor by_light_type() { return {Kind::ByLightType, {}}; }
  // The stored colour counts only for `Manual`, so two `Varied` values are equal even if their
  // unused `manual` fields differ.
  bool operator==(const LightGizmoColor& o) const { return kind == o.kind && (kind != Kind::Manual || manual == o.manual); }
};

struct LightGizmoConfigGroup {
  // Also outline every light without `ShowLightGizmo`.
  bool draw_all = false;
  LightGizmoColor color;
  quorvel_color::Color point_light_color{quorvel_color::Srgba{1.0f, 0.0f, 0.0f, 1.0f}};
  // 128/255 is about 0.502, a mid green, while the red and blue defaults use a full channel.
  quorvel_color::Color spot_light_color{quorvel_color::Srgba{0.0f, 128.0f / 255.0f, 0.0f, 1.0f}};
  quorvel_color::Color directional_light_color{quorvel_color::Srgba{0.0f, 0.0f, 1.0f, 1.0f}};
  bool operator==(const LightGizmoConfigGroup&) const = default;
};

// Asks for the light's outline, in its own colour choice or, without one, the group's.
struct ShowLightGizmo {
  // An empty optional is not the same as a default `LightGizmoColor`: the latter is an explicit
  // `MatchLightColor` and overrides the group.
  std::optional<LightGizmoColor> color;
};

enum class LightKind : std::uint8_t { Point, Spot, Directional };
quorvel_color::Color light_gizmo_color(const LightGizmoColor& choice, const LightGizmoConfigGroup& group,
                                       LightKind kind, const quorvel_color::Color& light_color,
                                       quorvel_ecs::Entity entity);

using LightGizmos = gizmos::Gizmos<LightGizmoConfigGroup, void>;
using quorvel_transform::components::global_transform::GlobalTransform;
// The three shapes, placed by the light's transform (its scale plays no part).
void point_light_gizmo(const quorvel_pbr::light::point_light::PointLight& light, const GlobalTransform& transform,
                       const quorvel_color::Color& color, LightGizmos& gizmos);
void spot_light_gizmo(const quorvel_pbr::light::spot_light::SpotLight& light, const GlobalTransform& transform,
                      const quorvel_color::Color& color, LightGizmos& gizmos);
// Takes no light, unlike the other two, so the shape has only the transform and the colour to work
// from.
void directional_light_gizmo(const GlobalTransform& transform, const quorvel_color::Color& color,
                             LightGizmos& gizmos);

// The filter pack stays open so that `draw_all_lights` can exclude lights that have
// `ShowLightGizmo`.
template <class Light, class... Filter>
using LightQuery = quorvel_ecs::Query<std::tuple<quorvel_ecs::Entity, const Light&, const GlobalTransform&>, Filter...>;
// Asking for the component by plain reference makes it required, so this both selects the lights
// and hands over their colour choice.
template <class Light>
using ShownLightQuery =
    quorvel_ecs::Query<std::tuple<quorvel_ecs::Entity, const Light&, const GlobalTransform&, const ShowLightGizmo&>>;
using quorvel_pbr::light::directional_light::DirectionalLight;
using quorvel_pbr::light::point_light::PointLight;
using quorvel_pbr::light::spot_light::SpotLight;

void draw_lights(ShownLightQuery<PointLight> points, ShownLightQuery<SpotLight> spots,
                 ShownLightQuery<DirectionalLight> directionals, LightGizmos gizmos);
void draw_all_lights(LightQuery<PointLight, quorvel_ecs::Without<ShowLightGizmo>> points,
                     LightQuery<SpotLight, quorvel_ecs::Without<ShowLightGizmo>> spots,
                     LightQuery<DirectionalLight, quorvel_ecs::Without<ShowLightGizmo>> directionals,
                     LightGizmos gizmos);
// Run condition of `draw_all_lights`: the group's `draw_all`.
bool draw_all_is_on(quorvel_ecs::Res<config::GizmoConfigStore> store);

class LightGizmoPlugin final : public quorvel_app::PluginBase<LightGizmoPlugin> {
 public:
  void build(quorvel_app::App& app) override;
};

}  // namespace quorvel_gizmos::light

// `Manual` carries its colour as one unnamed field; the other variants carry nothing.
template <>
struct quorvel_utils::TypePathOf<quorvel_gizmos::light::LightGizmoColor> {
  using T = quorvel_gizmos::light::LightGizmoColor;
  static std::string make() { return "quorvel_gizmos::light::LightGizmoColor"; }
  static constexpr std::size_t reflect_variant_count = 4;
  // `i` is used unchecked and must be below `reflect_variant_count`, so 0 to 3.
  static std::string_view reflect_variant_name(std::size_t i) {
    static constexpr std::string_view names[] = {"Manual", "Varied", "MatchLightColor", "ByLightType"};
    return names[i];
  }
  static std::size_t reflect_variant_index(const T& v) { return std::size_t(v.kind); }
  // Index 0 gives a `Manual` with a default colour; the real one is written afterwards through
  // `manual`.
  static T reflect_make_variant(std::size_t i) { return T{T::Kind(i), {}}; }
  // Returns a reference into `v`, so writing through it changes that value. The field exists for
  // each kind, which makes the access valid before the kind is looked at.
  static quorvel_color::Color& manual(T& v) { return v.manual; }
  // The 0 ties the payload to `Manual` by its index and has to follow if the variants are
  // reordered.
  static constexpr auto reflect_payloads() { return std::tuple{TaggedPayload<0, &manual>{}}; }
};
QUORVEL_REFLECT(quorvel_gizmos::light::LightGizmoConfigGroup, draw_all, color, point_light_color, spot_light_color,
                directional_light_color);
QUORVEL_REFLECT_DEFAULT(quorvel_gizmos::light::LightGizmoConfigGroup);
QUORVEL_TYPE(quorvel_gizmos::light::ShowLightGizmo);
QUORVEL_TYPE(quorvel_gizmos::light::LightGizmoPlugin);
QUORVEL_SYSTEM(quorvel_gizmos::light::draw_lights);
QUORVEL_SYSTEM(quorvel_gizmos::light::draw_all_lights);
QUORVEL_SYSTEM_AS(quorvel_gizmos::light::draw_all_is_on,
                  "<quorvel_gizmos::light::LightGizmoPlugin as quorvel_app::plugin::Plugin>::build::{{closure}}");
