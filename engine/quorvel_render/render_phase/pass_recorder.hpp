#pragma once
// Records what a tracked pass sends on as one line of text per command, so drawing code is
// tested without a device:
//
//   RenderPassRecorder recorder;
//   TrackedRenderPass pass(limits, recorder);
//   draw(pass);
//   EXPECT_EQ(recorder.commands, (std::vector<std::string>{"set_pipeline(3)", "draw(3, 1, 0, 0)"}));
//
// Ids are the wrappers' ids; a vertex buffer's size reads "all" when the slice has none.
#include <string>
#include <vector>

#include "quorvel_render/render_phase/draw_state.hpp"

namespace quorvel_render::render_phase::pass_recorder {

using draw_state::BindGroup;
using draw_state::BufferSlice;
using draw_state::RenderPipeline;

class RenderPassRecorder final : public draw_state::RenderPassCommands {
 public:
  std::vector<std::string> commands;

  void set_pipeline(const RenderPipeline& pipeline) override;
  void set_bind_group(std::uint32_t index, const BindGroup& group, std::span<const std::uint32_t> offsets) override;
  void set_vertex_buffer(std::uint32_t slot, const BufferSlice& slice) override;
  void set_index_buffer(const BufferSlice& slice, gpu::IndexFormat format) override;
  void set_viewport(float x, float y, float w, float h, float min_depth, float max_depth) override;
  void set_scissor_rect(std::uint32_t x, std::uint32_t y, std::uint32_t w, std::uint32_t h) override;
  void set_push_constants(gpu::ShaderStages stages, std::uint32_t offset, std::span<const std::byte> data) override;
  void draw(std::uint32_t vertices, std::uint32_t instances, std::uint32_t first_vertex,
            std::uint32_t first_instance) override;
  void draw_indexed(std::uint32_t indices, std::uint32_t instances, std::uint32_t first_index, std::int32_t base_vertex,
                    std::uint32_t first_instance) override;
  void draw_indirect(const render_resource::Buffer& indirect, std::uint64_t offset) override;
  void draw_indexed_indirect(const render_resource::Buffer& indirect, std::uint64_t offset) override;
  void end() override;
};

}  // namespace quorvel_render::render_phase::pass_recorder

namespace quorvel_render::render_phase {
using pass_recorder::RenderPassRecorder;
}  // namespace quorvel_render::render_phase
