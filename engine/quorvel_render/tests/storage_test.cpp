// Shader storage buffers: the asset's default and copies, its reflection, the GPU buffer made
// from it, and the life of that buffer across additions, changes, usages and handle drops.
#include <gtest/gtest.h>

#include "quorvel_asset/reflect.hpp"
#include "quorvel_ecs/reflect/app_type_registry.hpp"
#include "quorvel_reflect/reflect.hpp"
#include "readback_app_util.hpp"

namespace storage_test_local {
namespace {

using namespace readback_test;
using quorvel_asset::render_asset::RenderAssetUsages;
using storage::BufferDescriptor;

// Adds nothing to its base. The tests that need a GPU device or a running app use it, while the
// plain TEST cases in this file do without.
class StorageTest : public render_test::RenderAppTest {};

TEST(ShaderStorageBuffer, TheDefaultDescribesAnEmptyStorageOnlyBufferInBothWorlds) {
  ShaderStorageBuffer b;
  EXPECT_FALSE(b.data);
  EXPECT_FALSE(b.buffer_description.label);
  EXPECT_EQ(b.buffer_description.size, 0u);
  // Compares the raw bits of the whole mask, so an additional usage flag fails here just as a
  // missing one does.
  EXPECT_EQ(static_cast<std::uint32_t>(b.buffer_description.usage), 0x80u);
  EXPECT_FALSE(b.buffer_description.mapped_at_creation);
  EXPECT_EQ(b.asset_usage, RenderAssetUsages::all());

  // A copy has its own bytes and shares the label's text.
  static const char kLabel[] = "particles";
  b.data = std::vector<std::uint8_t>{1, 2, 3};
  // The description keeps a pointer to the caller's characters, as the comparison of data() below
  // shows. The text must therefore outlive the asset and its copies, which a static array does.
  b.buffer_description.label = kLabel;
  ShaderStorageBuffer copy = b;
  EXPECT_EQ(copy, b);
  EXPECT_NE(copy.data->data(), b.data->data());
  EXPECT_EQ(copy.buffer_description.label->data(), kLabel);
  EXPECT_EQ(quorvel_utils::type_path<ShaderStorageBuffer>(), "quorvel_render::storage::ShaderStorageBuffer");
}

// With bytes present their count, rounded up to a multiple of four, sets the size; without them
// the description's size does. The rounding is (n + 3) / 4 * 4: 5 bytes give 8, 1 byte gives 4,
// and none gives 0.
TEST_F(StorageTest, TheGpuBufferHoldsTheBytesRoundedUpToFourOrFollowsTheDescription) {
  const auto& device = render_test::gpu_context().resources.device;
  struct Case {
    std::optional<std::vector<std::uint8_t>> data;
    std::uint64_t description_size;
    bool mapped_at_creation;
    std::uint64_t size;
    gpu::MapState state;
  };
  // An empty vector and no vector are different cases: the first makes a buffer of size 0, the
  // second follows the description. With bytes present the buffer also ends unmapped, even where
  // the description asks for mapping at creation.
  const std::vector<Case> cases = {
      {std::vector<std::uint8_t>(5, 7), 0, false, 8, gpu::MapState::Unmapped},
      {std::vector<std::uint8_t>(1, 7), 0, false, 4, gpu::MapState::Unmapped},
      {std::vector<std::uint8_t>{}, 0, false, 0, gpu::MapState::Unmapped},
      {std::vector<std::uint8_t>(16, 7), 1024, true, 16, gpu::MapState::Unmapped},  // the bytes decide
      {std::nullopt, 1024, false, 1024, gpu::MapState::Unmapped},
      {std::nullopt, 64, true, 64, gpu::MapState::Mapped},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    ShaderStorageBuffer b;
    b.data = c.data;
    b.buffer_description = {"case", c.description_size, gpu::BufferUsages::STORAGE | gpu::BufferUsages::COPY_SRC,
                            c.mapped_at_creation};
    // The asset is moved in, so b must not be read after this call; the checks compare with the
    // row instead.
    GpuShaderStorageBuffer made = GpuShaderStorageBuffer::create(std::move(b), device);
    EXPECT_EQ(made.buffer.size(), c.size) << i;
    EXPECT_EQ(made.buffer.gpu().size(), c.size) << i;
    EXPECT_EQ(made.buffer.gpu().usage(), gpu::BufferUsages::STORAGE | gpu::BufferUsages::COPY_SRC) << i;
    EXPECT_EQ(made.buffer.gpu().label(), "case") << i;
    EXPECT_EQ(made.buffer.gpu().map_state(), c.state) << i;
    // Only the last row is still mapped here. It is unmapped before the buffer goes out of scope.
    if (c.state == gpu::MapState::Mapped) made.buffer.gpu().unmap();
  }
}

// Follows one asset through addition, change, removal from the collection and handle drop. Two
// more assets, each limited to one world, show which side keeps the data.
TEST_F(StorageTest, EachChangeMakesANewGpuBufferAndOnlyTheLastHandleDropRemovesIt) {
  ReadbackApp t;
  auto& assets = t.main().resource<Assets<ShaderStorageBuffer>>();
  // Looks the entry up afresh on every call, because a frame may replace or remove it. Null means
  // that the render world holds no buffer for this id.
  auto gpu_of = [&](AssetId<ShaderStorageBuffer> id) {
    return t.render().resource<RenderAssets<GpuShaderStorageBuffer>>().get(id);
  };
  auto with = [](std::vector<std::uint8_t> data, RenderAssetUsages usage) {
    ShaderStorageBuffer b;
    b.data = std::move(data);
    b.asset_usage = usage;
    return b;
  };

  // Added and changed in one frame: one buffer, holding the changed bytes' size.
  auto both = assets.add(with({1, 2, 3, 4}, RenderAssetUsages::all()));
  // Runs before the first frame, so the addition and this change reach the render world together.
  // A size of 12 and not 4 shows that the later bytes were used.
  assets.get_mut(both.id())->data = std::vector<std::uint8_t>(12, 0);
  auto render_only = assets.add(with({1, 2, 3, 4}, RenderAssetUsages::RENDER_WORLD));
  auto main_only = assets.add(with({1, 2, 3, 4}, RenderAssetUsages::MAIN_WORLD));
  t.frame();
  ASSERT_NE(gpu_of(both.id()), nullptr);
  EXPECT_EQ(gpu_of(both.id())->buffer.size(), 12u);
  EXPECT_NE(gpu_of(render_only.id()), nullptr);
  EXPECT_EQ(gpu_of(main_only.id()), nullptr) << "a main-world-only asset never reaches the GPU";
  EXPECT_NE(assets.get(both.id()), nullptr);
  EXPECT_EQ(assets.get(render_only.id()), nullptr) << "moved out of the main world";

  // A frame without changes keeps the buffers; a change replaces one with a new id.
  auto first = gpu_of(both.id())->buffer.id();
  t.frame();
  EXPECT_EQ(gpu_of(both.id())->buffer.id(), first);
  // 20 bytes differ from the earlier 12, so the size check below proves that the new content
  // arrived and not just a new id.
  assets.get_mut(both.id())->data = std::vector<std::uint8_t>(20, 0);
  t.frame();
  // The variable first is a copy of the id and not a pointer into the collection, so it can still
  // be compared after the entry was replaced.
  EXPECT_NE(gpu_of(both.id())->buffer.id(), first);
  EXPECT_EQ(gpu_of(both.id())->buffer.size(), 20u);

  // Taken out of the collection with a handle still held: the buffer stays until the drop.
  (void)assets.remove(both.id());
  t.frame();
  EXPECT_NE(gpu_of(both.id()), nullptr);
  // The id is copied out before the handle is cleared on the next line; an empty handle could no
  // longer name the asset.
  AssetId<ShaderStorageBuffer> render_only_id = render_only.id();
  render_only = {};
  // Leaves the drop up to three frames to reach the render world, so the test does not depend on
  // the exact frame in which the buffer goes.
  for (int i = 0; i < 3; ++i) t.frame();
  EXPECT_EQ(gpu_of(render_only_id), nullptr);
  // No extracted asset may be left waiting either, as it could otherwise bring a buffer back in a
  // later frame.
  EXPECT_TRUE(t.render().resource<render_asset::ExtractedAssets<GpuShaderStorageBuffer>>().assets.empty());
}

TEST_F(StorageTest, TheAssetIsReflectedAsOneOpaqueValue) {
  ReadbackApp t;
  const auto& registry = t.main().resource<quorvel_ecs::reflect::AppTypeRegistry>();
  EXPECT_TRUE(registry.read()->contains(quorvel_reflect::type_id<ShaderStorageBuffer>()));
  EXPECT_TRUE(t.main().contains_resource<quorvel_ecs::event::Events<quorvel_asset::AssetEvent<ShaderStorageBuffer>>>());
  ShaderStorageBuffer b;
  b.data = std::vector<std::uint8_t>{4, 5};
  // The boxed reflection is a temporary that dies at the end of this statement, so the result has
  // to be a value of its own.
  auto rebuilt = quorvel_reflect::from_reflect<ShaderStorageBuffer>(*quorvel_reflect::reflect_box(b));
  ASSERT_TRUE(rebuilt);
  EXPECT_EQ(*rebuilt, b);
  // A reflected value of another type gives an empty result and no partly filled asset.
  EXPECT_FALSE(quorvel_reflect::from_reflect<ShaderStorageBuffer>(*quorvel_reflect::reflect_box(std::uint32_t{7})));

  const auto* reflect_asset = registry.read()->get_type_data<quorvel_asset::reflect::ReflectAsset>(
      quorvel_reflect::type_id<ShaderStorageBuffer>());
  ASSERT_NE(reflect_asset, nullptr);
  // Adds the asset through type data found by type id alone. The returned handle is kept in a
  // variable so that the asset still has an owner when it is looked up below.
  quorvel_asset::UntypedHandle added = reflect_asset->add(t.main(), *quorvel_reflect::reflect_box(b));
  const auto* stored =
      t.main().resource<quorvel_asset::Assets<ShaderStorageBuffer>>().get(added.typed<ShaderStorageBuffer>().id());
  ASSERT_NE(stored, nullptr);
  EXPECT_EQ(*stored, b);
  EXPECT_NE(registry.read()->get_type_data<quorvel_asset::reflect::ReflectHandle>(
                quorvel_reflect::type_id<quorvel_asset::Handle<ShaderStorageBuffer>>()),
            nullptr);
}

TEST(StoragePlugins, WithoutARendererOnlyTheMainWorldHalvesAreBuilt) {
  std::string pattern = (std::filesystem::temp_directory_path() / "quorvel_storage_XXXXXX").string();
  // Replaces the six X characters in place, so from here on pattern holds the path of the created
  // folder. The asset source and the final removal both use it.
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  render_test::init_io_pool();
  {
    // The inner block ends the app's life before the folder its asset source reads from is
    // deleted.
    quorvel_app::App app;
    quorvel_asset::io::source::AssetSourceBuilders builders;
    builders.default_source = quorvel_asset::io::file::file_source_builder(pattern, std::nullopt, true);
    // The resource is in the world before AssetPlugin is added, so the plugin can find the
    // temporary folder as its default source.
    app.insert_resource(std::move(builders));
    app.add_plugins(quorvel_asset::AssetPlugin{});
    app.add_plugins(sync_world::SyncWorldPlugin{});
    app.add_plugins(storage::StoragePlugin{});
    app.add_plugins(gpu_readback::GpuReadbackPlugin{});
    render_test::start(app);
    World& world = app.world();
    EXPECT_TRUE(world.contains_resource<render_asset::CachedExtractRenderAssetSystemState<GpuShaderStorageBuffer>>());
    auto handle = world.resource<Assets<ShaderStorageBuffer>>().add(ShaderStorageBuffer{});
    // Only Readback is named in the spawn; the marker checked on the next line has to arrive
    // through the component's requirements.
    Entity reader = world.spawn(std::tuple{gpu_readback::Readback::buffer(handle)}).id();
    EXPECT_NE(world.get<sync_world::SyncToRenderWorld>(reader), nullptr) << "Readback requires the sync marker";
    app.update();
    // Removing the component while the entity lives on leaves one record of kind
    // SyncedComponentRemoved, which is different from the entity or its marker going away.
    world.entity_mut(reader).remove<gpu_readback::Readback>();
    // The update emptied the queue (no render sub-app applies it); the removal is recorded anew.
    ASSERT_EQ(world.resource<sync_world::PendingSyncEntity>().queue.size(), 1u);
    EXPECT_EQ(world.resource<sync_world::PendingSyncEntity>().queue.back().kind,
              sync_world::SyncRecord::Kind::SyncedComponentRemoved);
    app.update();
  }
  std::filesystem::remove_all(pattern);
}

}  // namespace
}  // namespace storage_test_local
