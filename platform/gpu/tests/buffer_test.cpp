/*
 * Exercises buffers from creation to destruction: order of queue writes, mapping, padding of
 * contents, and the errors that misuse must raise. The usual path fills a buffer, submits a copy
 * into a mappable one, and compares what the CPU reads there with a model kept beside it. Expected
 * errors are caught by a validation scope pushed before the call and popped after it. Tests of
 * pending maps first queue a callback that blocks the layer's waiter thread, so maps requested
 * afterwards cannot resolve until the block is lifted.
 */
#include <algorithm>
#include <deque>

#include "gpu/buffer_fill.hpp"
#include "gpu/stats.hpp"
#include "gpu_test_util.hpp"

using namespace gpu;
using gpu_test::GpuTest;

namespace {
// Without MAPPABLE_PRIMARY_BUFFERS, WebGPU lets MAP_READ go together with COPY_DST alone, so data
// in other buffers has to be copied into one of these before the CPU can read it.
constexpr BufferUsages READBACK = BufferUsages::MAP_READ | BufferUsages::COPY_DST;
}

TEST_F(GpuTest, WriteCopyAndMapRoundTrip) {
  std::vector<uint32_t> data(1000);
  // No two words are equal, so a copy that lands at a shifted offset cannot pass.
  for (uint32_t i = 0; i < data.size(); ++i) data[i] = i * 7 + 3;
  auto src =
      device.create_buffer({.label = "src", .size = 4000, .usage = BufferUsages::COPY_DST | BufferUsages::COPY_SRC});
  queue.write_buffer(src, 0, std::as_bytes(std::span(data)));
  // A later write wins over the earlier one, in queue order.
  uint32_t patch = 0xDEADBEEF;
  // Byte offset 40 is word 10, the word that is patched in the expected data below.
  queue.write_buffer(src, 40, std::as_bytes(std::span(&patch, 1)));
  auto dst = device.create_buffer({.label = "dst", .size = 4000, .usage = READBACK});
  auto enc = device.create_command_encoder("copy");
  enc.copy_buffer_to_buffer(src, 0, dst, 0, 4000);
  queue.submit(enc.finish());
  data[10] = patch;
  EXPECT_EQ(read_as<uint32_t>(dst), data);
}

// Queue writes land in queue order however a GPU schedules its transfers: a write over a range
// that an earlier write of the same pending batch touched waits for it behind a barrier, while
// writes to distinct ranges stay one batch without any.
TEST_F(GpuTest, OverlappingQueueWritesAreOrderedAndDistinctOnesBatched) {
  enum class Then : uint8_t { Nothing, Submit, WriteTexture };
  // Position and length count 32-bit words and are multiplied by 4 for the queue calls. The action
  // in then runs right after this write.
  struct Write {
    int buffer;
    uint64_t word, words;
    bool filled = false;  // through write_buffer_with
    Then then = Then::Nothing;
  };
  struct Case {
    const char* what;
    std::vector<Write> writes;
    // By how much the device's barrier counter must rise over the whole case.
    uint64_t barriers;
  };
  // Ranges are half-open, in words. In the case about what follows the barrier, the third write
  // 0..4 hits the first and costs one barrier. The last write 9..11 overlaps 8..12, but that one
  // lies before the barrier, so the count stays 1.
  const Case cases[] = {
      {"distinct ranges of one buffer", {{0, 0, 4}, {0, 8, 4}, {0, 4, 4, true}}, 0},
      {"the same offsets of two buffers", {{0, 0, 8}, {1, 0, 8, true}}, 0},
      {"the same range twice", {{0, 2, 4}, {0, 2, 4}}, 1},
      {"a range inside an earlier one", {{0, 0, 16}, {0, 5, 1, true}}, 1},
      {"over the end of an earlier one", {{0, 8, 8, true}, {0, 4, 6}}, 1},
      {"over the start of a later-placed one", {{0, 0, 4}, {0, 12, 4}, {0, 10, 3}}, 1},
      // After a barrier only the writes behind it are looked at.
      {"each rewrite waits for the one before", {{0, 0, 4}, {0, 0, 4, true}, {0, 0, 4}}, 2},
      {"one barrier orders every write before it", {{0, 0, 4}, {0, 4, 4}, {0, 0, 4}, {0, 4, 4}}, 1},
      {"only what follows the barrier counts", {{0, 0, 4}, {0, 8, 4}, {0, 0, 4}, {0, 12, 4}, {0, 9, 2}}, 1},
      {"a submission in between", {{0, 0, 8, false, Then::Submit}, {0, 0, 8}}, 0},
      {"a texture write in between", {{0, 0, 8, true, Then::WriteTexture}, {0, 0, 8}}, 0},
  };
  // The furthest range in the table ends at word 16, so a case with a higher end needs a larger
  // value here.
  constexpr uint64_t WORDS = 16;
  auto texture = device.create_texture(gpu_test::tex2d("t", 4, 4, TextureFormat::Rgba8Unorm, TextureUsages::COPY_DST));
  const std::vector<uint32_t> texels(16, 0x11223344u);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<Buffer> buffers;
    // A model of both buffers. It starts at 0 because WebGPU buffers read as zero until they are
    // written.
    std::vector<std::vector<uint32_t>> want(2, std::vector<uint32_t>(WORDS, 0));
    for (int i = 0; i < 2; ++i)
      buffers.push_back(device.create_buffer(
          {.label = "written", .size = WORDS * 4, .usage = BufferUsages::COPY_DST | BufferUsages::COPY_SRC}));
    queue.submit(std::span<const CommandBuffer>{});  // an empty pending batch to start from
    // The counter belongs to the device and carries over from case to case, so only the difference
    // says something about this one.
    const uint64_t before = stats::write_order_barrier_count(device);
    for (size_t n = 0; n < c.writes.size(); ++n) {
      const Write& w = c.writes[n];
      std::vector<uint32_t> values(w.words);
      // The value names its write and its word: word 3 of the second write is 2003. A mismatch
      // therefore shows which write won.
      for (uint64_t i = 0; i < w.words; ++i) values[i] = uint32_t((n + 1) * 1000 + i);
      // Applied in call order, so where ranges overlap the model holds the later write, just as
      // the GPU buffer must.
      std::copy(values.begin(), values.end(), want[w.buffer].begin() + ptrdiff_t(w.word));
      const auto bytes = std::as_bytes(std::span(values));
      if (w.filled) {
        EXPECT_TRUE(queue
                        .write_buffer_with(
                            buffers[w.buffer], w.word * 4, bytes.size(),
                            [&](std::span<std::byte> out) { std::copy(bytes.begin(), bytes.end(), out.begin()); })
                        .is_ok());
      } else {
        queue.write_buffer(buffers[w.buffer], w.word * 4, bytes);
      }
      // Either action ends the pending batch, which is why the table expects no barrier for the
      // overlapping write that follows.
      if (w.then == Then::Submit) queue.submit(std::span<const CommandBuffer>{});
      if (w.then == Then::WriteTexture)
        queue.write_texture({texture, 0, {0, 0, 0}}, std::as_bytes(std::span(texels)), {0, 16, 4}, {4, 4, 1});
    }
    // Taken before the readback copies below, so nothing they do can enter the count.
    EXPECT_EQ(stats::write_order_barrier_count(device) - before, c.barriers);
    // Both buffers are read even if the case writes one, so a write that went to the wrong buffer
    // shows as nonzero words.
    for (int i = 0; i < 2; ++i) {
      auto readback = device.create_buffer({.label = "readback", .size = WORDS * 4, .usage = READBACK});
      auto enc = device.create_command_encoder("readback");
      enc.copy_buffer_to_buffer(buffers[i], 0, readback, 0, WORDS * 4);
      queue.submit(enc.finish());
      EXPECT_EQ(read_as<uint32_t>(readback), want[i]) << "buffer " << i;
    }
  }
}

TEST_F(GpuTest, MapAsyncCompletesWithoutPolling) {
  auto buf = device.create_buffer({.label = "mapped", .size = 256, .usage = READBACK});
  auto enc = device.create_command_encoder();
  // Gives the mapping GPU work on this buffer to wait for.
  enc.clear_buffer(buf);
  queue.submit(enc.finish());
  std::promise<std::thread::id> ran;
  auto fut = ran.get_future();
  buf.map_async(MapModes::READ, 0, 256, [&](std::optional<std::string> err) {
    EXPECT_FALSE(err);
    ran.set_value(std::this_thread::get_id());
  });
  // Nobody polls: the layer's waiter thread completes the mapping by itself.
  ASSERT_EQ(fut.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  // Read as soon as the callback has signalled, so the layer has to set the state before it calls
  // back.
  EXPECT_EQ(buf.map_state(), MapState::Mapped);
  EXPECT_EQ(buf.get_mapped_range(0, 256).size(), 256u);
  buf.unmap();
  EXPECT_EQ(buf.map_state(), MapState::Unmapped);
}

TEST_F(GpuTest, MappedAtCreationAndWriteMapping) {
  // Eight 2-byte values are 16 bytes, but only the first 14 are passed on below. The eighth value
  // must therefore come back as 0, not 8.
  std::vector<uint16_t> values{1, 2, 3, 4, 5, 6, 7, 8};
  // Contents of odd length are padded to 4 bytes.
  auto init =
      buffer_with(std::as_bytes(std::span(values)).first(14), BufferUsages::COPY_SRC | BufferUsages::VERTEX, "init");
  EXPECT_EQ(init.size(), 16u);
  auto up =
      device.create_buffer({.label = "upload", .size = 16, .usage = BufferUsages::MAP_WRITE | BufferUsages::COPY_SRC});
  std::promise<void> mapped;
  // Without a size the mapping runs from the offset to the end of the buffer, here 16 bytes.
  up.map_async(MapModes::WRITE, 0, std::nullopt, [&](auto) { mapped.set_value(); });
  mapped.get_future().wait();
  auto range = up.get_mapped_range();
  ASSERT_EQ(range.size(), 16u);
  std::memset(range.data(), 0xAB, 16);
  // Has to come before the submit, which refuses a buffer that is still mapped.
  up.unmap();
  auto out = device.create_buffer({.label = "out", .size = 32, .usage = READBACK});
  auto enc = device.create_command_encoder();
  // The two copies share one readback buffer: bytes 0 to 15 come from init and bytes 16 to 31 from
  // the upload.
  enc.copy_buffer_to_buffer(init, 0, out, 0, 16);
  enc.copy_buffer_to_buffer(up, 0, out, 16, 16);
  queue.submit(enc.finish());
  auto got = read_buffer(out);
  ASSERT_EQ(got.size(), 32u);
  std::vector<uint16_t> first(8);
  // Copied out rather than cast, since a byte buffer must not be read through a uint16_t pointer.
  std::memcpy(first.data(), got.data(), 16);
  EXPECT_EQ(first, (std::vector<uint16_t>{1, 2, 3, 4, 5, 6, 7, 0}));
  for (int i = 16; i < 32; ++i) EXPECT_EQ(got[i], std::byte{0xAB});
}

// Initial contents are written without zeroing first, so the padding must be zeroed on its own
// even when the memory of a just-freed dirty buffer is handed out again.
TEST_F(GpuTest, InitialContentsPaddingIsZeroOnReusedMemory) {
  // The sizes leave 3, 2 and 2 bytes of padding: 5 goes up to 8, 4094 to 4096, and 5 MiB + 2 to 5
  // MiB + 4.
  for (const uint64_t size : {uint64_t(5), uint64_t(4094), uint64_t(5u << 20) + 2}) {
    SCOPED_TRACE(size);
    const uint64_t padded = (size + 3) / 4 * 4;
    {
      std::vector<std::byte> dirty(padded, std::byte{0xFF});
      // The returned handle is dropped at once, which frees memory full of 0xFF for the allocation
      // of the same size below. Whether that memory really is reused is not checked.
      buffer_with(dirty, BufferUsages::COPY_SRC, "dirty");
    }
    std::vector<std::byte> contents(size, std::byte{0x5A});
    auto init = buffer_with(contents, BufferUsages::COPY_SRC, "init");
    auto out = device.create_buffer({.label = "out", .size = padded, .usage = READBACK});
    auto enc = device.create_command_encoder();
    enc.copy_buffer_to_buffer(init, 0, out, 0, padded);
    queue.submit(enc.finish());
    auto got = read_buffer(out);
    ASSERT_EQ(got.size(), padded);
    // Compares only the caller's bytes; the padding behind them gets its own check, because
    // contents ends before it.
    EXPECT_TRUE(std::equal(contents.begin(), contents.end(), got.begin()));
    for (uint64_t i = size; i < padded; ++i) EXPECT_EQ(got[i], std::byte{0}) << i;
  }
}

// The filler sees the whole rounded-up buffer once, and what it wrote is what the GPU reads,
// also on memory a dirty buffer had before.
TEST_F(GpuTest, FilledBuffersHoldExactlyWhatTheFillerWrote) {
  for (const uint64_t size : {uint64_t(0), uint64_t(5), uint64_t(4096), uint64_t(5u << 20) + 2}) {
    SCOPED_TRACE(size);
    const uint64_t padded = (size + 3) / 4 * 4;
    {
      // At least 4 bytes, so that even the round for size 0 has a dirty buffer to create and drop.
      std::vector<std::byte> dirty(std::max<uint64_t>(padded, 4), std::byte{0xFF});
      buffer_with(dirty, BufferUsages::COPY_SRC, "dirty");
    }
    // Starts at a value no range can have, so a match with padded also proves that the filler ran,
    // even for size 0.
    std::size_t seen = ~std::size_t{0};
    auto filled = create_buffer_filled(device, "filled", size, BufferUsages::COPY_SRC, [&](std::span<std::byte> range) {
      seen = range.size();
      // The cast keeps the low 8 bits. As 7 is odd, each run of 256 bytes holds every byte value
      // once, so stale 0xFF bytes or shifted contents stand out.
      for (std::size_t i = 0; i < range.size(); ++i) range[i] = std::byte(i * 7 + 1);
    });
    EXPECT_EQ(seen, padded);
    EXPECT_EQ(filled.size(), padded);
    EXPECT_EQ(filled.map_state(), MapState::Unmapped);
    // An empty buffer has nothing to read back; the checks above are the whole test for it.
    if (padded == 0) continue;
    auto out = device.create_buffer({.label = "out", .size = padded, .usage = READBACK});
    auto enc = device.create_command_encoder();
    enc.copy_buffer_to_buffer(filled, 0, out, 0, padded);
    queue.submit(enc.finish());
    auto got = read_buffer(out);
    ASSERT_EQ(got.size(), padded);
    // Mismatches are counted and checked once, since a bad 5 MiB buffer would otherwise print
    // millions of failures.
    std::size_t wrong = 0;
    for (std::size_t i = 0; i < padded; ++i) wrong += got[i] != std::byte(i * 7 + 1);
    EXPECT_EQ(wrong, 0u);
  }
}

// Sizes whose padding to 4 would pass 2^64 are refused with the caller's number, not padded to 0.
TEST_F(GpuTest, FilledBuffersTooLargeToPadAreErrors) {
  // UINT64_MAX - 2 is the smallest size that cannot be padded: adding 3 wraps to 0. The size just
  // below it, 2^64 - 4, is already a multiple of 4. For UINT64_MAX the sum wraps to 2, which would
  // round down to 0 as well.
  for (const uint64_t size : {UINT64_MAX - 2, UINT64_MAX}) {
    SCOPED_TRACE(size);
    bool filled = false;
    device.push_error_scope(ErrorFilter::Validation);
    auto b = create_buffer_filled(device, "huge", size, BufferUsages::COPY_SRC,
                                  [&](std::span<std::byte>) { filled = true; });
    auto err = device.pop_error_scope();
    EXPECT_FALSE(b.valid());
    // Refusal has to come before the filler is called, as there is no range to hand it.
    EXPECT_FALSE(filled);
    ASSERT_TRUE(err);
    EXPECT_NE(err->message.find("size " + std::to_string(size) + " exceeds the limit max_buffer_size"),
              std::string::npos)
        << err->message;
  }
}

TEST_F(GpuTest, ZeroSizedBuffersAndWritesAreLegal) {
  // One scope spans the whole test, so an error from any step below ends up in err.
  device.push_error_scope(ErrorFilter::Validation);
  auto empty = device.create_buffer(
      {.label = "empty", .size = 0, .usage = BufferUsages::STORAGE | BufferUsages::COPY_DST | BufferUsages::COPY_SRC});
  queue.write_buffer(empty, 0, {});
  auto mapped =
      device.create_buffer({.label = "empty mapped", .size = 0, .usage = READBACK, .mapped_at_creation = true});
  EXPECT_TRUE(mapped.get_mapped_range().empty());
  // Needed even at size 0, because the copy below uses the buffer and a mapped one would be
  // refused at submit.
  mapped.unmap();
  auto enc = device.create_command_encoder();
  enc.copy_buffer_to_buffer(empty, 0, mapped, 0, 0);
  queue.submit(enc.finish());
  auto err = device.pop_error_scope();
  // The streamed text is evaluated only when the check fails, so err is not dereferenced while it
  // is empty.
  EXPECT_FALSE(err) << err->message;
  EXPECT_TRUE(empty.valid());
}

TEST_F(GpuTest, MisusedMappingIsReportedWithText) {
  struct Case {
    const char* name;
    BufferUsages usage;
    MapModes mode;
    uint64_t offset, size;
    const char* expect;
  };
  // Each row breaks one rule for a 64-byte buffer. The third asks for bytes 8 to 72 and so passes
  // the end; the fourth has a fitting size, but its offset 4 is not a multiple of 8.
  const Case cases[] = {
      {"no MAP_READ", BufferUsages::MAP_WRITE | BufferUsages::COPY_SRC, MapModes::READ, 0, 16, "lacks MAP_READ"},
      {"no MAP_WRITE", READBACK, MapModes::WRITE, 0, 16, "lacks MAP_WRITE"},
      {"out of range", READBACK, MapModes::READ, 8, 64, "out of the bounds"},
      {"misaligned", READBACK, MapModes::READ, 4, 4, "multiple of 8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto buf = device.create_buffer({.label = c.name, .size = 64, .usage = c.usage});
    device.push_error_scope(ErrorFilter::Validation);
    std::promise<std::optional<std::string>> done;
    buf.map_async(c.mode, c.offset, c.size, [&](std::optional<std::string> e) { done.set_value(e); });
    // The validation error is there as soon as map_async returns. The callback may come later, so
    // its answer is awaited separately below.
    auto err = device.pop_error_scope();
    ASSERT_TRUE(err);
    EXPECT_NE(err->message.find(c.expect), std::string::npos) << err->message;
    auto cb = done.get_future().get();
    ASSERT_TRUE(cb);
    // Scope and callback must carry the same text, so a caller that looks at just one of them
    // misses nothing.
    EXPECT_EQ(*cb, err->message);
    EXPECT_EQ(buf.map_state(), MapState::Unmapped);
  }
}

TEST_F(GpuTest, BufferCreationErrors) {
  struct Case {
    BufferDescriptor desc;
    const char* expect;
  };
  // WebGPU asks for a size that is a multiple of 4 only when a buffer is mapped at creation, so 6
  // is wrong because of that flag. The last row asks for 2^60 bytes.
  const Case cases[] = {
      {{.label = "both", .size = 16, .usage = BufferUsages::MAP_READ | BufferUsages::MAP_WRITE},
       "both MAP_READ and MAP_WRITE"},
      {{.label = "none", .size = 16, .usage = {}}, "usage must not be empty"},
      {{.label = "odd", .size = 6, .usage = BufferUsages::VERTEX, .mapped_at_creation = true}, "multiple of 4"},
      {{.label = "huge", .size = 1ull << 60, .usage = BufferUsages::STORAGE}, "max_buffer_size"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.desc.label);
    device.push_error_scope(ErrorFilter::Validation);
    auto b = device.create_buffer(c.desc);
    auto err = device.pop_error_scope();
    EXPECT_FALSE(b.valid());
    ASSERT_TRUE(err);
    EXPECT_NE(err->message.find(c.expect), std::string::npos) << err->message;
    // The label has to be in the message too, or an error could not be traced to its buffer.
    EXPECT_NE(err->message.find(c.desc.label), std::string::npos) << err->message;
  }
}

TEST_F(GpuTest, DestroyedBufferIsRejectedButSafe) {
  auto buf =
      device.create_buffer({.label = "doomed", .size = 64, .usage = BufferUsages::COPY_DST | BufferUsages::COPY_SRC});
  auto out = device.create_buffer({.label = "out", .size = 64, .usage = READBACK});
  auto enc = device.create_command_encoder();
  enc.copy_buffer_to_buffer(buf, 0, out, 0, 64);
  auto cb = enc.finish();
  // Destroyed after finish, so recording succeeds and the submit is the first call that can find
  // the buffer gone.
  buf.destroy();
  device.push_error_scope(ErrorFilter::Validation);
  queue.submit(cb);
  auto err = device.pop_error_scope();
  ASSERT_TRUE(err);
  EXPECT_NE(err->message.find("destroyed"), std::string::npos) << err->message;
}

TEST_F(GpuTest, ObjectsLiveUntilTheGpuIsDone) {
  // Handles dropped right after submission: the submission keeps them alive.
  auto out = device.create_buffer({.label = "out", .size = 1 << 20, .usage = READBACK});
  {
    // 2^18 words of 4 bytes fill the 2^20 bytes of out. Source, encoder and data all leave scope
    // at the closing brace, before anything here has waited for the copy.
    std::vector<uint32_t> data(1 << 18, 0x01020304);
    auto src = buffer_of(data, BufferUsages::COPY_SRC, "temporary");
    auto enc = device.create_command_encoder();
    enc.copy_buffer_to_buffer(src, 0, out, 0, 1 << 20);
    queue.submit(enc.finish());
  }
  auto got = read_as<uint32_t>(out);
  ASSERT_EQ(got.size(), size_t(1) << 18);
  EXPECT_EQ(got.front(), 0x01020304u);
  EXPECT_EQ(got.back(), 0x01020304u);
}

// A map resolves after every queue operation issued before it that uses the buffer, queue writes
// still waiting for a submission included.
TEST_F(GpuTest, AMapSeesTheQueueWritesIssuedBeforeIt) {
  // What the buffer went through before the write under test.
  enum class Before : uint8_t { Nothing, SubmittedCopy };
  struct Case {
    const char* what;
    bool filled;  // through write_buffer_with
    Before before;
  };
  const Case cases[] = {
      {"write_buffer", false, Before::Nothing},
      {"write_buffer_with", true, Before::Nothing},
      {"a write after a submitted copy into the buffer", false, Before::SubmittedCopy},
  };
  const std::vector<uint32_t> words{1, 2, 3, 4};
  const auto bytes = std::as_bytes(std::span(words));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto b = device.create_buffer({.label = "mapped after a write", .size = 16, .usage = READBACK});
    if (c.before == Before::SubmittedCopy) {
      // The old contents are 9s, so a map that resolves with the copy but without the later write
      // is told apart from one that sees words.
      auto src = buffer_of(std::vector<uint32_t>{9, 9, 9, 9}, BufferUsages::COPY_SRC, "copied");
      auto enc = device.create_command_encoder();
      enc.copy_buffer_to_buffer(src, 0, b, 0, 16);
      queue.submit(enc.finish());
    }
    // Finishes the earlier work first. The write below is then the only thing outstanding, and
    // since no submit follows it here, the map itself has to get it executed.
    device.poll_wait();
    if (c.filled)
      ASSERT_TRUE(
          queue
              .write_buffer_with(b, 0, bytes.size(),
                                 [&](std::span<std::byte> out) { std::copy(bytes.begin(), bytes.end(), out.begin()); })
              .is_ok());
    else
      queue.write_buffer(b, 0, bytes);
    EXPECT_EQ(read_as<uint32_t>(b), words);
  }
}

// A buffer that is mapped, or has a mapping pending, takes no queue write, copy or submitted
// use: each is a validation error and writes nothing. A second map_async while mapped or pending
// is one too, and fails its callback (the pending map goes on). A bind
// group set in a pass uses its buffers as a copy does, so it is refused too, and when its buffer
// is destroyed; once unmapped it is taken and runs.
TEST_F(GpuTest, AMappedBufferRefusesEveryQueueUse) {
  // The condition of the buffer at the moment it is used. Pending means that a map was requested
  // but is held back from resolving.
  enum class State : uint8_t { MappedAtCreation, Mapped, Pending, Destroyed, Unmapped };
  enum class Use : uint8_t {
    WriteBuffer,
    WriteBufferWith,
    CopySource,
    CopyDestination,
    CopyToTexture,
    CopyFromTexture,
    Clear,
    MapAgain,
    UniformInRenderPass,
    StorageInComputePass
  };
  struct Case {
    const char* what;
    State state;
    Use use;
    const char* error;  // empty: taken
  };
  // The text tells where a use is refused. Queue writes and map_async fail in the call itself,
  // while recorded uses pass recording and are refused at submit, hence the words about a command
  // buffer.
  const Case cases[] = {
      {"write_buffer, mapped at creation", State::MappedAtCreation, Use::WriteBuffer,
       "is mapped or has a mapping pending"},
      {"write_buffer, mapped", State::Mapped, Use::WriteBuffer, "is mapped or has a mapping pending"},
      {"write_buffer, pending", State::Pending, Use::WriteBuffer, "is mapped or has a mapping pending"},
      {"write_buffer_with, mapped", State::Mapped, Use::WriteBufferWith, "is mapped or has a mapping pending"},
      {"write_buffer_with, pending", State::Pending, Use::WriteBufferWith, "is mapped or has a mapping pending"},
      {"copy source, mapped", State::Mapped, Use::CopySource, "used by a command buffer is mapped"},
      {"copy source, pending", State::Pending, Use::CopySource, "used by a command buffer is mapped"},
      {"copy destination, mapped", State::Mapped, Use::CopyDestination, "used by a command buffer is mapped"},
      {"copy destination, pending", State::Pending, Use::CopyDestination, "used by a command buffer is mapped"},
      {"copy to a texture, mapped", State::Mapped, Use::CopyToTexture, "used by a command buffer is mapped"},
      {"copy to a texture, pending", State::Pending, Use::CopyToTexture, "used by a command buffer is mapped"},
      {"copy from a texture, mapped", State::Mapped, Use::CopyFromTexture, "used by a command buffer is mapped"},
      {"copy from a texture, pending", State::Pending, Use::CopyFromTexture, "used by a command buffer is mapped"},
      {"clear, mapped at creation", State::MappedAtCreation, Use::Clear, "used by a command buffer is mapped"},
      {"map_async, mapped", State::Mapped, Use::MapAgain, "is already mapped or has a mapping pending"},
      {"map_async, pending", State::Pending, Use::MapAgain, "is already mapped or has a mapping pending"},
      {"uniform in a render pass, mapped at creation", State::MappedAtCreation, Use::UniformInRenderPass,
       "used by a command buffer is mapped"},
      {"uniform in a render pass, mapped", State::Mapped, Use::UniformInRenderPass,
       "used by a command buffer is mapped"},
      {"uniform in a render pass, pending", State::Pending, Use::UniformInRenderPass,
       "used by a command buffer is mapped"},
      {"uniform in a render pass, destroyed", State::Destroyed, Use::UniformInRenderPass,
       "used by a command buffer is destroyed"},
      {"uniform in a render pass, unmapped", State::Unmapped, Use::UniformInRenderPass, ""},
      {"storage in a compute pass, mapped at creation", State::MappedAtCreation, Use::StorageInComputePass,
       "used by a command buffer is mapped"},
      {"storage in a compute pass, mapped", State::Mapped, Use::StorageInComputePass,
       "used by a command buffer is mapped"},
      {"storage in a compute pass, pending", State::Pending, Use::StorageInComputePass,
       "used by a command buffer is mapped"},
      {"storage in a compute pass, destroyed", State::Destroyed, Use::StorageInComputePass,
       "used by a command buffer is destroyed"},
      {"storage in a compute pass, unmapped", State::Unmapped, Use::StorageInComputePass, ""},
  };
  const bool mappable_bindings = contains(device.features(), Features::MAPPABLE_PRIMARY_BUFFERS);
  constexpr uint64_t SIZE = 1024;
  // WebGPU wants rows of buffer-texture copies spaced by multiples of 256 bytes, although a row of
  // 4 texels has just 16. The last row ends at 3 * 256 + 16 = 784, inside SIZE.
  constexpr uint32_t BPR = 256;
  // Texture, other buffer and mapped buffer each hold a different pattern, so words that moved
  // between them by a refused copy are recognised.
  const std::vector<uint32_t> texels(16, 0x0a0b0c0du), other_words(SIZE / 4, 0x55555555u);
  std::vector<uint32_t> mapped_words(SIZE / 4);
  for (uint32_t i = 0; i < mapped_words.size(); ++i) mapped_words[i] = 0x10000 + i;
  const std::vector<uint32_t> written(4, 0xEEEEEEEEu);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // For these uses the GPU reads the buffer, so it is mapped for writing. The remaining unbound
    // uses take the readback usages and are mapped for reading.
    const bool source = c.use == Use::CopySource || c.use == Use::CopyToTexture;
    const bool bound = c.use == Use::UniformInRenderPass || c.use == Use::StorageInComputePass;
    const bool mapping = c.state == State::MappedAtCreation || c.state == State::Mapped || c.state == State::Pending;
    const MapModes mode = source ? MapModes::WRITE : MapModes::READ;
    BufferUsages usage = source ? BufferUsages::MAP_WRITE | BufferUsages::COPY_SRC : READBACK;
    if (bound) {
      // Only a device that maps any buffer maps a bound one after its creation.
      if ((c.state == State::Mapped || c.state == State::Pending) && !mappable_bindings) continue;
      // Mapping at creation needs no map usage, so the rows for that state run on a device without
      // the feature too.
      usage = (c.use == Use::UniformInRenderPass ? BufferUsages::UNIFORM : BufferUsages::STORAGE) |
              (mappable_bindings ? READBACK : BufferUsages::COPY_DST);
    }
    Buffer b;
    std::span<std::byte> created_range;  // asked for once: ranges of one mapping never overlap
    if (c.state == State::MappedAtCreation) {
      b = device.create_buffer({.label = "mapped", .size = SIZE, .usage = usage, .mapped_at_creation = true});
      created_range = b.get_mapped_range();
      std::memcpy(created_range.data(), mapped_words.data(), SIZE);
    } else {
      // The same words go in without leaving the buffer mapped, so the final comparison is the
      // same for every way of mapping.
      b = create_buffer_filled(device, "mapped", SIZE, usage,
                               [&](std::span<std::byte> out) { std::memcpy(out.data(), mapped_words.data(), SIZE); });
    }
    // Serves as the far end of the buffer copies. The passes below clear it as well, so its
    // contents tell whether a submission ran.
    auto other = buffer_of(other_words, BufferUsages::COPY_SRC | BufferUsages::COPY_DST, "other");
    auto texture = device.create_texture(
        gpu_test::tex2d("texture", 4, 4, TextureFormat::Rgba8Unorm,
                        TextureUsages::COPY_SRC | TextureUsages::COPY_DST | TextureUsages::RENDER_ATTACHMENT));
    // A queue write to a texture is exempt from the 256-byte row rule, so the texels can be packed
    // at 16 bytes a row.
    queue.write_texture({texture, 0, {0, 0, 0}}, std::as_bytes(std::span(texels)), {0, 16, 4}, {4, 4, 1});
    BindGroup group;
    if (bound) {
      const auto entry = c.use == Use::UniformInRenderPass
                             ? BindGroupLayoutEntry::uniform(0, ShaderStages::FRAGMENT)
                             : BindGroupLayoutEntry::storage(0, ShaderStages::COMPUTE, false);
      auto layout = device.create_bind_group_layout({"bound", {entry}});
      group = device.create_bind_group({"bound", layout, {{0, BufferBinding{b}}}});
      // The group must be valid even over a mapped buffer, since the refusal under test belongs to
      // the submit and not to its creation.
      ASSERT_TRUE(group.valid());
    }
    // Done after the group was made, so a valid group now refers to a destroyed buffer.
    if (c.state == State::Destroyed) b.destroy();
    // Drains the setup work, so that the gate below is what the waiter thread meets next.
    device.poll_wait();

    // The waiter thread runs map callbacks in order; held here, it keeps a new map pending.
    std::promise<void> release;
    // Shared so that the callback can own a copy of it; a plain future cannot be copied.
    std::shared_future<void> gate = release.get_future().share();
    queue.on_submitted_work_done([gate] { gate.wait(); });
    std::promise<std::optional<std::string>> mapped;
    if (c.state == State::Mapped || c.state == State::Pending)
      b.map_async(mode, 0, std::nullopt, [&](std::optional<std::string> e) { mapped.set_value(e); });
    // Has to open before the wait for the mapping just below, which would otherwise never end.
    // Only the Pending rows keep it shut while the buffer is used.
    if (c.state != State::Pending) release.set_value();
    if (c.state == State::Mapped) {
      auto e = mapped.get_future().get();
      ASSERT_FALSE(e) << *e;
    }
    // Kept so that a refused use can be shown to leave the state as it was.
    const MapState state_before = b.map_state();

    device.push_error_scope(ErrorFilter::Validation);
    std::promise<std::optional<std::string>> again;
    bool filled = false;
    auto encoder = device.create_command_encoder("uses the mapped buffer");
    switch (c.use) {
      case Use::WriteBuffer: queue.write_buffer(b, 0, std::as_bytes(std::span(written))); break;
      case Use::WriteBufferWith:
        // The failure is reported twice, as the returned error and in the scope. The filler must
        // not run, which the check of filled below confirms.
        EXPECT_TRUE(queue.write_buffer_with(b, 0, 16, [&](std::span<std::byte>) { filled = true; }).is_err());
        break;
      case Use::CopySource: encoder.copy_buffer_to_buffer(b, 0, other, 0, SIZE); break;
      case Use::CopyDestination: encoder.copy_buffer_to_buffer(other, 0, b, 0, SIZE); break;
      case Use::CopyToTexture:
        encoder.copy_buffer_to_texture({b, {0, BPR, 4}}, {texture, 0, {0, 0, 0}}, {4, 4, 1});
        break;
      case Use::CopyFromTexture:
        encoder.copy_texture_to_buffer({texture, 0, {0, 0, 0}}, {b, {0, BPR, 4}}, {4, 4, 1});
        break;
      case Use::Clear: encoder.clear_buffer(b); break;
      case Use::MapAgain:
        // The first map has its own promise, so the two callbacks cannot be mistaken for each
        // other.
        b.map_async(mode, 0, std::nullopt, [&](std::optional<std::string> e) { again.set_value(e); });
        break;
      case Use::UniformInRenderPass: {
        // The group is only set, never drawn with: setting it is the use.
        encoder.clear_buffer(other);
        // The pass clears the texture to red, which lets the texels show afterwards whether it
        // ran.
        RenderPassColorAttachment a;
        a.view = texture.create_view();
        a.clear_value = {1, 0, 0, 1};
        auto pass = encoder.begin_render_pass({.color_attachments = {a}});
        pass.set_bind_group(0, group);
        pass.end();
        break;
      }
      case Use::StorageInComputePass: {
        // The pass dispatches nothing, so this clear is the visible trace that the command buffer
        // ran.
        encoder.clear_buffer(other);
        auto pass = encoder.begin_compute_pass();
        pass.set_bind_group(0, group);
        pass.end();
        break;
      }
    }
    // In the rows that write or map directly the encoder has recorded nothing, so the error comes
    // from the call itself.
    queue.submit(encoder.finish());
    auto err = device.pop_error_scope();
    if (*c.error) {
      EXPECT_TRUE(err) << "no validation error";
      if (err) {
        EXPECT_NE(err->message.find(c.error), std::string::npos) << err->message;
        // With the quotes this matches the buffer's label. The bare word would also match the
        // error text and prove nothing.
        EXPECT_NE(err->message.find("\"mapped\""), std::string::npos) << err->message;
      }
    } else {
      EXPECT_FALSE(err) << err->message;
    }
    EXPECT_FALSE(filled);
    EXPECT_EQ(b.map_state(), state_before);

    if (c.state == State::Pending) {
      // Opened only now, after the refused use. The first map must still succeed, as a refusal may
      // not disturb it.
      release.set_value();
      auto e = mapped.get_future().get();
      ASSERT_FALSE(e) << *e;
    }
    if (c.use == Use::MapAgain) {
      // Waited for after the gate is open, since this callback may be queued behind it.
      auto e = again.get_future().get();
      ASSERT_TRUE(e);
      EXPECT_NE(e->find("mapping"), std::string::npos) << *e;
    }
    device.poll_wait();
    if (mapping) {
      auto range = c.state == State::MappedAtCreation ? created_range : b.get_mapped_range();
      ASSERT_EQ(range.size(), SIZE);
      // Covers the uses that would have changed the buffer: writes, copies into it and the clear.
      EXPECT_EQ(std::memcmp(range.data(), mapped_words.data(), SIZE), 0) << "the mapped buffer changed";
      b.unmap();
    }
    // A refused submission runs none of its commands; the taken one runs all.
    const bool ran = !*c.error && bound;
    auto readback = device.create_buffer({.label = "readback", .size = SIZE, .usage = READBACK});
    auto enc = device.create_command_encoder("readback");
    enc.copy_buffer_to_buffer(other, 0, readback, 0, SIZE);
    queue.submit(enc.finish());
    // The clear recorded ahead of the pass leaves zeros if the submission ran. After a refusal the
    // old words must still be there, also where the mapped buffer was to be copied into this one.
    EXPECT_EQ(read_as<uint32_t>(readback), ran ? std::vector<uint32_t>(SIZE / 4, 0) : other_words)
        << "the other buffer";
    // The compute row runs too but has no command for the texture, so the texels stay as uploaded
    // there.
    const bool cleared = ran && c.use == Use::UniformInRenderPass;
    EXPECT_EQ(read_texture(texture), cleared ? std::vector<uint32_t>(16, gpu_test::rgba(255, 0, 0, 255)) : texels)
        << "the texture";
  }
}

namespace {
// Holds the layer's waiter thread, which runs map callbacks in order, so maps made meanwhile stay
// pending.
class WaiterHold {
 public:
  // The callback owns a copy of the gate, so it does not depend on the lifetime of this object.
  // Maps requested before construction are not held back.
  explicit WaiterHold(const Queue& queue) {
    queue.on_submitted_work_done([gate = gate_] { gate.wait(); });
  }
  WaiterHold(const WaiterHold&) = delete;
  WaiterHold& operator=(const WaiterHold&) = delete;
  // Opens the gate also when a failed ASSERT leaves the scope early; otherwise the waiter thread
  // would stay blocked.
  ~WaiterHold() { release(); }
  void release() {
    // Setting a promise twice throws, so the flag lets an explicit release be followed by the
    // destructor.
    if (std::exchange(held_, false)) release_.set_value();
  }

 private:
  std::promise<void> release_;
  // Made from release_, which has to stay declared above it because members are initialised in
  // order of declaration.
  std::shared_future<void> gate_ = release_.get_future().share();
  bool held_ = true;
};

constexpr uint64_t MAP_TEST_SIZE = 64;
std::vector<uint32_t> map_test_words() {
  std::vector<uint32_t> words(MAP_TEST_SIZE / 4);
  // The value gives away its position: the word at byte offset 8 is 0x102. A range taken from the
  // wrong offset cannot compare equal.
  for (uint32_t i = 0; i < words.size(); ++i) words[i] = 0x100 + i;
  return words;
}
}  // namespace

// Each map callback answers its own request: one that an unmap or a destroy cancelled before it
// resolved reports an abort, also when a later request has the buffer pending again by then, and
// the later one resolves with its own range.
TEST_F(GpuTest, ACancelledMapReportsAnAbortAndEachCallbackItsOwnRequest) {
  // Actions on the buffer while its first map is still unresolved.
  enum class Step : uint8_t { Map, Unmap, Destroy };
  struct Case {
    const char* what;
    std::vector<Step> steps;  // after a first map, all before the first resolves
    bool last_resolves;       // the last map is not cancelled
  };
  const Case cases[] = {
      {"unmapped", {Step::Unmap}, false},
      {"destroyed", {Step::Destroy}, false},
      {"unmapped and mapped again", {Step::Unmap, Step::Map}, true},
      {"unmapped and mapped again twice", {Step::Unmap, Step::Map, Step::Unmap, Step::Map}, true},
      {"mapped again, then destroyed", {Step::Unmap, Step::Map, Step::Destroy}, false},
  };
  const std::vector<uint32_t> words = map_test_words();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto b = device.create_buffer({.label = "cancelled", .size = MAP_TEST_SIZE, .usage = READBACK});
    queue.write_buffer(b, 0, std::as_bytes(std::span(words)));
    // The callbacks keep references to these promises. A deque does not move its elements when it
    // grows at the end, whereas a vector could and would leave the references dangling.
    std::deque<std::promise<std::optional<std::string>>> answers;
    // The n-th map asks for the n-th 8 bytes.
    auto map = [&] {
      auto& answer = answers.emplace_back();
      // The size counts the promise just added, so the first map asks for bytes 0 to 7 and the
      // third for 16 to 23. Different ranges show which request took effect.
      b.map_async(MapModes::READ, 8 * (answers.size() - 1), 8,
                  [&answer](std::optional<std::string> e) { answer.set_value(std::move(e)); });
    };
    {
      // Lives just for this block. The steps run with the waiter blocked, and leaving the block
      // lets the callbacks run.
      WaiterHold hold(queue);
      map();
      for (Step s : c.steps) {
        if (s == Step::Map) map();
        if (s == Step::Unmap) b.unmap();
        if (s == Step::Destroy) b.destroy();
      }
    }
    for (size_t n = 0; n < answers.size(); ++n) {
      SCOPED_TRACE("map " + std::to_string(n));
      // Waits for the callback of this very request, so cancelled maps have to be answered too and
      // not dropped.
      std::optional<std::string> e = answers[n].get_future().get();
      if (c.last_resolves && n + 1 == answers.size()) {
        EXPECT_FALSE(e) << *e;
      } else {
        ASSERT_TRUE(e) << "a cancelled map reported success";
        EXPECT_NE(e->find("aborted"), std::string::npos) << *e;
      }
    }
    EXPECT_EQ(b.map_state(), c.last_resolves ? MapState::Mapped : MapState::Unmapped);
    if (!c.last_resolves) continue;
    // With three maps this is 16, so the range must start with word 4, which is 0x104.
    const uint64_t last = 8 * (answers.size() - 1);
    auto range = b.get_mapped_range(last, 8);
    ASSERT_EQ(range.size(), 8u);
    EXPECT_EQ(std::memcmp(range.data(), words.data() + last / 4, 8), 0);
    device.push_error_scope(ErrorFilter::Validation);
    // The cancelled first request asked for these bytes. If its range had been kept for the new
    // mapping, they would be handed out here.
    EXPECT_TRUE(b.get_mapped_range(0, 8).empty()) << "the first map's range";
    auto err = device.pop_error_scope();
    ASSERT_TRUE(err);
    EXPECT_NE(err->message.find("outside the mapped range"), std::string::npos) << err->message;
    b.unmap();
  }
}

// A map_async while another is pending takes WebGPU's early rejection, as in every state but
// unmapped: a validation error before anything else is checked, and a failed callback. The
// pending map goes on and resolves with its own range.
TEST_F(GpuTest, MapAsyncWhileAMapIsPendingIsAValidationError) {
  struct Case {
    const char* what;
    MapModes mode;
    uint64_t offset, size;
  };
  // The last two rows would be errors on an unmapped buffer as well, with other texts. Getting the
  // pending text for them shows that the state is checked first.
  const Case cases[] = {
      {"the same range", MapModes::READ, 0, 16},
      {"another range", MapModes::READ, 32, 32},
      {"a misaligned range", MapModes::READ, 4, 8},
      {"a mode the buffer lacks", MapModes::WRITE, 0, 16},
  };
  const std::vector<uint32_t> words = map_test_words();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto b = device.create_buffer({.label = "pending", .size = MAP_TEST_SIZE, .usage = READBACK});
    queue.write_buffer(b, 0, std::as_bytes(std::span(words)));
    std::promise<std::optional<std::string>> first, second;
    // Declared outside the hold so that the checks run after the waiter thread is released.
    std::optional<Error> err;
    {
      WaiterHold hold(queue);
      b.map_async(MapModes::READ, 0, 16, [&](std::optional<std::string> e) { first.set_value(std::move(e)); });
      device.push_error_scope(ErrorFilter::Validation);
      b.map_async(c.mode, c.offset, c.size, [&](std::optional<std::string> e) { second.set_value(std::move(e)); });
      err = device.pop_error_scope();
      // Checked while the waiter is still held, so the refused request is seen not to have
      // cancelled the first one.
      EXPECT_EQ(b.map_state(), MapState::Pending);
    }
    ASSERT_TRUE(err) << "no validation error";
    EXPECT_NE(err->message.find("is already mapped or has a mapping pending"), std::string::npos) << err->message;
    auto e = second.get_future().get();
    ASSERT_TRUE(e);
    // The second callback gets the same text as the scope, though it is read only once the waiter
    // is free.
    EXPECT_EQ(*e, err->message);
    e = first.get_future().get();
    ASSERT_FALSE(e) << *e;
    // The first request's 16 bytes, whatever range the refused one named.
    auto range = b.get_mapped_range(0, 16);
    ASSERT_EQ(range.size(), 16u);
    EXPECT_EQ(std::memcmp(range.data(), words.data(), 16), 0);
    b.unmap();
  }
}

// get_mapped_range hands out ranges at offsets that are multiples of 8, of sizes that are
// multiples of 4, inside the mapping and overlapping none handed out before in that mapping; a
// refused one is not handed out. An unmap frees them all.
TEST_F(GpuTest, GetMappedRangeRefusesMisalignedAndOverlappingRanges) {
  // One call of get_mapped_range and what must come of it. Offsets count from the start of the
  // buffer, and without a size the rest of the mapping is meant.
  struct Get {
    uint64_t offset;
    std::optional<uint64_t> size;
    const char* error;  // empty: handed out
  };
  struct Case {
    const char* what;
    uint64_t map_offset, map_size;  // of the 64-byte buffer
    std::vector<Get> gets;
  };
  // Ranges are half-open, so 0..8 and 8..24 touch without overlapping. The mapping of part covers
  // 16..48: a range at 8 starts before it, and one at 40 of size 16 ends at 56, past it.
  const Case cases[] = {
      {"disjoint ranges", 0, 64, {{0, 8, ""}, {8, 16, ""}, {24, {}, ""}}},
      {"an offset not a multiple of 8", 0, 64, {{4, 8, "offset 4 of buffer \"ranges\" is not a multiple of 8"}}},
      {"the rest from an offset not a multiple of 8",
       0,
       64,
       {{12, {}, "offset 12 of buffer \"ranges\" is not a multiple of 8"}}},
      {"a size not a multiple of 4", 0, 64, {{0, 6, "size 6 of buffer \"ranges\" is not a multiple of 4"}}},
      {"the same range twice", 0, 64, {{8, 16, ""}, {8, 16, "overlaps range 8..24"}}},
      {"a range inside one before", 0, 64, {{0, 32, ""}, {8, 8, "overlaps range 0..32"}}},
      {"over the start of one before", 0, 64, {{16, 16, ""}, {8, 16, "overlaps range 16..32"}}},
      {"the rest over one before", 0, 64, {{40, 8, ""}, {32, {}, "overlaps range 40..48"}}},
      {"a refused range is not handed out", 0, 64, {{8, 6, "multiple of 4"}, {8, 8, ""}}},
      {"outside a mapping of part", 16, 32, {{8, 8, "outside the mapped range"}, {40, 16, "outside the mapped range"}}},
      {"inside a mapping of part", 16, 32, {{16, 8, ""}, {24, {}, ""}, {16, 4, "overlaps range 16..24"}}},
  };
  const std::vector<uint32_t> words = map_test_words();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto b = device.create_buffer({.label = "ranges", .size = MAP_TEST_SIZE, .usage = READBACK});
    queue.write_buffer(b, 0, std::as_bytes(std::span(words)));
    // The same calls must give the same results twice. If an unmap kept the ranges already handed
    // out, the disjoint ones would be refused in the second round.
    for (int round = 0; round < 2; ++round) {
      SCOPED_TRACE(round == 0 ? "first mapping" : "mapped again after an unmap");
      std::promise<std::optional<std::string>> mapped;
      b.map_async(MapModes::READ, c.map_offset, c.map_size,
                  [&](std::optional<std::string> e) { mapped.set_value(std::move(e)); });
      auto e = mapped.get_future().get();
      ASSERT_FALSE(e) << *e;
      for (const Get& g : c.gets) {
        SCOPED_TRACE(std::to_string(g.offset) + (g.size ? "+" + std::to_string(*g.size) : "+rest"));
        // One scope for each call, so an error is tied to the range that caused it.
        device.push_error_scope(ErrorFilter::Validation);
        auto range = b.get_mapped_range(g.offset, g.size);
        auto err = device.pop_error_scope();
        if (*g.error) {
          EXPECT_TRUE(range.empty());
          ASSERT_TRUE(err) << "handed out";
          EXPECT_NE(err->message.find(g.error), std::string::npos) << err->message;
          EXPECT_NE(err->message.find("\"ranges\""), std::string::npos) << err->message;
        } else {
          ASSERT_FALSE(err) << err->message;
          // The rest ends with the mapping and not with the buffer: at offset 24 in the mapping
          // 16..48 it is 16 + 32 - 24 = 24 bytes.
          const uint64_t size = g.size.value_or(c.map_offset + c.map_size - g.offset);
          ASSERT_EQ(range.size(), size);
          EXPECT_EQ(std::memcmp(range.data(), words.data() + g.offset / 4, size), 0);
        }
      }
      b.unmap();
    }
  }
}

// A submission that fails validation invalidates every command buffer in it, as WebGPU does, so
// none of them runs later once the cause is gone: the copy into a buffer unmapped since, and the
// command buffer that was fine beside it.
TEST_F(GpuTest, ARefusedSubmitInvalidatesItsCommandBuffers) {
  // The reason why the submission as a whole is refused.
  enum class Refused : uint8_t { MappedBuffer, ListedTwice, InvalidBeside };
  struct Case {
    const char* what;
    Refused why;
    const char* error;
  };
  const Case cases[] = {
      {"a buffer is mapped", Refused::MappedBuffer, "used by a command buffer is mapped"},
      {"a command buffer is listed twice", Refused::ListedTwice, "a command buffer was already submitted"},
      {"an invalid command buffer beside it", Refused::InvalidBeside, "a command buffer is invalid"},
  };
  // Both targets start with the kept words, and the copy would bring in the others, so a command
  // that ran leaves a trace.
  const std::vector<uint32_t> kept(16, 0x77777777u), copied(16, 0x12345678u);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto source = buffer_of(copied, BufferUsages::COPY_SRC, "source");
    // Stays mapped until after the submit in every case, but matters only where the copy into it
    // is listed.
    auto mapped = device.create_buffer({.label = "mapped", .size = 64, .usage = READBACK, .mapped_at_creation = true});
    std::memcpy(mapped.get_mapped_range().data(), kept.data(), 64);
    auto bystander = buffer_of(kept, READBACK, "bystander");

    auto copy = device.create_command_encoder("copy into the mapped buffer");
    copy.copy_buffer_to_buffer(source, 0, mapped, 0, 64);
    auto clear = device.create_command_encoder("clear the bystander");
    clear.clear_buffer(bystander);
    // Built front to back: g++ -O3 takes an insert at the front of a one-element vector for an
    // access past it (-Warray-bounds).
    std::vector<CommandBuffer> cbs;
    if (c.why == Refused::InvalidBeside) {
      device.push_error_scope(ErrorFilter::Validation);
      auto bad = device.create_command_encoder("invalid");
      // Copy offsets must be multiples of 4, so offset 2 makes this command buffer invalid before
      // it reaches the queue.
      bad.copy_buffer_to_buffer(source, 2, bystander, 0, 4);  // misaligned
      cbs.push_back(bad.finish());
      // Takes the recording error out of the way, so the scope around the submit holds only the
      // submit's own error.
      ASSERT_TRUE(device.pop_error_scope());
    }
    // Only this case lists the copy; the others are left with the clear as the command buffer that
    // must not run.
    if (c.why == Refused::MappedBuffer) cbs.push_back(copy.finish());
    cbs.push_back(clear.finish());
    // The copied handle stands for the same command buffer, so the submission names it twice.
    if (c.why == Refused::ListedTwice) cbs.push_back(CommandBuffer(cbs.front()));
    device.push_error_scope(ErrorFilter::Validation);
    queue.submit(cbs);
    auto err = device.pop_error_scope();
    ASSERT_TRUE(err);
    EXPECT_NE(err->message.find(c.error), std::string::npos) << err->message;
    // Takes away the cause in the mapped case. A command buffer that was still valid would now be
    // accepted and change the contents checked at the end.
    mapped.unmap();

    // Each alone, after the cause is gone.
    for (size_t i = 0; i < cbs.size(); ++i) {
      SCOPED_TRACE("command buffer " + std::to_string(i));
      device.push_error_scope(ErrorFilter::Validation);
      // Submitted one at a time, so each is refused for its own state and not because of a
      // neighbour. For the one listed twice, both handles must be refused.
      queue.submit(cbs[i]);
      err = device.pop_error_scope();
      ASSERT_TRUE(err) << "taken";
      // The invalid one was pushed first, so it has index 0. For it an error is enough and its
      // text is not checked.
      if (!(c.why == Refused::InvalidBeside && i == 0)) {  // invalid from its encoder
        EXPECT_NE(err->message.find("a command buffer is invalid: it was in a refused submission"), std::string::npos)
            << err->message;
      }
    }
    // Read only after the resubmissions, so this covers the refused submission and the later
    // attempts together.
    EXPECT_EQ(read_as<uint32_t>(mapped), kept) << "the copy ran";
    EXPECT_EQ(read_as<uint32_t>(bystander), kept) << "the clear ran";
  }
}
