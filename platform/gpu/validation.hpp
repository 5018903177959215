#pragma once
// The WebGPU rules on descriptors and copies as pure functions of the descriptor and the
// device's features, limits and format capabilities: no Vulkan, testable without a device.
// Each gives the first rule broken, in the words the layer reports (without the object's
// name, which the caller puts in front).

#include <string_view>

#include "gpu/types.hpp"
#include "quorvel_utils/result.hpp"

namespace gpu::validation {

using Check = quorvel_utils::Result<void, Error>;

Check buffer_descriptor(const BufferDescriptor& desc, Features features, const Limits& limits);
// `ff`: the device's capabilities for desc.format.
Check texture_descriptor(const TextureDescriptor& desc, const TextureFormatFeatures& ff, Features features,
                         const Limits& limits);
Check sampler_descriptor(const SamplerDescriptor& desc, Features features);
Check query_set_descriptor(const QuerySetDescriptor& desc, Features features);

// What a buffer copy needs to know of a buffer.
struct BufferFacts {
  std::string_view label;
  uint64_t size = 0;
  BufferUsages usage = {};
};
// The rules of copy_buffer_to_buffer between two distinct, live buffers.
Check buffer_copy(const BufferFacts& src, uint64_t src_offset, const BufferFacts& dst, uint64_t dst_offset,
                  uint64_t size);

}  // namespace gpu::validation
