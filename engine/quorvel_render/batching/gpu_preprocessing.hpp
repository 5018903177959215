#pragma once
// How much GPU preprocessing the adapter and device support, decided once from them.
#include <cstdint>

#include "quorvel_utils/type_path.hpp"

namespace quorvel_render::batching::gpu_preprocessing {

struct GpuPreprocessingSupport {
  enum class Level : std::uint8_t { None, PreprocessingOnly, Culling };
  Level max_supported_mode = Level::None;
  bool is_culling_supported() const { return max_supported_mode == Level::Culling; }
};

}  // namespace quorvel_render::batching::gpu_preprocessing

QUORVEL_TYPE(quorvel_render::batching::gpu_preprocessing::GpuPreprocessingSupport);
