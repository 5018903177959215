// The package's example as its README shows it, compiled and run here so the two stay one: a
// device of its own, a buffer written through the queue, mapped and read back.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <future>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "gpu_test_util.hpp"

namespace {

// The fixture's instance has the validation layer on and fails the test on its messages.
class ReadmeExample : public gpu_test::GpuTest {
 protected:
  const gpu::Instance& instance = context_.instance;
};

TEST_F(ReadmeExample, ADeviceWritesABufferThroughTheQueueAndMapsItBack) {
  gpu::Adapter adapter = instance.request_adapter({}).unwrap();  // lavapipe on a machine without a GPU
  auto [device, queue] = adapter.request_device({.label = "example"}).unwrap();
  // Errors of the layer's own rules, as the fixture's device reports them.
  device.on_uncaptured_error([](const gpu::Error& e) { ADD_FAILURE() << "uncaptured GPU error: " << e.message; });

  const std::vector<uint32_t> words = {1, 2, 3, 5, 8, 13, 21, 34};
  gpu::Buffer buffer = device.create_buffer({.label = "words",
                                             .size = words.size() * sizeof(uint32_t),
                                             .usage = gpu::BufferUsages::MAP_READ | gpu::BufferUsages::COPY_DST});
  queue.write_buffer(buffer, 0, std::as_bytes(std::span(words)));

  // The map waits for the write before it; the callback runs on the layer's own thread.
  std::promise<std::optional<std::string>> mapped;
  buffer.map_async(gpu::MapModes::READ, 0, std::nullopt,
                   [&](std::optional<std::string> error) { mapped.set_value(std::move(error)); });
  std::optional<std::string> error = mapped.get_future().get();
  std::vector<uint32_t> read(words.size());
  if (!error) {
    std::span<std::byte> bytes = buffer.get_mapped_range();
    std::memcpy(read.data(), bytes.data(), bytes.size());
    buffer.unmap();
  }

  EXPECT_EQ(error, std::nullopt);
  EXPECT_EQ(read, words);
  device.poll_wait();
}

}  // namespace
