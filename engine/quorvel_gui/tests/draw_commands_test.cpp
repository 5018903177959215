// The GUI's draw through a recording tracked pass: no device, the command list as sent.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "quorvel_gui/render.hpp"
#include "quorvel_render/render_phase/pass_recorder.hpp"

namespace {

namespace rr = quorvel_render::render_resource;
using quorvel_gui::render::GuiDraw;
using quorvel_gui::render::PreparedGuiTarget;
using quorvel_gui::render::ResolvedTarget;

std::string id(std::uint32_t value) { return std::to_string(value); }

// Three of the four draws reach the pass. State shared by them is set once up front, and only the
// scissor and the draw call repeat.
TEST(GuiDrawCommands, EveryCommandDrawsWithOneAtlasBindAndScissorsInsideTheSurface) {
  PreparedGuiTarget target;
  target.vertices = rr::Buffer(gpu::Buffer{}, 256);
  target.indices = rr::Buffer(gpu::Buffer{}, 256);
  target.transform_bind_group = rr::BindGroup(gpu::BindGroup{});
  target.atlas_bind_group = rr::BindGroup(gpu::BindGroup{});
  // Each entry is a rectangle (x, y, width, height), then first index, index count and base
  // vertex. On the 16 x 16 surface the first two fit unchanged; the last starts at (8, 2) and is
  // cut from 20 x 20 to 16 - 8 = 8 wide and 16 - 2 = 14 high.
  target.draws = {
      GuiDraw{0, 0, 10, 10, 0, 6, 0},
      GuiDraw{5, 5, 10, 10, 6, 6, 4},
      GuiDraw{16, 0, 4, 4, 12, 3, 0},  // past the surface's right edge: skipped
      GuiDraw{8, 2, 20, 20, 15, 3, 8},
  };
  const rr::RenderPipeline pipeline(gpu::RenderPipeline{});
  quorvel_render::render_phase::RenderPassRecorder recorder;
  quorvel_render::render_phase::TrackedRenderPass pass(gpu::Limits{}, recorder);
  quorvel_gui::render::draw_target(target, ResolvedTarget{nullptr, gpu::TextureFormat::Rgba8Unorm, 16, 16}, pipeline,
                                   pass);
  // The expected format follows the size of `gui::Index`, so the test holds for either index
  // width.
  const std::string index_format = sizeof(gui::Index) == 2 ? "u16" : "u32";
  // The comparison is exact, order included: a scissor must come before the draw it limits. The
  // draw arguments are index count, instance count, first index, base vertex and first instance.
  const std::vector<std::string> want = {
      "set_pipeline(" + id(pipeline.id().value) + ")",
      "set_bind_group(0, " + id(target.transform_bind_group.id().value) + ", [])",
      "set_vertex_buffer(0, " + id(target.vertices.id().value) + ", 0, all)",
      "set_index_buffer(" + id(target.indices.id().value) + ", 0, " + index_format + ")",
      "set_bind_group(1, " + id(target.atlas_bind_group.id().value) + ", [])",
      "set_scissor_rect(0, 0, 10, 10)",
      "draw_indexed(6, 1, 0, 0, 0)",
      "set_scissor_rect(5, 5, 10, 10)",
      "draw_indexed(6, 1, 6, 4, 0)",
      "set_scissor_rect(8, 2, 8, 14)",
      "draw_indexed(3, 1, 15, 8, 0)",
  };
  EXPECT_EQ(recorder.commands, want);
  // Counts the group 1 binds separately, so rebinding the atlas for each draw fails here by name.
  const auto atlas_binds = std::count_if(recorder.commands.begin(), recorder.commands.end(),
                                         [](const std::string& c) { return c.starts_with("set_bind_group(1,"); });
  EXPECT_EQ(atlas_binds, 1);
}

}  // namespace
