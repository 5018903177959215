/*
 * Carries the settings from the camera to the render world and prepares what depends on them for
 * each view. Extraction copies the settings and works out the uniform record; later systems make
 * the depth texture bindable, create the auxiliary texture for bokeh, and build the view layouts
 * that pipelines and node share. The results are handed on as components on the view's entity, so
 * a view lacking one of them drops out of the queries that ask for it. The chosen mode decides
 * whether the auxiliary texture and the dual-input layout are made.
 */
#include <cmath>
#include <cstring>
#include <utility>
#include <variant>
#include <vector>

#include "quorvel_core_pipeline/dof.hpp"
#include "quorvel_render/view.hpp"
#include "quorvel_utils/panic.hpp"

namespace quorvel_core_pipeline::dof {

// Writes 20 bytes of floats, then 12 bytes of padding from offset 20, which makes the 32 of
// `UNIFORM_SIZE`. The length of `out` is not checked, so the caller must supply at least that
// much.
void DepthOfFieldUniform::write(std::span<std::byte> out) const {
  const float floats[5] = {focal_distance, focal_length, coc_scale_factor, max_circle_of_confusion_diameter,
                           max_depth};
  const std::uint32_t pads[3] = {pad_a, pad_b, pad_c};
  std::memcpy(out.data(), floats, sizeof floats);
  std::memcpy(out.data() + sizeof floats, pads, sizeof pads);
}

DepthOfFieldUniform depth_of_field_uniform(const DepthOfField& settings, float fov) {
  // Half the sensor height and the focal length are the two legs of a right triangle whose angle
  // is half the field of view. With the default sensor of 0.01866 and a field of view of 90
  // degrees, t is 1 and the focal length is 0.00933.
  const float t = std::tan(fov * 0.5f);
  const float focal_length = (settings.sensor_height * 0.5f) / t;
  // The part of the blur size that is the same for every pixel. Continuing the example at f-number
  // 1: 0.00933 squared over 0.01866 is about 0.00467; f-number 2 halves it to about 0.00233.
  // Dividing by the sensor height turns a length on the sensor into a fraction of the picture
  // height.
  const float coc_scale_factor = (focal_length * focal_length) / (settings.sensor_height * settings.aperture_f_stops);
  return DepthOfFieldUniform{settings.focal_distance,
                             focal_length,
                             coc_scale_factor,
                             settings.max_circle_of_confusion_diameter,
                             settings.max_depth,
                             0,
                             0,
                             0};
}

void extract_depth_of_field_settings(
    quorvel_ecs::Commands commands,
    quorvel_render::Extract<quorvel_ecs::Query<
        std::tuple<const quorvel_render::sync_world::RenderEntity&, const DepthOfField&,
                   const quorvel_render::camera::projection::Projection&>>>
        cameras) {
  using quorvel_render::camera::projection::PerspectiveProjection;
  // The check is queued ahead of the insert or remove for the same entity, so a missing entity is
  // reported by its own message first. The id is captured by value because the closure runs after
  // this loop has moved on.
  for (auto [render_entity, settings, projection] : *cameras) {
    // Checked where the commands are applied, as the render world is not at hand here.
    commands.queue([entity = render_entity.id()](quorvel_ecs::World& world) {
      if (!world.contains_entity(entity)) quorvel_utils::panic("Depth of field entity wasn't synced.");
    });
    const auto* perspective = std::get_if<PerspectiveProjection>(&projection.value);
    if (!perspective) {
      // The settings may have been extracted in an earlier frame under a perspective projection,
      // so skipping the camera would not do: leftover pipelines and layouts could still match the
      // node's query.
      commands.entity(render_entity.id())
          .remove<std::tuple<DepthOfField, DepthOfFieldUniform, DepthOfFieldPipelines, AuxiliaryDepthOfFieldTexture,
                             ViewDepthOfFieldBindGroupLayouts>>();
      continue;
    }
    commands.entity(render_entity.id()).insert(std::tuple{settings, depth_of_field_uniform(settings, perspective->fov)});
  }
}

void configure_depth_of_field_view_targets(
    quorvel_ecs::Query<quorvel_ecs::Mut<core_3d::camera_3d::Camera3d>, quorvel_ecs::query::filter::With<DepthOfField>>
        views) {
  for (auto camera : views) {
    // The node binds the depth texture for reading, which needs this usage flag. Setting it with
    // OR makes a repeated run harmless.
    camera->depth_texture_usages.value =
        (camera->depth_texture_usages.value & 0x1Fu) | std::uint32_t(gpu::TextureUsages::TEXTURE_BINDING);
  }
}

void prepare_auxiliary_depth_of_field_textures(
    quorvel_ecs::Commands commands, quorvel_ecs::Res<quorvel_render::renderer::RenderDevice> device,
    quorvel_ecs::ResMut<quorvel_render::texture::texture_cache::TextureCache> cache,
    quorvel_ecs::Query<std::tuple<quorvel_ecs::Entity, const quorvel_render::view::view_target::ViewTarget&,
                                  const DepthOfField&>>
        views) {
  for (auto [entity, target, settings] : views) {
    // Gaussian passes have one output each. A texture left from earlier bokeh use is not removed
    // here, and the Gaussian passes do not look at it.
    if (settings.mode == DepthOfFieldMode::Gaussian) continue;
    // Only the size and sample count are taken from the texture the index selects now; its
    // contents play no part.
    const auto& main = target.main_texture_index->load() == 0 ? target.main_textures.a : target.main_textures.b;
    const gpu::Texture& texture = main.texture.texture.gpu();
    gpu::TextureDescriptor desc;
    desc.label = "depth of field auxiliary texture";
    desc.size = texture.size();
    desc.mip_level_count = 1;
    // Attachments of one render pass must agree in size and sample count, and bokeh pass 0 draws
    // into this texture and the main one together.
    desc.sample_count = texture.sample_count();
    desc.dimension = gpu::TextureDimension::D2;
    desc.format = target.main_texture_format;
    // Drawn into by bokeh pass 0, then bound for reading by pass 1, hence both usages.
    desc.usage = gpu::TextureUsages::RENDER_ATTACHMENT | gpu::TextureUsages::TEXTURE_BINDING;
    auto auxiliary =
        quorvel_render::view::view_texture(commands, *cache, *device, entity, desc, "depth of field auxiliary texture");
    if (!auxiliary) continue;
    commands.entity(entity).insert(std::tuple{AuxiliaryDepthOfFieldTexture{std::move(*auxiliary)}});
  }
}

namespace {

// Binding numbers here must match the entries the node pushes. `multisampled` affects only the
// depth entry; the colour inputs are declared the same way for every view.
BindGroupLayout view_layout(const quorvel_render::renderer::RenderDevice& device, const char* label,
                            bool multisampled, bool dual_input) {
  const auto fragment = gpu::ShaderStages::FRAGMENT;
  using E = gpu::BindGroupLayoutEntry;
  gpu::BindGroupLayoutDescriptor desc;
  desc.label = label;
  desc.entries = {
      E::uniform(0, fragment, true, quorvel_render::view::uniforms::VIEW_UNIFORM_SIZE),
      E::texture_entry(1, fragment, gpu::TextureSampleType::Depth, gpu::TextureViewDimension::D2, multisampled),
      E::texture_entry(2, fragment, gpu::TextureSampleType::Float),
  };
  if (dual_input) desc.entries.push_back(E::texture_entry(3, fragment, gpu::TextureSampleType::Float));
  return device.create_bind_group_layout(desc);
}

}  // namespace

void prepare_depth_of_field_view_bind_group_layouts(
    quorvel_ecs::Commands commands,
    quorvel_ecs::Query<std::tuple<quorvel_ecs::Entity, const DepthOfField&, const quorvel_render::view::Msaa&>> views,
    quorvel_ecs::Res<quorvel_render::renderer::RenderDevice> device) {
  for (auto [entity, settings, msaa] : views) {
    const bool multisampled = msaa.samples() != 1;
    ViewDepthOfFieldBindGroupLayouts layouts;
    layouts.single_input =
        view_layout(*device, "depth of field bind group layout (single input)", multisampled, false);
    // Bokeh needs both layouts, as pass 0 uses the single-input one. `layouts` starts fresh for
    // each view, so after a switch to Gaussian the insert below replaces the old dual-input layout
    // with an empty one.
    if (settings.mode == DepthOfFieldMode::Bokeh) {
      layouts.dual_input = view_layout(*device, "depth of field bind group layout (dual input)", multisampled, true);
    }
    commands.entity(entity).insert(std::tuple{std::move(layouts)});
  }
}

}  // namespace quorvel_core_pipeline::dof
