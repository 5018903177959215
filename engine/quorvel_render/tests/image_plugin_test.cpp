#include <gtest/gtest.h>

#include "quorvel_asset/reflect.hpp"
#include "quorvel_ecs/reflect/app_type_registry.hpp"
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "quorvel_app/main_schedule.hpp"
#include "quorvel_asset/io/file.hpp"
#include "quorvel_asset/plugin.hpp"
#include "quorvel_core/quorvel_core.hpp"
#include "quorvel_ecs/reflect/app_type_registry.hpp"
#include "quorvel_reflect/reflect.hpp"
#include "quorvel_image/image_texture_conversion.hpp"
#include "quorvel_render/texture.hpp"
#include "quorvel_tasks/quorvel_tasks.hpp"
#include "quorvel_time/time.hpp"
#include "render_app_util.hpp"

namespace image_plugin_test_local {
namespace {

using namespace quorvel_render::texture;
using quorvel_asset::AssetId;
using quorvel_asset::Assets;
using quorvel_image::image::Image;

class ImagePluginTest : public render_test::RenderAppTest {};

TEST_F(ImagePluginTest, LoadsWaitForTheLoaderAndImagesReachTheRenderWorld) {
  std::string pattern = (std::filesystem::temp_directory_path() / "quorvel_images_XXXXXX").string();
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  const std::filesystem::path root = pattern;
  auto write = [&](const std::string& name, const std::vector<std::uint8_t>& bytes) {
    std::ofstream(root / name, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  };
  const std::vector<std::uint8_t> png =
      quorvel_image::image::encode_png_rgba8(2, 1, std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6, 7, 8}).unwrap();
  write("a.png", png);
  write("moved.png", png);
  const std::string meta =
      "(meta_format_version: \"1.0\", asset: Load(loader: \"quorvel_image::image_loader::ImageLoader\", settings: "
      "(format: FromExtension, is_srgb: false, sampler: Default, asset_usage: RenderAssetUsages(\"RENDER_WORLD\"))))";
  write("moved.png.meta", std::vector<std::uint8_t>(meta.begin(), meta.end()));
  const std::string hdr = "#?RADIANCE\n\n-Y 1 +X 1\n";
  std::vector<std::uint8_t> hdr_bytes(hdr.begin(), hdr.end());
  hdr_bytes.insert(hdr_bytes.end(), {128, 128, 128, 129});
  write("sky.hdr", hdr_bytes);

  render_test::init_pools();
  render_test::init_io_pool();
  {
    quorvel_app::App app;
    quorvel_asset::io::source::AssetSourceBuilders builders;
    builders.default_source = quorvel_asset::io::file::file_source_builder(root.string(), std::nullopt, true);
    app.insert_resource(std::move(builders));
    app.add_plugins(quorvel_asset::AssetPlugin{});
    app.add_plugins(render_test::provided_render_plugin());
    app.add_plugins(quorvel_core::FrameCountPlugin{});
    app.init_resource<quorvel_time::Time<>>();
    app.add_systems(quorvel_app::main_schedule::First{},
                    quorvel_ecs::system::make_system<&render_test::drain_render_instants>());

    const auto& images = app.world().resource<Assets<Image>>();
    EXPECT_EQ(images.len(), 2u);
    EXPECT_EQ(images.get(AssetId<Image>())->data, (std::vector<std::uint8_t>{255, 255, 255, 255}));
    EXPECT_EQ(images.get(AssetId<Image>(TRANSPARENT_IMAGE))->data, (std::vector<std::uint8_t>{255, 255, 255, 0}));

    // Images reflect as opaque values: building one from a reflected image clones it.
    EXPECT_TRUE(app.world().resource<quorvel_ecs::reflect::AppTypeRegistry>().read()->contains(
        quorvel_reflect::type_id<Image>()));
    auto reflected = quorvel_reflect::reflect_box(*images.get(AssetId<Image>(TRANSPARENT_IMAGE)));
    auto rebuilt = quorvel_reflect::from_reflect<Image>(*reflected);
    ASSERT_TRUE(rebuilt.has_value());
    EXPECT_EQ(rebuilt->data, (std::vector<std::uint8_t>{255, 255, 255, 0}));
    EXPECT_FALSE(quorvel_reflect::from_reflect<Image>(*quorvel_reflect::reflect_box(std::uint32_t{7})).has_value());

    // Started before the finish step registers the image loader: the load waits for it.
    auto server = app.world().resource<quorvel_asset::AssetServer>();
    auto early = server.load<Image>("a.png");
    render_test::start(app);
    auto moved = server.load<Image>("moved.png");
    auto sky = server.load<Image>("sky.hdr");
    quorvel_ecs::World& rw = app.require_sub_app(quorvel_render::RenderApp{}).world();
    ASSERT_TRUE(rw.contains_resource<DefaultImageSampler>());
    ASSERT_TRUE(rw.contains_resource<FallbackImage>());
    ASSERT_TRUE(rw.contains_resource<TextureCache>());
    auto prepared = [&](AssetId<Image> id) { return rw.resource<quorvel_render::RenderAssets<GpuImage>>().get(id); };
    for (int i = 0; i < 4000 && !(prepared(early.id()) && prepared(moved.id()) && prepared(sky.id())); ++i) {
      app.update();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_NE(prepared(early.id()), nullptr);
    ASSERT_NE(prepared(moved.id()), nullptr);
    ASSERT_NE(prepared(sky.id()), nullptr);
    EXPECT_EQ(prepared(early.id())->texture_format, gpu::TextureFormat::Rgba8UnormSrgb);
    EXPECT_EQ(prepared(early.id())->sampler.id(), rw.resource<DefaultImageSampler>().get().id());
    EXPECT_EQ(prepared(moved.id())->texture_format, gpu::TextureFormat::Rgba8Unorm) << "the meta's settings apply";
    EXPECT_EQ(prepared(sky.id())->texture_format, gpu::TextureFormat::Rgba32Float);
    const auto& main_images = app.world().resource<Assets<Image>>();
    EXPECT_NE(main_images.get(early.id()), nullptr) << "both usages keep the CPU copy";
    EXPECT_EQ(main_images.get(moved.id()), nullptr) << "render-world-only images leave the main world";

    // The cache's upkeep runs at the end of every render update.
    gpu::TextureDescriptor transient;
    transient.size = {4, 4, 1};
    transient.usage = gpu::TextureUsages::RENDER_ATTACHMENT;
    (void)rw.get_resource_mut<TextureCache>()->get(rw.resource<quorvel_render::renderer::RenderDevice>(), transient);
    app.update();
    app.update();
    EXPECT_EQ(rw.resource<TextureCache>().entry_count(), 1u);
    app.update();
    EXPECT_EQ(rw.resource<TextureCache>().entry_count(), 0u);
  }
  std::filesystem::remove_all(root);
}

TEST(ImagePlugin, WithoutARendererImagesStillLoad) {
  std::string pattern = (std::filesystem::temp_directory_path() / "quorvel_images_XXXXXX").string();
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  const std::filesystem::path root = pattern;
  const std::vector<std::uint8_t> png =
      quorvel_image::image::encode_png_rgba8(1, 1, std::vector<std::uint8_t>{9, 8, 7, 6}).unwrap();
  std::ofstream(root / "a.png", std::ios::binary).write(reinterpret_cast<const char*>(png.data()), png.size());
  render_test::init_io_pool();
  {
    quorvel_app::App app;
    quorvel_asset::io::source::AssetSourceBuilders builders;
    builders.default_source = quorvel_asset::io::file::file_source_builder(root.string(), std::nullopt, true);
    app.insert_resource(std::move(builders));
    app.add_plugins(quorvel_asset::AssetPlugin{});
    app.add_plugins(ImagePlugin{});
    EXPECT_EQ(app.world().resource<Assets<Image>>().len(), 2u);
    {
      auto registry = app.world().resource<quorvel_ecs::reflect::AppTypeRegistry>().read();
      const auto* reflect_asset =
          registry->get_type_data<quorvel_asset::reflect::ReflectAsset>(quorvel_reflect::type_info::type_id<Image>());
      ASSERT_NE(reflect_asset, nullptr);
      EXPECT_EQ(reflect_asset->len(app.world()), 2u) << "the built-in images, through reflection";
      EXPECT_NE(registry->get_type_data<quorvel_asset::reflect::ReflectHandle>(
                    quorvel_reflect::type_info::type_id<quorvel_asset::Handle<Image>>()),
                nullptr);
    }
    render_test::start(app);
    auto server = app.world().resource<quorvel_asset::AssetServer>();
    auto handle = server.load<Image>("a.png");
    for (int i = 0; i < 4000 && !app.world().resource<Assets<Image>>().get(handle.id()); ++i) {
      app.update();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const Image* image = app.world().resource<Assets<Image>>().get(handle.id());
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->data, (std::vector<std::uint8_t>{9, 8, 7, 6}));
  }
  std::filesystem::remove_all(root);
}

TEST(ImagePlugin, CompressedFamiliesFollowTheDeviceFeatures) {
  using quorvel_image::image::CompressedImageFormats;
  EXPECT_EQ(compressed_formats_of({}).bits, 0u);
  EXPECT_EQ(compressed_formats_of(gpu::Features::TEXTURE_COMPRESSION_BC).bits, CompressedImageFormats::BC);
  EXPECT_EQ(compressed_formats_of(gpu::Features::TEXTURE_COMPRESSION_ASTC | gpu::Features::TEXTURE_COMPRESSION_ETC2 |
                                  gpu::Features::TEXTURE_COMPRESSION_BC_SLICED_3D)
                .bits,
            CompressedImageFormats::ASTC_LDR | CompressedImageFormats::ETC2);
}

}  // namespace
}  // namespace image_plugin_test_local
