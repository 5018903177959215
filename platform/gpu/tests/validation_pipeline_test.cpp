// The pipeline layout and render pipeline rules, without a device.

#include <gtest/gtest.h>

#include <functional>

#include "gpu/tests/validation_support.hpp"

using namespace gpu;
namespace v = gpu::validation;
using validation_test::failure;

// Runs the pipeline layout and render pipeline checks over tables of cases and compares the error
// text with the expected one. A layout case lists its inputs directly, while a render pipeline
// case is a small edit to a fresh valid descriptor, so the text reported belongs to what the edit
// changed. Render cases also get a fresh fake device with the features the case grants and two
// formats made unrenderable. The texts are compared whole, so rewording a message in the rules
// means changing it here too.
TEST(Validation, PipelineLayouts) {
  Limits limits;
  // Pins the limit that the ranges are measured against: 64..128 ends exactly on it and passes,
  // while 0..132 goes past it.
  limits.max_push_constant_size = 128;
  using enum ShaderStages;
  struct Case {
    size_t layouts;  // invalid handles: no device here
    // A range is stages, start and end, not start and size: {VERTEX, 8, 8} is therefore empty and
    // refused, and {VERTEX, 2, 8} starts off a multiple of 4.
    std::vector<PushConstantRange> ranges;
    Features features;
    std::string expect;
  };
  const Case cases[] = {
      {0, {{VERTEX, 0, 64}, {FRAGMENT, 64, 128}}, Features::PUSH_CONSTANTS, ""},
      {5, {}, {}, "5 bind group layouts exceed the limit 4"},
      {1, {}, {}, "bind group layout 0 is invalid"},
      {0, {{VERTEX, 0, 64}}, {}, "push constants need the PUSH_CONSTANTS feature"},
      {0, {{VERTEX, 0, 132}}, Features::PUSH_CONSTANTS, "push constant range 0..132 is invalid"},
      {0, {{VERTEX, 8, 8}}, Features::PUSH_CONSTANTS, "push constant range 8..8 is invalid"},
      {0, {{VERTEX, 2, 8}}, Features::PUSH_CONSTANTS, "push constant range 2..8 is invalid"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expect);
    // The vector constructor makes c.layouts default handles, all invalid, so the count rule has
    // to come before the handle rule: five of them must give the limit error, one the
    // invalid-handle error.
    PipelineLayoutDescriptor desc{"l", std::vector<BindGroupLayout>(c.layouts), c.ranges};
    EXPECT_EQ(failure(v::pipeline_layout(desc, c.features, limits)), c.expect);
  }
}

TEST(Validation, RenderPipelines) {
  using F = TextureFormat;
  // The starting point passes as it stands: a 16-byte stride filled exactly by a Float32x4 at
  // offset 0, and one Rgba8Unorm target. Moving that attribute to offset 8 makes it end at 24,
  // past the stride.
  auto base = [] {
    RenderPipelineDescriptor d;
    d.vertex.buffers = {{16, VertexStepMode::Vertex, {{VertexFormat::Float32x4, 0, 0}}}};
    d.fragment = FragmentState{};
    d.fragment->targets = {ColorTargetState{F::Rgba8Unorm}};
    return d;
  };
  using D = RenderPipelineDescriptor;
  // Returns a reference, as the explicit return type asks, so that an edit reaches the descriptor
  // and not a copy of it.
  auto attr = [](D& d) -> VertexAttribute& { return d.vertex.buffers[0].attributes[0]; };
  // Target slots are optional and this dereferences slot 0 without a test, so it suits descriptors
  // where base() has filled that slot.
  auto target = [](D& d) -> ColorTargetState& { return *d.fragment->targets[0]; };
  auto depth = [](F f, bool write) {
    DepthStencilState s;
    s.format = f;
    s.depth_write_enabled = write;
    return s;
  };
  BlendState min_blend;
  // A single factor other than One is enough to break the rule for Min.
  min_blend.color = {BlendFactor::SrcAlpha, BlendFactor::One, BlendOperation::Min};
  struct Case {
    std::string expect;
    std::function<void(D&)> change;
    Features features = {};
  };
  const Case cases[] = {
      {"", [](D&) {}},
      // Vertex input.
      {"9 vertex buffers exceed the limit 8", [](D& d) { d.vertex.buffers.resize(9); }},
      {"vertex buffer 0: the stride exceeds the limit", [](D& d) { d.vertex.buffers[0].array_stride = 2052; }},
      {"vertex buffer 0: the stride 6 is not a multiple of 4", [](D& d) { d.vertex.buffers[0].array_stride = 6; }},
      {"vertex buffer 0: attribute at location 0 extends past the stride", [&](D& d) { attr(d).offset = 8; }},
      {"",  // a zero stride does not bound the attributes
       [&](D& d) {
         d.vertex.buffers[0].array_stride = 0;
         attr(d).offset = 100;
       }},
      {"vertex buffer 0: attribute offset 2 is misaligned",
       [&](D& d) {
         // The Float32 would end at 6, inside the stride of 16, so alignment to 4 is the rule left
         // to break.
         attr(d) = {VertexFormat::Float32, 2, 0};
       }},
      {"",
       [&](D& d) {
         attr(d) = {VertexFormat::Unorm8x2, 2, 0};
       }},  // aligned to its own size
      {"vertex buffer 0: shader location out of range", [&](D& d) { attr(d).shader_location = 16; }},
      {"vertex buffer 1: shader location 0 is used twice",
       [](D& d) { d.vertex.buffers.push_back(d.vertex.buffers[0]); }},
      // Primitive state.
      {"a strip index format needs a strip topology",
       [](D& d) { d.primitive.strip_index_format = IndexFormat::Uint16; }},
      {"",
       [](D& d) {
         d.primitive.topology = PrimitiveTopology::LineStrip;
         d.primitive.strip_index_format = IndexFormat::Uint32;
       }},
      {"line polygon mode needs the POLYGON_MODE_LINE feature",
       [](D& d) { d.primitive.polygon_mode = PolygonMode::Line; }},
      {"", [](D& d) { d.primitive.polygon_mode = PolygonMode::Line; }, Features::POLYGON_MODE_LINE},
      {"point polygon mode needs the POLYGON_MODE_POINT feature",
       [](D& d) { d.primitive.polygon_mode = PolygonMode::Point; }},
      {"unclipped depth needs the DEPTH_CLIP_CONTROL feature", [](D& d) { d.primitive.unclipped_depth = true; }},
      {"conservative rasterisation is not supported", [](D& d) { d.primitive.conservative = true; }},
      // Depth-stencil.
      {"format Rgba8Unorm is not a depth-stencil format", [&](D& d) { d.depth_stencil = depth(F::Rgba8Unorm, false); }},
      {"depth format Depth16Unorm is not renderable on this device",
       [&](D& d) { d.depth_stencil = depth(F::Depth16Unorm, false); }},
      {"format Stencil8 has no depth aspect to test or write",
       [&](D& d) { d.depth_stencil = depth(F::Stencil8, true); }},
      {"", [&](D& d) { d.depth_stencil = depth(F::Stencil8, false); }},
      // Multisampling.
      {"sample count 3 is invalid", [](D& d) { d.multisample.count = 3; }},
      {"", [](D& d) { d.multisample.count = 4; }},
      // Colour targets.
      {"too many colour targets", [](D& d) { d.fragment->targets.resize(9); }},
      {"colour target 0: format Depth32Float is not a renderable colour format",
       [&](D& d) { target(d).format = F::Depth32Float; }},
      {"colour target 1: format Rgba16Sint is not a renderable colour format",
       [](D& d) {
         // The empty slot 0 is passed over but still counts, so the error names target 1.
         d.fragment->targets = {std::nullopt, ColorTargetState{F::Rgba16Sint}};
       }},
      {"colour target 0: format R32Float does not support 4 samples",
       [&](D& d) {
         target(d).format = F::R32Float;
         d.multisample.count = 4;
       }},
      {"colour target 0: format R32Float is not blendable",
       [&](D& d) {
         target(d) = {F::R32Float, BlendState::alpha_blending()};
       }},
      {"colour target 0: the write mask has unknown bits",
       [&](D& d) { target(d).write_mask = static_cast<ColorWrites>(0x10); }},
      {"colour target 0: min and max blend operations need factors One", [&](D& d) { target(d).blend = min_blend; }},
      {"a pipeline needs at least one colour target or a depth-stencil state",
       [](D& d) { d.fragment->targets = {std::nullopt}; }},
      {"a pipeline needs at least one colour target or a depth-stencil state", [](D& d) { d.fragment.reset(); }},
      {"",  // depth only
       [&](D& d) {
         d.fragment.reset();
         d.depth_stencil = depth(F::Depth32Float, true);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expect);
    validation_test::Device dev;
    dev.features = c.features;
    // The fake device can render to both formats by default, so they lose that usage here and keep
    // their other capabilities.
    dev.format(F::Depth16Unorm).allowed_usages = TextureUsages::TEXTURE_BINDING;
    dev.format(F::Rgba16Sint).allowed_usages = TextureUsages::TEXTURE_BINDING;
    auto d = base();
    c.change(d);
    EXPECT_EQ(failure(v::render_pipeline(d, dev.caps())), c.expect);
  }
}
