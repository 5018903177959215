/*
 * Drives the path of a render asset from an event in the main world to its prepared form in the
 * render world, using a small blob type made for these tests. Most tests edit the main world's
 * assets, send the matching event by hand and run a frame, which extracts, prepares and then
 * refills the byte budget, in that order. A resource in the render world steers how preparation
 * ends: stored, refused, failed or put off. One fixture adds the shared GPU device to see what
 * becomes of an asset whose buffer the device rejects, and the last test compares the resource
 * access of several prepare systems.
 */
#include "quorvel_render/render_asset.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "gpu/stats.hpp"
#include "quorvel_ecs/schedule/schedule.hpp"
#include "quorvel_render/mesh.hpp"
#include "quorvel_render/storage.hpp"
#include "quorvel_render/texture/gpu_image.hpp"
#include "quorvel_utils/testing.hpp"
#include "render_app_util.hpp"

namespace {

using quorvel_asset::AssetEvent;
using quorvel_asset::Assets;
using quorvel_asset::id::AssetId;
using quorvel_ecs::World;
using quorvel_render::MainWorld;
using namespace quorvel_render::render_asset;

// The tests fill this by position, so the order of the fields matters: `Blob{4, all, true, 1, {},
// 256}` has a budget size of 4, version 1 and a 256-byte buffer. `bytes` is what the budget sees
// and is independent of `buffer_bytes`, the size of the real buffer.
struct Blob {
  std::size_t bytes = 0;
  RenderAssetUsages usage = RenderAssetUsages::all();
  // When false, `byte_length` reports no size and the blob gets past the budget.
  bool sized = true;
  int version = 0;
  std::vector<int> payload = {};
  // A GPU buffer its prepared form holds, made when the render world has a device.
  std::uint64_t buffer_bytes = 0;
  gpu::BufferUsages buffer_usage = gpu::BufferUsages::UNIFORM;
};

// Prepares a blob unless the render world holds a `Gate` that says retry.
struct Gate {
  // Looked at last: `refuse` wins over `fail`, and both win over a closed gate. A closed gate is
  // the one outcome that keeps the asset waiting.
  bool open = true;
  bool refuse = false;
  bool fail = false;
};

struct GpuBlob {
  using Source = Blob;
  // Copied from the source blob, so a test can tell which version of an asset was prepared last.
  int version = 0;
  // Stays default-made unless the render world holds a device and the blob asks for more than zero
  // bytes.
  quorvel_render::render_resource::Buffer buffer;
  static RenderAssetUsages asset_usage(const Blob& b) { return b.usage; }
  // An empty result means the size is unknown, which is not the same as zero bytes: such an asset
  // is prepared even when the budget is used up.
  static std::optional<std::size_t> byte_length(const Blob& b) {
    return b.sized ? std::optional<std::size_t>(b.bytes) : std::nullopt;
  }
  using PrepareParams = std::tuple<std::optional<quorvel_ecs::Res<Gate>>,
                                   std::optional<quorvel_ecs::Res<quorvel_render::renderer::RenderDevice>>>;
  // Both parameters are optional, so the same function serves worlds without a gate or a device.
  // With neither, each blob succeeds and only its version is carried over.
  static quorvel_utils::Result<GpuBlob, PrepareError<Blob>> prepare(Blob&& b, PrepareParams& params) {
    // The first star opens the optional and the second the `Res`, leaving a plain pointer that is
    // null when the world has no gate.
    const Gate* gate = std::get<0>(params) ? &**std::get<0>(params) : nullptr;
    if (gate && gate->refuse) return quorvel_utils::Err(PrepareError<Blob>::Refused("it is too blobby"));
    if (gate && gate->fail) return quorvel_utils::Err(PrepareError<Blob>::BindGroup(BindGroupError{}));
    // Hands the blob back inside the error, since it was moved in and the waiting list needs it
    // for the next attempt.
    if (gate && !gate->open) return quorvel_utils::Err(PrepareError<Blob>::Retry(std::move(b)));
    GpuBlob out{b.version, {}};
    // What the device makes of the descriptor is not checked here; a rejected buffer still leaves
    // through the success path, and the caller has to turn the device's error into a refusal.
    if (const auto& device = std::get<1>(params); device && b.buffer_bytes > 0)
      out.buffer = (*device)->create_buffer({"blob", b.buffer_bytes, b.buffer_usage, false});
    return out;
  }
};

}  // namespace

QUORVEL_TYPE(Blob);
QUORVEL_TYPE(Gate);
QUORVEL_TYPE(GpuBlob);

namespace {

// The main and render worlds with what the pattern needs, driven one frame at a time.
struct Worlds {
  // `frame` lends the render world a plain pointer to this member, so a `Worlds` has to stay where
  // it is while a frame runs.
  World main;
  World render;
  // Puts in what extraction and preparation look up. The default budget has no limit, so tests
  // that don't set one prepare everything in the frame that extracts it.
  Worlds() {
    main.insert_resource(Assets<Blob>{});
    main.insert_resource(quorvel_ecs::event::Events<AssetEvent<Blob>>{});
    main.insert_resource(CachedExtractRenderAssetSystemState<GpuBlob>{});
    render.insert_resource(RenderAssets<GpuBlob>{});
    render.insert_resource(PrepareNextFrameAssets<GpuBlob>{});
    render.insert_resource(RenderAssetBytesPerFrame{});
  }
  Assets<Blob>& assets() { return *main.get_resource_mut<Assets<Blob>>(); }
  // A frame here runs extraction and preparation only, so a test that changes an asset sends the
  // event itself. Events are read in the order sent, which the tests with two events for one asset
  // depend on.
  void send(AssetEvent<Blob>::Kind kind, AssetId<Blob> id) {
    main.get_resource_mut<quorvel_ecs::event::Events<AssetEvent<Blob>>>()->send(AssetEvent<Blob>{kind, id});
  }
  // The main world is reachable from the render world only during extraction. The refill comes
  // after preparation, so a budget set just before a frame is used as it stands: `with_limit`
  // starts with nothing remaining, and a test that wants it usable at once calls `refill` first.
  void frame() {
    render.insert_resource(MainWorld{&main});
    extract_render_asset<GpuBlob>(render);
    render.remove_resource<MainWorld>();
    prepare();
    budget().refill();
  }
  std::unique_ptr<quorvel_ecs::system::System> prepare_system;
  // Builds and initializes the system on first use and keeps it, so later frames run the same
  // instance. A gate inserted after that is still seen, because parameters are fetched at each
  // run.
  void prepare() {
    if (!prepare_system) {
      prepare_system = quorvel_ecs::system::make_system<&prepare_assets<GpuBlob>>();
      prepare_system->initialize(render);
    }
    prepare_system->run(render);
  }
  // Like the other accessors, this dereferences without a check and relies on the constructor
  // having inserted the resource.
  RenderAssetBytesPerFrame& budget() { return *render.get_resource_mut<RenderAssetBytesPerFrame>(); }
  RenderAssets<GpuBlob>& prepared() { return *render.get_resource_mut<RenderAssets<GpuBlob>>(); }
  // Counts the assets put off to a later frame, whether the budget ran out or their preparation
  // asked for a retry.
  std::size_t waiting() { return render.get_resource<PrepareNextFrameAssets<GpuBlob>>()->assets.size(); }
};

using Kind = AssetEvent<Blob>::Kind;

// Without a limit the remaining count stays at the largest `size_t`, whatever is charged.
TEST(RenderAssetBytesPerFrame, ChargesAndRefillsOnlyUnderALimit) {
  RenderAssetBytesPerFrame none;
  none.charge(10);
  EXPECT_FALSE(none.is_exhausted());
  none.refill();
  EXPECT_EQ(none.remaining, std::numeric_limits<std::size_t>::max());
  none.charge(10);
  EXPECT_EQ(none.remaining, std::numeric_limits<std::size_t>::max());

  RenderAssetBytesPerFrame limited = RenderAssetBytesPerFrame::with_limit(100);
  // A new limit grants nothing until the first refill.
  EXPECT_EQ(limited.remaining, 0u);
  EXPECT_TRUE(limited.is_exhausted());
  limited.refill();
  limited.charge(30);
  EXPECT_EQ(limited.remaining, 70u);
  // Charging 500 against the 70 left stops at 0; a plain unsigned subtraction would wrap to a huge
  // allowance.
  limited.charge(500);
  EXPECT_EQ(limited.remaining, 0u);
  EXPECT_TRUE(limited.is_exhausted());
}

TEST(RenderAssetPattern, AddModifyRemoveFollowTheMainWorld) {
  Worlds w;
  auto h = w.assets().add(Blob{10, RenderAssetUsages::all(), true, 1});
  w.send(Kind::Added, h.id());
  w.frame();
  ASSERT_NE(w.prepared().get(h.id()), nullptr);
  EXPECT_EQ(w.prepared().get(h.id())->version, 1);
  EXPECT_TRUE(w.assets().contains(h.id())) << "both usages keep the main-world copy";

  w.assets().get_mut(h.id())->version = 2;
  w.send(Kind::Modified, h.id());
  w.frame();
  EXPECT_EQ(w.prepared().get(h.id())->version, 2);

  w.frame();
  EXPECT_EQ(w.prepared().get(h.id())->version, 2) << "no event, no change";

  // The handle is still held and the blob is still in the main world, so the event alone is what
  // removes the prepared form.
  w.send(Kind::Unreferenced, h.id());
  w.frame();
  EXPECT_EQ(w.prepared().get(h.id()), nullptr);
}

TEST(RenderAssetPattern, UsagesDecideExtractionAndMainWorldCopy) {
  struct Case {
    RenderAssetUsages usage;
    bool prepared;
    bool kept_in_main;
  };
  // Only a blob meant for the render world alone leaves the main world, since extraction can then
  // move it out. With no usage bits nothing is extracted, and the blob stays where it was.
  const Case cases[] = {
      {RenderAssetUsages::all(), true, true},
      {RenderAssetUsages::RENDER_WORLD, true, false},
      {RenderAssetUsages::MAIN_WORLD, false, true},
      {RenderAssetUsages::empty(), false, true},
  };
  for (const Case& c : cases) {
    Worlds w;
    auto h = w.assets().add(Blob{4, c.usage});
    w.send(Kind::Added, h.id());
    w.frame();
    EXPECT_EQ(w.prepared().get(h.id()) != nullptr, c.prepared) << int(c.usage.bits);
    EXPECT_EQ(w.assets().contains(h.id()), c.kept_in_main) << int(c.usage.bits);
  }
}

// The blob is still in the main world when extraction runs, so this shows that the later event
// cancels the earlier one.
TEST(RenderAssetPattern, AddedThenUnusedInOneFrameIsNeverPrepared) {
  Worlds w;
  auto h = w.assets().add(Blob{4});
  w.send(Kind::Added, h.id());
  w.send(Kind::Unreferenced, h.id());
  w.frame();
  EXPECT_EQ(w.prepared().get(h.id()), nullptr);
}

// The reverse order has to end prepared. Applying removals after additions would lose the asset,
// and version 2 shows that what is stored is not left over from the first frame.
TEST(RenderAssetPattern, UnusedThenAddedInOneFrameEndsPrepared) {
  Worlds w;
  auto h = w.assets().add(Blob{4, RenderAssetUsages::all(), true, 1});
  w.send(Kind::Added, h.id());
  w.frame();
  w.send(Kind::Unreferenced, h.id());
  w.assets().get_mut(h.id())->version = 2;
  w.send(Kind::Added, h.id());
  w.frame();
  ASSERT_NE(w.prepared().get(h.id()), nullptr);
  EXPECT_EQ(w.prepared().get(h.id())->version, 2);
}

TEST(RenderAssetPattern, ALimitOfOneBytePreparesOneSizedAssetPerFrame) {
  Worlds w;
  w.budget() = RenderAssetBytesPerFrame::with_limit(1);
  // Leaves 1 byte. The first sized blob finds the budget not yet exhausted and is prepared, though
  // its 1 MiB charge then takes the count to 0, so the second waits for the refill that ends the
  // frame. A check for enough bytes would hold both back for good.
  w.budget().refill();
  auto a = w.assets().add(Blob{1 << 20});
  auto b = w.assets().add(Blob{1 << 20});
  auto unsized = w.assets().add(Blob{1 << 20, RenderAssetUsages::all(), false});
  for (auto id : {a.id(), b.id(), unsized.id()}) w.send(Kind::Added, id);
  w.frame();
  EXPECT_EQ(w.prepared().size(), 2u) << "one sized asset, and the unsized one bypasses the budget";
  EXPECT_NE(w.prepared().get(unsized.id()), nullptr);
  EXPECT_EQ(w.waiting(), 1u);
  w.frame();
  EXPECT_EQ(w.prepared().size(), 3u);
  EXPECT_EQ(w.waiting(), 0u);
}

// A refill to 0 leaves the budget exhausted, so the blob goes back to waiting each frame. Three
// frames still leave one entry, not three.
TEST(RenderAssetPattern, AZeroLimitHoldsSizedAssetsForever) {
  Worlds w;
  w.budget() = RenderAssetBytesPerFrame::with_limit(0);
  auto a = w.assets().add(Blob{1});
  w.send(Kind::Added, a.id());
  for (int i = 0; i < 3; ++i) w.frame();
  EXPECT_EQ(w.prepared().get(a.id()), nullptr);
  EXPECT_EQ(w.waiting(), 1u);
}

TEST(RenderAssetPattern, ADeferredAssetIsSupersededOrDroppedByThisFramesEvents) {
  Worlds w;
  w.budget() = RenderAssetBytesPerFrame::with_limit(0);
  auto a = w.assets().add(Blob{1, RenderAssetUsages::all(), true, 1});
  auto b = w.assets().add(Blob{1, RenderAssetUsages::all(), true, 1});
  w.send(Kind::Added, a.id());
  w.send(Kind::Added, b.id());
  w.frame();
  ASSERT_EQ(w.waiting(), 2u);
  w.budget() = RenderAssetBytesPerFrame::with_limit(100);
  // Without this the new budget would start at 0 and the modified blob would go on waiting.
  w.budget().refill();
  w.assets().get_mut(a.id())->version = 2;
  w.send(Kind::Modified, a.id());
  w.send(Kind::Unreferenced, b.id());
  w.frame();
  ASSERT_NE(w.prepared().get(a.id()), nullptr);
  EXPECT_EQ(w.prepared().get(a.id())->version, 2) << "the newer version replaced the waiting one";
  EXPECT_EQ(w.prepared().get(b.id()), nullptr);
  EXPECT_EQ(w.waiting(), 0u);
}

TEST(RenderAssetPattern, RetryWaitsWithoutChargingAndHidesTheOldVersion) {
  Worlds w;
  w.budget() = RenderAssetBytesPerFrame::with_limit(10);
  w.budget().refill();
  auto a = w.assets().add(Blob{4, RenderAssetUsages::all(), true, 1});
  w.send(Kind::Added, a.id());
  w.frame();
  ASSERT_NE(w.prepared().get(a.id()), nullptr);

  // Sets only `open`, so preparation asks for a retry.
  w.render.insert_resource(Gate{false});
  w.send(Kind::Modified, a.id());
  // These are the steps of `frame` without the refill, which would set the count back to 10 and
  // hide a charge made for the retried blob.
  w.render.insert_resource(MainWorld{&w.main});
  extract_render_asset<GpuBlob>(w.render);
  w.render.remove_resource<MainWorld>();
  w.prepare();
  EXPECT_EQ(w.prepared().get(a.id()), nullptr) << "the old version is gone while the new one waits";
  EXPECT_EQ(w.budget().remaining, 10u);
  EXPECT_EQ(w.waiting(), 1u);

  // No event is sent this time: the blob comes from the waiting list.
  w.render.insert_resource(Gate{true});
  w.frame();
  EXPECT_NE(w.prepared().get(a.id()), nullptr);
}

TEST(RenderAssetPattern, ARefusedOrFailedAssetIsDroppedWithOneErrorNamingItAndNeverRetried) {
  struct Case {
    const char* name;
    Gate gate;
    std::string message;  // after the asset's id
  };
  const Case cases[] = {
      {"refused", Gate{true, true, false}, " cannot be prepared: it is too blobby"},
      {"bind group", Gate{true, false, true}, ": The bind group could not be generated"},
  };
  for (const Case& c : cases) {
    Worlds w;
    auto kept = w.assets().add(Blob{4, RenderAssetUsages::all(), true, 1});
    w.send(Kind::Added, kept.id());
    w.frame();
    ASSERT_NE(w.prepared().get(kept.id()), nullptr) << c.name;
    // The gate goes in after the first blob is prepared, so that one has to survive the failure of
    // the other.
    w.render.insert_resource(c.gate);
    auto a = w.assets().add(Blob{4, RenderAssetUsages::all(), true, 1});
    w.send(Kind::Added, a.id());
    // Two frames follow under this capture. A retry in the second would log the error again and
    // break the comparison with a single message.
    quorvel_utils::testing::ScopedLogCapture capture(quorvel_utils::log::LevelFilter::Error);
    w.frame();
    w.frame();
    EXPECT_EQ(w.prepared().get(a.id()), nullptr) << c.name;
    EXPECT_NE(w.prepared().get(kept.id()), nullptr) << c.name;
    EXPECT_EQ(w.waiting(), 0u) << c.name;
    const std::string head = c.gate.refuse ? "GpuBlob for " : "GpuBlob Bind group construction failed for ";
    EXPECT_EQ(capture->messages(), std::vector<std::string>{head + a.id().debug_format() + c.message}) << c.name;
  }
}

// What the device refuses while a blob is prepared refuses that blob alone: it is not stored, one
// error names it with the device's error (which the fixture would fail on had it reached the
// uncaptured handler), and it is tried again when it changes, not at every frame.
class RenderAssetOnDevice : public render_test::RenderAppTest {
 protected:
  // The cap sits on the shared device, so it is lifted before the base class waits for that device
  // and reports its messages.
  void TearDown() override {
    gpu::stats::set_allocation_cap(device().gpu(), std::nullopt);
    RenderAppTest::TearDown();
  }
  static const quorvel_render::renderer::RenderDevice& device() { return render_test::gpu_context().resources.device; }
};

TEST_F(RenderAssetOnDevice, WhatTheDeviceRefusesRefusesTheAssetAloneUntilItChanges) {
  struct Case {
    const char* name;
    std::uint64_t bytes;
    gpu::BufferUsages usage;
    std::optional<std::uint64_t> cap;  // the device's largest allocation meanwhile
    std::string error;                 // a part of the device's error
  };
  // The first case asks for 64 MiB under a cap of 1 MiB. The second is small enough but combines
  // two mapping usages that the device does not accept together.
  const Case cases[] = {
      {"past the device's memory", 64u << 20, gpu::BufferUsages::UNIFORM, 1u << 20, "out of memory"},
      {"a descriptor the device rejects", 256, gpu::BufferUsages::MAP_READ | gpu::BufferUsages::MAP_WRITE, std::nullopt,
       "Buffer \"blob\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Worlds w;
    w.render.insert_resource(device());
    // Prepared in the same frame as the bad blob. Its 256 bytes fit under the cap, so a failure
    // here would mean the other blob's error had spread.
    auto kept = w.assets().add(Blob{4, RenderAssetUsages::all(), true, 1, {}, 256});
    auto bad = w.assets().add(Blob{4, RenderAssetUsages::all(), true, 1, {}, c.bytes, c.usage});
    w.send(Kind::Added, kept.id());
    w.send(Kind::Added, bad.id());
    quorvel_utils::testing::ScopedLogCapture capture(quorvel_utils::log::LevelFilter::Warn);
    gpu::stats::set_allocation_cap(device().gpu(), c.cap);
    w.frame();
    // The second frame runs with the cap lifted. A blob retried every frame would now succeed in
    // the first case and log a second message in the other; neither may happen.
    gpu::stats::set_allocation_cap(device().gpu(), std::nullopt);
    w.frame();
    EXPECT_EQ(w.prepared().get(bad.id()), nullptr);
    ASSERT_NE(w.prepared().get(kept.id()), nullptr);
    EXPECT_TRUE(w.prepared().get(kept.id())->buffer.gpu().valid());
    EXPECT_EQ(w.waiting(), 0u);
    const std::vector<std::string> messages = capture->messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_TRUE(messages[0].starts_with("GpuBlob for " + bad.id().debug_format() +
                                        " cannot be prepared: it was refused by the device: "))
        << messages[0];
    EXPECT_NE(messages[0].find(c.error), std::string::npos) << messages[0];

    // Outside a schedule it is refused alike.
    gpu::stats::set_allocation_cap(device().gpu(), c.cap);
    // Preparation consumes its blob, so it gets a copy and the original stays in the main world to
    // be changed below.
    auto alone = prepare_from_world<GpuBlob>(Blob{*w.assets().get(bad.id())}, w.render);
    gpu::stats::set_allocation_cap(device().gpu(), std::nullopt);
    ASSERT_TRUE(alone.is_err());
    ASSERT_TRUE(alone.error().is_refused());
    EXPECT_NE(alone.error().refused->find(c.error), std::string::npos) << *alone.error().refused;

    Blob* changed = w.assets().get_mut(bad.id());
    changed->buffer_bytes = 256;
    changed->buffer_usage = gpu::BufferUsages::UNIFORM;
    changed->version = 2;
    w.send(Kind::Modified, bad.id());
    w.frame();
    ASSERT_NE(w.prepared().get(bad.id()), nullptr);
    EXPECT_EQ(w.prepared().get(bad.id())->version, 2);
    EXPECT_TRUE(w.prepared().get(bad.id())->buffer.gpu().valid());
    // Still the one message from the first frame: the direct call returned its error without
    // logging it, and the changed blob was prepared without one.
    EXPECT_EQ(capture->messages().size(), 1u);
  }
}

TEST(BindGroupError, Messages) {
  EXPECT_EQ(BindGroupError{}.display_format(), "The bind group could not be generated");
  // The fields go by position. A sampler type mismatch puts the provided type third and the
  // required one fourth; the mismatches below leave the third empty and give the required value
  // fourth and the provided one fifth.
  BindGroupError e{BindGroupError::Kind::SamplerTypeMismatch, 3, "Filtering", "NonFiltering", ""};
  EXPECT_EQ(e.display_format(),
            "At binding index 3, the provided image sampler `Filtering` does not match the required sampler type(s) "
            "`NonFiltering`.");
  using K = BindGroupError::Kind;
  EXPECT_EQ((BindGroupError{K::ViewDimensionMismatch, 1, "", "D2", "D3"}.display_format()),
            "At binding index 1, the provided image's view dimension `D3` does not match the required view dimension "
            "`D2`.");
  EXPECT_EQ((BindGroupError{K::MultisampleMismatch, 1, "", "single-sampled", "multisampled"}.display_format()),
            "At binding index 1, the provided image is multisampled but the binding takes a single-sampled texture.");
  EXPECT_EQ((BindGroupError{K::SamplerBindingMismatch, 2, "", "non-comparison", "comparison"}.display_format()),
            "At binding index 2, the provided image sampler is a comparison sampler but the binding takes a "
            "non-comparison sampler.");
}

}  // namespace

namespace {

// Prepare systems declare their own resources, so types that share none but the budget run side
// by side; a type that reads another's prepared assets conflicts with its prepare system.
TEST(RenderAssetPattern, PrepareSystemsConflictOnlyOverSharedResources) {
  using quorvel_render::mesh::RenderMesh;
  using quorvel_render::storage::GpuShaderStorageBuffer;
  using quorvel_render::texture::gpu_image::GpuImage;
  using quorvel_ecs::system::make_system;
  struct Case {
    const char* name;
    // A factory, because `make_system` returns a `unique_ptr`, which can't be copied out of the
    // constant table.
    std::function<std::unique_ptr<quorvel_ecs::system::System>()> other;
    bool conflicts;
  };
  const Case cases[] = {
      {"storage buffers", [] { return make_system<&prepare_assets<GpuShaderStorageBuffer>>(); }, false},
      {"test blobs", [] { return make_system<&prepare_assets<GpuBlob>>(); }, false},
      {"meshes read the prepared images", [] { return make_system<&prepare_assets<RenderMesh>>(); }, true},
  };
  for (const Case& c : cases) {
    World world;
    quorvel_ecs::schedule::schedule::Schedule schedule{quorvel_render::Render{}};
    schedule.add_systems(quorvel_ecs::schedule::config::SystemConfigs(make_system<&prepare_assets<GpuImage>>()));
    schedule.add_systems(quorvel_ecs::schedule::config::SystemConfigs(c.other()));
    // The conflicts are worked out while the schedule is initialized, so they are read only after
    // this succeeds. No system is run.
    ASSERT_TRUE(schedule.initialize(world).is_ok()) << c.name;
    const auto& conflicts = schedule.graph().conflicting_systems();
    EXPECT_EQ(!conflicts.empty(), c.conflicts) << c.name;
    // `EXPECT_EQ` does not stop the test, so the list is checked again before its first entry is
    // read.
    if (c.conflicts && !conflicts.empty()) {
      const auto images = world.components().resource_id<RenderAssets<GpuImage>>();
      // The images are the only entry, so the budget, which both systems use, is not counted as a
      // conflict.
      EXPECT_EQ(conflicts[0].components, std::vector<std::size_t>{*images}) << c.name;
    }
  }
}

}  // namespace
