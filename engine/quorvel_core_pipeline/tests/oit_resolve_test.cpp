// The transparency resolve on lavapipe: per-pixel fragment lists filled by hand are sorted and
// blended against a CPU reference of the sorted "over" blend, fragments behind the opaque depth
// are left out, empty pixels keep their colour, every list is emptied, and a view whose
// viewport is offset in its target reads the lists by viewport-relative pixel, as the draw
// module stores them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "post_gpu.hpp"
#include "quorvel_core_pipeline/oit/resolve/node.hpp"
#include "quorvel_core_pipeline/oit/resolve/resolve.hpp"

namespace oit_resolve_test {
namespace {

using post_gpu::Picture;
using post_gpu::Rgba;
using quorvel_ecs::Entity;
namespace oit = quorvel_core_pipeline::oit;

// The shared-exponent packing the draw module writes.
std::uint32_t rgb9e5(float r, float g, float b) {
  // The tiny lower bound keeps the logarithm finite for black.
  const float max_value = std::max({r, g, b, 1e-9f});
  // The exponent is chosen so that the largest channel fills the nine bits, and the clamp keeps it
  // from going below 0. For 0.5 the logarithm is -1, the exponent 15 and the scale 1/512, which
  // gives a mantissa of 256.
  int exponent = std::max(-16, int(std::floor(std::log2(max_value)))) + 1 + 15;
  float scale = std::ldexp(1.0f, exponent - 15 - 9);
  // Rounding can push the largest mantissa to 512, which needs a tenth bit. 0.9999 * 512 rounds to
  // 512, so the exponent goes up by one, the scale doubles and the mantissa becomes 256.
  if (int(std::floor(max_value / scale + 0.5f)) == 512) {
    ++exponent;
    scale *= 2.0f;
  }
  auto m = [&](float v) { return std::uint32_t(std::floor(v / scale + 0.5f)) & 0x1ff; };
  return m(r) | m(g) << 9 | m(b) << 18 | std::uint32_t(exponent) << 27;
}
// Packs depth into the low 24 bits and alpha into the high 8, both rounded to the nearest step. An
// alpha of 0.5 is stored as 128, so it reads back as 128/255, a little over one half.
std::uint32_t depth_alpha(float depth, float alpha) {
  return (std::uint32_t(depth * 16777215.0f + 0.5f) & 0xffffff) | std::uint32_t(alpha * 255.0f + 0.5f) << 24;
}

// Colour is not yet multiplied by alpha; the reference does that when it blends.
struct Fragment {
  Rgba color;  // alpha in .a
  float depth;
};

// The reference: front to back (larger depth nearer), stop behind the opaque depth or at full
// cover, then over the target.
Rgba reference(std::vector<Fragment> fragments, float opaque_depth, Rgba target) {
  // The stable sort keeps fragments of equal depth in the order in which they were stored, the
  // order the resolve is expected to keep too.
  std::stable_sort(fragments.begin(), fragments.end(), [](const Fragment& a, const Fragment& b) { return a.depth > b.depth; });
  float acc[4] = {0, 0, 0, 0};
  for (const Fragment& f : fragments) {
    // The list is sorted, so once one fragment lies behind the opaque surface all later ones do as
    // well. A fragment exactly at the opaque depth still counts.
    if (f.depth < opaque_depth) break;
    // Alpha takes the same 8-bit rounding as the packed list, so that the reference does not
    // differ by that rounding.
    const float a = std::floor(f.color.a * 255.0f + 0.5f) / 255.0f;
    const float src[4] = {f.color.r * a, f.color.g * a, f.color.b * a, a};
    // Each fragment is seen only through what the nearer ones have left uncovered.
    const float keep = 1.0f - acc[3];
    for (int i = 0; i < 4; ++i) acc[i] += keep * src[i];
    if (acc[3] == 1.0f) break;
  }
  const float keep = 1.0f - acc[3];
  return {acc[0] + keep * target.r, acc[1] + keep * target.g, acc[2] + keep * target.b, acc[3] + keep * target.a};
}

// The pipeline is specialized for this number and the lists are laid out for it; the two must
// agree.
constexpr std::int32_t kLayers = 4;

// resolve() builds the lists, draws one view and returns its picture; counts_after() then reads
// back the list counts of that same call.
class OitResolve : public post_gpu::PostGpuTest {
 protected:
  void SetUp() override {
    PostGpuTest::SetUp();
    add_shader(oit::resolve::OIT_RESOLVE_SHADER_HANDLE, oit::resolve::OIT_RESOLVE_WGSL, "oit_resolve.wgsl");
    world.insert_resource(oit::resolve::OitResolvePipeline::from_world(world));
    pipeline = world.resource<post_gpu::PipelineCache>().queue_render_pipeline(
        oit::resolve::specialize_oit_resolve_pipeline(world.resource<oit::resolve::OitResolvePipeline>(),
                                                      {true, kLayers}));
    // Compiled before any test draws, since each test runs the node a single time and would get no
    // picture from a pipeline that is still queued.
    compile(pipeline);
  }

  // Resolves a target of w x h whose view covers `viewport` (x, y, width, height), with the
  // given fragments per viewport pixel, over `background` and an opaque depth of `opaque`.
  Picture resolve(std::uint32_t w, std::uint32_t h, std::array<std::uint32_t, 4> viewport,
                  const std::vector<std::pair<std::uint32_t, std::vector<Fragment>>>& lists, Rgba background,
                  float opaque, std::int32_t stored_count = -1) {
    const quorvel_render::renderer::RenderDevice device(prepass_test::gpu_context().device);
    const auto& queue = prepass_test::gpu_context().queue;
    oit::OitBuffers buffers = oit::OitBuffers::create(device);
    // One entry for each viewport pixel, not for each target pixel.
    const std::uint32_t plane = viewport[2] * viewport[3];
    buffers.layers.reserve(std::uint64_t(plane) * kLayers, device);
    buffers.layer_ids.reserve(plane, device);
    // Readable afterwards, to see the counts emptied.
    buffers.layer_ids.buffer = device.create_buffer(
        {"oit_layer_ids", plane * 4u,
         gpu::BufferUsages::STORAGE | gpu::BufferUsages::COPY_DST | gpu::BufferUsages::COPY_SRC, false});
    std::vector<std::uint32_t> layers(std::size_t(plane) * kLayers * 2, 0);
    std::vector<std::int32_t> counts(plane, 0);
    for (const auto& [index, fragments] : lists) {
      // A stored count of 0 or more replaces the true length, which lets a test claim more
      // fragments than the list can hold.
      counts[index] = stored_count >= 0 ? stored_count : std::int32_t(fragments.size());
      for (std::size_t k = 0; k < fragments.size(); ++k) {
        const Fragment& f = fragments[k];
        // Slots are laid out in planes: first slot 0 of all pixels, then slot 1, and so on, with
        // two words each. In a 4x2 viewport, slot 1 of pixel 5 is entry 5 + 8 = 13 and starts at
        // word 26.
        const std::size_t at = (index + k * plane) * 2;
        layers[at] = rgb9e5(f.color.r, f.color.g, f.color.b);
        layers[at + 1] = depth_alpha(f.depth, f.color.a);
      }
    }
    queue.write_buffer(buffers.layers.buffer->gpu(), 0, std::as_bytes(std::span(layers)));
    queue.write_buffer(buffers.layer_ids.buffer->gpu(), 0, std::as_bytes(std::span(counts)));
    // The handle is taken before the buffers move into the world, so that counts_after() can still
    // reach the counts.
    layer_ids = buffers.layer_ids.buffer->gpu();
    world.insert_resource(std::move(buffers));

    quorvel_render::view::uniforms::ViewUniform view;
    view.viewport = {float(viewport[0]), float(viewport[1]), float(viewport[2]), float(viewport[3])};
    world.insert_resource(post_gpu::view_uniforms(view));
    // The bind group is made from the list buffers and the view uniform, so both have to be in the
    // world first.
    post_gpu::run_system_once<&oit::resolve::prepare_oit_resolve_bind_group>(world);

    // The opaque depth, by clearing.
    auto depth = post_gpu::texture(w, h, gpu::TextureFormat::Depth32Float,
                                   gpu::TextureUsages::RENDER_ATTACHMENT | gpu::TextureUsages::TEXTURE_BINDING);
    {
      auto encoder = prepass_test::gpu_context().device.create_command_encoder("opaque depth");
      gpu::RenderPassDescriptor desc;
      gpu::RenderPassDepthStencilAttachment d;
      d.view = depth.default_view.gpu();
      d.depth_load = gpu::LoadOp::Clear;
      d.depth_clear_value = opaque;
      desc.depth_stencil_attachment = d;
      // The pass draws nothing; beginning it performs the clear, which gives the whole target one
      // opaque depth.
      encoder.begin_render_pass(desc).end();
      queue.submit(encoder.finish());
    }
    auto camera = prepass_test::extracted_camera(std::nullopt, quorvel_math::UVec2{w, h});
    // A view that covers its whole target is left without an explicit viewport, so both forms of
    // camera are exercised.
    if (viewport != std::array<std::uint32_t, 4>{0, 0, w, h}) {
      quorvel_render::camera::Viewport v;
      v.physical_position = {viewport[0], viewport[1]};
      v.physical_size = {viewport[2], viewport[3]};
      camera.viewport = v;
    }
    const Entity e =
        world
            .spawn(std::tuple{camera, post_gpu::view_target(Picture::filled(w, h, background)),
                              quorvel_render::view::uniforms::ViewUniformOffset{0},
                              oit::resolve::OitResolvePipelineId{pipeline},
                              quorvel_render::view::ViewDepthTexture(depth.texture, depth.default_view, 0.0f)})
            .id();
    run(quorvel_render::render_graph::ViewNodeRunner<oit::resolve::node::OitResolveNode>(world), e,
        quorvel_core_pipeline::core_3d::Node3d::EndMainPass);
    // The resolve blends onto the current main texture instead of writing the other one, so the
    // index does not move.
    EXPECT_EQ(world.get<quorvel_render::view::view_target::ViewTarget>(e)->main_texture_index->load(), 0u);
    return post_gpu::current(world, e);
  }

  // Reads the first n counts back to the CPU. It must follow resolve(), which sets the buffer, and
  // n may not exceed that call's number of viewport pixels.
  std::vector<std::int32_t> counts_after(std::uint32_t n) {
    const auto& g = prepass_test::gpu_context();
    // A buffer that can be mapped for reading may otherwise only be a copy destination, so the
    // counts go through this separate one.
    gpu::Buffer out = g.device.create_buffer({"counts", n * 4u, gpu::BufferUsages::MAP_READ | gpu::BufferUsages::COPY_DST, false});
    auto encoder = g.device.create_command_encoder("counts");
    encoder.copy_buffer_to_buffer(layer_ids, 0, out, 0, n * 4u);
    g.queue.submit(encoder.finish());
    std::promise<std::optional<std::string>> done;
    auto mapped = done.get_future();
    out.map_async(gpu::MapModes::READ, 0, std::nullopt, [&](std::optional<std::string> err) { done.set_value(err); });
    // The wait runs the map callback, which fulfils the promise; asking the future earlier would
    // block forever.
    g.device.poll_wait();
    EXPECT_EQ(mapped.get(), std::nullopt);
    auto range = out.get_mapped_range();
    std::vector<std::int32_t> counts(n);
    // The counts are copied out first, because the mapped range is no longer valid after unmap().
    std::memcpy(counts.data(), range.data(), n * 4u);
    out.unmap();
    return counts;
  }

  quorvel_render::render_resource::pipeline::CachedRenderPipelineId pipeline;
  // The count buffer of the latest resolve() call, replaced by each new one.
  gpu::Buffer layer_ids;
};

void expect_near(const Rgba& got, const Rgba& want, const char* what) {
  // rgb9e5 keeps 9 bits, alpha 8, and the target is half float.
  EXPECT_NEAR(got.r, want.r, 0.01f) << what;
  EXPECT_NEAR(got.g, want.g, 0.01f) << what;
  EXPECT_NEAR(got.b, want.b, 0.01f) << what;
  EXPECT_NEAR(got.a, want.a, 0.01f) << what;
}

TEST_F(OitResolve, OverlappingLayersMatchTheSortedBlendAndEveryListIsEmptied) {
  const Rgba background{0.2f, 0.4f, 0.6f, 1.0f};
  const float opaque = 0.3f;
  // Stored out of order; one fragment lies behind the opaque surface.
  const std::vector<Fragment> three = {{{1, 0, 0, 0.5f}, 0.4f}, {{0, 1, 0, 0.25f}, 0.9f}, {{0, 0, 1, 0.75f}, 0.6f}};
  // The white fragment at depth 0.1 lies behind the opaque 0.3 although it is stored first, so
  // only the half-covering one at 0.5 may show.
  const std::vector<Fragment> behind = {{{1, 1, 1, 1.0f}, 0.1f}, {{1, 0, 1, 0.5f}, 0.5f}};
  // Fills all four slots. Sorted, it runs 0.95, 0.9, 0.8, and the opaque yellow at 0.8 completes
  // the cover, so the cyan at 0.7 must not show.
  const std::vector<Fragment> full = {{{1, 1, 0, 1.0f}, 0.8f}, {{0, 1, 1, 1.0f}, 0.7f}, {{1, 0, 0, 0.5f}, 0.9f},
                                      {{0, 0, 1, 0.5f}, 0.95f}};
  const std::vector<Fragment> equal = {{{1, 0, 0, 0.5f}, 0.5f}, {{0, 0, 1, 0.5f}, 0.5f}};
  // List indices count along the rows of a picture four wide: 1 and 2 are in the first row, 4 is
  // (0, 1) and 5 is (1, 1).
  const Picture out = resolve(4, 2, {0, 0, 4, 2}, {{1, three}, {2, behind}, {4, full}, {5, equal}}, background, opaque);
  // From the front, green covers about 0.25, blue 0.75 of the remaining 0.75, about 0.56, and red
  // half of what is left, about 0.09. The background shows through with the last 0.09.
  expect_near(out.at(1, 0), reference(three, opaque, background), "three layers");
  expect_near(out.at(2, 0), reference(behind, opaque, background), "one behind the opaque depth");
  expect_near(out.at(0, 1), reference(full, opaque, background), "a full list");
  expect_near(out.at(1, 1), reference(equal, opaque, background), "equal depths keep their slot order");
  // Empty pixels are discarded.
  expect_near(out.at(0, 0), background, "empty");
  expect_near(out.at(3, 1), background, "empty");
  // All eight counts are read, so pixels that never had a fragment must hold zero as well.
  for (std::int32_t c : counts_after(8)) EXPECT_EQ(c, 0);
}

TEST_F(OitResolve, AnOffsetViewportReadsTheListsByViewportPixel) {
  const Rgba background{0, 0, 0, 1};
  // Half-covering white over black gives a grey that no other pixel of the target can have.
  const std::vector<Fragment> one = {{{1, 1, 1, 0.5f}, 0.5f}};
  // Viewport pixel (1, 1) of a 2x2 viewport at (2, 0): target pixel (3, 1), list index 3.
  const Picture out = resolve(4, 2, {2, 0, 2, 2}, {{3, one}}, background, 0.0f);
  expect_near(out.at(3, 1), reference(one, 0.0f, background), "the viewport's pixel");
  // Reading by target pixel would use index 1 * 4 + 3 = 7 for (3, 1), beyond the four counts of
  // this viewport, and would put the fragment elsewhere or lose it.
  for (std::uint32_t y = 0; y < 2; ++y)
    for (std::uint32_t x = 0; x < 4; ++x)
      if (!(x == 3 && y == 1)) expect_near(out.at(x, y), background, "elsewhere");
  for (std::int32_t c : counts_after(4)) EXPECT_EQ(c, 0);
}

// Counts left by lists sized for more layers (the view's layer count was lowered) are read as
// full lists of this pipeline's layers, never past its fragment list.
TEST_F(OitResolve, ACountAboveTheLayerCountResolvesTheLayersThereAre) {
  const Rgba background{0, 0, 0, 1};
  const std::vector<Fragment> full = {{{1, 0, 0, 0.5f}, 0.9f}, {{0, 1, 0, 0.5f}, 0.8f}, {{0, 0, 1, 0.5f}, 0.7f},
                                      {{1, 1, 1, 0.5f}, 0.6f}};
  // The count claims 40 fragments where the pipeline has four layers. The result must equal the
  // blend of the four stored ones, with covers of about 0.5, 0.25, 0.125 and 0.06.
  const Picture out = resolve(2, 2, {0, 0, 2, 2}, {{0, full}}, background, 0.0f, 40);
  expect_near(out.at(0, 0), reference(full, 0.0f, background), "clamped to the layers");
  for (std::int32_t c : counts_after(4)) EXPECT_EQ(c, 0);
}

// Only descriptors are built and compared, so this needs neither the fixture nor a device.
TEST(OitResolvePipeline, TheLayerCountSizesTheListAndHdrPicksTheFormat) {
  oit::resolve::OitResolvePipeline layouts;
  const auto hdr = oit::resolve::specialize_oit_resolve_pipeline(layouts, {true, 8});
  const auto sdr = oit::resolve::specialize_oit_resolve_pipeline(layouts, {false, 3});
  EXPECT_EQ(hdr.fragment->targets[0]->format, gpu::TextureFormat::Rgba16Float);
  EXPECT_EQ(sdr.fragment->targets[0]->format, gpu::TextureFormat::Rgba8UnormSrgb);
  // The layer count is the only definition passed to the shader, and it changes with the key.
  ASSERT_EQ(hdr.fragment->shader_defs.size(), 1u);
  EXPECT_EQ(hdr.fragment->shader_defs[0], quorvel_render::render_resource::pipeline::ShaderDefVal::UInt("LAYER_COUNT", 8));
  // The target is kept in proportion to what the fragments leave uncovered, the same last step
  // that reference() takes.
  EXPECT_EQ(sdr.fragment->targets[0]->blend->color.dst_factor, gpu::BlendFactor::OneMinusSrcAlpha);
  EXPECT_EQ(hdr.label, "oit_resolve_pipeline");
}

}  // namespace
}  // namespace oit_resolve_test
