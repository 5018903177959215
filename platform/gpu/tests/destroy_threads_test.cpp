// Objects destroyed and dropped on one thread while four others record and submit work that
// names them: each submission runs whole or is refused for the destroyed object, and every call
// the layer makes into Vulkan meanwhile is one it may make from those threads (in the
// ThreadSanitizer build, scripts/tsan-reports finds no report of ours).
#include <atomic>
#include <chrono>
#include <thread>

#include "gpu_test_util.hpp"

using namespace gpu;

namespace destroy_threads_test_local {
namespace {

class GpuDestroyThreadsTest : public gpu_test::GpuTest {
 protected:
  GpuDestroyThreadsTest() : GpuTest(gpu_test::threaded_ctx()) {}
};

// A source buffer and texture holding one value throughout, their generation's.
struct Victim {
  uint32_t generation = 0;
  Buffer buffer;
  Texture texture;
};

TEST_F(GpuDestroyThreadsTest, EncodersSubmitWhileAnotherThreadDestroysWhatTheyUse) {
  constexpr uint32_t ENCODERS = 4, ROUNDS = 40, TEXELS = 4;
  constexpr uint64_t WORDS = 64, BUFFER_BYTES = WORDS * 4, TEXTURE_ROW = 256;
  auto value_of = [](uint32_t generation) { return gpu_test::rgba(generation & 255, generation >> 8 & 255, 7, 255); };
  auto make_victim = [&](uint32_t generation) {
    const std::vector<uint32_t> words(WORDS, value_of(generation));
    Victim v{generation,
             device.create_buffer_init("victim", std::as_bytes(std::span(words)), BufferUsages::COPY_SRC),
             device.create_texture(gpu_test::tex2d(
                 "victim", TEXELS, TEXELS, TextureFormat::Rgba8Unorm,
                 TextureUsages::RENDER_ATTACHMENT | TextureUsages::COPY_SRC | TextureUsages::COPY_DST))};
    queue.write_texture({v.texture, 0, {0, 0, 0}}, std::as_bytes(std::span(words).first(TEXELS * TEXELS)),
                        {0, TEXELS * 4, TEXELS}, {TEXELS, TEXELS, 1});
    return v;
  };
  std::mutex mutex;
  Victim current = make_victim(1);
  std::atomic<uint32_t> encoding{ENCODERS}, refused{0}, ran{0};

  std::vector<std::thread> encoders;
  for (uint32_t e = 0; e < ENCODERS; ++e)
    encoders.emplace_back([&] {
      auto out = device.create_buffer({.label = "out",
                                       .size = BUFFER_BYTES + TEXTURE_ROW * TEXELS,
                                       .usage = BufferUsages::MAP_READ | BufferUsages::COPY_DST});
      for (uint32_t round = 0; round < ROUNDS; ++round) {
        Victim v;
        {
          std::lock_guard lk(mutex);
          v = current;
        }
        const uint32_t value = value_of(v.generation);
        // Refused when recorded or when submitted, whichever the destroy comes before.
        device.push_error_scope(ErrorFilter::Validation);
        auto enc = device.create_command_encoder("encoder");
        // A pass clearing the texture to the value it holds: work for the driver's raster threads.
        RenderPassColorAttachment target{.view = v.texture.create_view(),
                                         .clear_value = {gpu_test::channel(value, 0) / 255.0,
                                                         gpu_test::channel(value, 1) / 255.0,
                                                         gpu_test::channel(value, 2) / 255.0, 1.0}};
        enc.begin_render_pass({.color_attachments = {target}}).end();
        enc.copy_buffer_to_buffer(v.buffer, 0, out, 0, BUFFER_BYTES);
        enc.copy_texture_to_buffer({v.texture, 0, {0, 0, 0}}, {out, {BUFFER_BYTES, TEXTURE_ROW, TEXELS}},
                                   {TEXELS, TEXELS, 1});
        queue.submit(enc.finish());
        auto error = device.pop_error_scope();
        v = {};  // the submission holds what it uses
        if (error) {
          ++refused;
          EXPECT_NE(error->message.find(" is destroyed"), std::string::npos) << error->message;
          continue;
        }
        ++ran;
        auto words = read_as<uint32_t>(out);
        uint32_t wrong = words.size() == (BUFFER_BYTES + TEXTURE_ROW * TEXELS) / 4 ? 0 : 1;
        for (uint64_t w = 0; !wrong && w < WORDS; ++w) wrong += words[w] != value;
        for (uint32_t y = 0; !wrong && y < TEXELS; ++y)
          for (uint32_t x = 0; x < TEXELS; ++x) wrong += words[(BUFFER_BYTES + TEXTURE_ROW * y) / 4 + x] != value;
        EXPECT_EQ(wrong, 0u) << "round " << round << " of generation " << (value & 0xffff) << " read back wrong";
        if (wrong) break;
      }
      --encoding;
    });

  // The destroyer puts a new victim in place, then destroys and drops the old one, whose last
  // holders may be an encoder, a submission or the queue waiter.
  std::thread destroyer([&] {
    for (uint32_t generation = 2; encoding > 0; ++generation) {
      Victim next = make_victim(generation), old;
      {
        std::lock_guard lk(mutex);
        old = std::exchange(current, std::move(next));
      }
      old.buffer.destroy();
      old.texture.destroy();
      // Some submissions get in before the next destroy.
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
  });
  for (auto& t : encoders) t.join();
  destroyer.join();
  EXPECT_EQ(refused + ran, ENCODERS * ROUNDS);
}

}  // namespace
}  // namespace destroy_threads_test_local
