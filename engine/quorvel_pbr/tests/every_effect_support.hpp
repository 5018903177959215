#pragma once
// Every camera effect at once on one 3D camera, for the GPU tests and benchmarks that try them
// together: an HDR view with all prepasses (deferred included), SSAO, SSR, linear distance fog and
// volumetric fog of 8 steps, order-independent transparency, motion blur, depth of field, bloom,
// chromatic aberration, Reinhard tonemapping, FXAA, SMAA and sharpening. Fog volumes are the
// caller's.
#include <tuple>

#include "quorvel_core_pipeline/bloom/settings.hpp"
#include "quorvel_core_pipeline/contrast_adaptive_sharpening/contrast_adaptive_sharpening.hpp"
#include "quorvel_core_pipeline/dof.hpp"
#include "quorvel_core_pipeline/fxaa/fxaa.hpp"
#include "quorvel_core_pipeline/motion_blur.hpp"
#include "quorvel_core_pipeline/oit/oit.hpp"
#include "quorvel_core_pipeline/post_process.hpp"
#include "quorvel_core_pipeline/prepass.hpp"
#include "quorvel_core_pipeline/smaa/smaa.hpp"
#include "quorvel_core_pipeline/tonemapping/tonemapping.hpp"
#include "quorvel_ecs/world/entity_ref.hpp"
#include "quorvel_pbr/fog.hpp"
#include "quorvel_pbr/ssao/settings.hpp"
#include "quorvel_pbr/ssr/ssr.hpp"
#include "quorvel_pbr/volumetric_fog.hpp"
#include "quorvel_render/camera/camera.hpp"

namespace every_effect_support {

inline void insert_every_effect(quorvel_ecs::world::EntityWorldMut& camera) {
  namespace cp = quorvel_core_pipeline;
  camera.get_mut<quorvel_render::camera::Camera>()->hdr = true;
  quorvel_pbr::volumetric_fog::VolumetricFog fog;
  fog.step_count = 8;
  quorvel_pbr::fog::DistanceFog distance;
  distance.falloff = quorvel_pbr::fog::FogFalloff{quorvel_pbr::fog::FogFalloff::Linear{5.0f, 40.0f}};
  camera.insert(std::tuple{cp::prepass::DepthPrepass{}, cp::prepass::NormalPrepass{}, cp::prepass::MotionVectorPrepass{},
                           cp::prepass::DeferredPrepass{}, quorvel_pbr::ssao::ScreenSpaceAmbientOcclusion{},
                           quorvel_pbr::ssr::ScreenSpaceReflections{}, distance, fog,
                           cp::oit::OrderIndependentTransparencySettings{}});
  camera.insert(std::tuple{cp::motion_blur::MotionBlur{0.5f, 2}, cp::dof::DepthOfField{}, cp::bloom::settings::Bloom{},
                           cp::post_process::ChromaticAberration{}, cp::tonemapping::Tonemapping::Reinhard,
                           cp::fxaa::Fxaa{}, cp::smaa::Smaa{},
                           cp::contrast_adaptive_sharpening::ContrastAdaptiveSharpening{}});
}

}  // namespace every_effect_support
