// GPU readback: layouts with their padded rows, the buffer pool's reuse and ageing, the clamped
// copy into a short buffer, and whole frames reading back a compute shader's output buffer,
// plain storage buffers and rendered textures into the main world.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "quorvel_utils/testing.hpp"
#include "readback_app_util.hpp"

namespace gpu_readback_test_local {
namespace {

using namespace readback_test;
using gpu_readback::GpuReadbackBufferPool;
using gpu_readback::GpuReadbacks;
using gpu_readback::Readback;

const renderer::RenderDevice& device() { return render_test::gpu_context().resources.device; }

// Tests that need the GPU use this fixture. The layout test above them is pure arithmetic and does
// without it.
class GpuReadbackTest : public render_test::RenderAppTest {};

TEST(GpuReadbackLayout, RowsArePaddedTo256BytesAndTheBufferHoldsEveryPaddedRow) {
  struct Case {
    gpu::TextureFormat format;
    std::uint32_t w, h;
    // Nothing for a single row, where no second row exists for a stride to lead to.
    std::optional<std::uint32_t> bytes_per_row;
    std::uint32_t row_bytes;
    std::uint64_t buffer_size;
  };
  // 65 texels of 4 bytes are 260, just over one unit of 256, so each row takes 512 and three rows
  // 1536. 17 texels of 16 bytes are 272, so five rows take 2560. A single 1 by 1 texel still gets
  // a full 256-byte buffer.
  const Case cases[] = {
      {gpu::TextureFormat::Rgba8Unorm, 100, 2, 512, 400, 1024},
      {gpu::TextureFormat::Rgba8Unorm, 64, 1, std::nullopt, 256, 256},  // one row: no stride
      {gpu::TextureFormat::Rgba8Unorm, 1, 1, std::nullopt, 4, 256},
      {gpu::TextureFormat::Rgba8Unorm, 65, 3, 512, 260, 1536},
      {gpu::TextureFormat::R8Unorm, 300, 2, 512, 300, 1024},
      {gpu::TextureFormat::Rgba32Float, 17, 5, 512, 272, 2560},
  };
  for (const Case& c : cases) {
    auto layout = gpu_readback::texture_readback_layout({}, c.format, c.w, c.h);
    ASSERT_TRUE(layout) << c.w << "x" << c.h;
    // Recovers the texel size from the table, 400 / 100 = 4, and checks that the padded row times
    // the height is the whole buffer.
    EXPECT_EQ(gpu_readback::padded_row_bytes(c.w, c.row_bytes / c.w), c.buffer_size / c.h) << c.w << "x" << c.h;
    EXPECT_EQ(layout->copy.layout.offset, 0u);
    EXPECT_EQ(layout->copy.layout.bytes_per_row, c.bytes_per_row) << c.w << "x" << c.h;
    // With only one layer there is no next image to find, so this stays unset.
    EXPECT_FALSE(layout->copy.layout.rows_per_image);
    EXPECT_EQ(layout->copy.extent.width, c.w);
    EXPECT_EQ(layout->copy.extent.height, c.h);
    EXPECT_EQ(layout->copy.extent.depth_or_array_layers, 1u);
    EXPECT_EQ(layout->buffer_size, c.buffer_size) << c.w << "x" << c.h;
  }
  // Refused: empty, block-compressed, no single copy size, rows past 32-bit byte counts.
  EXPECT_FALSE(gpu_readback::texture_readback_layout({}, gpu::TextureFormat::Rgba8Unorm, 0, 4));
  EXPECT_FALSE(gpu_readback::texture_readback_layout({}, gpu::TextureFormat::Rgba8Unorm, 4, 0));
  EXPECT_FALSE(gpu_readback::texture_readback_layout({}, gpu::TextureFormat::Bc1RgbaUnorm, 8, 8));
  EXPECT_FALSE(gpu_readback::texture_readback_layout({}, gpu::TextureFormat::Depth24PlusStencil8, 8, 8));
  // 0x10000000 texels of 16 bytes are exactly 2^32 bytes a row, one more than 32 bits can hold.
  EXPECT_FALSE(gpu_readback::texture_readback_layout({}, gpu::TextureFormat::Rgba32Float, 0x10000000u, 2));
}

// A texture's bytes as delivered: `h` rows of the padded size, each starting with its `w`
// fill texels; what follows them in a row is padding, whatever it holds.
::testing::AssertionResult padded_fill_rows(const std::vector<std::uint8_t>& got, std::uint32_t w, std::uint32_t h) {
  const std::size_t row = gpu_readback::padded_row_bytes(w, 4);
  // Checked first, because the comparisons below index by row and would read past a shorter
  // result.
  if (got.size() != row * h) return ::testing::AssertionFailure() << got.size() << " bytes, not " << row * h;
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      const auto texel = fill_texel(x, y);
      // Rows start at multiples of the padded size, and only texels are compared. In a texture 100
      // wide, texel (5, 1) is at 512 + 20 = 532.
      if (!std::equal(texel.begin(), texel.end(), got.begin() + std::ptrdiff_t(y * row + x * 4))) {
        return ::testing::AssertionFailure() << "texel (" << x << ", " << y << ") differs";
      }
    }
  }
  return ::testing::AssertionSuccess();
}

TEST_F(GpuReadbackTest, ThePoolReusesFreeBuffersOfTheSameSizeAndReleasesIdleOnes) {
  GpuReadbackBufferPool pool;
  auto a = pool.take(device(), 256);
  auto b = pool.take(device(), 256);
  // Both requests are for 256 bytes, but a buffer handed out is not shared, so the pool has to
  // make a second one.
  EXPECT_NE(a.id(), b.id()) << "the first is in use";
  EXPECT_EQ(a.gpu().usage(), gpu::BufferUsages::MAP_READ | gpu::BufferUsages::COPY_DST);
  EXPECT_EQ(a.gpu().label(), "Readback Buffer");
  EXPECT_EQ(pool.buffers().at(256).size(), 2u);
  pool.give_back(a);
  // Of the two buffers of this size only the first is free again, so the pool must hand out that
  // one and not create a third.
  EXPECT_EQ(pool.take(device(), 256).id(), a.id());
  // Sizes are kept apart: the free slots for 256 bytes are no use for a request of 512.
  EXPECT_EQ(pool.take(device(), 512).size(), 512u);

  // Given back and never taken: released in the ninth ageing after the one of its return.
  struct Case {
    std::size_t limit;
    // How many calls of age() the returned buffer survives, which is one less than the limit.
    int agings_kept;
  };
  // With a limit of 3 the idle buffer is still there after two ageings and gone after the third.
  // With a limit of 1 the first ageing releases it.
  for (Case c : {Case{10, 9}, Case{1, 0}, Case{3, 2}}) {
    GpuReadbackBufferPool p;
    // Stays taken through all the ageing, so it shows that only returned buffers grow old.
    auto kept = p.take(device(), 64);
    auto idle = p.take(device(), 64);
    p.give_back(idle);
    for (int i = 0; i < c.agings_kept; ++i) {
      p.age(c.limit);
      ASSERT_EQ(p.buffers().at(64).size(), 2u) << c.limit << " after " << i + 1;
    }
    p.age(c.limit);
    ASSERT_EQ(p.buffers().at(64).size(), 1u) << c.limit;
    EXPECT_EQ(p.buffers().at(64)[0].buffer.id(), kept.id()) << "a slot in use is never released";
    // Once returned, the last buffer ages out as well, and the pool drops the entry for its size
    // instead of keeping an empty list.
    p.give_back(kept);
    for (std::size_t i = 0; i < c.limit; ++i) p.age(c.limit);
    EXPECT_FALSE(p.buffers().contains(64)) << "an empty size goes";
  }
  // A buffer the pool never made, of a size it tracks: warned about, nothing changes.
  quorvel_utils::testing::ScopedLogCapture logs;
  GpuReadbackBufferPool p;
  auto mine = p.take(device(), 32);
  // Has the same size as the buffer in use but a different identity. Matching by size alone would
  // free a slot whose owner still uses it.
  p.give_back(device().create_buffer({"other", 32, gpu::BufferUsages::MAP_READ | gpu::BufferUsages::COPY_DST, false}));
  EXPECT_TRUE(p.buffers().at(32)[0].in_use);
  auto messages = logs->messages();
  EXPECT_NE(std::find(messages.begin(), messages.end(), "Returned buffer that was not allocated"), messages.end());
}

TEST_F(GpuReadbackTest, ACopyIntoAShortBufferStopsAtItsEnd) {
  // 64 texels of 4 bytes are 256, so rows are already aligned and the packed source can be
  // compared directly.
  constexpr std::uint32_t kSize = 64;
  std::vector<std::byte> texels(kSize * kSize * 4);
  for (std::size_t i = 0; i < texels.size(); ++i) texels[i] = std::byte(i * 31 + 7);
  auto texture = device().create_texture_with_data(render_test::gpu_context().resources.queue,
                                                   {"source",
                                                    {kSize, kSize, 1},
                                                    1,
                                                    1,
                                                    gpu::TextureDimension::D2,
                                                    gpu::TextureFormat::Rgba8Unorm,
                                                    gpu::TextureUsages::COPY_SRC | gpu::TextureUsages::COPY_DST,
                                                    {}},
                                                   texels);
  // One padded row and part of a second.
  auto short_buffer = device().create_buffer(
      {"short readback", 256 + 100, gpu::BufferUsages::COPY_DST | gpu::BufferUsages::MAP_READ, false});
  // Filled by hand instead of by the app's systems, so that the destination can be smaller than
  // the texture needs.
  GpuReadbacks readbacks;
  auto [tx, rx] = gpu_readback::readback_channel();
  // The copy asks for all 64 rows, 16384 bytes, from a buffer of 356. No result is delivered in
  // this test, so a placeholder entity is enough.
  readbacks.to_copy.push_back({quorvel_ecs::PLACEHOLDER,
                               gpu_readback::TextureCopy{texture, {0, kSize * 4, {}}, {kSize, kSize, 1}},
                               short_buffer, tx, rx});
  auto encoder = device().create_command_encoder("short");
  // The first row ends at 256, while the second would end at 512, so only one whole row can be
  // copied.
  gpu_readback::record_readbacks(readbacks, encoder);
  render_test::gpu_context().resources.queue.gpu().submit(encoder.finish());
  bool mapped = false;
  // Mapped after the submission, so the poll below waits for the copy too. The callback sets a
  // local flag, which is read only after that poll.
  short_buffer.gpu().map_async(gpu::MapModes::READ, 0, std::nullopt,
                               [&](std::optional<std::string> e) { mapped = !e; });
  device().gpu().poll_wait();
  ASSERT_TRUE(mapped);
  std::span<std::byte> row = short_buffer.gpu().get_mapped_range();
  // Just the one row that fits is compared. The 100 bytes after it are left out.
  EXPECT_TRUE(std::equal(row.begin(), row.begin() + kSize * 4, texels.begin()));
  short_buffer.gpu().unmap();
}

TEST_F(GpuReadbackTest, AComputeShadersOutputComesBackAndFollowsItsInputChangedInTheMainWorld) {
  ReadbackApp t;
  constexpr std::uint32_t kCount = 100;  // not a multiple of the workgroup size
  std::vector<std::uint32_t> input(kCount);
  for (std::uint32_t i = 0; i < kCount; ++i) input[i] = i;
  auto& buffers = t.main().resource<Assets<ShaderStorageBuffer>>();
  ShaderStorageBuffer in;
  in.data = u32_bytes(input);
  Handle<ShaderStorageBuffer> in_handle = buffers.add(std::move(in));
  ShaderStorageBuffer out;
  // The output has a size but no initial data, as the shader writes it.
  out.buffer_description.size = kCount * 4;
  // COPY_SRC is what lets the readback copy out of the buffer. STORAGE alone would let the shader
  // write it but not the copy read it.
  out.buffer_description.usage = gpu::BufferUsages::STORAGE | gpu::BufferUsages::COPY_SRC;
  Handle<ShaderStorageBuffer> out_handle = buffers.add(std::move(out));
  t.scene().input = in_handle.id();
  t.scene().output = out_handle.id();
  t.scene().count = kCount;
  Entity reader = t.main().spawn(std::tuple{Readback::buffer(out_handle)}).id();

  // The values the test expects from the shader, as bytes. Element 2 is (2 + 0) * 3 + 1 = 7 before
  // the change and (2 + 1000) * 3 + 1 = 3007 after it.
  auto expected = [&](std::uint32_t add) {
    std::vector<std::uint32_t> v(kCount);
    for (std::uint32_t i = 0; i < kCount; ++i) v[i] = (i + add) * 3 + 1;
    return u32_bytes(v);
  };
  constexpr int kChangedAt = 3;
  for (int frame = 0; frame < 6; ++frame) {
    // Changed before the frame runs, so frame 3 itself must already show the new input.
    if (frame == kChangedAt) {
      auto* value = t.main().resource<Assets<ShaderStorageBuffer>>().get_mut(in_handle.id());
      for (std::uint32_t i = 0; i < kCount; ++i) input[i] = i + 1000;
      value->data = u32_bytes(input);
    }
    t.frame();
  }
  const auto& got = t.results(reader);
  // Frame k's request is delivered in frame k+1: five of six frames are back.
  ASSERT_EQ(got.size(), 5u);
  // Results come in request order, so frames 0 to 2 carry the old input and 3 and 4 the new one. A
  // late update or a result taken from the wrong frame shows up here.
  for (int k = 0; k < 5; ++k) {
    EXPECT_EQ(got[k], expected(k < kChangedAt ? 0 : 1000)) << "frame " << k;
  }
  // One readback in flight at a time: one pooled buffer of the output's size, reused.
  const auto& pool = t.render().resource<GpuReadbackBufferPool>();
  // Keyed by byte size: 100 values of 4 bytes are 400.
  ASSERT_TRUE(pool.buffers().contains(kCount * 4));
  EXPECT_EQ(pool.buffers().at(kCount * 4).size(), 1u);
}

TEST_F(GpuReadbackTest, StorageBuffersComeBackWithTheirBytesRoundedUpToWholeWords) {
  ReadbackApp t;
  struct Case {
    std::vector<std::uint8_t> data;
    std::size_t delivered;
  };
  // 5 bytes are delivered as 8 and 1 byte as 4, while 20 is already a multiple of 4 and stays.
  const std::vector<Case> cases = {
      {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20}, 20},
      {{9, 8, 7, 6, 5}, 8},
      {{42}, 4},
  };
  std::vector<Entity> readers;
  for (const Case& c : cases) {
    ShaderStorageBuffer b;
    b.data = c.data;
    b.buffer_description.usage = gpu::BufferUsages::STORAGE | gpu::BufferUsages::COPY_SRC;
    auto handle = t.main().resource<Assets<ShaderStorageBuffer>>().add(std::move(b));
    readers.push_back(t.main().spawn(std::tuple{Readback::buffer(handle)}).id());
  }
  // The first frame makes the requests and the second delivers them. The second frame's own
  // requests are still on their way, hence exactly one result for each reader.
  t.frame();
  t.frame();
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& got = t.results(readers[i]);
    ASSERT_EQ(got.size(), 1u) << i;
    // Has to stop the test on a mismatch, since the comparison below assumes at least as many
    // bytes as the source.
    ASSERT_EQ(got[0].size(), cases[i].delivered) << i;
    // Only the source's own bytes are compared. The bytes added by rounding up are not checked.
    EXPECT_TRUE(std::equal(cases[i].data.begin(), cases[i].data.end(), got[0].begin())) << i;
  }
}

TEST_F(GpuReadbackTest, RenderedTexturesComeBackAsTheirPaddedRows) {
  ReadbackApp t;
  struct Size {
    std::uint32_t w, h;
  };
  // Widths on both sides of the padding step: 64 texels fill 256 bytes exactly, 65 need 512, and
  // 300 are 1200 bytes padded to 1280.
  const Size sizes[] = {{1, 1}, {64, 1}, {100, 2}, {65, 3}, {37, 19}, {300, 7}, {64, 64}};
  std::vector<Entity> readers;
  for (Size s : sizes) {
    const std::uint8_t black[4] = {0, 0, 0, 0};
    Image image = Image::new_fill({s.w, s.h, 1}, gpu::TextureDimension::D2, black, gpu::TextureFormat::Rgba8Unorm,
                                  quorvel_asset::render_asset::RenderAssetUsages::all());
    // Added to the usages the image already has: one for drawing into it, the other for copying it
    // out.
    image.texture_descriptor.usage =
        image.texture_descriptor.usage | gpu::TextureUsages::RENDER_ATTACHMENT | gpu::TextureUsages::COPY_SRC;
    auto handle = t.main().resource<Assets<Image>>().add(std::move(image));
    // Listed for the scene to draw into. The readback entity spawned next only asks for the
    // result.
    t.scene().images.push_back(handle.id());
    readers.push_back(t.main().spawn(std::tuple{Readback::texture(handle)}).id());
  }
  t.frame();
  t.frame();
  for (std::size_t i = 0; i < std::size(sizes); ++i) {
    const Size s = sizes[i];
    const auto& got = t.results(readers[i]);
    ASSERT_EQ(got.size(), 1u) << s.w << "x" << s.h;
    EXPECT_TRUE(padded_fill_rows(got[0], s.w, s.h)) << s.w << "x" << s.h;
  }
  // 100x2: rows of 400 bytes padded to 512, so 1,024 bytes, as the pool's buffer.
  EXPECT_EQ(t.results(readers[2])[0].size(), 1024u);
  EXPECT_EQ(t.results(readers[1])[0].size(), 256u);  // 64x1: a whole row, no padding
  EXPECT_TRUE(t.render().resource<GpuReadbackBufferPool>().buffers().contains(1024));
}

TEST_F(GpuReadbackTest, WithRenderingOnItsOwnThreadResultsStillReachTheMainWorld) {
  struct Size {
    std::uint32_t w, h;
  };
  const Size sizes[] = {{33, 5}, {1, 1}, {129, 2}};
  // Declared before the app, because the setup function passed to its constructor already fills
  // it.
  std::vector<Entity> readers;
  // The setup runs inside the constructor and reaches the app through its parameter, as t is not
  // yet constructed at that point.
  ReadbackApp t(true, [&](ReadbackApp& a) {
    for (Size s : sizes) {
      const std::uint8_t black[4] = {0, 0, 0, 0};
      Image image = Image::new_fill({s.w, s.h, 1}, gpu::TextureDimension::D2, black, gpu::TextureFormat::Rgba8Unorm,
                                    quorvel_asset::render_asset::RenderAssetUsages::all());
      image.texture_descriptor.usage =
          image.texture_descriptor.usage | gpu::TextureUsages::RENDER_ATTACHMENT | gpu::TextureUsages::COPY_SRC;
      auto handle = a.main().resource<Assets<Image>>().add(std::move(image));
      a.scene().images.push_back(handle.id());
      readers.push_back(a.main().spawn(std::tuple{Readback::texture(handle)}).id());
    }
  });
  // True once every reader has at least one result. Some may have several by then.
  auto all_back = [&] {
    for (Entity e : readers)
      if (t.results(e).empty()) return false;
    return true;
  };
  // With rendering on its own thread the number of frames until delivery isn't fixed, so the test
  // polls. The bound ends the loop if a result never comes, and the checks below then report which
  // one.
  for (int i = 0; i < 2000 && !all_back(); ++i) {
    t.app->update();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  for (std::size_t i = 0; i < std::size(sizes); ++i) {
    const Size s = sizes[i];
    ASSERT_FALSE(t.results(readers[i]).empty()) << s.w << "x" << s.h;
    // Checks every delivery and not just the first, since frames went on while slower readers were
    // awaited.
    for (const auto& got : t.results(readers[i])) EXPECT_TRUE(padded_fill_rows(got, s.w, s.h)) << s.w << "x" << s.h;
  }
}

TEST_F(GpuReadbackTest, RemovingReadbackStopsNewRequestsButDeliversTheOneInFlight) {
  ReadbackApp t;
  ShaderStorageBuffer b;
  b.data = std::vector<std::uint8_t>{1, 2, 3, 4};
  b.buffer_description.usage = gpu::BufferUsages::STORAGE | gpu::BufferUsages::COPY_SRC;
  auto handle = t.main().resource<Assets<ShaderStorageBuffer>>().add(std::move(b));
  Entity reader = t.main().spawn(std::tuple{Readback::buffer(handle)}).id();
  // Calls the app directly instead of the helper's frame(), so that the request is still open when
  // the component is removed.
  t.app->update();  // requested, not yet waited for
  t.main().entity_mut(reader).remove<Readback>();
  // Lets the pending map finish, so that the next frames can deliver it.
  render_test::gpu_context().resources.device.gpu().poll_wait();
  for (int i = 0; i < 3; ++i) t.frame();
  // Exactly one: the request made before the removal arrives, and the three frames after it add
  // none.
  EXPECT_EQ(t.results(reader).size(), 1u);
  // The delivered request must also leave the list, or it would be kept for good.
  EXPECT_TRUE(t.render().resource<GpuReadbacks>().in_flight.empty());
}

TEST_F(GpuReadbackTest, ASourceNotYetPreparedMakesNoRequest) {
  ReadbackApp t;
  // A handle whose asset does not exist (yet): no request, no buffer, nothing logged.
  quorvel_utils::testing::ScopedLogCapture logs;
  auto missing =
      Handle<ShaderStorageBuffer>::weak(AssetId<ShaderStorageBuffer>(quorvel_asset::id::Uuid::from_u128(1, 2)));
  // A weak handle to an id that was never added stands for an asset that is still loading.
  Entity reader = t.main().spawn(std::tuple{Readback::buffer(missing)}).id();
  for (int i = 0; i < 3; ++i) t.frame();
  EXPECT_TRUE(t.results(reader).empty());
  // The source is looked up before a buffer is taken, so waiting for an asset costs no pool
  // memory.
  EXPECT_TRUE(t.render().resource<GpuReadbackBufferPool>().buffers().empty());
  // Only records of the readback module count. Other parts of the app may log what they like.
  for (const auto& r : logs->records()) EXPECT_NE(r.target, "quorvel_render::gpu_readback") << r.message;
}

TEST_F(GpuReadbackTest, ATextureWithoutOneTexelSizeIsSkippedWithOneWarning) {
  // Starts before the app is built, so that a warning from any of its frames is counted.
  quorvel_utils::testing::ScopedLogCapture logs;
  auto id = AssetId<Image>(quorvel_asset::id::Uuid::from_u128(3, 4));
  Entity reader;
  ReadbackApp t(false, [&](ReadbackApp& a) {
    texture::GpuImage image;
    image.texture = device().create_texture({"depth stencil",
                                             {8, 8, 1},
                                             1,
                                             1,
                                             gpu::TextureDimension::D2,
                                             gpu::TextureFormat::Depth24PlusStencil8,
                                             gpu::TextureUsages::RENDER_ATTACHMENT,
                                             {}});
    // Made from the texture while the image is still here. The insert below moves both into the
    // render world together.
    image.texture_view = image.texture.create_view();
    image.texture_format = gpu::TextureFormat::Depth24PlusStencil8;
    image.size = {8, 8};
    // Put straight into the render world's prepared images, with no image asset in the main world.
    // The weak handle with the same id is enough for the readback to find it.
    a.render().resource<RenderAssets<texture::GpuImage>>().insert(id, std::move(image));
    reader = a.main().spawn(std::tuple{Readback::texture(Handle<Image>::weak(id))}).id();
  });
  for (int i = 0; i < 3; ++i) t.frame();
  EXPECT_TRUE(t.results(reader).empty());
  // The texture is refused before a buffer is taken for it.
  EXPECT_TRUE(t.render().resource<GpuReadbackBufferPool>().buffers().empty());
  int warnings = 0;
  // Adds the comparison as 0 or 1. Three frames meet the same texture, so a total of 1 shows that
  // the warning isn't repeated each frame.
  for (const auto& r : logs->records()) warnings += r.target == "quorvel_render::gpu_readback";
  EXPECT_EQ(warnings, 1);
}

}  // namespace
}  // namespace gpu_readback_test_local
