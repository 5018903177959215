/*
 * Turns a camera's bloom settings into the values its shader reads, and keeps faulty settings from
 * replacing good ones. `bloom_uniforms` derives the values and `write` lays them out as bytes.
 * Separately, `keep_last_good_bloom` runs `bloom_fault` on each camera and stores the outcome in
 * `LastGoodBloom`; `bloom_uniforms` does no such check on what it is given.
 */
#include "quorvel_core_pipeline/bloom/settings.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#include "quorvel_utils/log.hpp"
#include "quorvel_utils/settings_check.hpp"

namespace quorvel_core_pipeline::bloom::downsampling_pipeline {

// The offsets must match the shader's struct, and `out` must hold `UNIFORM_SIZE` bytes. Clearing
// comes first so that bytes after the last field are zero.
void BloomUniforms::write(std::span<std::byte> out) const {
  std::memset(out.data(), 0, UNIFORM_SIZE);
  std::memcpy(out.data(), threshold_precomputations.data(), 16);
  std::memcpy(out.data() + 16, viewport.data(), 16);
  std::memcpy(out.data() + 32, &aspect, 4);
  std::memcpy(out.data() + 36, &uv_offset, 4);
}

}  // namespace quorvel_core_pipeline::bloom::downsampling_pipeline

namespace quorvel_core_pipeline::bloom::settings {

std::optional<BloomUniforms> bloom_uniforms(const Bloom& bloom, const quorvel_render::camera::Camera& camera) {
  const auto& info = camera.computed.target_info;
  if (!camera.is_active || !camera.hdr || !info) return std::nullopt;
  quorvel_math::UVec2 origin{0, 0};
  quorvel_math::UVec2 size = info->physical_size;
  if (camera.viewport) {
    origin = camera.viewport->physical_position;
    size = camera.viewport->physical_size;
  }
  // Also keeps the aspect ratio below from dividing by zero.
  if (size.x == 0 || size.y == 0) return std::nullopt;
  const float tw = float(info->physical_size.x), th = float(info->physical_size.y);
  const float t = bloom.prefilter.threshold;
  const float k = t * std::clamp(bloom.prefilter.threshold_softness, 0.0f, 1.0f);
  BloomUniforms u;
  // Terms of a soft knee of half-width k around the threshold. A threshold of 1 with softness 0.5
  // gives k = 0.5 and {1, 0.5, 1, about 0.5}; the small addend keeps the last term finite when k
  // is 0.
  u.threshold_precomputations = {t, t - k, 2.0f * k, 0.25f / (k + 0.00001f)};
  // As fractions of the target: the right half of a 1920x1080 target gives {0.5, 0, 0.5, 1}.
  u.viewport = {float(origin.x) / tw, float(origin.y) / th, float(size.x) / tw, float(size.y) / th};
  u.aspect = float(size.x) / float(size.y);
  u.uv_offset = bloom.uv_offset;
  return u;
}

std::optional<std::string> bloom_fault(const Bloom& bloom) {
  // The blend constants are the intensity plus the boost times (1 - intensity): far out of
  // [0, 1], one finite mip weighs the picture by 1e38 and the next one turns it NaN.
  return quorvel_utils::settings_check::first_fault({
      {"intensity", bloom.intensity, 0.0f, kMaxBloomWeight},
      {"low_frequency_boost", bloom.low_frequency_boost, 0.0f, kMaxBloomWeight},
      {"low_frequency_boost_curvature", bloom.low_frequency_boost_curvature},
      {"high_pass_frequency", bloom.high_pass_frequency},
      {"prefilter threshold", bloom.prefilter.threshold},
      {"prefilter threshold_softness", bloom.prefilter.threshold_softness},
      {"uv_offset", bloom.uv_offset},
  });
}

void keep_last_good_bloom(
    quorvel_ecs::Commands commands,
    quorvel_ecs::Query<std::tuple<quorvel_ecs::Entity, const Bloom&, quorvel_ecs::query::fetch::Option<LastGoodBloom&>>>
        cameras,
    quorvel_ecs::Query<quorvel_ecs::Entity, std::tuple<quorvel_ecs::query::filter::With<LastGoodBloom>,
                                                       quorvel_ecs::query::filter::Without<Bloom>>>
        left) {
  for (auto [entity, bloom, last] : cameras) {
    const std::optional<std::string> fault = bloom_fault(bloom);
    if (!fault) {
      // Written only when it changes, so that its change ticks say something.
      if (!last) {
        commands.entity(entity).insert(std::tuple{LastGoodBloom{bloom, false}});
      } else if (last->get().good != bloom || last->get().told) {
        // `told` has to be reset even when the settings return to exactly the last good ones, or
        // the next fault would go unreported.
        last->get_mut() = LastGoodBloom{bloom, false};
      }
      continue;
    }
    // One warning per run of faulty settings, even if the fault changes meanwhile.
    if (last && last->get().told) continue;
    const bool kept = last && last->get().good;
    QUORVEL_WARN("quorvel_core_pipeline::bloom", "Camera ", entity.to_string(), "'s bloom is refused: ", *fault,
                 kept ? "; its last good settings are kept." : "; it has no bloom until its settings are finite.");
    if (last) {
      // `good` is left alone, so the earlier settings survive.
      last->get_mut().told = true;
    } else {
      commands.entity(entity).insert(std::tuple{LastGoodBloom{std::nullopt, true}});
    }
  }
  // A `Bloom` added again later starts without the old record.
  for (quorvel_ecs::Entity entity : left) commands.entity(entity).remove<LastGoodBloom>();
}

}  // namespace quorvel_core_pipeline::bloom::settings
