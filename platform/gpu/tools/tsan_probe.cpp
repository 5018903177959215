// The self-test of `scripts/test --tsan --self-test`: a race between our code and the Vulkan CPU
// driver, which the mode must report. The host writes a mapped staging buffer while the driver's
// queue thread copies out of it (what a staging chunk or a mapped buffer reused too early would
// do). Exits 0; the sanitizer's report is the result.
#include <vulkan/vulkan.h>

#include <cstdio>
#include <cstring>

namespace {
// Prints the name of the failed call and its VkResult to stderr, then hands the outcome back as a
// bool so that `main` can stop with exit code 1. A failed setup thus differs from a finished run,
// which exits 0.
bool check(VkResult r, const char* what) {
  if (r != VK_SUCCESS) std::fprintf(stderr, "tsan_probe: %s failed (%d)\n", what, int(r));
  return r == VK_SUCCESS;
}

// Bit i of `bits` says that memory type i may back the resource, and the type must also carry
// every flag in `want`; extra flags do no harm. With `bits` 0b110, type 0 is passed over even when
// its flags fit, and type 1 wins over type 2 if both qualify.
uint32_t memory_type(VkPhysicalDevice phys, uint32_t bits, VkMemoryPropertyFlags want) {
  VkPhysicalDeviceMemoryProperties props;
  vkGetPhysicalDeviceMemoryProperties(phys, &props);
  for (uint32_t i = 0; i < props.memoryTypeCount; ++i)
    if ((bits & (1u << i)) && (props.memoryTypes[i].propertyFlags & want) == want) return i;
  return 0;
}
}  // namespace

int main() {
  VkApplicationInfo app{VK_STRUCTURE_TYPE_APPLICATION_INFO};
  app.apiVersion = VK_API_VERSION_1_3;
  VkInstanceCreateInfo ii{VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO};
  ii.pApplicationInfo = &app;
  VkInstance instance;
  if (!check(vkCreateInstance(&ii, nullptr, &instance), "vkCreateInstance")) return 1;
  // `count` goes in as the array capacity, so at most one device is written, the first the loader
  // lists.
  uint32_t count = 1;
  VkPhysicalDevice phys = VK_NULL_HANDLE;
  vkEnumeratePhysicalDevices(instance, &count, &phys);
  const float priority = 1;
  VkDeviceQueueCreateInfo qi{VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO};
  qi.queueCount = 1;
  qi.pQueuePriorities = &priority;
  VkDeviceCreateInfo di{VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO};
  di.queueCreateInfoCount = 1;
  di.pQueueCreateInfos = &qi;
  VkDevice dev;
  if (!check(vkCreateDevice(phys, &di, nullptr, &dev), "vkCreateDevice")) return 1;
  VkQueue queue;
  // Family 0 matches the zero-initialised `queueFamilyIndex` in `qi` and in the pool's create
  // info; a change to one needs the same change in the others.
  vkGetDeviceQueue(dev, 0, 0, &queue);

  // 1 MiB per copy, and eight copies are recorded, so one submit reads 8 MiB. That gives the queue
  // work long enough for the host writes to overlap it.
  constexpr VkDeviceSize kSize = 1 << 20;
  VkBuffer buffers[2];
  VkDeviceMemory memories[2];
  for (int i = 0; i < 2; ++i) {
    VkBufferCreateInfo bi{VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
    bi.size = kSize;
    bi.usage = i == 0 ? VK_BUFFER_USAGE_TRANSFER_SRC_BIT : VK_BUFFER_USAGE_TRANSFER_DST_BIT;
    vkCreateBuffer(dev, &bi, nullptr, &buffers[i]);
    VkMemoryRequirements req;
    vkGetBufferMemoryRequirements(dev, buffers[i], &req);
    VkMemoryAllocateInfo ai{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
    ai.allocationSize = req.size;
    // Host-visible memory can be mapped, and host-coherent memory needs no explicit flush after
    // the `memset`.
    ai.memoryTypeIndex = memory_type(
        phys, req.memoryTypeBits, VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT);
    if (!check(vkAllocateMemory(dev, &ai, nullptr, &memories[i]), "vkAllocateMemory")) return 1;
    vkBindBufferMemory(dev, buffers[i], memories[i], 0);
  }
  void* staging = nullptr;
  vkMapMemory(dev, memories[0], 0, kSize, 0, &staging);

  VkCommandPoolCreateInfo pi{VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO};
  VkCommandPool pool;
  vkCreateCommandPool(dev, &pi, nullptr, &pool);
  VkCommandBufferAllocateInfo ci{VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO};
  ci.commandPool = pool;
  ci.commandBufferCount = 1;
  VkCommandBuffer cmd;
  vkAllocateCommandBuffers(dev, &ci, &cmd);
  VkCommandBufferBeginInfo begin{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
  vkBeginCommandBuffer(cmd, &begin);
  for (int i = 0; i < 8; ++i) {
    VkBufferCopy region{0, 0, kSize};
    vkCmdCopyBuffer(cmd, buffers[0], buffers[1], 1, &region);
  }
  vkEndCommandBuffer(cmd);
  // One fence does two jobs: its status ends the write loop early once the copies are done, and
  // the final wait blocks on it.
  VkFenceCreateInfo fi{VK_STRUCTURE_TYPE_FENCE_CREATE_INFO};
  VkFence fence;
  vkCreateFence(dev, &fi, nullptr, &fence);
  VkSubmitInfo si{VK_STRUCTURE_TYPE_SUBMIT_INFO};
  si.commandBufferCount = 1;
  si.pCommandBuffers = &cmd;
  if (!check(vkQueueSubmit(queue, 1, &si, fence), "vkQueueSubmit")) return 1;
  // The fault: the host writes the source while the copies may still read it.
  for (int pass = 0; pass < 8 && vkGetFenceStatus(dev, fence) == VK_NOT_READY; ++pass)
    std::memset(staging, pass, kSize);
  // The loop can end after eight passes with the copies still running. The buffers, pool and fence
  // may be destroyed only once the queue has finished with them.
  vkWaitForFences(dev, 1, &fence, VK_TRUE, UINT64_MAX);

  vkDestroyFence(dev, fence, nullptr);
  vkDestroyCommandPool(dev, pool, nullptr);
  for (int i = 0; i < 2; ++i) {
    vkDestroyBuffer(dev, buffers[i], nullptr);
    vkFreeMemory(dev, memories[i], nullptr);
  }
  vkDestroyDevice(dev, nullptr);
  vkDestroyInstance(instance, nullptr);
  return 0;
}
