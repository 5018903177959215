#pragma once
// A device for the validation rules, without Vulkan: every format fully capable (all usages,
// filterable, blendable, 4x multisampled and resolvable), except R32Float, which is neither
// filterable, blendable nor multisampled, and Bgra8Unorm, which cannot be a storage texture.

#include <array>
#include <string>

#include "gpu/validation.hpp"

namespace validation_test {

// An empty text means the call passes.
template <class R>
std::string failure(const R& r) {
  return r.is_err() ? r.error().message : std::string();
}

struct Device {
  gpu::Features features = {};
  gpu::Limits limits;
  bool vertex_storage_writes = true;
  std::array<gpu::TextureFormatFeatures, gpu::TEXTURE_FORMAT_COUNT> formats;

  Device() {
    using enum gpu::TextureUsages;
    using enum gpu::TextureFormatFeatureFlags;
    constexpr auto all = COPY_SRC | COPY_DST | TEXTURE_BINDING | STORAGE_BINDING | RENDER_ATTACHMENT;
    formats.fill({all, FILTERABLE | BLENDABLE | MULTISAMPLE_X4 | MULTISAMPLE_RESOLVE});
    format(gpu::TextureFormat::R32Float) = {all, {}};
    format(gpu::TextureFormat::Bgra8Unorm).allowed_usages = all & ~STORAGE_BINDING;
  }
  gpu::TextureFormatFeatures& format(gpu::TextureFormat f) { return formats[static_cast<size_t>(f)]; }
  gpu::validation::Caps caps() const { return {features, limits, formats, vertex_storage_writes}; }
};

}  // namespace validation_test
