// Query sets.

#include <algorithm>
#include <cstring>

#include "gpu/internal.hpp"
#include "gpu/validation.hpp"

namespace gpu {

using namespace detail;

namespace detail {
// Builds a Vulkan query pool and a device-local scratch buffer from a descriptor, and destroys
// both with the implementation object. Creation validates first, then makes the pool, the buffer
// and its memory, and last records a reset of the whole pool into the device's pending commands. A
// refused descriptor, or a pool, buffer or allocation that fails, is reported and yields a handle
// marked invalid. The number of values per query, one unless the set gathers pipeline statistics,
// sizes the scratch buffer.
uint32_t query_values(const QuerySetDescriptor& desc) {
  return desc.type == QueryType::PipelineStatistics ? static_cast<uint32_t>(desc.pipeline_statistics.size()) : 1;
}
}  // namespace detail

// Also runs for sets whose creation stopped partway, so either handle may be null. The buffer is
// destroyed before the memory bound to it is freed.
QuerySetImpl::~QuerySetImpl() {
  report_release(stats::ObjectKind::QuerySet);
  if (pool) vkDestroyQueryPool(device->dev, pool, nullptr);
  if (scratch) vkDestroyBuffer(device->dev, scratch, nullptr);
  device->free_memory(scratch_memory);
}

uint32_t QuerySet::count() const { return impl_of(*this) ? impl_of(*this)->desc.count : 0; }
QueryType QuerySet::type() const { return impl_of(*this) ? impl_of(*this)->desc.type : QueryType::Occlusion; }

// ---------------------------------------------------------------- query sets

QuerySet Device::create_query_set(const QuerySetDescriptor& desc) const {
  if (!impl_of(*this)) return {};  // an empty handle has no device
  auto& d = *impl_of(*this);
  auto q = std::make_shared<QuerySetImpl>();
  q->device = impl_of(*this);
  q->desc = desc;
  // The refused set keeps its descriptor, so count() and type() still answer from it.
  auto fail = [&](std::string msg) {
    q->invalid = true;
    d.validation("Query set " + quoted(desc.label) + ": " + msg);
    return wrap<QuerySet>(q);
  };
  if (auto r = validation::query_set_descriptor(desc, d.features); r.is_err()) return fail(r.error().message);

  VkQueryPoolCreateInfo ci{VK_STRUCTURE_TYPE_QUERY_POOL_CREATE_INFO};
  switch (desc.type) {
    case QueryType::Timestamp: ci.queryType = VK_QUERY_TYPE_TIMESTAMP; break;
    case QueryType::Occlusion: ci.queryType = VK_QUERY_TYPE_OCCLUSION; break;
    case QueryType::PipelineStatistics: ci.queryType = VK_QUERY_TYPE_PIPELINE_STATISTICS; break;
  }
  // The flags form a set, so the order of the list is lost: Vulkan writes the values from the
  // lowest bit to the highest.
  for (PipelineStatisticName name : desc.pipeline_statistics) {
    switch (name) {
      case PipelineStatisticName::VertexShaderInvocations:
        ci.pipelineStatistics |= VK_QUERY_PIPELINE_STATISTIC_VERTEX_SHADER_INVOCATIONS_BIT;
        break;
      case PipelineStatisticName::ClipperInvocations:
        ci.pipelineStatistics |= VK_QUERY_PIPELINE_STATISTIC_CLIPPING_INVOCATIONS_BIT;
        break;
      case PipelineStatisticName::ClipperPrimitivesOut:
        ci.pipelineStatistics |= VK_QUERY_PIPELINE_STATISTIC_CLIPPING_PRIMITIVES_BIT;
        break;
      case PipelineStatisticName::FragmentShaderInvocations:
        ci.pipelineStatistics |= VK_QUERY_PIPELINE_STATISTIC_FRAGMENT_SHADER_INVOCATIONS_BIT;
        break;
      case PipelineStatisticName::ComputeShaderInvocations:
        ci.pipelineStatistics |= VK_QUERY_PIPELINE_STATISTIC_COMPUTE_SHADER_INVOCATIONS_BIT;
        break;
    }
  }
  ci.queryCount = desc.count;
  if (vkCreateQueryPool(d.dev, &ci, nullptr, &q->pool) != VK_SUCCESS) {
    // Vulkan does not define the output handle after a failure, and the destructor destroys a
    // non-null one.
    q->pool = VK_NULL_HANDLE;
    return fail("creation failed");
  }
  VkBufferCreateInfo bi{VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
  // Each query takes its 8-byte values plus one more 8-byte slot: 10 queries of 3 statistics need
  // 10 * 8 * 4 = 320 bytes. Widening the count first keeps the product in 64 bits.
  bi.size = uint64_t(desc.count) * 8 * (query_values(desc) + 1);
  bi.usage = VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT;
  if (vkCreateBuffer(d.dev, &bi, nullptr, &q->scratch) != VK_SUCCESS) {
    q->scratch = VK_NULL_HANDLE;
    q->invalid = true;
    d.report(ErrorFilter::OutOfMemory, "Query set " + quoted(desc.label) + ": creation failed");
    return wrap<QuerySet>(q);
  }
  VkMemoryRequirements req;
  vkGetBufferMemoryRequirements(d.dev, q->scratch, &req);
  q->scratch_memory = d.allocate(req, 0, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT, nullptr);
  if (!q->scratch_memory) {
    q->invalid = true;
    d.report(ErrorFilter::OutOfMemory, "Query set " + quoted(desc.label) + ": out of memory");
    return wrap<QuerySet>(q);
  }
  vkBindBufferMemory(d.dev, q->scratch, q->scratch_memory, 0);
  // Queries must be reset before first use.
  std::lock_guard lk(d.queue_mutex);
  vkCmdResetQueryPool(d.pending_cmd(), q->pool, 0, desc.count);
  // The recorded reset names the pool, so this reference keeps it alive if the caller drops the
  // handle early.
  d.pending_refs.push_back(q);
  return wrap<QuerySet>(q);
}

}  // namespace gpu
