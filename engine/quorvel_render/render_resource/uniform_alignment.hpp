#pragma once
// Records of a dynamic uniform buffer sit at offsets the device's minimum uniform offset
// alignment allows; the layouts written into those records assume at least 32.
#include <cstdint>

namespace quorvel_render::render_resource::uniform_alignment {

// `record_size` rounded up to `alignment`; stops the program with "Alignment must be a power
// of 2!" or "Alignment must be at least 32!" for an alignment the buffers cannot use.
std::uint64_t dynamic_uniform_stride(std::uint32_t alignment, std::uint64_t record_size);

}  // namespace quorvel_render::render_resource::uniform_alignment

namespace quorvel_render::render_resource {
using uniform_alignment::dynamic_uniform_stride;
}  // namespace quorvel_render::render_resource
