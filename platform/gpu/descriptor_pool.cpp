// Shared descriptor pools: sets are handed out from pools with room and returned on release,
// so the number of pools follows the number of live bind groups, not how many were made.

#include <algorithm>

#include "gpu/internal.hpp"

namespace gpu::detail {

namespace {

constexpr uint32_t SETS_PER_POOL = 128;
constexpr uint32_t DESCRIPTORS_PER_TYPE = 256;
// Empty pools kept for the next frame's groups; more are destroyed.
constexpr size_t SPARE_POOLS = 4;

bool fits(const DescriptorPool& p, const DescriptorCounts& counts) {
  if (p.free_sets == 0) return false;
  for (size_t i = 0; i < DESCRIPTOR_TYPE_COUNT; ++i)
    if (p.free[i] < counts[i]) return false;
  return true;
}

}  // namespace

std::optional<DescriptorSetAllocation> DeviceImpl::allocate_set(VkDescriptorSetLayout layout,
                                                                const DescriptorCounts& counts) {
  std::lock_guard lk(descriptor_mutex);
  auto take = [&](DescriptorPool& p) -> std::optional<DescriptorSetAllocation> {
    VkDescriptorSetAllocateInfo ai{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO};
    ai.descriptorPool = p.pool;
    ai.descriptorSetCount = 1;
    ai.pSetLayouts = &layout;
    VkDescriptorSet set = VK_NULL_HANDLE;
    // A pool with room by the counts can still be fragmented: then the next one is tried.
    if (vkAllocateDescriptorSets(dev, &ai, &set) != VK_SUCCESS) return std::nullopt;
    p.free_sets--;
    for (size_t i = 0; i < DESCRIPTOR_TYPE_COUNT; ++i) p.free[i] -= counts[i];
    p.live++;
    return DescriptorSetAllocation{&p, set};
  };
  for (auto& p : descriptor_pools)
    if (fits(*p, counts))
      if (auto a = take(*p)) return a;

  auto p = std::make_unique<DescriptorPool>();
  std::vector<VkDescriptorPoolSize> sizes;
  for (size_t i = 0; i < DESCRIPTOR_TYPE_COUNT; ++i) {
    p->free[i] = std::max(DESCRIPTORS_PER_TYPE, counts[i]);
    sizes.push_back({DESCRIPTOR_TYPES[i], p->free[i]});
  }
  p->free_sets = SETS_PER_POOL;
  VkDescriptorPoolCreateInfo pi{VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO};
  pi.flags = VK_DESCRIPTOR_POOL_CREATE_FREE_DESCRIPTOR_SET_BIT;
  pi.maxSets = SETS_PER_POOL;
  pi.poolSizeCount = static_cast<uint32_t>(sizes.size());
  pi.pPoolSizes = sizes.data();
  if (vkCreateDescriptorPool(dev, &pi, nullptr, &p->pool) != VK_SUCCESS) return std::nullopt;
  auto a = take(*p);
  if (!a) {
    vkDestroyDescriptorPool(dev, p->pool, nullptr);
    return std::nullopt;
  }
  descriptor_pools.push_back(std::move(p));
  return a;
}

void DeviceImpl::free_set(const DescriptorSetAllocation& a, const DescriptorCounts& counts) {
  std::lock_guard lk(descriptor_mutex);
  auto& p = *a.pool;
  vkFreeDescriptorSets(dev, p.pool, 1, &a.set);
  p.free_sets++;
  for (size_t i = 0; i < DESCRIPTOR_TYPE_COUNT; ++i) p.free[i] += counts[i];
  p.live--;
  if (p.live != 0) return;
  size_t empty = std::count_if(descriptor_pools.begin(), descriptor_pools.end(), [](auto& q) { return q->live == 0; });
  if (empty <= SPARE_POOLS) return;
  vkDestroyDescriptorPool(dev, p.pool, nullptr);
  std::erase_if(descriptor_pools, [&](auto& q) { return q.get() == &p; });
}

}  // namespace gpu::detail
