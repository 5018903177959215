/*
 * Turns view settings and alpha modes into mesh key bits, and decides from the finished key which
 * render phase a mesh goes to. The material queue computes the view key once per view, combines it
 * with each material's alpha bits and the mesh's own bits, then asks for the road. The rest
 * supports the material templates: a once-per-camera warning about deferred materials drawn
 * forward, shader lookup and error reporting.
 */
#include "quorvel_pbr/material_plugin.hpp"

#include <variant>

#include "quorvel_pbr/render/fog.hpp"
#include "quorvel_utils/log.hpp"

namespace quorvel_pbr::material {

MeshVariantKey material_view_key(const MaterialViewInputs& view) {
  using K = MeshVariantKey;
  K key = K::from_msaa_samples(view.msaa_samples) | K::from_hdr(view.hdr);
  if (view.normal_prepass) key = key.with(K::NORMAL_PREPASS);
  if (view.depth_prepass) key = key.with(K::DEPTH_PREPASS);
  if (view.motion_vector_prepass) key = key.with(K::MOTION_VECTOR_PREPASS);
  if (view.deferred_prepass) key = key.with(K::DEFERRED_PREPASS);
  if (view.temporal_jitter) key = key.with(K::TEMPORAL_JITTER);
  if (view.environment_map) key = key.with(K::ENVIRONMENT_MAP);
  if (view.irradiance_volume) key = key.with(K::IRRADIANCE_VOLUME);
  if (view.screen_space_ambient_occlusion) key = key.with(K::SCREEN_SPACE_AMBIENT_OCCLUSION);
  if (view.oit) key = key.with(K::OIT_ENABLED);
  // The single-light bit is considered only when point shadow maps are drawn, so it never appears
  // together with NO_POINT_SHADOW_MAPS.
  if (!view.point_shadow_maps) key = key.with(K::NO_POINT_SHADOW_MAPS);
  else if (view.one_shadowed_point_light) key = key.with(K::ONE_SHADOWED_POINT_LIGHT);
  if (!view.spot_shadow_maps) key = key.with(K::NO_SPOT_SHADOW_MAPS);
  if (!view.directional_shadow_maps) key = key.with(K::NO_DIRECTIONAL_SHADOW_MAPS);
  if (!view.soft_shadows) key = key.with(K::NO_SOFT_SHADOWS);
  if (!view.point_lights) key = key.with(K::NO_POINT_LIGHTS);
  if (!view.spot_lights) key = key.with(K::NO_SPOT_LIGHTS);
  // The optional and the pointer inside it mean different things: an unset optional adds no fog
  // bits, while a set one holding nullptr still goes through GpuFog::from and records the mode for
  // no fog.
  if (view.distance_fog)
    key = key | K::from_distance_fog_mode(quorvel_pbr::render::fog::GpuFog::from(*view.distance_fog).mode);
  if (view.projection) {
    const bool perspective =
        std::holds_alternative<quorvel_render::camera::projection::PerspectiveProjection>(view.projection->value);
    // 1 stands for perspective and 2 for any other projection; a view without a projection adds
    // neither.
    key = key | K::from_view_projection(perspective ? 1u : 2u);
  }
  const auto filter = view.shadow_filter ? *view.shadow_filter : quorvel_pbr::light::ShadowFilteringMethod::Gaussian;
  key = key | K::from_shadow_filter(std::uint32_t(filter));
  // An HDR view's key carries no tonemapping or dither bits, whatever components it has. On other
  // views the two are independent, so dither can be set without a tonemapping method.
  if (!view.hdr) {
    if (view.tonemapping) {
      key = key.with(K::TONEMAP_IN_SHADER) | K::from_tonemap_method(std::uint32_t(*view.tonemapping));
    }
    if (view.deband_dither && *view.deband_dither != quorvel_core_pipeline::tonemapping::DebandDither::Disabled) {
      key = key.with(K::DEBAND_DITHER);
    }
  }
  if (view.camera_3d) {
    key = key | K::from_transmission_quality(std::uint32_t(view.camera_3d->screen_space_specular_transmission_quality));
  }
  return key;
}

// Alpha to coverage depends on the sample count: with 4 samples it gets its own blend value, with
// 1 it becomes MAY_DISCARD, the same key as a mask. Opaque takes the default case and adds no
// bits.
MeshVariantKey alpha_mode_pipeline_key(const AlphaMode& mode, std::uint32_t msaa_samples) {
  using K = MeshVariantKey;
  switch (mode.index()) {
    case AlphaMode::kMask: return {K::MAY_DISCARD};
    case AlphaMode::kBlend: return K::from_blend(K::Blend::Alpha);
    case AlphaMode::kPremultiplied:
    case AlphaMode::kAdd: return K::from_blend(K::Blend::PremultipliedAlpha);
    case AlphaMode::kMultiply: return K::from_blend(K::Blend::Multiply);
    case AlphaMode::kAlphaToCoverage:
      return msaa_samples == 1 ? K{K::MAY_DISCARD} : K::from_blend(K::Blend::AlphaToCoverage);
    default: return {};
  }
}

// Alpha to coverage therefore goes to Opaque at 4 samples and to AlphaMask at 1. The blend value
// together with MAY_DISCARD would end in Transparent, a pair alpha_mode_pipeline_key never
// returns.
MaterialRoad material_road(MeshVariantKey key) {
  using K = MeshVariantKey;
  const bool discard = key.has(K::MAY_DISCARD);
  const std::uint32_t blend = key.blend_field();
  if (blend == std::uint32_t(K::Blend::Opaque)) return discard ? MaterialRoad::AlphaMask : MaterialRoad::Opaque;
  if (blend == std::uint32_t(K::Blend::AlphaToCoverage) && !discard) return MaterialRoad::Opaque;
  return MaterialRoad::Transparent;
}

void report_deferred_drawn_forward(ResMut<DeferredDrawnForward> record,
                                   Query<const quorvel_render::sync_world::MainEntity&> views) {
  for (Entity view : record->this_frame) {
    // A view recorded in frames 1, 2 and 3 warns in frame 1 only; if it is absent in 4 and back in
    // 5, it warns again.
    if (record->last_frame.contains(view)) continue;
    auto main = views.get(view);
    // The warning names the main-world camera, or the render-world entity when the view has no
    // MainEntity.
    const Entity camera = main.is_ok() ? main.value().get().id() : view;
    QUORVEL_WARN("quorvel_pbr::material", "Camera ", camera.to_string(),
                 " has deferred materials in view but no `DeferredPrepass`; they are drawn forward for it.");
  }
  // Swap first, then clear: this discards the older set. Clearing first would leave last_frame
  // empty and repeat the warning every frame.
  std::swap(record->this_frame, record->last_frame);
  record->this_frame.clear();
}

namespace detail {

std::optional<quorvel_asset::Handle<Shader>> resolve_optional_shader(const ShaderRef& ref,
                                                                     const quorvel_asset::AssetServer* server) {
  // An empty result makes MaterialPipeline::specialize keep the mesh pipeline's own shader.
  if (ref.kind == ShaderRef::Kind::Default) return std::nullopt;
  return resolve_shader(ref, server);
}

void log_specialize_error(const std::string& text) { QUORVEL_ERROR("quorvel_pbr::material", text); }

// Must not return: add_draw_function goes on to use the registry pointer it found to be null.
void panic_missing_draw_function(const std::string& phase_type) {
  quorvel_utils::panic("DrawFunctions<" + phase_type +
                       "> must be added to the world as a resource before adding render commands to it");
}

}  // namespace detail

}  // namespace quorvel_pbr::material
