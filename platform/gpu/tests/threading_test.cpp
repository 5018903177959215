// The device used from several threads at once, as the engine does: worker threads create and
// fill textures, buffers and bind groups while the main thread records, submits and drops.
// Every validation-layer message fails the test (see GpuTest).
#include <atomic>
#include <chrono>
#include <cstring>
#include <deque>
#include <thread>

#include "gpu_test_util.hpp"

using namespace gpu;
using gpu_test::GpuTest;

namespace threading_test_local {
namespace {

class GpuThreadsTest : public GpuTest {
 protected:
  GpuThreadsTest() : GpuTest(gpu_test::threaded_ctx()) {}
};

// A texture a worker made and filled with one value, handed to the main thread.
struct Upload {
  Texture texture;
  BindGroup group;
  uint32_t value = 0;
};

class UploadQueue {
 public:
  void push(Upload u) {
    std::lock_guard lk(mutex_);
    items_.push_back(std::move(u));
  }
  std::vector<Upload> take() {
    std::lock_guard lk(mutex_);
    std::vector<Upload> out(std::make_move_iterator(items_.begin()), std::make_move_iterator(items_.end()));
    items_.clear();
    return out;
  }

 private:
  std::mutex mutex_;
  std::deque<Upload> items_;
};

TEST_F(GpuThreadsTest, WorkersUploadWhileTheMainThreadSubmitsAndDrops) {
  constexpr uint32_t WORKERS = 3, PER_WORKER = 60, SIZE = 8;
  auto layout = device.create_bind_group_layout(
      {"sampled",
       {BindGroupLayoutEntry::texture_entry(0, ShaderStages::FRAGMENT, TextureSampleType::Float),
        BindGroupLayoutEntry::sampler_entry(1, ShaderStages::FRAGMENT, SamplerBindingType::Filtering),
        BindGroupLayoutEntry::uniform(2, ShaderStages::FRAGMENT)}});
  auto sampler = device.create_sampler({});
  UploadQueue uploads;
  std::atomic<uint32_t> running{WORKERS};
  std::vector<std::thread> workers;
  for (uint32_t w = 0; w < WORKERS; ++w)
    workers.emplace_back([&, w] {
      for (uint32_t i = 0; i < PER_WORKER; ++i) {
        const uint32_t value = gpu_test::rgba(w + 1, i, 7, 255);
        auto tex = device.create_texture(
            gpu_test::tex2d("upload", SIZE, SIZE, TextureFormat::Rgba8Unorm,
                            TextureUsages::TEXTURE_BINDING | TextureUsages::COPY_DST | TextureUsages::COPY_SRC));
        const std::vector<uint32_t> texels(SIZE * SIZE, value);
        queue.write_texture({tex, 0, {0, 0, 0}}, std::as_bytes(std::span(texels)), {0, SIZE * 4, SIZE},
                            {SIZE, SIZE, 1});
        const std::vector<uint32_t> uniform(4, value);
        auto ub = device.create_buffer_init("uniform", std::as_bytes(std::span(uniform)),
                                            BufferUsages::UNIFORM | BufferUsages::COPY_DST);
        queue.write_buffer(ub, 0, std::as_bytes(std::span(uniform)));
        auto group = device.create_bind_group(
            {"upload", layout, {{0, tex.create_view()}, {1, sampler}, {2, BufferBinding{ub}}}});
        // Half of them go at once: their last references are dropped here, mid-frame.
        if (i % 2 == 0) uploads.push({tex, group, value});
      }
      running--;
    });

  // Each frame copies one texel of every texture handed over into a read-back buffer; the
  // textures and groups of a frame go with the frame's submission.
  std::vector<uint32_t> expected, seen;
  std::deque<std::pair<Buffer, size_t>> frames;  // read-back buffer, uploads in it
  auto read_frame = [&] {
    auto [buf, count] = frames.front();
    frames.pop_front();
    auto texels = read_as<uint32_t>(buf);
    for (size_t k = 0; k < count && k * 64 < texels.size(); ++k) seen.push_back(texels[k * 64]);
  };
  for (bool last = false; !last;) {
    last = running == 0;
    auto batch = uploads.take();
    if (batch.empty()) {
      std::this_thread::yield();
      continue;
    }
    auto buf = device.create_buffer(
        {.label = "texels", .size = 256 * batch.size(), .usage = BufferUsages::MAP_READ | BufferUsages::COPY_DST});
    auto enc = device.create_command_encoder("frame");
    for (size_t k = 0; k < batch.size(); ++k) {
      enc.copy_texture_to_buffer({batch[k].texture, 0, {SIZE - 1, SIZE - 1, 0}}, {buf, {256 * k, 256, 1}}, {1, 1, 1});
      expected.push_back(batch[k].value);
    }
    queue.submit(enc.finish());
    frames.emplace_back(buf, batch.size());
    if (frames.size() > 2) read_frame();
  }
  for (auto& t : workers) t.join();
  while (!frames.empty()) read_frame();
  EXPECT_EQ(expected.size(), size_t(WORKERS * PER_WORKER / 2));
  EXPECT_EQ(seen, expected);
}

// A command buffer listed twice in one submission goes to the GPU once at most: were its
// command pool handed back twice, two later encoders would record into one pool.
TEST_F(GpuThreadsTest, ACommandBufferListedTwiceInOneSubmissionIsRefused) {
  auto buf =
      device.create_buffer({.label = "filled", .size = 256, .usage = BufferUsages::COPY_DST | BufferUsages::COPY_SRC});
  auto enc = device.create_command_encoder("twice");
  enc.clear_buffer(buf);
  auto cb = enc.finish();
  device.push_error_scope(ErrorFilter::Validation);
  queue.submit(std::vector<CommandBuffer>{cb, cb});
  auto err = device.pop_error_scope();
  ASSERT_TRUE(err);
  EXPECT_NE(err->message.find("a command buffer was already submitted"), std::string::npos) << err->message;
  device.poll_wait();
  std::vector<std::thread> threads;
  std::vector<CommandBuffer> cbs(4);
  for (size_t i = 0; i < cbs.size(); ++i)
    threads.emplace_back([&, i] {
      auto e = device.create_command_encoder("after");
      e.clear_buffer(buf);
      cbs[i] = e.finish();
    });
  for (auto& t : threads) t.join();
  queue.submit(cbs);
}

// A staged write filled on one thread while another submits reaches the buffer whole: the
// other thread's submission copies the staging bytes only after the fill has written them.
TEST_F(GpuThreadsTest, StagedWritesArriveWholeWhileAnotherThreadSubmits) {
  constexpr uint32_t BUFFERS = 24, WORDS = 256;
  std::vector<Buffer> buffers;
  for (uint32_t i = 0; i < BUFFERS; ++i)
    buffers.push_back(device.create_buffer(
        {.label = "staged", .size = WORDS * 4, .usage = BufferUsages::COPY_DST | BufferUsages::COPY_SRC}));
  std::atomic<bool> done{false};
  std::thread writer([&] {
    for (uint32_t i = 0; i < BUFFERS; ++i) {
      auto r = queue.write_buffer_with(buffers[i], 0, WORDS * 4, [&](std::span<std::byte> out) {
        // Slow enough that submissions on the main thread fall inside the fill.
        for (uint32_t w = 0; w < WORDS; ++w) {
          const uint32_t value = i * 1000 + w + 1;
          std::memcpy(out.data() + w * 4, &value, 4);
          if (w % 64 == 0) std::this_thread::sleep_for(std::chrono::microseconds(300));
        }
      });
      EXPECT_TRUE(r.is_ok());
    }
    done = true;
  });
  while (!done) queue.submit(std::span<const CommandBuffer>{});
  writer.join();
  queue.submit(std::span<const CommandBuffer>{});
  for (uint32_t i = 0; i < BUFFERS; ++i) {
    auto readback = device.create_buffer(
        {.label = "readback", .size = WORDS * 4, .usage = BufferUsages::MAP_READ | BufferUsages::COPY_DST});
    auto enc = device.create_command_encoder("readback");
    enc.copy_buffer_to_buffer(buffers[i], 0, readback, 0, WORDS * 4);
    queue.submit(enc.finish());
    auto words = read_as<uint32_t>(readback);
    ASSERT_EQ(words.size(), WORDS);
    for (uint32_t w = 0; w < WORDS; ++w) ASSERT_EQ(words[w], i * 1000 + w + 1) << "buffer " << i << " word " << w;
  }
}

// A queue write made on one thread never lands under a mapping made on another: it is checked and
// queued under one lock, so it comes before the map's submission or is refused. Two threads
// write the whole buffer (one value throughout, new each time) and submit, while this one maps
// it again and again; once every submission made meanwhile is done, the mapping's bytes must be
// those it resolved with.
TEST_F(GpuThreadsTest, AQueueWriteNeverLandsUnderAMappingMadeOnAnotherThread) {
  struct Case {
    const char* what;
    bool staged;  // write_buffer_with
  };
  const Case cases[] = {{"write_buffer", false}, {"write_buffer_with", true}};
  constexpr uint64_t SIZE = 4096;
  constexpr uint32_t WRITERS = 2, MAPS = 3000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto b = device.create_buffer(
        {.label = "contended", .size = SIZE, .usage = BufferUsages::MAP_READ | BufferUsages::COPY_DST});
    std::atomic<bool> stop{false};
    std::vector<std::thread> writers;
    for (uint32_t w = 0; w < WRITERS; ++w)
      writers.emplace_back([&, w] {
        std::vector<uint32_t> words(SIZE / 4);
        for (uint32_t n = 1; !stop; ++n) {
          std::fill(words.begin(), words.end(), (w + 1) << 24 | n);
          const auto bytes = std::as_bytes(std::span(words));
          // Refused whenever the buffer is mapped or pending: this thread's scope takes the error.
          device.push_error_scope(ErrorFilter::Validation);
          if (c.staged)
            (void)queue.write_buffer_with(
                b, 0, SIZE, [&](std::span<std::byte> out) { std::memcpy(out.data(), bytes.data(), SIZE); });
          else
            queue.write_buffer(b, 0, bytes);
          (void)device.pop_error_scope();
          queue.submit(std::span<const CommandBuffer>{});
        }
      });
    uint32_t maps = 0, changed = 0;
    std::vector<std::byte> resolved(SIZE);
    for (; maps < MAPS; ++maps) {
      std::promise<std::optional<std::string>> mapped;
      b.map_async(MapModes::READ, 0, SIZE, [&](std::optional<std::string> e) { mapped.set_value(std::move(e)); });
      if (auto e = mapped.get_future().get()) {
        ADD_FAILURE() << *e;
        break;
      }
      std::span<std::byte> range = b.get_mapped_range();
      std::memcpy(resolved.data(), range.data(), SIZE);
      device.poll_wait();
      changed += std::memcmp(range.data(), resolved.data(), SIZE) != 0;
      b.unmap();
    }
    stop = true;
    for (auto& t : writers) t.join();
    EXPECT_EQ(changed, 0u) << "bytes changed under " << changed << " of " << maps << " mappings";
  }
}

// Destroying textures and buffers while another thread records and submits work that names
// them is refused cleanly (ThreadSanitizer, when built with it, sees no race on the flag).
TEST_F(GpuThreadsTest, DestroyWhileAnotherThreadRecordsAndSubmits) {
  constexpr uint32_t ROUNDS = 40;
  for (uint32_t round = 0; round < ROUNDS; ++round) {
    auto tex = device.create_texture(
        gpu_test::tex2d("doomed", 4, 4, TextureFormat::Rgba8Unorm, TextureUsages::COPY_SRC | TextureUsages::COPY_DST));
    auto buf = device.create_buffer(
        {.label = "doomed", .size = 256, .usage = BufferUsages::COPY_DST | BufferUsages::COPY_SRC});
    std::thread destroyer([&] {
      tex.destroy();
      buf.destroy();
    });
    device.push_error_scope(ErrorFilter::Validation);
    auto enc = device.create_command_encoder("racing");
    enc.copy_texture_to_buffer({tex, 0, {0, 0, 0}}, {buf, {0, 256, 1}}, {1, 1, 1});
    queue.submit(enc.finish());
    destroyer.join();
    (void)device.pop_error_scope();
    // After both are destroyed, using them is always refused.
    device.push_error_scope(ErrorFilter::Validation);
    auto late = device.create_command_encoder("late");
    late.copy_texture_to_buffer({tex, 0, {0, 0, 0}}, {buf, {0, 256, 1}}, {1, 1, 1});
    queue.submit(late.finish());
    EXPECT_TRUE(device.pop_error_scope());
  }
}

}  // namespace
}  // namespace threading_test_local
