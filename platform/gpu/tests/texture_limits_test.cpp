// Textures within the device's limits but past what the driver makes of their format: refused
// before Vulkan sees them (the fixture fails on any validation-layer message), as an
// out-of-memory error past the largest resource size.
#include "gpu/stats.hpp"
#include "gpu_test_util.hpp"

using namespace gpu;
using gpu_test::GpuTest;
using gpu_test::tex2d;

TEST_F(GpuTest, ATexturePastItsFormatsLargestResourceIsOutOfMemoryBeforeVulkanSeesIt) {
  ASSERT_GE(device.limits().max_texture_dimension_2d, 16384u);
  ASSERT_GE(device.limits().max_texture_array_layers, 2048u);
  ASSERT_GE(device.limits().max_texture_dimension_3d, 4096u);
  constexpr TextureUsages COPY = TextureUsages::COPY_SRC | TextureUsages::COPY_DST;
  constexpr TextureUsages SAMPLED = TextureUsages::TEXTURE_BINDING | TextureUsages::COPY_DST;
  constexpr const char* kPast = "past the largest image of this format";
  auto tex3d = [&](std::string label, uint32_t w, uint32_t h, uint32_t depth) {
    TextureDescriptor d = tex2d(std::move(label), w, h, TextureFormat::Rgba8Unorm, SAMPLED, 1, 1, depth);
    d.dimension = TextureDimension::D3;
    return d;
  };
  struct Case {
    TextureDescriptor desc;
    const char* error;  // a part of the out-of-memory message; none when it is made
  };
  const Case cases[] = {
      {tex2d("rgba32f 16384x16384x2048", 16384, 16384, TextureFormat::Rgba32Float, SAMPLED, 1, 1, 2048), kPast},
      // 2^32 bytes, one past the largest resource lavapipe makes; in 32 bits it would be none.
      {tex2d("rgba8 16384x16384x4", 16384, 16384, TextureFormat::Rgba8Unorm, COPY, 1, 1, 4), kPast},
      // 3.75 GiB in one level is made: its memory is then refused by the cap below.
      {tex2d("rgba8 16384x15360x4", 16384, 15360, TextureFormat::Rgba8Unorm, COPY, 1, 1, 4), "out of memory"},
      // A second level takes it past: every level counts.
      {tex2d("rgba8 16384x15360x4, 2 levels", 16384, 15360, TextureFormat::Rgba8Unorm, COPY, 2, 1, 4), kPast},
      {tex2d("depth32 16384x16384x4", 16384, 16384, TextureFormat::Depth32Float, TextureUsages::RENDER_ATTACHMENT,
             1, 1, 4),
       kPast},
      {tex3d("3d rgba8 4096x4096x64", 4096, 4096, 64), kPast},
      {tex3d("3d rgba8 4096x4096x48", 4096, 4096, 48), "out of memory"},
      {tex2d("multisampled rgba8 16384x16384", 16384, 16384, TextureFormat::Rgba8Unorm,
             TextureUsages::RENDER_ATTACHMENT, 1, 4),
       kPast},
      {tex2d("rgba32f 64x64x6", 64, 64, TextureFormat::Rgba32Float, SAMPLED, 7, 1, 6), nullptr},
  };
  // No texture here gets memory past 1 MiB, so none of the large ones is ever allocated.
  stats::set_allocation_cap(device, 1 << 20);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.desc.label);
    device.push_error_scope(ErrorFilter::Internal);
    device.push_error_scope(ErrorFilter::Validation);
    device.push_error_scope(ErrorFilter::OutOfMemory);
    Texture texture = device.create_texture(c.desc);
    auto oom = device.pop_error_scope();
    auto validation = device.pop_error_scope();
    auto internal = device.pop_error_scope();
    EXPECT_FALSE(validation) << validation->message;
    EXPECT_FALSE(internal) << internal->message;
    if (!c.error) {
      EXPECT_FALSE(oom) << oom->message;
      continue;
    }
    ASSERT_TRUE(oom);
    EXPECT_TRUE(oom->message.starts_with("Texture \"" + c.desc.label + "\": ")) << oom->message;
    EXPECT_NE(oom->message.find(c.error), std::string::npos) << oom->message;
    // It is an invalid texture, which its view says.
    device.push_error_scope(ErrorFilter::Validation);
    texture.create_view({});
    auto view = device.pop_error_scope();
    ASSERT_TRUE(view);
    EXPECT_NE(view->message.find("the texture is invalid"), std::string::npos) << view->message;
  }
  stats::set_allocation_cap(device, std::nullopt);
}

// The most bytes a texture may take is where textures stop being made: one of those bytes is
// refused only by the allocation cap (so nothing is allocated); one a layer past them is refused
// with no cap at all, by the driver's largest image or the heap, before any memory is taken.
TEST_F(GpuTest, TheTextureMemoryLimitIsWhereTexturesStopBeingMade) {
  constexpr TextureUsages usage = TextureUsages::RENDER_ATTACHMENT | TextureUsages::TEXTURE_BINDING;
  const uint64_t limit = device.texture_memory_limit(TextureFormat::Depth32Float, usage);
  ASSERT_GT(limit, 0u);
  EXPECT_EQ(Device{}.texture_memory_limit(TextureFormat::Depth32Float, usage), 0u);
  constexpr uint64_t kLayer = 4096ull * 4096 * 4;
  const uint64_t layers = limit / kLayer;
  ASSERT_GT(layers, 1u);
  ASSERT_LT(layers + 1, device.limits().max_texture_array_layers);
  for (const uint64_t n : {layers, layers + 1}) {
    SCOPED_TRACE(n);
    if (n == layers) stats::set_allocation_cap(device, 1 << 20);
    device.push_error_scope(ErrorFilter::Internal);
    device.push_error_scope(ErrorFilter::Validation);
    device.push_error_scope(ErrorFilter::OutOfMemory);
    Texture texture = device.create_texture(
        tex2d("depth", 4096, 4096, TextureFormat::Depth32Float, usage, 1, 1, static_cast<uint32_t>(n)));
    auto oom = device.pop_error_scope();
    auto validation = device.pop_error_scope();
    auto internal = device.pop_error_scope();
    stats::set_allocation_cap(device, std::nullopt);
    EXPECT_FALSE(validation) << validation->message;
    EXPECT_FALSE(internal) << internal->message;
    ASSERT_TRUE(oom) << "made";
    if (n == layers) {
      EXPECT_EQ(oom->message, "Texture \"depth\": out of memory");
    }
  }
}
