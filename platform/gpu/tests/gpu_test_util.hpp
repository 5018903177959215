#pragma once
// Shared device for the GPU tests: lavapipe with the validation layer on. Every message the
// validation layer sends fails the running test: the fixture's own check reads them, and the test
// main reads what is left after every test, plain TEST()s on the shared device included.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <future>
#include <mutex>
#include <string>
#include <utility>

#include "gpu/gpu.hpp"
#include "quorvel_utils/testing.hpp"

namespace gpu_test {

struct Context {
  gpu::Instance instance;
  gpu::Adapter adapter;
  gpu::Device device;
  gpu::Queue queue;
  std::mutex mutex;
  std::vector<std::string> messages;
};

// `core_checks` off leaves the layer's thread-safety, object-lifetime and parameter checks on:
// Debian's layer (1.3.239) faults inside its core checks now and then while one thread records
// and others create textures and buffers, which is legal use (never with them off).
inline Context* make_context(bool core_checks) {
  auto* c = new Context;
  gpu::InstanceDescriptor desc;
  desc.flags = gpu::InstanceFlags::VALIDATION | gpu::InstanceFlags::DEBUG;
  desc.debug_handler = [c](int severity, std::string_view msg) {
    if (severity < 2) return;
    std::lock_guard lk(c->mutex);
    c->messages.emplace_back(msg);
  };
  // The layer reads its settings when an instance is made.
  const char* disables = std::getenv("VK_LAYER_DISABLES");
  const std::string saved = disables ? disables : "";
  if (!core_checks) setenv("VK_LAYER_DISABLES", "VK_VALIDATION_FEATURE_DISABLE_CORE_CHECKS_EXT", 1);
  auto inst = gpu::Instance::create(desc);
  if (!core_checks) {
    if (disables)
      setenv("VK_LAYER_DISABLES", saved.c_str(), 1);
    else
      unsetenv("VK_LAYER_DISABLES");
  }
  if (!inst) throw std::runtime_error(inst.error().message);
  c->instance = *inst;
  auto adapter = c->instance.request_adapter({});
  if (!adapter) throw std::runtime_error(adapter.error().message);
  c->adapter = *adapter;
  gpu::DeviceDescriptor dd;
  dd.label = "test device";
  dd.required_features = c->adapter.features();
  dd.required_limits = c->adapter.limits();
  auto r = c->adapter.request_device(dd);
  if (r.is_err()) throw std::runtime_error(r.error().message);
  auto& [dev, q] = r.value();
  c->device = dev;
  c->queue = q;
  c->device.on_uncaptured_error([c](const gpu::Error& e) {
    std::lock_guard lk(c->mutex);
    c->messages.push_back("uncaptured GPU error: " + e.message);
  });
  quorvel_utils::testing::add_message_source([c] {
    c->device.poll_wait();
    std::lock_guard lk(c->mutex);
    return std::exchange(c->messages, {});
  });
  return c;
}

inline Context& ctx() {
  static Context* c = make_context(true);
  return *c;
}

// For tests that drive the device from several threads at once.
inline Context& threaded_ctx() {
  static Context* c = make_context(false);
  return *c;
}

// Fails the test on any validation-layer message or uncaptured error during it.
class GpuTest : public ::testing::Test {
 protected:
  explicit GpuTest(Context& context = ctx()) : context_(context) {}

  Context& context_;
  gpu::Device& device = context_.device;
  gpu::Queue& queue = context_.queue;
  gpu::Adapter& adapter = context_.adapter;

  void TearDown() override {
    device.poll_wait();
    std::lock_guard lk(context_.mutex);
    for (auto& m : context_.messages) ADD_FAILURE() << m;
    context_.messages.clear();
  }

  template <size_t N>
  gpu::ShaderModule shader(const uint32_t (&words)[N], const char* label = "test shader") {
    return device.create_shader_module({.label = label, .spirv = std::vector<uint32_t>(words, words + N)});
  }

  gpu::Buffer buffer_with(std::span<const std::byte> bytes, gpu::BufferUsages usage, std::string label = "data") {
    return device.create_buffer_init(std::move(label), bytes, usage);
  }
  template <typename T>
  gpu::Buffer buffer_of(const std::vector<T>& values, gpu::BufferUsages usage, std::string label = "data") {
    return buffer_with(std::as_bytes(std::span(values)), usage, std::move(label));
  }

  // Maps the buffer for reading and returns its bytes (waits for the callback, which the
  // layer runs without any polling from here).
  std::vector<std::byte> read_buffer(const gpu::Buffer& buffer) {
    std::promise<std::optional<std::string>> done;
    auto fut = done.get_future();
    buffer.map_async(gpu::MapModes::READ, 0, std::nullopt,
                     [&](std::optional<std::string> err) { done.set_value(err); });
    if (fut.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
      ADD_FAILURE() << "map_async never completed";
      return {};
    }
    auto err = fut.get();
    if (err) {
      ADD_FAILURE() << "map failed: " << *err;
      return {};
    }
    auto range = buffer.get_mapped_range();
    std::vector<std::byte> out(range.begin(), range.end());
    buffer.unmap();
    return out;
  }

  template <typename T>
  std::vector<T> read_as(const gpu::Buffer& buffer) {
    auto bytes = read_buffer(buffer);
    std::vector<T> out(bytes.size() / sizeof(T));
    std::memcpy(out.data(), bytes.data(), out.size() * sizeof(T));
    return out;
  }

  // Copies mip 0 / layer 0 of a 4-bytes-per-texel texture out, rows tightly packed.
  std::vector<uint32_t> read_texture(const gpu::Texture& tex, uint32_t mip = 0, uint32_t layer = 0) {
    auto size = tex.size();
    uint32_t w = std::max(1u, size.width >> mip), h = std::max(1u, size.height >> mip);
    uint32_t bpr = (w * 4 + 255) / 256 * 256;
    auto buf = device.create_buffer({.label = "readback",
                                     .size = uint64_t(bpr) * h,
                                     .usage = gpu::BufferUsages::MAP_READ | gpu::BufferUsages::COPY_DST});
    auto enc = device.create_command_encoder("readback");
    enc.copy_texture_to_buffer({tex, mip, {0, 0, layer}}, {buf, {0, bpr, h}}, {w, h, 1});
    queue.submit(enc.finish());
    auto bytes = read_buffer(buf);
    std::vector<uint32_t> out(size_t(w) * h);
    for (uint32_t y = 0; y < h && !bytes.empty(); ++y) std::memcpy(&out[size_t(y) * w], &bytes[size_t(y) * bpr], w * 4);
    return out;
  }
};

inline gpu::TextureDescriptor tex2d(std::string label, uint32_t w, uint32_t h, gpu::TextureFormat format,
                                    gpu::TextureUsages usage, uint32_t mips = 1, uint32_t samples = 1,
                                    uint32_t layers = 1) {
  gpu::TextureDescriptor d;
  d.label = std::move(label);
  d.size = {w, h, layers};
  d.mip_level_count = mips;
  d.sample_count = samples;
  d.format = format;
  d.usage = usage;
  return d;
}

// RGBA8 packing as the bytes lie in memory (little endian): r is the lowest byte.
constexpr uint32_t rgba(uint32_t r, uint32_t g, uint32_t b, uint32_t a) { return r | g << 8 | b << 16 | a << 24; }
inline int channel(uint32_t px, int i) { return int((px >> (8 * i)) & 0xFF); }
inline bool near(uint32_t a, uint32_t b, int tol = 1) {
  for (int i = 0; i < 4; ++i)
    if (std::abs(channel(a, i) - channel(b, i)) > tol) return false;
  return true;
}
// Two bind group layout entries compared field by field, as the device sees them.
inline void expect_same_entry(const gpu::BindGroupLayoutEntry& a, const gpu::BindGroupLayoutEntry& b) {
  EXPECT_EQ(a.binding, b.binding);
  EXPECT_EQ(a.visibility, b.visibility) << "binding " << a.binding;
  EXPECT_EQ(a.kind, b.kind) << "binding " << a.binding;
  EXPECT_EQ(a.buffer.type, b.buffer.type) << "binding " << a.binding;
  EXPECT_EQ(a.buffer.has_dynamic_offset, b.buffer.has_dynamic_offset) << "binding " << a.binding;
  EXPECT_EQ(a.buffer.min_binding_size, b.buffer.min_binding_size) << "binding " << a.binding;
  EXPECT_EQ(a.texture.sample_type, b.texture.sample_type) << "binding " << a.binding;
  EXPECT_EQ(a.texture.view_dimension, b.texture.view_dimension) << "binding " << a.binding;
  EXPECT_EQ(a.texture.multisampled, b.texture.multisampled) << "binding " << a.binding;
  EXPECT_EQ(a.sampler.type, b.sampler.type) << "binding " << a.binding;
  EXPECT_EQ(a.count, b.count) << "binding " << a.binding;
}

inline std::string hex(uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%08x", v);
  return buf;
}

}  // namespace gpu_test
