// Two meshes added to the main world reach one shared slab through the render application and
// are drawn from it by their first index and base vertex, on lavapipe, offscreen.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <future>
#include <optional>

#include "quorvel_app/main_schedule.hpp"
#include "quorvel_asset/plugin.hpp"
#include "quorvel_core/quorvel_core.hpp"
#include "quorvel_mesh/quorvel_mesh.hpp"
#include "quorvel_render/mesh.hpp"
#include "quorvel_render/render_app.hpp"
#include "quorvel_tasks/quorvel_tasks.hpp"
#include "quorvel_time/time.hpp"
#include "render_app_util.hpp"
#include "shader/wgsl/parse.hpp"
#include "shader_gpu/shader_gpu.hpp"

namespace {

using quorvel_asset::Assets;
using quorvel_asset::Handle;
using quorvel_mesh::Indices;
using quorvel_mesh::Mesh;
using quorvel_mesh::RenderAssetUsages;
using quorvel_mesh::VertexAttributeValues;
using quorvel_render::RenderAssets;
using quorvel_render::mesh::MeshAllocator;
using quorvel_render::mesh::RenderMesh;

// With 8 texels a side, the clip-space axes fall on the border between texels 3 and 4, so each
// quarter covers exactly 4 by 4 texels and no texel is partly covered.
constexpr std::uint32_t kSize = 8;

// The vertex position goes to clip space unchanged, so where a quad lands depends only on which
// vertices the draw fetched. Locations 0 and 1 must match the attribute descriptors given to the
// pipeline below.
const char* kShader = R"(
struct VertexOut {
    @builtin(position) position: vec4<f32>,
    @location(0) color: vec4<f32>,
}
@vertex
fn vs(@location(0) position: vec3<f32>, @location(1) color: vec4<f32>) -> VertexOut {
    var out: VertexOut;
    out.position = vec4<f32>(position, 1.0);
    out.color = color;
    return out;
}
@fragment
fn fs(in: VertexOut) -> @location(0) vec4<f32> { return in.color; }
)";

// A quad over [x0, x1] × [y0, y1] in clip space, in one colour, after `unused` vertices that no
// index names (so the next mesh's base vertex is not simply four times its place).
Mesh quad(float x0, float y0, float x1, float y1, std::array<float, 4> color, std::size_t unused = 0) {
  // The filler vertices lie at 9, 9, outside clip space, so a draw that fetched them by a wrong
  // base vertex would not give the expected square.
  std::vector<std::array<float, 3>> positions(unused, std::array<float, 3>{9, 9, 0});
  for (auto p : {std::array<float, 3>{x0, y0, 0}, {x1, y0, 0}, {x1, y1, 0}, {x0, y1, 0}}) positions.push_back(p);
  // Indices count from the start of this mesh's own vertices, filler included. With three unused
  // vertices the quad is 3, 4, 5 and 3, 5, 6. They are 16 bits wide, so `unused` plus 3 must not
  // pass 65535.
  const auto first = std::uint16_t(unused);
  std::vector<std::uint16_t> indices = {first, std::uint16_t(first + 1), std::uint16_t(first + 2),
                                        first, std::uint16_t(first + 2), std::uint16_t(first + 3)};
  // RENDER_WORLD alone, without the main world, is what lets extraction take the mesh away, as the
  // test checks later. The colours are sized from `positions`, filler included, since both
  // attributes need one value per vertex.
  return Mesh(gpu::PrimitiveTopology::TriangleList, RenderAssetUsages::RENDER_WORLD)
      .with_inserted_attribute(Mesh::ATTRIBUTE_COLOR,
                               VertexAttributeValues::Float32x4(std::vector(positions.size(), color)))
      .with_inserted_attribute(Mesh::ATTRIBUTE_POSITION, VertexAttributeValues::Float32x3(positions))
      .with_inserted_indices(Indices::U16(indices));
}

class MeshDrawTest : public render_test::RenderAppTest {};

TEST_F(MeshDrawTest, TwoMeshesFromOneSlabLandWhereTheirVerticesSay) {
  render_test::init_io_pool();
  quorvel_app::App app;
  app.add_plugins(quorvel_asset::AssetPlugin{});
  app.add_plugins(render_test::provided_render_plugin());
  app.add_plugins(quorvel_core::FrameCountPlugin{});
  app.init_resource<quorvel_time::Time<>>();
  app.add_systems(quorvel_app::main_schedule::First{},
                  quorvel_ecs::system::make_system<&render_test::drain_render_instants>());
  // Started only once the plugins, the time resource and the draining system are all in place.
  render_test::start(app);

  auto& meshes = app.world().resource<Assets<Mesh>>();
  // Red over the top left quarter, green over the bottom right one.
  Handle<Mesh> red = meshes.add(quad(-1, 0, 0, 1, {1, 0, 0, 1}, 3));
  // No filler here, so the indices begin at 0. If red lies at the start of the slab, green begins
  // at vertex 7, not 4, and a base vertex worked out as four per mesh would be wrong.
  Handle<Mesh> green = meshes.add(quad(0, -1, 1, 0, {0, 1, 0, 1}));

  quorvel_ecs::World& rw = app.require_sub_app(quorvel_render::RenderApp{}).world();
  // Both conditions matter: the draw needs the prepared mesh for its layout and index count, and
  // the allocator's slice for its place in the slab.
  auto ready = [&] {
    const auto& prepared = rw.resource<RenderAssets<RenderMesh>>();
    const auto& allocator = rw.resource<MeshAllocator>();
    return prepared.get(red.id()) && prepared.get(green.id()) && allocator.mesh_vertex_slice(red.id()) &&
           allocator.mesh_vertex_slice(green.id());
  };
  // Preparing may take more than one frame, so the application is updated until both meshes are
  // there. The limit of ten turns a mesh that never arrives into a failed assertion instead of an
  // endless loop.
  for (int i = 0; i < 10 && !ready(); ++i) app.update();
  ASSERT_TRUE(ready());
  // Moved out of the main world at extraction.
  EXPECT_EQ(meshes.get(red.id()), nullptr);

  const auto& allocator = rw.resource<MeshAllocator>();
  const auto& prepared = rw.resource<RenderAssets<RenderMesh>>();
  auto red_vertices = *allocator.mesh_vertex_slice(red.id());
  auto green_vertices = *allocator.mesh_vertex_slice(green.id());
  auto red_indices = *allocator.mesh_index_slice(red.id());
  auto green_indices = *allocator.mesh_index_slice(green.id());
  // Same slab and not a large one: both meshes were placed in a shared slab rather than each
  // getting its own buffer.
  EXPECT_EQ(allocator.vertex_placement(red.id())->slab, allocator.vertex_placement(green.id())->slab);
  EXPECT_FALSE(allocator.vertex_placement(red.id())->large);
  EXPECT_EQ(red_vertices.buffer, green_vertices.buffer);
  EXPECT_EQ(red_indices.buffer, green_indices.buffer);
  // The range counts vertices, not bytes: three unused and four for the quad.
  EXPECT_EQ(red_vertices.end - red_vertices.start, 7u);
  // Different starts in the same buffers are the point of the test; if the starts were equal, the
  // draws could not show that offsets are honoured.
  EXPECT_NE(red_vertices.start, green_vertices.start);
  EXPECT_NE(red_indices.start, green_indices.start);

  const RenderMesh& red_mesh = *prepared.get(red.id());
  const RenderMesh& green_mesh = *prepared.get(green.id());
  // One pipeline is built from red's layout and used for both draws, which holds only while the
  // two layouts are equal.
  EXPECT_EQ(red_mesh.layout, green_mesh.layout);
  ASSERT_TRUE(red_mesh.indexing.indexed);

  const auto& device = rw.resource<quorvel_render::renderer::RenderDevice>();
  const gpu::Device& d = device.gpu();
  shader_gpu::install_ir_translator();
  auto module = shader_gpu::create_shader_module(d, "mesh draw", shader::wgsl::parse(kShader).unwrap());
  const std::array descriptors = {Mesh::ATTRIBUTE_POSITION.at_shader_location(0),
                                  Mesh::ATTRIBUTE_COLOR.at_shader_location(1)};
  gpu::RenderPipelineDescriptor pd;
  pd.label = "mesh draw";
  pd.layout = d.create_pipeline_layout({"mesh draw", {}, {}});
  // The stride and offsets come from the mesh's own layout, and the shader locations from the
  // descriptors, so the order in which quad() inserted its attributes need not match the shader.
  pd.vertex = {module, "vs", {red_mesh.layout->layout_for_attributes(descriptors).unwrap()}};
  // The target format must be the same as the texture's below. In Rgba8Unorm, 1.0 is stored as 255
  // and 0.0 as 0, which allows exact comparison.
  pd.fragment = gpu::FragmentState{module, "fs", {gpu::ColorTargetState{gpu::TextureFormat::Rgba8Unorm}}};
  gpu::RenderPipeline pipeline = d.create_render_pipeline(pd);

  gpu::TextureDescriptor td;
  td.label = "target";
  td.size = {kSize, kSize, 1};
  td.format = gpu::TextureFormat::Rgba8Unorm;
  // COPY_SRC is needed beside the attachment usage because the result is copied into the readback
  // buffer.
  td.usage = gpu::TextureUsages::RENDER_ATTACHMENT | gpu::TextureUsages::COPY_SRC;
  gpu::Texture target = d.create_texture(td);
  // A copy from texture to buffer needs rows that are a multiple of 256 bytes. A row of 8 texels
  // fills only 32, so the rest of each row is padding and the buffer takes 2048 bytes.
  gpu::Buffer out =
      d.create_buffer({"readback", 256 * kSize, gpu::BufferUsages::MAP_READ | gpu::BufferUsages::COPY_DST, false});
  auto enc = d.create_command_encoder("draw");
  {
    gpu::RenderPassColorAttachment attachment{target.create_view()};
    // Blue is the colour of neither quad, so a quarter that nothing covered can be told from one
    // that was drawn.
    attachment.clear_value = {0, 0, 1, 1};
    auto pass = enc.begin_render_pass({"draw", {attachment}});
    pass.set_pipeline(pipeline);
    // One binding of each slab serves both draws.
    pass.set_vertex_buffer(0, red_vertices.buffer.gpu());
    pass.set_index_buffer(red_indices.buffer.gpu(), red_mesh.indexing.index_format);
    for (const auto& [mesh, vertices, indices] :
         {std::tuple{&red_mesh, red_vertices, red_indices}, std::tuple{&green_mesh, green_vertices, green_indices}}) {
      // The slices give the placement: the first index is where this mesh's indices begin, and the
      // base vertex is added to each index read. Were green's vertices to start at 7, its index 2
      // would fetch vertex 9 of the slab.
      pass.draw_indexed(mesh->indexing.count, 1, indices.start, std::int32_t(vertices.start));
    }
    // The pass has to end before the encoder can record the copy that follows.
    pass.end();
  }
  enc.copy_texture_to_buffer({target, 0, {0, 0, 0}}, {out, {0, 256, kSize}}, {kSize, kSize, 1});
  rw.resource<quorvel_render::renderer::RenderQueue>().gpu().submit(enc.finish());
  std::promise<std::optional<std::string>> done;
  auto mapped = done.get_future();
  // The callback refers to `done` on this stack frame and passes on the error, if there is one. It
  // is registered after the submit, so the mapping waits for the copy.
  out.map_async(gpu::MapModes::READ, 0, std::nullopt, [&](std::optional<std::string> err) { done.set_value(err); });
  // Polling the device is what lets the mapping finish and its callback run; the wait after it has
  // a time limit, so a lost callback fails the test and does not hang it.
  d.poll_wait();
  ASSERT_EQ(mapped.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  ASSERT_EQ(mapped.get(), std::nullopt);
  auto range = out.get_mapped_range();
  auto texel = [&](std::uint32_t x, std::uint32_t y) {
    // Rows are 256 bytes apart although only 32 are used, so texel 5, 2 starts at byte 2 * 256 + 5
    // * 4 = 532.
    const std::size_t at = y * 256 + x * 4;
    return std::array<std::uint8_t, 4>{std::uint8_t(range[at]), std::uint8_t(range[at + 1]),
                                       std::uint8_t(range[at + 2]), std::uint8_t(range[at + 3])};
  };
  using Rgba = std::array<std::uint8_t, 4>;
  constexpr Rgba kRed{255, 0, 0, 255}, kGreen{0, 255, 0, 255}, kClear{0, 0, 255, 255};
  // Row 0 is the top of clip space.
  for (std::uint32_t y = 0; y < kSize; ++y) {
    for (std::uint32_t x = 0; x < kSize; ++x) {
      const bool left = x < kSize / 2, top = y < kSize / 2;
      // Texel 0, 0 is red, 7, 7 is green, and the other two quarters, such as 7, 0, must still
      // show the clear colour.
      const Rgba want = left && top ? kRed : !left && !top ? kGreen : kClear;
      EXPECT_EQ(texel(x, y), want) << x << ", " << y;
    }
  }
  out.unmap();
}

}  // namespace
