#pragma once
// Buffers written in full by their maker at creation, without the zeroing pass of a mapping at
// creation: for large per-frame uploads that would otherwise touch every byte twice.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "gpu/gpu.hpp"

namespace gpu {

// `fill` gets the whole buffer, its size rounded up to a multiple of 4, and must write every byte.
Buffer create_buffer_filled(const Device& device, std::string label, uint64_t size, BufferUsages usage,
                            const std::function<void(std::span<std::byte>)>& fill);

}  // namespace gpu
