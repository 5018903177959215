/*
 * Computes the distance between records in a dynamic uniform buffer.
 */
#include "quorvel_render/render_resource/uniform_alignment.hpp"

#include <bit>

#include "quorvel_utils/panic.hpp"

namespace quorvel_render::render_resource::uniform_alignment {

std::uint64_t dynamic_uniform_stride(std::uint32_t alignment, std::uint64_t record_size) {
  if (!std::has_single_bit(alignment)) quorvel_utils::panic("Alignment must be a power of 2!");
  if (alignment < 32) quorvel_utils::panic("Alignment must be at least 32!");
  // Adding alignment - 1 makes the division round up: at 256, 100 gives 256 and 257 gives 512.
  return (record_size + alignment - 1) / alignment * alignment;
}

}  // namespace quorvel_render::render_resource::uniform_alignment
