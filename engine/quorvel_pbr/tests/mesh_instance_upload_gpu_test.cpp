// The GPU halves of the instance buffers on lavapipe: buffers grow to exactly what a frame needs
// and never shrink, an empty frame makes nothing, and the uniform form's first frame makes its
// buffer with the bytes already in it.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "quorvel_core_pipeline/tests/core_3d_app.hpp"
#include "quorvel_pbr/render/mesh_extract.hpp"

namespace mesh_instance_upload_gpu_test {
namespace {

using quorvel_pbr::render::mesh::MeshBatchedInstanceBuffers;
using quorvel_pbr::render::mesh::MeshCpuInstanceBuffer;
using quorvel_pbr::render::mesh_instance_data::MeshInputUniform;
using quorvel_pbr::render::mesh_instance_data::MeshUniform;

// Instance buffers are written to a real device frame by frame, and their sizes and ids are
// compared with what each frame needed. An id that stays the same shows that a buffer was reused,
// a new one that it was replaced. The first test drives the GPU-built set of buffers, including
// the swap between frames; the second drives the CPU-built buffer in its storage and uniform
// forms.
class MeshInstanceUpload : public core3d_test::Core3dAppTest {
 protected:
  void SetUp() override {
    Core3dAppTest::SetUp();
    core3d_test::init_pools();
  }
  const quorvel_render::renderer::RenderDevice& device() { return core3d_test::gpu_context().resources.device; }
  const quorvel_render::renderer::RenderQueue& queue() { return core3d_test::gpu_context().resources.queue; }
};

std::uint64_t size_of(const quorvel_render::batching::GrowableGpuBuffer& b) { return b.buffer ? b.buffer->size() : 0; }

TEST_F(MeshInstanceUpload, GpuBuiltBuffersGrowToTheFrameAndNeverShrink) {
  MeshBatchedInstanceBuffers b;
  const auto view = quorvel_ecs::Entity::from_raw_parts(5, 1);
  // Creates the view's work item entry, which the at(view) lookups below rely on.
  b.work_items_for(view, false);
  b.write_buffers(device(), queue());
  EXPECT_FALSE(b.data_buffer.buffer || b.current_input_buffer.buffer || b.work_item_buffers.at(view).gpu.buffer)
      << "an empty frame makes no buffer";

  struct Frame {
    std::size_t inputs, slots, work_items;
    std::uint64_t input_bytes, data_bytes, work_bytes;
    bool new_input_buffer;
  };
  // An input takes 80 bytes, a data slot 160 and a work item 8, so the first row needs 800, 640
  // and 24. The third row needs less and keeps its sizes. In the fourth, 11 inputs still fit in
  // 880 bytes and keep their buffer, while 5 slots grow the data buffer to 800.
  const Frame frames[] = {
      {10, 4, 3, 800, 640, 24, true},
      {11, 4, 3, 880, 640, 24, true},
      {10, 2, 1, 880, 640, 24, false},
      {11, 5, 3, 880, 800, 24, false},
  };
  const quorvel_render::render_resource::Buffer* last = nullptr;
  std::uint64_t last_id = 0;
  for (const Frame& f : frames) {
    b.current_inputs.assign(f.inputs, MeshInputUniform{});
    // The data buffer is sized from a slot count alone; there is no list of contents to fill on
    // this side.
    b.data_buffer_len = std::uint32_t(f.slots);
    auto& items = b.work_item_buffers.at(view);
    // Empties the CPU list only; the GPU buffer beside it stays, so its size carries over between
    // frames.
    items.buffer.clear();
    for (std::size_t i = 0; i < f.work_items; ++i) items.push({std::uint32_t(i), std::uint32_t(i)});
    b.write_buffers(device(), queue());
    EXPECT_EQ(size_of(b.current_input_buffer), f.input_bytes) << f.inputs;
    EXPECT_EQ(size_of(b.data_buffer), f.data_bytes) << f.slots;
    EXPECT_EQ(size_of(items.gpu), f.work_bytes) << f.work_items;
    const std::uint64_t id = b.current_input_buffer.buffer->id().value;
    // The first frame has no earlier id to compare with, so its expected value is not checked.
    if (last) {
      EXPECT_EQ(id != last_id, f.new_input_buffer) << f.inputs;
    }
    last = &*b.current_input_buffer.buffer;
    last_id = id;
  }
  b.swap_inputs();
  EXPECT_EQ(size_of(b.previous_input_buffer), 880u) << "the swap moves the GPU buffer with the list";
  // The current side takes over what the previous side held, which was no buffer yet.
  EXPECT_FALSE(b.current_input_buffer.buffer);
}

TEST_F(MeshInstanceUpload, CpuBuiltBuffersInBothForms) {
  auto storage = MeshCpuInstanceBuffer::storage();
  storage.write_buffer(device(), queue());
  EXPECT_FALSE(storage.buffer()) << "nothing pushed, nothing made";
  for (int i = 0; i < 3; ++i) storage.push(MeshUniform{});
  storage.write_buffer(device(), queue());
  ASSERT_TRUE(storage.buffer());
  // Three records of 160 bytes.
  EXPECT_EQ(storage.buffer()->size(), 480u);

  // Two records (320 bytes) per batch, batches 512 bytes apart: three records make two batches.
  auto uniform = MeshCpuInstanceBuffer::uniform(2, 256);
  for (int i = 0; i < 3; ++i) uniform.push(MeshUniform{});
  uniform.write_buffer(device(), queue());
  ASSERT_TRUE(uniform.buffer());
  const std::uint64_t first = uniform.buffer()->id().value;
  EXPECT_EQ(uniform.buffer()->size(), uniform.bytes().size());
  // The first batch is padded from 320 to 512 bytes to reach the next multiple of 256. The last
  // batch has room for two records though it holds one, and has no padding after it.
  EXPECT_EQ(uniform.bytes().size(), 512u + 320u);
  uniform.clear();
  // One record needs less than the 832 bytes already there, so the buffer must be kept.
  uniform.push(MeshUniform{});
  uniform.write_buffer(device(), queue());
  EXPECT_EQ(uniform.buffer()->id().value, first) << "bytes that fit are written into the same buffer";
}

}  // namespace
}  // namespace mesh_instance_upload_gpu_test
