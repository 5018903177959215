#include "quorvel_core_pipeline/bloom/settings.hpp"

#include <algorithm>
#include <cstring>

namespace quorvel_core_pipeline::bloom::downsampling_pipeline {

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
  if (size.x == 0 || size.y == 0) return std::nullopt;
  const float tw = float(info->physical_size.x), th = float(info->physical_size.y);
  const float t = bloom.prefilter.threshold;
  const float k = t * std::clamp(bloom.prefilter.threshold_softness, 0.0f, 1.0f);
  BloomUniforms u;
  u.threshold_precomputations = {t, t - k, 2.0f * k, 0.25f / (k + 0.00001f)};
  u.viewport = {float(origin.x) / tw, float(origin.y) / th, float(size.x) / tw, float(size.y) / th};
  u.aspect = float(size.x) / float(size.y);
  u.uv_offset = bloom.uv_offset;
  return u;
}

}  // namespace quorvel_core_pipeline::bloom::settings
