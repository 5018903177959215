// Phases drawn on lavapipe through the tracked pass: batched bins are one draw each, the mesh
// draw command reads instances, first indices and indirect records as batching left them, and
// the indirect parameters reach the GPU once per frame.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <future>
#include <optional>

#include "phase_test_items.hpp"
#include "quorvel_app/main_schedule.hpp"
#include "quorvel_asset/plugin.hpp"
#include "quorvel_core/quorvel_core.hpp"
#include "quorvel_mesh/quorvel_mesh.hpp"
#include "quorvel_render/batching/gpu_preprocessing.hpp"
#include "quorvel_render/mesh.hpp"
#include "quorvel_render/render_app.hpp"
#include "quorvel_render/render_phase/draw.hpp"
#include "quorvel_render/mesh/draw_mesh.hpp"
#include "quorvel_time/time.hpp"
#include "quorvel_utils/test_conditions.hpp"
#include "render_app_util.hpp"
#include "shader/wgsl/parse.hpp"
#include "shader_gpu/shader_gpu.hpp"

namespace phase_draw_test_local {
namespace {

using namespace phase_test;
using namespace quorvel_render::render_phase;
namespace gp = quorvel_render::batching::gpu_preprocessing;
using quorvel_asset::Assets;
using quorvel_asset::Handle;
using quorvel_mesh::Indices;
using quorvel_mesh::Mesh;
using quorvel_mesh::RenderAssetUsages;
using quorvel_mesh::VertexAttributeValues;
using quorvel_render::RenderAssets;
using quorvel_render::mesh::DrawMesh;
using quorvel_render::mesh::DrawMeshOutcome;
using quorvel_render::mesh::MeshAllocator;
using quorvel_render::mesh::MeshDrawSource;
using quorvel_render::mesh::RenderMesh;

// The target is 8 by 8 texels. Clip space is 2 units wide, so the shader's step of 0.5 per
// instance is two texels and exactly four instance columns fit.
constexpr std::uint32_t kSize = 8;

// Instance i lands in columns 2i, 2i + 1; the mesh's colour says which mesh drew it.
const char* kShader = R"(
struct VertexOut {
    @builtin(position) position: vec4<f32>,
    @location(0) color: vec4<f32>,
}
@vertex
fn vs(@builtin(instance_index) i: u32, @location(0) position: vec3<f32>, @location(1) color: vec4<f32>) -> VertexOut {
    var out: VertexOut;
    out.position = vec4<f32>(position.x + 0.5 * f32(i), position.y, 0.0, 1.0);
    out.color = color;
    return out;
}
@fragment
fn fs(in: VertexOut) -> @location(0) vec4<f32> { return in.color; }
)";

// A quad over columns 0, 1 and rows [y0, y1) of clip space.
Mesh quad(float y0, float y1, std::array<float, 4> color, std::size_t unused) {
  // The filler vertices lie at x = y = 9, far outside clip space. They shift the quad's own
  // indices away from zero and make the mesh longer, so a wrong first index or base vertex gives
  // wrong pixels instead of passing by luck.
  std::vector<std::array<float, 3>> positions(unused, std::array<float, 3>{9, 9, 0});
  for (auto p : {std::array<float, 3>{-1, y0, 0}, {-0.5f, y0, 0}, {-0.5f, y1, 0}, {-1, y1, 0}}) positions.push_back(p);
  const auto f = std::uint16_t(unused);
  // Two triangles that skip the filler: with unused = 3 the indices are 3, 4, 5, 3, 5, 6. The
  // count is six whatever `unused` is.
  std::vector<std::uint16_t> indices = {f, std::uint16_t(f + 1), std::uint16_t(f + 2),
                                        f, std::uint16_t(f + 2), std::uint16_t(f + 3)};
  return Mesh(gpu::PrimitiveTopology::TriangleList, RenderAssetUsages::RENDER_WORLD)
      .with_inserted_attribute(Mesh::ATTRIBUTE_COLOR,
                               VertexAttributeValues::Float32x4(std::vector(positions.size(), color)))
      .with_inserted_attribute(Mesh::ATTRIBUTE_POSITION, VertexAttributeValues::Float32x3(positions))
      .with_inserted_indices(Indices::U16(indices));
}

using Rgba = std::array<std::uint8_t, 4>;
// Channels are just 0 or 255, which Rgba8Unorm stores exactly, so pixels can be compared with ==.
// kClear has to match the clear value of the attachment in `render`.
constexpr Rgba kRed{255, 0, 0, 255}, kGreen{0, 255, 0, 255}, kClear{0, 0, 255, 255};

// The test's draw function: its pipeline, then the mesh draw command.
class TestDrawMesh final : public Draw<TestItem> {
 public:
  // The position in `meshes` is the number that TestItem::mesh selects, so {red, green} makes mesh
  // 0 red and mesh 1 green.
  TestDrawMesh(quorvel_render::render_resource::RenderPipeline pipeline, std::vector<Handle<Mesh>> meshes)
      : pipeline_(std::move(pipeline)), meshes_(std::move(meshes)) {}
  // Looks up the item's mesh in the world passed in, binds the pipeline and leaves the choice
  // between a direct and an indirect draw to DrawMesh. The result is the same whether or not
  // something was drawn, so a skipped mesh does not end the phase; `drawn` tells the two apart.
  DrawResult draw(const quorvel_ecs::World& world, TrackedRenderPass& pass, Entity,
                  const TestItem& item) const override {
    // Both resources are dereferenced unchecked, so the phase has to be rendered with the render
    // world, where SetUp has seen the meshes prepared.
    const auto& prepared = *world.get_resource<RenderAssets<RenderMesh>>();
    const auto& allocator = *world.get_resource<MeshAllocator>();
    const auto id = meshes_.at(item.mesh).id();
    auto vertices = allocator.mesh_vertex_slice(id);
    auto indices = allocator.mesh_index_slice(id);
    pass.set_render_pipeline(pipeline_);
    // An absent slice is passed as null. The pointers refer to the local optionals above, which
    // outlive the render call.
    MeshDrawSource source{prepared.get(id), vertices ? &*vertices : nullptr, indices ? &*indices : nullptr};
    if (DrawMesh::render(pass, source, item.instance_range, item.extra_index,
                         world.get_resource<gp::IndirectParametersBuffer>()) == DrawMeshOutcome::Drawn)
      ++drawn;
    return {};
  }
  // Mutable because draw is const. The tests read it through the raw pointer they keep after
  // giving the object to DrawFunctions, so `functions` must still be alive at that point.
  mutable std::atomic<std::size_t> drawn = 0;

 private:
  quorvel_render::render_resource::RenderPipeline pipeline_;
  std::vector<Handle<Mesh>> meshes_;
};

// Starts an app with a renderer, waits until the two quads are on the GPU and builds one pipeline
// that fits both. Tests then pass a recording function to `render`, which draws it to a fresh
// target and reads the pixels back, and `columns` reduces those pixels to which instances each
// mesh drew.
class PhaseDrawTest : public render_test::RenderAppTest {
 protected:
  void SetUp() override {
    render_test::RenderAppTest::SetUp();
    render_test::init_io_pool();
    app.add_plugins(quorvel_asset::AssetPlugin{});
    app.add_plugins(render_test::provided_render_plugin());
    app.add_plugins(quorvel_core::FrameCountPlugin{});
    app.init_resource<quorvel_time::Time<>>();
    app.add_systems(quorvel_app::main_schedule::First{},
                    quorvel_ecs::system::make_system<&render_test::drain_render_instants>());
    render_test::start(app);
    auto& meshes = app.world().resource<Assets<Mesh>>();
    // Red over the top half, green over the bottom half; the green one sits later in the slab.
    red = meshes.add(quad(0, 1, {1, 0, 0, 1}, 3));
    green = meshes.add(quad(-1, 0, {0, 1, 0, 1}, 0));
    // Points into `app`, so it is valid only while the app lives and keeps its render sub app.
    rw = &app.require_sub_app(quorvel_render::RenderApp{}).world();
    // Prepared and allocated are separate conditions: the render asset and its place in the vertex
    // slab are held by different resources, and the draw function needs both.
    auto ready = [&] {
      const auto& prepared = rw->resource<RenderAssets<RenderMesh>>();
      const auto& allocator = rw->resource<MeshAllocator>();
      return prepared.get(red.id()) && prepared.get(green.id()) && allocator.mesh_vertex_slice(red.id()) &&
             allocator.mesh_vertex_slice(green.id());
    };
    // Mesh extraction and upload may take more than one frame, so up to ten updates are allowed.
    // If the assertion after the loop fails, googletest does not run the test body, which is why
    // the tests dereference the meshes without checking.
    for (int i = 0; i < 10 && !ready(); ++i) app.update();
    ASSERT_TRUE(ready());
    const gpu::Device& d = rw->resource<quorvel_render::renderer::RenderDevice>().gpu();
    shader_gpu::install_ir_translator();
    auto module = shader_gpu::create_shader_module(d, "phase draw", shader::wgsl::parse(kShader).unwrap());
    // The locations must agree with the inputs of `vs`: position at 0, colour at 1. They are bound
    // by attribute, not by the order in which `quad` inserted them.
    const std::array descriptors = {Mesh::ATTRIBUTE_POSITION.at_shader_location(0),
                                    Mesh::ATTRIBUTE_COLOR.at_shader_location(1)};
    // The layout comes from the red mesh but serves the green one too, since `quad` gives both the
    // same attributes.
    const RenderMesh& mesh = *rw->resource<RenderAssets<RenderMesh>>().get(red.id());
    gpu::RenderPipelineDescriptor pd;
    pd.label = "phase draw";
    // The shader declares no bindings, so the pipeline layout has no bind groups and the tests
    // need to set none.
    pd.layout = d.create_pipeline_layout({"phase draw", {}, {}});
    pd.vertex = {module, "vs", {mesh.layout->layout_for_attributes(descriptors).unwrap()}};
    // The format has to equal that of the target created in `render`, or the pipeline cannot be
    // used in its pass.
    pd.fragment = gpu::FragmentState{module, "fs", {gpu::ColorTargetState{gpu::TextureFormat::Rgba8Unorm}}};
    pipeline = quorvel_render::render_resource::RenderPipeline(d.create_render_pipeline(pd));
  }

  // Draws through `record` and returns the pixels, row 0 at the top.
  template <typename F>
  std::vector<Rgba> render(F record) {
    // `record` is called once, inside an open pass, and must not end that pass itself. The target
    // and the readback buffer are new on each call, so nothing is left over from an earlier draw.
    const gpu::Device& d = rw->resource<quorvel_render::renderer::RenderDevice>().gpu();
    gpu::TextureDescriptor td;
    td.label = "target";
    td.size = {kSize, kSize, 1};
    td.format = gpu::TextureFormat::Rgba8Unorm;
    td.usage = gpu::TextureUsages::RENDER_ATTACHMENT | gpu::TextureUsages::COPY_SRC;
    gpu::Texture target = d.create_texture(td);
    // Copies from a texture to a buffer need rows at a multiple of 256 bytes. A row holds only 8 *
    // 4 = 32 bytes of pixels, so the buffer takes 256 * 8 = 2048 bytes, mostly padding.
    gpu::Buffer out =
        d.create_buffer({"readback", 256 * kSize, gpu::BufferUsages::MAP_READ | gpu::BufferUsages::COPY_DST, false});
    auto enc = d.create_command_encoder("draw");
    {
      gpu::RenderPassColorAttachment attachment{target.create_view()};
      attachment.clear_value = {0, 0, 1, 1};
      // The pass lives in its own block so that it is over before the encoder records the copy; an
      // encoder takes no other commands while a pass is open.
      TrackedRenderPass pass(d.limits(), enc.begin_render_pass({"draw", {attachment}}));
      record(pass);
      // Saved before the pass goes away, so that a test can check the count after `render` has
      // returned.
      draw_calls = pass.draw_calls();
      pass.end();
    }
    enc.copy_texture_to_buffer({target, 0, {0, 0, 0}}, {out, {0, 256, kSize}}, {kSize, kSize, 1});
    rw->resource<quorvel_render::renderer::RenderQueue>().gpu().submit(enc.finish());
    std::promise<std::optional<std::string>> done;
    auto mapped = done.get_future();
    // The callback holds `done` by reference. The get() below does not return before the callback
    // has set a value, so the promise outlives its use. An empty optional means the mapping
    // succeeded.
    out.map_async(gpu::MapModes::READ, 0, std::nullopt, [&](std::optional<std::string> err) { done.set_value(err); });
    d.poll_wait();
    EXPECT_EQ(mapped.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_EQ(mapped.get(), std::nullopt);
    auto range = out.get_mapped_range();
    std::vector<Rgba> pixels;
    for (std::uint32_t y = 0; y < kSize; ++y)
      for (std::uint32_t x = 0; x < kSize; ++x) {
        // Steps over the row padding: texel x = 2, y = 6 is read at 6 * 256 + 2 * 4 = 1544 and
        // becomes pixels[6 * 8 + 2], that is pixels[50].
        const std::size_t at = y * 256 + x * 4;
        pixels.push_back({std::uint8_t(range[at]), std::uint8_t(range[at + 1]), std::uint8_t(range[at + 2]),
                          std::uint8_t(range[at + 3])});
      }
    // The mapped range may not be read after this, which is why the pixels were copied out first.
    out.unmap();
    return pixels;
  }

  // Which instance columns (0..3) are filled in the top (red) and bottom (green) half.
  static std::pair<std::vector<bool>, std::vector<bool>> columns(const std::vector<Rgba>& pixels) {
    // Samples one texel per column and half: row 1 lies inside the top half (rows 0 to 3) and row
    // 6 inside the bottom half (rows 4 to 7). Column c begins at x = 2c, so c = 3 reads pixels[14]
    // and pixels[54].
    std::vector<bool> top(4), bottom(4);
    for (std::uint32_t c = 0; c < 4; ++c) {
      top[c] = pixels[1 * kSize + 2 * c] == kRed;
      bottom[c] = pixels[6 * kSize + 2 * c] == kGreen;
      // A texel that has neither the expected colour nor the clear colour fails here. Without
      // this, a green quad in the top half would count as an empty red column.
      EXPECT_TRUE(top[c] || pixels[1 * kSize + 2 * c] == kClear);
      EXPECT_TRUE(bottom[c] || pixels[6 * kSize + 2 * c] == kClear);
    }
    return {top, bottom};
  }

  // Declared before the handles and the pipeline, so it is destroyed after them.
  quorvel_app::App app;
  quorvel_ecs::World* rw = nullptr;
  Handle<Mesh> red, green;
  quorvel_render::render_resource::RenderPipeline pipeline;
  std::size_t draw_calls = 0;
};

// Drives the whole path from binned phase through batching to pixels. The expected columns also
// show that the instance index seen by the shader is the slot that batching assigned, not one
// restarting at zero for each draw.
TEST_F(PhaseDrawTest, BatchedBinsAreOneDrawEachAndUnbatchableItemsOneDrawPerEntity) {
  DrawFunctions<TestItem> functions;
  auto* f = new TestDrawMesh(pipeline, {red, green});
  const DrawFunctionId id = functions.internal().add(std::unique_ptr<Draw<TestItem>>(f));
  // GPU-mode batching without culling: slots 0..3 for the red bin, then the green entity.
  TestParam param;
  // Lookup is by main entity, and `pair(e)` uses entity(e) as its main entity, so the same numbers
  // must appear here and in the phase.
  for (std::uint32_t e = 1; e <= 5; ++e) param.entries[entity(e).to_bits()] = {e, std::nullopt};
  ViewBinnedRenderPhases<TestItem> phases;
  const Entity view = entity(50);
  auto& phase = phases.phases[view];
  // Three entities under one key form one bin and are drawn as a single call covering instances 0
  // to 2. The last member of the key picks the mesh, here 0 for red.
  for (std::uint32_t e = 1; e <= 3; ++e) phase.add({1, id.index, 0}, pair(e), BinnedEntityKind::Batchable);
  phase.add({1, id.index, 1}, pair(4), BinnedEntityKind::Unbatchable);
  // The index after the registered one resolves to nothing. The item is passed over, while
  // rendering the phase still succeeds and the other draws are made.
  phase.add({1, id.index + 1, 1}, pair(5), BinnedEntityKind::Unbatchable);  // no such draw function
  phase.sort();
  gp::BatchedInstanceBuffers<TestInstance, TestInstance> buffers;
  gp::IndirectParametersBuffer indirect;
  const gp::BatchView views[] = {{view, false}};
  gp::batch_binned_phases<TestItem, TestProvider>(buffers, indirect, phases, views, param);
  auto pixels = render([&](TrackedRenderPass& pass) {
    EXPECT_TRUE(render_binned_phase<TestItem>(phase, functions, pass, *rw, view).is_ok());
  });
  EXPECT_EQ(draw_calls, 2u);
  // The pass counts draw calls and the draw function counts Drawn outcomes. Agreement at 2 shows
  // that no call was issued behind a skipped outcome.
  EXPECT_EQ(f->drawn, 2u);
  auto [top, bottom] = columns(pixels);
  EXPECT_EQ(top, (std::vector<bool>{true, true, true, false}));
  EXPECT_EQ(bottom, (std::vector<bool>{false, false, false, true}));
}

TEST_F(PhaseDrawTest, IndirectDrawsStartAtTheirRecordsFirstInstanceAndMissingRecordsAreSkipped) {
  const auto& device = rw->resource<quorvel_render::renderer::RenderDevice>();
  // An indirect record may carry a nonzero first instance only with this feature, and both records
  // below have one (2 and 1).
  if (!gpu::contains(device.features(), gpu::Features::INDIRECT_FIRST_INSTANCE))
    QUORVEL_SKIP_MISSING() << "the adapter lacks indirect first instance";
  auto& allocator = rw->resource<MeshAllocator>();
  const RenderMesh& red_mesh = *rw->resource<RenderAssets<RenderMesh>>().get(red.id());
  auto red_vertices = *allocator.mesh_vertex_slice(red.id());
  auto red_indices = *allocator.mesh_index_slice(red.id());
  auto green_vertices = *allocator.mesh_vertex_slice(green.id());
  auto green_indices = *allocator.mesh_index_slice(green.id());
  // This has to be the render world's own buffer: app.update() uploads it, and TestDrawMesh looks
  // it up in that world.
  auto& indirect = rw->resource<gp::IndirectParametersBuffer>();
  // Record 0: one red instance at slot 2; record 1: two green instances from slot 1.
  indirect.push({red_mesh.indexing.count, 1, red_indices.start, red_vertices.start, 2});
  // The fields are index count, instance count, first index, base vertex and first instance, so
  // this record covers instances 1 and 2. Red's index count is valid for green because both quads
  // have six indices.
  indirect.push({red_mesh.indexing.count, 2, green_indices.start, green_vertices.start, 1});
  // Uploads the pushed records. The CPU copy is emptied afterwards, so the records are not sent
  // again next frame.
  app.update();
  ASSERT_TRUE(indirect.buffer);
  EXPECT_EQ(indirect.uploaded_len, 2u);
  EXPECT_TRUE(indirect.bytes.empty());
  DrawFunctions<TestItem> functions;
  auto* f = new TestDrawMesh(pipeline, {red, green});
  const DrawFunctionId id = functions.internal().add(std::unique_ptr<Draw<TestItem>>(f));
  SortedRenderPhase<TestItem> phase;
  auto item = [&](std::uint32_t mesh, DrawExtraIndex extra) {
    TestItem i;
    i.entity = pair(mesh);
    i.draw_function = id.index;
    i.mesh = mesh;
    // Deliberately at odds with the records: a direct draw of {0, 1} would fill column 0, which
    // the expected result leaves empty in both halves.
    i.instance_range = {0, 1};
    i.extra_index = extra;
    return i;
  };
  phase.add(item(0, DrawExtraIndex::indirect_parameters_index(0)));
  phase.add(item(1, DrawExtraIndex::indirect_parameters_index(1)));
  // Two records were uploaded, so index 2 is the first invalid one. Its item is dropped, which
  // leaves two draw calls for three items.
  phase.add(item(0, DrawExtraIndex::indirect_parameters_index(2)));  // past the uploaded records
  auto pixels = render([&](TrackedRenderPass& pass) {
    EXPECT_TRUE(render_sorted_phase(phase, functions, pass, *rw, entity(50)).is_ok());
  });
  EXPECT_EQ(draw_calls, 2u);
  auto [top, bottom] = columns(pixels);
  EXPECT_EQ(top, (std::vector<bool>{false, false, true, false}));
  EXPECT_EQ(bottom, (std::vector<bool>{false, true, true, false}));
}

TEST_F(PhaseDrawTest, IndirectParametersGrowToExactlyTheFramesRecords) {
  auto& indirect = rw->resource<gp::IndirectParametersBuffer>();
  EXPECT_EQ(indirect.usage, gpu::BufferUsages::STORAGE | gpu::BufferUsages::INDIRECT);
  // A frame without records does not create a buffer.
  app.update();
  EXPECT_FALSE(indirect.buffer);
  struct Step {
    std::size_t records;
    bool changed;
    std::uint64_t size;
    bool new_buffer;
  };
  // A record is five 32-bit values, 20 bytes, so 3 records need 60 bytes and 4 need 80. Fewer
  // records reuse the larger buffer; setting `changed` forces a new one of exact size even when
  // shrinking, as in the last step, where 80 bytes become 20.
  const std::vector<Step> steps = {
      {3, false, 60, true}, {2, false, 60, false}, {0, false, 60, false}, {4, false, 80, true}, {1, true, 20, true}};
  std::optional<quorvel_render::render_resource::BufferId> last;
  for (const Step& s : steps) {
    SCOPED_TRACE(s.records);
    // Indices restart at 0 in each step, because the upload of the step before emptied the list.
    for (std::size_t i = 0; i < s.records; ++i) EXPECT_EQ(indirect.push({}), i);
    indirect.changed = s.changed;
    app.update();
    ASSERT_TRUE(indirect.buffer);
    EXPECT_EQ(indirect.buffer->size(), s.size);
    EXPECT_EQ(indirect.buffer->gpu().usage(),
              gpu::BufferUsages::STORAGE | gpu::BufferUsages::INDIRECT | gpu::BufferUsages::COPY_DST);
    // `last` is empty in the first step and so differs from any id, which makes the first buffer
    // count as new.
    EXPECT_EQ(last != indirect.buffer->id(), s.new_buffer);
    // Follows the current frame even where the buffer is kept: after the step with 0 records the
    // buffer still has 60 bytes, but none of its records count as uploaded.
    EXPECT_EQ(indirect.uploaded_len, s.records);
    EXPECT_TRUE(indirect.bytes.empty());
    last = indirect.buffer->id();
  }
  const auto& support = rw->resource<gp::GpuPreprocessingSupport>();
  const auto& device = rw->resource<quorvel_render::renderer::RenderDevice>();
  // Compares with the decision for the device at hand instead of a fixed level, so the test holds
  // on any adapter.
  EXPECT_EQ(support.max_supported_mode,
            gp::decide_gpu_preprocessing_level(
                device.limits().max_compute_workgroup_size_x, device.features(),
                rw->resource<quorvel_render::renderer::RenderAdapter>().adapter.get_downlevel_capabilities().flags));
}

TEST(GpuPreprocessingSupport, LevelFollowsWorkgroupLimitFeatureAndDownlevelFlag) {
  using Level = gp::GpuPreprocessingSupport::Level;
  const auto first = gpu::Features::INDIRECT_FIRST_INSTANCE;
  const auto flag = gpu::DownlevelFlags::VERTEX_AND_INSTANCE_INDEX_RESPECTS_RESPECTIVE_FIRST_VALUE_IN_INDIRECT_DRAW;
  struct Case {
    std::uint32_t workgroup;
    gpu::Features features;
    gpu::DownlevelFlags flags;
    Level expected;
  };
  // A workgroup limit of 0 rules out preprocessing even with the feature and the flag present.
  // With a usable limit, lacking either one costs only culling; culling needs both.
  const std::vector<Case> cases = {
      {0, first, flag, Level::Unsupported},
      {256, gpu::Features{}, flag, Level::PreprocessingWithoutCulling},
      {256, first, gpu::DownlevelFlags{}, Level::PreprocessingWithoutCulling},
      {256, first, flag, Level::PreprocessingAndCulling},
  };
  for (const auto& c : cases)
    EXPECT_EQ(gp::decide_gpu_preprocessing_level(c.workgroup, c.features, c.flags), c.expected);
  // Pins the numeric values, so a renumbering of the enums is noticed here.
  EXPECT_EQ(static_cast<std::uint32_t>(first), 0x80u);
  EXPECT_EQ(static_cast<std::uint32_t>(flag), 0x800000u);
}

}  // namespace
}  // namespace phase_draw_test_local
