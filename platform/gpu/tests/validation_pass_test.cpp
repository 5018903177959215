// The render pass, pipeline-in-pass, query and draw rules, without a device.

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <tuple>

#include "gpu/tests/validation_support.hpp"

using namespace gpu;
namespace v = gpu::validation;
using validation_test::failure;

// Each row starts from one accepted pass, an 8 x 8 colour attachment with a matching depth
// attachment, and changes it just enough to break or probe one rule. The exact message is
// compared, so a row also pins which check speaks first when a change breaks several rules, and
// how attachments are numbered.
TEST(Validation, RenderPassAttachments) {
  using F = TextureFormat;
  using enum TextureUsages;
  // The defaults, one sample and RENDER_ATTACHMENT usage, give a texture that can be attached as
  // it is. The label matters because the expected messages quote it.
  auto tex = [](const char* label, F f, Extent3d size, uint32_t samples = 1, TextureUsages usage = RENDER_ATTACHMENT) {
    return TextureDescriptor{.label = label, .size = size, .sample_count = samples, .format = f, .usage = usage};
  };
  // These descriptors must stay alive for the whole test, since the views point at them. msaa and
  // msaa_b have the same shape but are separate textures, so that two colour attachments can share
  // a resolve target without overlapping each other.
  const auto color = tex("c", F::Rgba8Unorm, {8, 8, 1}), msaa = tex("m", F::Rgba8Unorm, {8, 8, 1}, 4),
             msaa_r32 = tex("m", F::R32Float, {8, 8, 1}, 4), r32 = tex("r", F::R32Float, {8, 8, 1}),
             big = tex("b", F::Rgba8Unorm, {16, 16, 1}),
             sampled = tex("c", F::Rgba8Unorm, {8, 8, 1}, 1, TEXTURE_BINDING),
             depth = tex("d", F::Depth32Float, {8, 8, 1}), stencil = tex("s", F::Stencil8, {8, 8, 1}),
             depth_msaa = tex("d", F::Depth32Float, {8, 8, 1}, 4), big_depth = tex("d", F::Depth32Float, {16, 16, 1}),
             msaa_b = tex("n", F::Rgba8Unorm, {8, 8, 1}, 4), layered = tex("l", F::Rgba8Unorm, {8, 8, 2});
  // The facts hold a pointer to the descriptor, not a copy. A temporary would bind to the const
  // reference and leave that pointer dangling, so pass only the named textures above. Mip, layer
  // count and dimension keep their defaults until a case changes them.
  auto view = [](const TextureDescriptor& t, uint32_t layer = 0) {
    return v::ViewFacts{.texture = &t, .format = t.format, .base_layer = layer};
  };
  using Colors = std::vector<std::optional<v::ColorAttachmentFacts>>;
  using Depth = std::optional<v::DepthStencilAttachmentFacts>;
  // Dereferences slot 0 unchecked, so it may only be used while the list is non-empty and that
  // slot is filled. The loop below sets up both before it runs a change.
  auto c0 = [](Colors& c) -> v::ColorAttachmentFacts& { return *c[0]; };
  // Replaces attachment 0 as a whole. The flag says that a resolve target was asked for, and the
  // last member holds its view. They are separate so that a target which was asked for but is
  // unusable can be told from no target at all.
  auto resolve = [&](Colors& c, const TextureDescriptor& from, const TextureDescriptor& to) {
    c0(c) = {view(from), true, view(to)};
  };
  struct Case {
    std::string expect;
    // Edits the baseline in place. The lambdas capture the textures and helpers by reference,
    // which works because the table is run inside the same test body.
    std::function<void(Colors&, Depth&)> change;
  };
  const Case cases[] = {
      {"", [](Colors&, Depth&) {}},
      {"too many colour attachments", [](Colors& c, Depth&) { c.resize(9); }},
      {"colour attachment 0 is invalid", [&](Colors& c, Depth&) { c0(c).view.reset(); }},
      {"colour attachment 0: texture \"c\" is destroyed", [&](Colors& c, Depth&) { c0(c).view->destroyed = true; }},
      {"colour attachment 0: texture \"c\" lacks the RENDER_ATTACHMENT usage",
       [&](Colors& c, Depth&) { c0(c).view = view(sampled); }},
      {"colour attachment 0 must be a single mip level and layer",
       [&](Colors& c, Depth&) { c0(c).view->layer_count = 2; }},
      {"colour attachment 0 must be a 2d view",
       [&](Colors& c, Depth&) { c0(c).view->dimension = TextureViewDimension::D3; }},
      {"colour attachment 0 has the depth format Depth32Float", [&](Colors& c, Depth&) { c0(c).view = view(depth); }},
      {"colour attachment 1 has size 16 x 16 but another attachment has 8 x 8",
       [&](Colors& c, Depth&) { c.push_back(v::ColorAttachmentFacts{view(big)}); }},
      {"",  // mip 1 of a 16 x 16 texture is 8 x 8
       [&](Colors& c, Depth&) {
         c.push_back(v::ColorAttachmentFacts{view(big)});
         c.back()->view->base_mip = 1;
       }},
      {"colour attachment 2 has a different sample count from the other attachments",
       [&](Colors& c, Depth&) {
         // The empty slot 1 is skipped but still counted, so the multisampled attachment is
         // reported as number 2.
         c.insert(c.end(), {std::nullopt, v::ColorAttachmentFacts{view(msaa)}});
       }},
      // Resolve targets.
      {"",
       [&](Colors& c, Depth& d) {
         // The baseline depth attachment has one sample and the new colour attachment has four. It
         // must be dropped, or the pass would be rejected for mixed sample counts instead of
         // accepted.
         resolve(c, msaa, color);
         d.reset();
       }},
      {"colour attachment 0 resolve target is invalid",
       [&](Colors& c, Depth&) {
         // The single-sampled depth attachment stays in place here, so the row also expects the
         // unusable resolve target to be reported ahead of the sample count mismatch.
         c0(c) = {view(msaa), true, std::nullopt};
       }},
      {"colour attachment 0 is not multisampled, so it cannot have a resolve target",
       [&](Colors& c, Depth&) { resolve(c, color, color); }},
      {"colour attachment 0 resolve target must not be multisampled",
       [&](Colors& c, Depth& d) {
         resolve(c, msaa, msaa);
         d.reset();
       }},
      {"colour attachment 0 resolve target has a different format",
       [&](Colors& c, Depth& d) {
         resolve(c, msaa, r32);
         d.reset();
       }},
      {"colour attachment 0: format R32Float cannot be resolved",
       [&](Colors& c, Depth& d) {
         // Source and target are both R32Float, which gets past the format comparison. What
         // remains is whether the device can resolve that format, and the flags set in the loop
         // below do not grant it.
         resolve(c, msaa_r32, r32);
         d.reset();
       }},
      // Depth-stencil.
      {"the depth-stencil attachment is invalid", [](Colors&, Depth& d) { d->view.reset(); }},
      {"the depth-stencil attachment has the colour format Rgba8Unorm",
       [&](Colors&, Depth& d) { d->view = view(color); }},
      {"the depth-stencil attachment has size 16 x 16 but another attachment has 8 x 8",
       [&](Colors&, Depth& d) { d->view = view(big_depth); }},
      {"the depth-stencil attachment has a different sample count from the colour attachments",
       [&](Colors&, Depth& d) { d->view = view(depth_msaa); }},
      {"the depth clear value must be between 0 and 1", [](Colors&, Depth& d) { d->depth_clear_value = 1.5f; }},
      {"the depth clear value must be between 0 and 1",
       [](Colors&, Depth& d) { d->depth_clear_value = std::numeric_limits<float>::quiet_NaN(); }},
      {"",  // a read-only depth aspect is not cleared
       [](Colors&, Depth& d) {
         d->depth_clear_value = -1.0f;
         d->depth_read_only = true;
       }},
      {"",  // nor has a stencil-only format a depth aspect
       [&](Colors&, Depth& d) {
         d->view = view(stencil);
         d->depth_clear_value = 2.0f;
       }},
      // No two attachments render to one subresource.
      {"colour attachment 1 overlaps colour attachment 0 (mip level 0, layer 0 of texture \"c\")",
       [&](Colors& c, Depth&) { c.push_back(v::ColorAttachmentFacts{view(color)}); }},
      {"",
       [&](Colors& c, Depth&) {
         // Two layers of one texture are separate subresources, so sharing the texture is no
         // overlap.
         c = {v::ColorAttachmentFacts{view(layered, 0)}, v::ColorAttachmentFacts{view(layered, 1)}};
       }},
      {"colour attachment 2 overlaps colour attachment 1 (mip level 0, layer 1 of texture \"l\")",
       [&](Colors& c, Depth&) {
         // Only layer 1 is used twice. The message names the later attachment first, then the
         // earlier one it collides with, so attachment 0 on layer 0 does not appear.
         c = {v::ColorAttachmentFacts{view(layered, 0)}, v::ColorAttachmentFacts{view(layered, 1)},
              v::ColorAttachmentFacts{view(layered, 1)}};
       }},
      {"colour attachment 1 overlaps colour attachment 0 (mip level 1, layer 0 of texture \"b\")",
       [&](Colors& c, Depth&) {
         c = {v::ColorAttachmentFacts{view(big)}, v::ColorAttachmentFacts{view(big)}};
         // At mip 0 both views would be 16 x 16 and disagree with the 8 x 8 depth attachment. Mip
         // 1 brings them to 8 x 8, which leaves the overlap as the only fault, and the message
         // must then name mip level 1.
         c[0]->view->base_mip = c[1]->view->base_mip = 1;
       }},
      {"colour attachment 1 resolve target overlaps colour attachment 0 resolve target (mip level 0, layer 0 of "
       "texture \"c\")",
       [&](Colors& c, Depth& d) {
         // The two multisampled sources differ, so only their resolve targets collide. Resolve
         // targets are written by the pass too and count as rendered subresources.
         c = {v::ColorAttachmentFacts{view(msaa), true, view(color)},
              v::ColorAttachmentFacts{view(msaa_b), true, view(color)}};
         d.reset();
       }},
      {"a render pass needs at least one attachment",
       [](Colors& c, Depth& d) {
         // The list still has one entry, but an empty slot is not an attachment. Counting entries
         // instead of filled slots would let this pass through.
         c = {std::nullopt};
         d.reset();
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expect);
    // The baseline is rebuilt for every row, so no change leaks into the next one.
    Colors colors = {v::ColorAttachmentFacts{view(color)}};
    Depth ds = v::DepthStencilAttachmentFacts{view(depth), false, 1.0f};
    c.change(colors, ds);
    validation_test::Device dev;
    // The assignment replaces all the flags of the format. R32Float may then have four samples but
    // has no resolve support, which the msaa_r32 row depends on.
    dev.format(F::R32Float).flags = TextureFormatFeatureFlags::MULTISAMPLE_X4;
    auto r = v::render_pass_attachments(colors, ds, dev.caps());
    EXPECT_EQ(failure(r), c.expect);
    if (r.is_ok()) {
      // This holds for every accepted row: the 16 x 16 texture counts with its mip 1 size, and the
      // two-layer texture still gives a depth of 1 because each view covers one layer.
      EXPECT_EQ(r.value().extent, (Extent3d{8, 8, 1}));
    }
  }
  // The pass's sample count is its attachments'.
  validation_test::Device dev;
  std::optional<v::ColorAttachmentFacts> only_msaa[] = {v::ColorAttachmentFacts{view(msaa)}};
  auto r = v::render_pass_attachments(only_msaa, std::nullopt, dev.caps());
  // ASSERT rather than EXPECT, because the next line reads the value, which only a successful
  // result has.
  ASSERT_TRUE(r.is_ok()) << r.error().message;
  EXPECT_EQ(r.value().samples, 4u);
}

// A pipeline fits a pass when colour formats agree slot by slot, the depth-stencil format and
// sample count are equal, and it writes no aspect that the pass holds read-only.
TEST(Validation, PipelinesInPasses) {
  using F = TextureFormat;
  // Comparing rgba with two covers lists of unequal length: the slot past the end of the shorter
  // list is treated as having no format and is reported as "none".
  const std::vector<std::optional<F>> rgba = {F::Rgba8Unorm}, bgra = {F::Bgra8Unorm},
                                      two = {F::Rgba8Unorm, F::Rgba8Unorm};
  struct Case {
    v::TargetShape pipeline;
    bool writes_depth, writes_stencil;
    v::TargetShape pass;
    // Depth and stencil are judged separately. The first row writes depth while only stencil is
    // read-only and is accepted; the last two rows each write the very aspect that is read-only.
    bool depth_ro, stencil_ro;
    std::string expect;
  };
  const Case cases[] = {
      {{rgba, F::Depth32Float, 4}, true, false, {rgba, F::Depth32Float, 4}, false, true, ""},
      {{rgba},
       false,
       false,
       {bgra},
       false,
       false,
       "colour target 0 of the pipeline (Rgba8Unorm) does not match the pass attachment (Bgra8Unorm)"},
      {{rgba},
       false,
       false,
       {two},
       false,
       false,
       "colour target 1 of the pipeline (none) does not match the pass attachment (Rgba8Unorm)"},
      {{rgba},
       false,
       false,
       {rgba, F::Depth32Float},
       false,
       false,
       "the pipeline's depth-stencil format does not match the pass attachment"},
      {{rgba, {}, 4}, false, false, {rgba, {}, 1}, false, false, "the pipeline has 4 samples but the pass has 1"},
      {{rgba, F::Depth32Float},
       true,
       false,
       {rgba, F::Depth32Float},
       true,
       false,
       "the pipeline writes to a read-only depth-stencil attachment"},
      {{rgba, F::Depth24PlusStencil8},
       false,
       true,
       {rgba, F::Depth24PlusStencil8},
       false,
       true,
       "the pipeline writes to a read-only depth-stencil attachment"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expect);
    EXPECT_EQ(
        failure(v::pipeline_fits_pass(c.pipeline, c.writes_depth, c.writes_stencil, c.pass, c.depth_ro, c.stencil_ro)),
        c.expect);
  }
}

// Covers the use of a single query, the pair of timestamps a pass may write, and the copying of
// results into a buffer.
TEST(Validation, Queries) {
  // Four queries, so index 3 is the last valid one and index 4 the first to be refused.
  const QuerySetDescriptor set{"q", QueryType::Timestamp, 4};
  EXPECT_EQ(failure(v::query_use(&set, 3, QueryType::Timestamp)), "");
  EXPECT_EQ(failure(v::query_use(nullptr, 0, QueryType::Timestamp)), "the query set is invalid");
  EXPECT_EQ(failure(v::query_use(&set, 0, QueryType::Occlusion)), "query set \"q\" has the wrong type");
  EXPECT_EQ(failure(v::query_use(&set, 4, QueryType::Timestamp)),
            "query index 4 is out of range for query set \"q\" of 4");

  struct Writes {
    // Either end may be left out, but not both, and the two may not name the same query.
    std::optional<uint32_t> begin, end;
    std::string expect;
  };
  const Writes writes[] = {
      {0, 1, ""},
      {3, std::nullopt, ""},
      {std::nullopt, 3, ""},
      {std::nullopt, std::nullopt, "timestamp writes name neither a beginning nor an end of pass query"},
      {2, 2, "timestamp writes name query 2 for both the beginning and the end of the pass"},
  };
  for (const auto& w : writes) {
    SCOPED_TRACE(w.expect);
    EXPECT_EQ(failure(v::pass_timestamp_writes({{}, w.begin, w.end})), w.expect);
  }

  // The two buffers differ only in usage, so a row that swaps one for the other tests the usage
  // check alone.
  const v::BufferFacts resolve{"r", 512, BufferUsages::QUERY_RESOLVE}, other{"r", 512, BufferUsages::COPY_DST};
  struct Case {
    const QuerySetDescriptor* set;
    uint32_t first, count;
    std::optional<v::BufferFacts> dst;
    uint64_t offset;
    std::string expect;
  };
  // Three values per query: four queries take 96 bytes, eleven 264.
  const QuerySetDescriptor stats{
      "s",
      QueryType::PipelineStatistics,
      16,
      {PipelineStatisticName::VertexShaderInvocations, PipelineStatisticName::ClipperInvocations,
       PipelineStatisticName::ClipperPrimitivesOut}};
  // Offset 256 leaves 256 bytes of the 512. Ten statistics queries take 10 x 3 x 8 = 240 and fit;
  // eleven take 264 and do not. An empty range starting at the end of the set, first 4 and count
  // 0, is valid. The end of a query range is summed in 64 bits: UINT32_MAX + 2 must read
  // 4294967297, since a wrapped sum of 1 would look in range.
  const Case cases[] = {
      {&stats, 0, 10, resolve, 256, ""},
      {&stats, 0, 11, resolve, 256, "the results do not fit buffer \"r\""},
      {&set, 0, 4, resolve, 256, ""},  // 32 bytes of results from offset 256
      {&set, 4, 0, resolve, 0, ""},
      {nullptr, 0, 1, resolve, 0, "the query set is invalid"},
      {&set, 0, 1, std::nullopt, 0, "the buffer is invalid or destroyed"},
      {&set, 0, 1, other, 0, "buffer \"r\" lacks the QUERY_RESOLVE usage"},
      {&set, 2, 3, resolve, 0, "queries 2..5 are out of range for query set \"q\""},
      {&set, UINT32_MAX, 2, resolve, 0, "queries 4294967295..4294967297 are out of range for query set \"q\""},
      {&set, 0, 1, resolve, 8, "the destination offset 8 is not a multiple of 256"},
      {&set, 0, 4, resolve, 512, "the results do not fit buffer \"r\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expect);
    EXPECT_EQ(failure(v::query_resolve(c.set, c.first, c.count, c.dst, c.offset)), c.expect);
  }
}

TEST(Validation, PassStateCommands) {
  using enum ShaderStages;
  // One range must cover both the bytes and all the stages of a call. VERTEX alone may use the
  // range shared with FRAGMENT, but VERTEX | COMPUTE is refused because neither range has both.
  const PushConstantRange ranges[] = {{VERTEX | FRAGMENT, 0, 64}, {COMPUTE, 64, 128}};
  struct Push {
    ShaderStages stages;
    uint32_t offset;
    uint64_t size;
    std::string expect;
  };
  // 16 + 48 ends exactly at 64 and is accepted, while 48 + 32 = 80 runs past it. The last size is
  // 2^64 - 4, itself a multiple of 4, so alignment does not catch it, and a wrapped end of 0 would
  // seem to lie inside the range.
  const Push pushes[] = {
      {VERTEX, 16, 48, ""},
      {VERTEX | FRAGMENT, 0, 64, ""},
      {COMPUTE, 64, 64, ""},
      {VERTEX, 2, 4, "offset and size must be multiples of 4"},
      {VERTEX, 0, 6, "offset and size must be multiples of 4"},
      {VERTEX, 48, 32, "the range is not covered by the pipeline layout's push constant ranges"},
      {VERTEX | COMPUTE, 64, 4, "the range is not covered by the pipeline layout's push constant ranges"},
      // offset + size is 2^64
      {VERTEX, 4, UINT64_MAX - 3, "the range is not covered by the pipeline layout's push constant ranges"},
  };
  for (const auto& c : pushes) {
    SCOPED_TRACE(c.expect);
    EXPECT_EQ(failure(v::push_constants(ranges, c.stages, c.offset, c.size)), c.expect);
  }

  // Viewports, against a device whose largest texture is 16 wide: they may reach past the
  // attachments, to within -32..31.
  Limits small;
  small.max_texture_dimension_2d = 16;
  // Comparisons with NaN are false, so range checks written as "reject if less or greater" would
  // let it through. Non-finite values therefore have a message of their own, and infinity gets
  // that one rather than the size limit's.
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  struct Viewport {
    float x, y, w, h, lo, hi;
    std::string expect;
  };
  // With the limit at 16 the bounds are -2 x 16 = -32 and 2 x 16 - 1 = 31.
  const std::string leaves = "the viewport leaves the range -32..31";
  // The far edge counts as well as the origin: 15 + 16 = 31 is accepted, 16 + 16 = 32 and 15.5 +
  // 16 = 31.5 are not. A viewport of zero size, or with equal depth bounds, is valid. Size is
  // checked against the limit ahead of position, so a width of 1e30 reports the limit.
  const Viewport viewports[] = {
      {0, 0, 8, 8, 0, 1, ""},
      {0, 0, 0, 0, 0.5f, 0.5f, ""},
      {7.5f, 0, 0.5f, 8, 0, 1, ""},
      {1, 0, 8, 8, 0, 1, ""},  // past an 8 x 8 target's edge
      {-32, -32, 16, 16, 0, 1, ""},
      {15, 15, 16, 16, 0, 1, ""},  // ends at 31
      {0, 0, -1, 8, 0, 1, "the viewport is invalid"},
      {0, 0, 8, 8, -0.1f, 1, "the viewport is invalid"},
      {0, 0, 8, 8, 0, 1.5f, "the viewport is invalid"},
      {0, 0, 8, 8, 0.6f, 0.5f, "the viewport is invalid"},
      {0, 0, 16.5f, 1, 0, 1, "the viewport is larger than the limit 16"},
      {0, 0, 1e30f, 1, 0, 1, "the viewport is larger than the limit 16"},
      {-32.5f, 0, 1, 1, 0, 1, leaves},
      {0, -33, 1, 1, 0, 1, leaves},
      {16, 0, 16, 1, 0, 1, leaves},
      {0, 15.5f, 1, 16, 0, 1, leaves},
      {nan, 0, 1, 1, 0, 1, "the viewport is not finite"},
      {0, 0, inf, 1, 0, 1, "the viewport is not finite"},
      {0, 0, 1, 1, nan, 1, "the viewport is not finite"},
  };
  for (const auto& c : viewports) {
    // Many rows share one message, so the trace prints the numbers to tell them apart.
    SCOPED_TRACE(testing::Message() << c.x << " " << c.y << " " << c.w << " " << c.h << " " << c.lo << " " << c.hi);
    EXPECT_EQ(failure(v::viewport(c.x, c.y, c.w, c.h, c.lo, c.hi, small)), c.expect);
  }
  // Scissor rectangles in a pass of 8 x 8 attachments.
  const Extent3d target = {8, 8, 1};
  struct Scissor {
    uint32_t x, y, w, h;
    std::string expect;
  };
  // Unlike a viewport, a scissor rectangle must stay inside the attachments. An empty one may sit
  // on the far corner at 8, 8, but a start of 9 is refused even with zero height.
  const Scissor scissors[] = {
      {0, 0, 8, 8, ""},
      {8, 8, 0, 0, ""},
      {4, 0, 5, 1, "the rectangle at 4, 0 of 5 x 1 leaves the attachments of 8 x 8"},
      {0, 9, 1, 0, "the rectangle at 0, 9 of 1 x 0 leaves the attachments of 8 x 8"},
      // x + width wraps to 1
      {UINT32_MAX, 0, 2, 1, "the rectangle at 4294967295, 0 of 2 x 1 leaves the attachments of 8 x 8"},
      {0, 1u << 31, 1, 1, "the rectangle at 0, 2147483648 of 1 x 1 leaves the attachments of 8 x 8"},
  };
  for (const auto& c : scissors) {
    SCOPED_TRACE(c.expect);
    EXPECT_EQ(failure(v::scissor_rect(c.x, c.y, c.w, c.h, target)), c.expect);
  }

  Limits limits;
  // 65535 is the largest count allowed in a dimension, and a count of zero is valid.
  EXPECT_EQ(failure(v::dispatch_size(65535, 1, 0, limits)), "");
  EXPECT_EQ(failure(v::dispatch_size(1, 65536, 1, limits)), "(1, 65536, 1) exceeds the limit 65535 per dimension");
}

// Both binding functions return the number of bytes bound, so accepted rows check that size as
// well as the lack of an error.
TEST(Validation, VertexAndIndexBufferBindings) {
  using enum BufferUsages;
  Limits limits;
  const v::BufferFacts vb{"v", 64, VERTEX}, ib{"i", 64, INDEX};
  struct Case {
    bool vertex;  // set_vertex_buffer, else set_index_buffer (Uint32 unless said)
    std::optional<v::BufferFacts> buffer;
    uint64_t offset;
    // Without a size the binding runs to the end of the buffer: offset 4 of 64 binds 60 bytes.
    std::optional<uint64_t> size;
    std::string expect;
    // Read only when the binding succeeds. These two members come last with defaults so that
    // failing rows can leave them out.
    uint64_t bound = 0;
    IndexFormat format = IndexFormat::Uint32;
  };
  auto destroyed = vb;
  // Must be set before the table below is built, because its rows copy the facts.
  destroyed.destroyed = true;
  // An offset of 68 with no size is reported as 68..68; subtracting it from 64 unsigned would give
  // a huge remainder instead. The sizes UINT64_MAX - 15 and UINT64_MAX - 7 bring offset + size to
  // exactly 2^64, which wraps to 0 and would pass a plain end check. Index offsets align to the
  // index size, so offset 2 suits Uint16 but not Uint32.
  const Case cases[] = {
      {true, vb, 0, {}, "", 64},
      {true, vb, 64, {}, "", 0},  // an empty tail binds nothing
      {true, vb, 16, 32, "", 32},
      {true, std::nullopt, 0, {}, "the buffer is invalid or destroyed"},
      {true, destroyed, 0, {}, "the buffer is invalid or destroyed"},
      {true, ib, 0, {}, "buffer \"i\" lacks the VERTEX usage"},
      {true, vb, 2, {}, "offset 2 is not a multiple of 4"},
      {true, vb, 68, {}, "range 68..68 is past the end of buffer \"v\" of size 64"},
      {true, vb, 16, 64, "range 16..80 is past the end of buffer \"v\" of size 64"},
      {true, vb, 16, UINT64_MAX - 15, "range 16..18446744073709551616 is past the end of buffer \"v\" of size 64"},
      {false, ib, 4, {}, "", 60},
      {false, ib, 2, {}, "", 62, IndexFormat::Uint16},
      {false, std::nullopt, 0, {}, "the buffer is invalid or destroyed"},
      {false, vb, 0, {}, "buffer \"v\" lacks the INDEX usage"},
      {false, ib, 2, {}, "offset 2 is not a multiple of the index size 4"},
      {false, ib, 8, 60, "the range is past the end of buffer \"i\""},
      {false, ib, 8, UINT64_MAX - 7, "the range is past the end of buffer \"i\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expect);
    auto r = c.vertex ? v::vertex_buffer_binding(1, c.buffer, c.offset, c.size, limits)
                      : v::index_buffer_binding(c.buffer, c.format, c.offset, c.size);
    EXPECT_EQ(failure(r), c.expect);
    if (r.is_ok()) {
      EXPECT_EQ(r.value(), c.bound);
    }
  }
  // The same buffer, offset and size are accepted for slot 1 in the table, so only the slot number
  // can fail here.
  EXPECT_EQ(failure(v::vertex_buffer_binding(8, vb, 0, {}, limits)), "slot 8 exceeds the limit");
}

// Checks that a draw stays inside its vertex, index and indirect buffers, with most of the numbers
// chosen at an exact end or where the arithmetic could wrap.
TEST(Validation, DrawRanges) {
  const VertexBufferLayout layouts[] = {
      {16, VertexStepMode::Vertex, {{VertexFormat::Float32x4, 0, 0}}},
      {8, VertexStepMode::Instance, {{VertexFormat::Float32x2, 0, 1}}},
      {4, VertexStepMode::Vertex, {}},  // no attributes: never read
  };
  // For each slot, extents is how many bytes of one element are read and bound is how many bytes
  // are bound. A draw needs (first + count - 1) x stride + extent: vertices 0..5 need 4 x 16 + 16
  // = 80 of slot 0's 64. Slot 2 has nothing bound and must not fail a draw, since it has no
  // attributes.
  const uint64_t extents[] = {16, 8, 0}, bound[] = {64, 16, 0};
  struct Case {
    VertexStepMode mode;
    uint64_t first, count;
    std::string expect;
  };
  // Only slots with the row's step mode are checked, which is why instance rows name slot 1. A
  // count of 0 reads nothing, so even first = 1000 is valid. In the last row the range itself fits
  // in 64 bits, but multiplying by the stride of 16 does not.
  const Case cases[] = {
      {VertexStepMode::Vertex, 0, 4, ""},
      {VertexStepMode::Vertex, 1000, 0, ""},
      {VertexStepMode::Vertex, 0, 5, "the vertex range 0..5 needs 80 bytes of vertex buffer slot 0, which has 64"},
      {VertexStepMode::Instance, 1, 1, ""},
      {VertexStepMode::Instance, 0, 3, "the instance range 0..3 needs 24 bytes of vertex buffer slot 1, which has 16"},
      // draw() gives 32-bit firsts and counts: their sum goes past 2^32, not round.
      {VertexStepMode::Vertex, UINT32_MAX, UINT32_MAX,
       "the vertex range 4294967295..8589934590 needs 137438953440 bytes of vertex buffer slot 0, which has 64"},
      {VertexStepMode::Instance, UINT32_MAX, 1,
       "the instance range 4294967295..4294967296 needs 34359738368 bytes of vertex buffer slot 1, which has 16"},
      // Past 2^64: first + count - 1 would wrap to 0 and need only 16 bytes.
      {VertexStepMode::Vertex, UINT64_MAX, 2,
       "the vertex range 18446744073709551615..18446744073709551617 needs more than 18446744073709551615 bytes of "
       "vertex buffer slot 0, which has 64"},
      {VertexStepMode::Vertex, UINT64_MAX / 8, 1,
       "the vertex range 2305843009213693951..2305843009213693952 needs more than 18446744073709551615 bytes of "
       "vertex buffer slot 0, which has 64"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expect);
    EXPECT_EQ(failure(v::vertex_range(layouts, extents, bound, c.first, c.count, c.mode)), c.expect);
  }

  using I = IndexFormat;
  // Twelve bytes hold six Uint16 indices, and 2 + 4 = 6 ends exactly there. With no strip index
  // format the pipeline accepts either index format.
  EXPECT_EQ(failure(v::index_range(std::nullopt, I::Uint16, 12, 2, 4)), "");
  EXPECT_EQ(failure(v::index_range(std::nullopt, I::Uint16, 12, 3, 4)),
            "indices 3..7 are past the end of the index buffer (6 indices)");
  EXPECT_EQ(failure(v::index_range(I::Uint32, I::Uint32, 12, 0, 3)), "");
  // The single index fits the buffer, so only the format mismatch can fail this call.
  EXPECT_EQ(failure(v::index_range(I::Uint32, I::Uint16, 12, 0, 1)),
            "the index format differs from the pipeline's strip index format");
  EXPECT_EQ(failure(v::index_range(std::nullopt, I::Uint32, 12, UINT32_MAX, UINT32_MAX)),
            "indices 4294967295..8589934590 are past the end of the index buffer (3 indices)");

  const v::BufferFacts ind{"d", 32, BufferUsages::INDIRECT}, other{"d", 32, BufferUsages::VERTEX};
  // 12 + 20 = 32 ends exactly at the end of the buffer.
  EXPECT_EQ(failure(v::indirect_range(ind, 12, 20)), "");
  EXPECT_EQ(failure(v::indirect_range(std::nullopt, 0, 20)), "the indirect buffer is invalid or destroyed");
  EXPECT_EQ(failure(v::indirect_range(other, 0, 20)), "buffer \"d\" lacks the INDIRECT usage");
  // 2 + 16 = 18 lies inside the buffer, which leaves alignment as the only fault.
  EXPECT_EQ(failure(v::indirect_range(ind, 2, 16)), "the indirect offset 2 is not a multiple of 4");
  EXPECT_EQ(failure(v::indirect_range(ind, 16, 20)),
            "the indirect range 16..36 is past the end of buffer \"d\" of size 32");
  // offset + bytes wraps to 12, inside the buffer.
  EXPECT_EQ(failure(v::indirect_range(ind, UINT64_MAX - 3, 16)),
            "the indirect range 18446744073709551612..18446744073709551628 is past the end of buffer \"d\" of size 32");
}
