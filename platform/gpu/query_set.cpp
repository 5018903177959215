// Query sets.

#include <algorithm>
#include <cstring>

#include "gpu/internal.hpp"
#include "gpu/validation.hpp"

namespace gpu {

using namespace detail;

QuerySetImpl::~QuerySetImpl() {
  if (pool) vkDestroyQueryPool(device->dev, pool, nullptr);
}

uint32_t QuerySet::count() const { return impl_of(*this)->desc.count; }
QueryType QuerySet::type() const { return impl_of(*this)->desc.type; }

// ---------------------------------------------------------------- query sets

QuerySet Device::create_query_set(const QuerySetDescriptor& desc) const {
  auto& d = *impl_of(*this);
  auto q = std::make_shared<QuerySetImpl>();
  q->device = impl_of(*this);
  q->desc = desc;
  auto fail = [&](std::string msg) {
    q->invalid = true;
    d.validation("Query set " + quoted(desc.label) + ": " + msg);
    return wrap<QuerySet>(q);
  };
  if (auto r = validation::query_set_descriptor(desc, d.features); r.is_err()) return fail(r.error().message);

  VkQueryPoolCreateInfo ci{VK_STRUCTURE_TYPE_QUERY_POOL_CREATE_INFO};
  ci.queryType = desc.type == QueryType::Timestamp ? VK_QUERY_TYPE_TIMESTAMP : VK_QUERY_TYPE_OCCLUSION;
  ci.queryCount = desc.count;
  if (vkCreateQueryPool(d.dev, &ci, nullptr, &q->pool) != VK_SUCCESS) {
    q->pool = VK_NULL_HANDLE;
    return fail("creation failed");
  }
  // Queries must be reset before first use; resolving unwritten ones then gives zeros.
  std::lock_guard lk(d.queue_mutex);
  vkCmdResetQueryPool(d.pending_cmd(), q->pool, 0, desc.count);
  d.pending_refs.push_back(q);
  return wrap<QuerySet>(q);
}

}  // namespace gpu
