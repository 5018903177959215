#pragma once
// What the device offers for GPU preprocessing, decided once at start-up. It sits beside the
// device so camera extraction can read it without depending on the batching code that uses it.

#include <cstdint>

#include "quorvel_utils/type_path.hpp"

namespace quorvel_render::renderer::gpu_preprocessing_support {

struct GpuPreprocessingSupport {
  enum class Level : std::uint8_t { Unsupported = 0, PreprocessingWithoutCulling = 1, PreprocessingAndCulling = 2 };
  Level max_supported_mode = Level::Unsupported;
  bool is_culling_supported() const { return max_supported_mode == Level::PreprocessingAndCulling; }
  bool is_available() const { return max_supported_mode != Level::Unsupported; }
  bool operator==(const GpuPreprocessingSupport&) const = default;
};

}  // namespace quorvel_render::renderer::gpu_preprocessing_support

QUORVEL_TYPE_AS(quorvel_render::renderer::gpu_preprocessing_support::GpuPreprocessingSupport,
                "quorvel_render::batching::gpu_preprocessing::GpuPreprocessingSupport");
