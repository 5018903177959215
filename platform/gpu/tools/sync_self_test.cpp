// The self-test of `scripts/test --gpu-sync --self-test`: every case here does something the
// validation layer reports and reads nothing itself, so under that mode each case must fail
// through the test main. A case that passes is a road by which a message goes unseen.
// Not a CTest test: outside the mode (no layer loaded) every case passes.
#include <sys/wait.h>
#include <unistd.h>
#include <vulkan/vulkan.h>

#include <cstdlib>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "quorvel_utils/test_conditions.hpp"
#include "quorvel_utils/testing.hpp"

namespace {

enum class Fault : uint8_t { Hazard, ValidationError, PerformanceWarning };

// Messages of the instances made with a messenger, read by nobody but the test main.
struct Stored {
  std::mutex mutex;
  std::vector<std::string> messages;
};
Stored& stored() {
  static Stored* s = [] {
    auto* s = new Stored;
    quorvel_utils::testing::add_message_source([s] {
      std::lock_guard lock(s->mutex);
      return std::exchange(s->messages, {});
    });
    return s;
  }();
  return *s;
}

VKAPI_ATTR VkBool32 VKAPI_CALL keep(VkDebugUtilsMessageSeverityFlagBitsEXT, VkDebugUtilsMessageTypeFlagsEXT,
                                    const VkDebugUtilsMessengerCallbackDataEXT* data, void*) {
  std::lock_guard lock(stored().mutex);
  stored().messages.push_back(std::string("kept by a messenger: ") + (data->pMessage ? data->pMessage : ""));
  return VK_FALSE;
}

// Records `fault` into a command buffer of a new device: two fills of one buffer with no barrier
// between (a write-after-write hazard, seen only by synchronization validation), a fill at an
// offset that is not a multiple of 4, or a copy into an image in the general layout (a performance
// warning).
void record(Fault fault, bool messenger) {
  VkApplicationInfo app{VK_STRUCTURE_TYPE_APPLICATION_INFO};
  app.apiVersion = VK_API_VERSION_1_3;
  const char* extension = VK_EXT_DEBUG_UTILS_EXTENSION_NAME;
  VkDebugUtilsMessengerCreateInfoEXT mi{VK_STRUCTURE_TYPE_DEBUG_UTILS_MESSENGER_CREATE_INFO_EXT};
  mi.messageSeverity = VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT | VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT;
  mi.messageType = VK_DEBUG_UTILS_MESSAGE_TYPE_GENERAL_BIT_EXT | VK_DEBUG_UTILS_MESSAGE_TYPE_VALIDATION_BIT_EXT |
                   VK_DEBUG_UTILS_MESSAGE_TYPE_PERFORMANCE_BIT_EXT;
  mi.pfnUserCallback = keep;
  VkInstanceCreateInfo ii{VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO};
  ii.pApplicationInfo = &app;
  if (messenger) {
    stored();
    ii.enabledExtensionCount = 1;
    ii.ppEnabledExtensionNames = &extension;
  }
  VkInstance instance = VK_NULL_HANDLE;
  ASSERT_EQ(vkCreateInstance(&ii, nullptr, &instance), VK_SUCCESS);
  VkDebugUtilsMessengerEXT handle = VK_NULL_HANDLE;
  if (messenger) {
    auto create = reinterpret_cast<PFN_vkCreateDebugUtilsMessengerEXT>(
        vkGetInstanceProcAddr(instance, "vkCreateDebugUtilsMessengerEXT"));
    ASSERT_TRUE(create);
    ASSERT_EQ(create(instance, &mi, nullptr, &handle), VK_SUCCESS);
  }
  uint32_t count = 1;
  VkPhysicalDevice phys = VK_NULL_HANDLE;
  vkEnumeratePhysicalDevices(instance, &count, &phys);
  ASSERT_TRUE(phys);
  const float priority = 1;
  VkDeviceQueueCreateInfo qi{VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO};
  qi.queueCount = 1;
  qi.pQueuePriorities = &priority;
  VkDeviceCreateInfo di{VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO};
  di.queueCreateInfoCount = 1;
  di.pQueueCreateInfos = &qi;
  VkDevice dev = VK_NULL_HANDLE;
  ASSERT_EQ(vkCreateDevice(phys, &di, nullptr, &dev), VK_SUCCESS);

  VkBufferCreateInfo bi{VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
  bi.size = 256;
  bi.usage = VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT;
  VkBuffer buffer = VK_NULL_HANDLE;
  vkCreateBuffer(dev, &bi, nullptr, &buffer);
  VkMemoryRequirements req;
  vkGetBufferMemoryRequirements(dev, buffer, &req);
  VkPhysicalDeviceMemoryProperties props;
  vkGetPhysicalDeviceMemoryProperties(phys, &props);
  VkMemoryAllocateInfo ai{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
  ai.allocationSize = req.size;
  while (!(req.memoryTypeBits & (1u << ai.memoryTypeIndex))) ++ai.memoryTypeIndex;
  VkDeviceMemory memory = VK_NULL_HANDLE;
  vkAllocateMemory(dev, &ai, nullptr, &memory);
  vkBindBufferMemory(dev, buffer, memory, 0);
  VkImageCreateInfo image_info{VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO};
  image_info.imageType = VK_IMAGE_TYPE_2D;
  image_info.format = VK_FORMAT_R8G8B8A8_UNORM;
  image_info.extent = {4, 4, 1};
  image_info.mipLevels = image_info.arrayLayers = 1;
  image_info.samples = VK_SAMPLE_COUNT_1_BIT;
  image_info.usage = VK_IMAGE_USAGE_TRANSFER_DST_BIT;
  VkImage image = VK_NULL_HANDLE;
  vkCreateImage(dev, &image_info, nullptr, &image);
  vkGetImageMemoryRequirements(dev, image, &req);
  VkMemoryAllocateInfo image_ai{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
  image_ai.allocationSize = req.size;
  while (!(req.memoryTypeBits & (1u << image_ai.memoryTypeIndex))) ++image_ai.memoryTypeIndex;
  VkDeviceMemory image_memory = VK_NULL_HANDLE;
  vkAllocateMemory(dev, &image_ai, nullptr, &image_memory);
  vkBindImageMemory(dev, image, image_memory, 0);

  VkCommandPoolCreateInfo pi{VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO};
  VkCommandPool pool = VK_NULL_HANDLE;
  vkCreateCommandPool(dev, &pi, nullptr, &pool);
  VkCommandBufferAllocateInfo ci{VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO};
  ci.commandPool = pool;
  ci.commandBufferCount = 1;
  VkCommandBuffer cmd = VK_NULL_HANDLE;
  vkAllocateCommandBuffers(dev, &ci, &cmd);
  VkCommandBufferBeginInfo begin{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
  vkBeginCommandBuffer(cmd, &begin);
  if (fault == Fault::Hazard) {
    vkCmdFillBuffer(cmd, buffer, 0, 256, 1);
    vkCmdFillBuffer(cmd, buffer, 0, 256, 2);
  } else if (fault == Fault::ValidationError) {
    vkCmdFillBuffer(cmd, buffer, 2, 4, 1);
  } else {
    VkBufferImageCopy region{};
    region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    region.imageExtent = {4, 4, 1};
    vkCmdCopyBufferToImage(cmd, buffer, image, VK_IMAGE_LAYOUT_GENERAL, 1, &region);
  }
  vkEndCommandBuffer(cmd);

  vkDestroyCommandPool(dev, pool, nullptr);
  vkDestroyImage(dev, image, nullptr);
  vkFreeMemory(dev, image_memory, nullptr);
  vkDestroyBuffer(dev, buffer, nullptr);
  vkFreeMemory(dev, memory, nullptr);
  vkDestroyDevice(dev, nullptr);
  if (handle) {
    auto destroy = reinterpret_cast<PFN_vkDestroyDebugUtilsMessengerEXT>(
        vkGetInstanceProcAddr(instance, "vkDestroyDebugUtilsMessengerEXT"));
    destroy(instance, handle, nullptr);
  }
  vkDestroyInstance(instance, nullptr);
}

constexpr const char* kChildVariable = "QUORVEL_SYNC_SELF_TEST_CHILD";

struct Case {
  const char* name;
  Fault fault;
  bool messenger;
  bool child;  // made by a program this test starts, as the show's executable test does
};
const Case kCases[] = {
    {"HazardWithAMessenger", Fault::Hazard, true, false},
    {"HazardWithoutAMessenger", Fault::Hazard, false, false},
    {"ValidationErrorWithAMessenger", Fault::ValidationError, true, false},
    {"ValidationErrorWithoutAMessenger", Fault::ValidationError, false, false},
    {"PerformanceWarningWithAMessenger", Fault::PerformanceWarning, true, false},
    {"PerformanceWarningWithoutAMessenger", Fault::PerformanceWarning, false, false},
    {"HazardInAStartedProgram", Fault::Hazard, false, true},
};

class GpuSyncSelfTest : public ::testing::TestWithParam<Case> {};

TEST_P(GpuSyncSelfTest, IsReported) {
  const Case& c = GetParam();
  if (!c.child) {
    record(c.fault, c.messenger);
    return;
  }
  const pid_t pid = fork();
  if (pid == 0) {
    setenv(kChildVariable, "1", 1);
    execl("/proc/self/exe", "gpu_sync_self_test", "--gtest_filter=GpuSyncSelfTestChild.*", static_cast<char*>(nullptr));
    _exit(98);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the started program failed by itself";
}

INSTANTIATE_TEST_SUITE_P(Faults, GpuSyncSelfTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// The started program: its layer logs into the pipe of the test that started it.
TEST(GpuSyncSelfTestChild, Hazard) {
  if (!std::getenv(kChildVariable))
    QUORVEL_SKIP_NOT_APPLICABLE() << "run by GpuSyncSelfTest.IsReported/HazardInAStartedProgram";
  record(Fault::Hazard, false);
}

}  // namespace
