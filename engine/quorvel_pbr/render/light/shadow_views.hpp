#pragma once
// What light preparation leaves on views and shadow views each frame: the lights uniform and
// each view's slot in it, the shadow-map textures a view samples, and the shadow views (one per
// cube face, spot light and cascade) that render into one layer of them.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "quorvel_ecs/entity.hpp"
#include "quorvel_render/render_resource/resource.hpp"
#include "quorvel_render/texture/texture_attachment.hpp"
#include "quorvel_render/view/uniforms.hpp"
#include "quorvel_utils/type_path.hpp"

namespace quorvel_pbr::render::light {

// One `Lights` record per 3D view, rewritten every frame.
struct LightMeta {
  quorvel_render::view::uniforms::DynamicUniformBuffer view_lights_uniforms{
      "", ::gpu::BufferUsages::COPY_DST | ::gpu::BufferUsages::UNIFORM, true, {}};
};

// Byte offset of the view's record in `LightMeta`; valid for the frame it was attached in.
struct ViewLightsUniformOffset {
  std::uint32_t offset = 0;
};

// The two shadow-map textures of the frame and their whole-texture views; every view gets the
// same handles.
struct ViewShadowBindings {
  quorvel_render::render_resource::Texture point_shadow_texture;
  quorvel_render::render_resource::TextureView point_shadow_view;  // depth cube array
  quorvel_render::render_resource::Texture directional_shadow_texture;
  quorvel_render::render_resource::TextureView directional_shadow_view;  // depth 2D array
};

// The view's shadow views made this frame: point faces, then spot lights, then cascades.
struct ViewLightEntities {
  std::vector<quorvel_ecs::Entity> light_views;
  // Which kinds of light have a shadow view among them, and whether one of those lights has a
  // soft shadow size.
  bool point = false, spot = false, directional = false, soft = false;
  // Which kinds of light the view's volumetric fog marches.
  bool volumetric_point = false, volumetric_spot = false, volumetric_directional = false;
  // Whether the frame has point and spot light records at all (clusters list no others).
  bool point_lights = true, spot_lights = true;
  // Whether exactly one point light record has the shadow bit; it is then record 0, as shadowed
  // lights sort first.
  bool one_shadowed_point_light = false;
  // The record index of the frame's only volumetric point or spot light, when it has exactly one.
  std::optional<std::uint32_t> one_volumetric_light{};
};

// The layer a shadow view renders into, and its pass label.
struct ShadowView {
  quorvel_render::texture::texture_attachment::DepthAttachment depth_attachment;
  std::string pass_label;
};

// Which light, and which part of it, a shadow view draws.
struct LightEntity {
  struct Directional {
    quorvel_ecs::Entity light_entity;
    std::uint32_t cascade_index = 0;
    bool operator==(const Directional&) const = default;
  };
  struct Point {
    quorvel_ecs::Entity light_entity;
    std::uint32_t face_index = 0;  // cube-face order
    bool operator==(const Point&) const = default;
  };
  struct Spot {
    quorvel_ecs::Entity light_entity;
    bool operator==(const Spot&) const = default;
  };
  std::variant<Directional, Point, Spot> value;

  quorvel_ecs::Entity light_entity() const {
    return std::visit([](const auto& v) { return v.light_entity; }, value);
  }
  bool operator==(const LightEntity&) const = default;
};

}  // namespace quorvel_pbr::render::light

QUORVEL_TYPE(quorvel_pbr::render::light::LightMeta);
QUORVEL_TYPE(quorvel_pbr::render::light::ViewLightsUniformOffset);
QUORVEL_TYPE(quorvel_pbr::render::light::ViewShadowBindings);
QUORVEL_TYPE(quorvel_pbr::render::light::ViewLightEntities);
QUORVEL_TYPE(quorvel_pbr::render::light::ShadowView);
QUORVEL_TYPE(quorvel_pbr::render::light::LightEntity);
