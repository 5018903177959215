/*
 * Checks what an adapter reports about itself and what the texture format table says, then that
 * device calls agree with both. The GpuTest cases work on the fixture's adapter and device, while
 * the FormatTable cases call free functions on the format enum alone. Expectations that fit a
 * single driver sit behind a check of the driver name, so elsewhere those tests still run but
 * check less. Failures come back by two routes: request_device returns a result that holds the
 * error, and create_texture leaves its error in the validation scope around it.
 */
#include "gpu_test_util.hpp"

using namespace gpu;
using gpu_test::GpuTest;

TEST_F(GpuTest, AdapterReportsLavapipeTruthfully) {
  // The validation layer is on for every test here and reports into the test.
  EXPECT_TRUE(gpu_test::ctx().instance.validation_enabled());
  auto info = adapter.get_info();
  EXPECT_EQ(info.backend, Backend::Vulkan);
  EXPECT_FALSE(info.name.empty());
  EXPECT_FALSE(info.driver.empty());
  // llvmpipe is Mesa's software rasterizer, so the device type must be Cpu and its features can be
  // pinned by name. Any other driver skips this block.
  if (info.driver == "llvmpipe") {
    EXPECT_EQ(info.device_type, DeviceType::Cpu);
    Features f = adapter.features();
    EXPECT_TRUE(contains(f, Features::INDIRECT_FIRST_INSTANCE));
    EXPECT_TRUE(contains(f, Features::POLYGON_MODE_LINE));
    EXPECT_TRUE(contains(f, Features::TEXTURE_COMPRESSION_BC));
    EXPECT_FALSE(contains(f, Features::TEXTURE_COMPRESSION_ASTC));
    EXPECT_TRUE(contains(f, Features::TIMESTAMP_QUERY));
    auto dl = adapter.get_downlevel_capabilities();
    EXPECT_TRUE(contains(dl.flags, DownlevelFlags::FRAGMENT_WRITABLE_STORAGE));
    EXPECT_TRUE(adapter.limits().max_storage_textures_per_shader_stage >= 5);
  }
  // Binding arrays are not offered: the engine then takes its single-texture paths.
  EXPECT_FALSE(contains(adapter.features(), Features::TEXTURE_BINDING_ARRAY));
  // Pins the numeric value, bit 7, so renumbering the flags fails here even while uses by name
  // still agree.
  EXPECT_EQ(bits(Features::INDIRECT_FIRST_INSTANCE), 0x80u);
}

TEST_F(GpuTest, AlignmentLimitsAreMinimumsOfAtLeast256) {
  auto l = adapter.limits();
  for (uint32_t a : {l.min_uniform_buffer_offset_alignment, l.min_storage_buffer_offset_alignment}) {
    EXPECT_GE(a, 256u);
    // A power of two has one bit set, which a & (a - 1) clears: 256 & 255 is 0, whereas 384 & 383
    // leaves 256.
    EXPECT_EQ(a & (a - 1), 0u) << a << " is not a power of two";
  }
  Limits tight = Limits::webgpu_defaults();
  tight.min_uniform_buffer_offset_alignment = 64;
  tight.max_bind_groups = 100;
  // Constraining is not a plain minimum. A smaller alignment is the more permissive one, so the
  // requested 64 loses to the adapter's 256 or more, while maximums such as max_bind_groups take
  // the lower side.
  auto c = l.constrained_by(tight);
  EXPECT_EQ(c.min_uniform_buffer_offset_alignment, l.min_uniform_buffer_offset_alignment);
  EXPECT_EQ(c.max_bind_groups, std::min(l.max_bind_groups, 100u));
  EXPECT_EQ(c.max_texture_dimension_2d, std::min(l.max_texture_dimension_2d, tight.max_texture_dimension_2d));
}

TEST_F(GpuTest, DeviceRequestBeyondTheAdapterFailsWithText) {
  DeviceDescriptor dd;
  // Relies on an adapter without RAY_QUERY; one that offers it would not refuse this request.
  dd.required_features = Features::RAY_QUERY;
  auto r = adapter.request_device(dd);
  ASSERT_TRUE(r.is_err());
  EXPECT_NE(r.error().message.find("Unsupported features"), std::string::npos);

  DeviceDescriptor big;
  // The one limit set here is the one the error text has to name.
  big.required_limits.max_bind_groups = 1000;
  r = adapter.request_device(big);
  ASSERT_TRUE(r.is_err());
  EXPECT_NE(r.error().message.find("max_bind_groups"), std::string::npos);
}

TEST(FormatTable, BlockAndCopySizes) {
  // Bytes per block for a copy of each aspect. An empty optional means there is no such size:
  // Depth32FloatStencil8 has none for both aspects together, yet 4 for depth and 1 for stencil.
  struct Case {
    TextureFormat f;
    uint32_t bw, bh;
    std::optional<uint32_t> all, depth, stencil;
  };
  const Case cases[] = {
      {TextureFormat::R8Unorm, 1, 1, 1, {}, {}},
      {TextureFormat::Rgba16Float, 1, 1, 8, {}, {}},
      {TextureFormat::Rgba32Float, 1, 1, 16, {}, {}},
      {TextureFormat::Rgb9e5Ufloat, 1, 1, 4, {}, {}},
      {TextureFormat::Depth16Unorm, 1, 1, 2, 2, {}},
      {TextureFormat::Depth24Plus, 1, 1, {}, {}, {}},
      {TextureFormat::Depth24PlusStencil8, 1, 1, {}, {}, 1},
      {TextureFormat::Depth32Float, 1, 1, 4, 4, {}},
      {TextureFormat::Depth32FloatStencil8, 1, 1, {}, 4, 1},
      {TextureFormat::Stencil8, 1, 1, 1, {}, 1},
      {TextureFormat::Bc1RgbaUnorm, 4, 4, 8, {}, {}},
      {TextureFormat::Bc7RgbaUnormSrgb, 4, 4, 16, {}, {}},
      {TextureFormat::Etc2Rgb8A1Unorm, 4, 4, 8, {}, {}},
      {TextureFormat::EacRg11Snorm, 4, 4, 16, {}, {}},
      {TextureFormat::Astc10x6UnormSrgb, 10, 6, 16, {}, {}},
      {TextureFormat::Astc12x12Hdr, 12, 12, 16, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(format_name(c.f));
    EXPECT_EQ(format_info(c.f).block_width, c.bw);
    EXPECT_EQ(format_info(c.f).block_height, c.bh);
    // Both sides are optionals, so an empty expectation demands an empty result instead of
    // skipping the check.
    EXPECT_EQ(block_copy_size(c.f, TextureAspect::All), c.all);
    EXPECT_EQ(block_copy_size(c.f, TextureAspect::DepthOnly), c.depth);
    EXPECT_EQ(block_copy_size(c.f, TextureAspect::StencilOnly), c.stencil);
  }
}

TEST(FormatTable, SrgbPairsAndNames) {
  const std::pair<TextureFormat, TextureFormat> pairs[] = {
      {TextureFormat::Rgba8Unorm, TextureFormat::Rgba8UnormSrgb},
      {TextureFormat::Bgra8Unorm, TextureFormat::Bgra8UnormSrgb},
      {TextureFormat::Bc3RgbaUnorm, TextureFormat::Bc3RgbaUnormSrgb},
      {TextureFormat::Etc2Rgba8Unorm, TextureFormat::Etc2Rgba8UnormSrgb},
      {TextureFormat::Astc4x4Unorm, TextureFormat::Astc4x4UnormSrgb},
      {TextureFormat::Astc12x12Unorm, TextureFormat::Astc12x12UnormSrgb},
  };
  for (auto [lin, srgb] : pairs) {
    EXPECT_EQ(add_srgb_suffix(lin), srgb) << format_name(lin);
    EXPECT_EQ(remove_srgb_suffix(srgb), lin) << format_name(srgb);
    EXPECT_TRUE(format_info(srgb).is_srgb);
    EXPECT_FALSE(format_info(lin).is_srgb);
  }
  // Formats without a pair map to themselves, in both directions.
  for (auto f :
       {TextureFormat::R8Unorm, TextureFormat::Rgba16Float, TextureFormat::Astc4x4Hdr, TextureFormat::Bc4RUnorm}) {
    EXPECT_EQ(add_srgb_suffix(f), f);
    EXPECT_EQ(remove_srgb_suffix(f), f);
  }
  // Walks the enum by integer, which needs formats numbered from 0 to TEXTURE_FORMAT_COUNT - 1
  // without gaps. Two formats sharing a name would fail, since the lookup can return only one of
  // them.
  for (size_t i = 0; i < TEXTURE_FORMAT_COUNT; ++i) {
    auto f = static_cast<TextureFormat>(i);
    EXPECT_EQ(format_from_name(format_name(f)), f);
  }
}

TEST_F(GpuTest, FormatCapabilitiesFollowTheDevice) {
  auto rgba = adapter.get_texture_format_features(TextureFormat::Rgba8Unorm);
  EXPECT_TRUE(contains(rgba.allowed_usages, TextureUsages::RENDER_ATTACHMENT));
  EXPECT_TRUE(contains(rgba.flags, TextureFormatFeatureFlags::FILTERABLE));
  EXPECT_TRUE(rgba.sample_count_supported(1));
  EXPECT_TRUE(rgba.sample_count_supported(4));
  // Vulkan sample counts are powers of two, so 3 can never be offered.
  EXPECT_FALSE(rgba.sample_count_supported(3));
  // Formats the device lacks are reported unsupported, and creating them fails cleanly.
  if (!contains(adapter.features(), Features::TEXTURE_COMPRESSION_ASTC)) {
    EXPECT_FALSE(adapter.get_texture_format_features(TextureFormat::Astc4x4Unorm).supported());
    // Pushed before the call that must fail and popped right after it, so the error lands in err.
    device.push_error_scope(ErrorFilter::Validation);
    auto t = device.create_texture(
        gpu_test::tex2d("astc", 4, 4, TextureFormat::Astc4x4Unorm, TextureUsages::TEXTURE_BINDING));
    auto err = device.pop_error_scope();
    ASSERT_TRUE(err);
    EXPECT_FALSE(t.valid());
    EXPECT_NE(err->message.find("Astc4x4Unorm"), std::string::npos) << err->message;
  }
  EXPECT_FALSE(adapter.get_texture_format_features(TextureFormat::NV12).supported());
  if (adapter.get_info().driver == "llvmpipe") {
    EXPECT_TRUE(contains(adapter.get_texture_format_features(TextureFormat::R16Float).allowed_usages,
                         TextureUsages::STORAGE_BINDING));
  }
}
