// A cube drawn filled, then again with the wireframe material's shader and its pipeline
// change, on lavapipe: the wireframe colour shows along the visible edges and the fill inside
// the faces, with the engine's reversed depth (greater is nearer).
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "gpu/tests/gpu_test_util.hpp"
#include "kestrin/kestrin.hpp"
#include "quorvel_core_pipeline/core_3d.hpp"
#include "quorvel_core_pipeline/deferred.hpp"
#include "quorvel_core_pipeline/prepass.hpp"
#include "quorvel_render/render_phase/draw.hpp"
#include "quorvel_math/quat.hpp"
#include "quorvel_pbr/render/mesh_shaders.hpp"
#include "quorvel_pbr/wireframe.hpp"
#include "quorvel_render/render_app.hpp"
#include "quorvel_render/renderer/render_device.hpp"
#include "quorvel_utils/testing.hpp"
#include "shader_gpu/shader_gpu.hpp"

namespace wireframe_gpu_test {
namespace {

using quorvel_math::Quat;
using quorvel_math::Vec3;
using quorvel_pbr::wireframe::WireframeMaterial;

// Side of the square target and depth texture in pixels. It also scales pixel() and the row stride
// used when indexing the read-back pixels, so all of these have to share this one value.
constexpr std::uint32_t kSize = 64;

// Appended to the wireframe source so that one module holds this vertex stage, the blue fill and
// the wireframe's own fragment stage. VertexOutput is not declared here; it comes in through the
// wireframe source. The positions arrive already projected, so the vertex stage passes them
// through, and the normal is a constant because fill does not read it.
constexpr const char* kCubeStages = R"(
@vertex
fn cube_vertex(@location(0) clip: vec4<f32>) -> VertexOutput {
    var out: VertexOutput;
    out.position = clip;
    out.world_position = clip;
    out.world_normal = vec3<f32>(0.0, 0.0, 1.0);
    return out;
}

@fragment
fn fill(in: VertexOutput) -> @location(0) vec4<f32> {
    return vec4<f32>(0.0, 0.0, 1.0, 1.0);
}
)";

// The cube's corners after rotation: x and y in clip space, depth greater when nearer.
std::array<float, 4> project(const Quat& rotation, Vec3 corner) {
  // A rotated corner is at most sqrt(3), about 1.73, from the origin, so x and y stay within 0.7
  // of the middle and depth stays between about 0.15 and 0.85. Nothing is clipped, and each corner
  // lies nearer than the cleared depth of 0. With w at 1 there is no perspective, so a point
  // partway along an edge can be found by plain interpolation on screen.
  const Vec3 p = rotation * corner;
  return {0.4f * p.x, 0.4f * p.y, 0.5f + 0.2f * p.z, 1.0f};
}
std::array<int, 2> pixel(const std::array<float, 4>& clip) {
  // Clip y points up while rows count down, hence the flipped sign: clip (0.5, 0.5) lands on
  // column 48, row 16.
  return {int(std::floor((clip[0] + 1.0f) * 0.5f * kSize)), int(std::floor((1.0f - clip[1]) * 0.5f * kSize))};
}

// The first test draws a cube and checks pixels; the second builds a bare app and checks the
// plugin's finish step. Both use the device or adapter that the base fixture provides.
class WireframeGpu : public gpu_test::GpuTest {
 protected:
  // Runs once before the first test of the suite, so the translator is in place when the composed
  // module reaches create_shader_module.
  static void SetUpTestSuite() { shader_gpu::install_ir_translator(); }
};

TEST_F(WireframeGpu, EdgesTakeTheWireColourAndFacesKeepTheirFill) {
  kestrin::Composer c;
  // The forward vertex output has to be registered before make_final_module, because the wireframe
  // source is composed over it.
  ASSERT_TRUE(c.add_module_definition(
                   {quorvel_pbr::render::mesh_shaders::FORWARD_IO_WGSL, "forward_io.wgsl", std::nullopt, {}, {}})
                  .is_ok());
  const std::string source = std::string(quorvel_pbr::wireframe::WIREFRAME_WGSL) + kCubeStages;
  auto composed = c.make_final_module({source, "wireframe.wgsl", {}, {}});
  ASSERT_TRUE(composed.is_ok()) << composed.error().render_diagnostic(c);

  // Turning about two axes leaves three faces towards the viewer, none of them edge-on and one
  // clearly the most direct.
  const Quat rotation = Quat::from_rotation_x(0.45f) * Quat::from_rotation_y(0.6f);
  std::vector<std::array<float, 4>> corners;
  for (int i = 0; i < 8; ++i) {
    // Bits 0, 1 and 2 of the index pick the sign of x, y and z: corner 5 is binary 101, so it is
    // (1, -1, 1). The face table below relies on this numbering.
    corners.push_back(project(rotation, {i & 1 ? 1.0f : -1.0f, i & 2 ? 1.0f : -1.0f, i & 4 ? 1.0f : -1.0f}));
  }
  // Faces as quads a b c d around their outward axis; split along a-c.
  const int faces[6][4] = {{1, 3, 7, 5}, {0, 4, 6, 2}, {2, 6, 7, 3}, {0, 1, 5, 4}, {4, 5, 7, 6}, {0, 2, 3, 1}};
  std::vector<std::uint16_t> indices;
  // The cross product of two sides gives twice the triangle's signed area, which for a projected
  // quad is the area of the whole quad.
  auto winding = [&](int a, int b, int cc) {  // counter-clockwise on screen when positive
    const auto &p = corners[a], &q = corners[b], &r = corners[cc];
    return (q[0] - p[0]) * (r[1] - p[1]) - (q[1] - p[1]) * (r[0] - p[0]);
  };
  // Starting from an area of zero means a face turned away or edge-on cannot be chosen.
  int front = -1;
  float most = 0.0f;
  for (int f = 0; f < 6; ++f) {
    const auto& q = faces[f];
    // Both triangles, a b c and a c d, keep the quad's winding, so back-face culling keeps or
    // drops them together. Six faces give 36 indices.
    indices.insert(indices.end(), {std::uint16_t(q[0]), std::uint16_t(q[1]), std::uint16_t(q[2]), std::uint16_t(q[0]),
                                   std::uint16_t(q[2]), std::uint16_t(q[3])});
    const float w = winding(q[0], q[1], q[2]);
    // The faces are equal in size, so the largest projected area belongs to the one facing the
    // viewer most directly. Here that is the +z face at about 0.48, ahead of -x at 0.33 and +y at
    // 0.28.
    if (w > most) most = w, front = f;
  }
  ASSERT_GE(front, 0) << "the quads are not wound outward";

  // The material sits at group 2, so groups 0 and 1 are filled with this empty layout to keep the
  // group numbers right.
  auto empty_layout = device.create_bind_group_layout({"empty", {}});
  auto material_layout =
      device.create_bind_group_layout({"WireframeMaterial", WireframeMaterial::bind_group_layout_entries()});
  auto empty_group = device.create_bind_group({"empty", empty_layout, {}});
  const auto colour = WireframeMaterial{{1.0f, 0.0f, 0.0f, 1.0f}}.uniform_bytes();
  auto uniform = buffer_with(colour, gpu::BufferUsages::UNIFORM, "WireframeMaterial");
  auto material_group =
      device.create_bind_group({"WireframeMaterial", material_layout, {{0, gpu::BufferBinding{uniform}}}});
  auto vertices = buffer_of(corners, gpu::BufferUsages::VERTEX, "corners");
  auto index_buffer = buffer_of(indices, gpu::BufferUsages::INDEX, "indices");

  // The scope spans the module and both pipelines, so a validation error in any of them is
  // reported by the assertion after the pop, before anything is drawn.
  device.push_error_scope(gpu::ErrorFilter::Validation);
  auto module = shader_gpu::create_shader_module(device, "wireframe", std::move(composed.value()), {});
  // The wire pipeline is what the material makes of a mesh pipeline's descriptor.
  quorvel_render::render_resource::pipeline::RenderPipelineDescriptor mesh_like;
  // Back faces are culled and depth is reversed: a fragment passes when its depth is greater than
  // or equal to the stored one.
  mesh_like.primitive.cull_mode = gpu::Face::Back;
  mesh_like.depth_stencil = gpu::DepthStencilState{gpu::TextureFormat::Depth32Float, true,
                                                   gpu::CompareFunction::GreaterEqual};
  // Everything the two pipelines share is set here; they differ just in the fragment entry point
  // and in the primitive and depth state taken from the descriptor. The stride of 16 bytes is one
  // corner, four floats.
  auto make = [&](const char* fragment, const quorvel_render::render_resource::pipeline::RenderPipelineDescriptor& d) {
    gpu::RenderPipelineDescriptor pd;
    pd.layout = device.create_pipeline_layout({"cube", {empty_layout, empty_layout, material_layout}});
    pd.vertex.module = module;
    pd.vertex.entry_point = "cube_vertex";
    pd.vertex.buffers = {{16, gpu::VertexStepMode::Vertex, {{gpu::VertexFormat::Float32x4, 0, 0}}}};
    pd.primitive = d.primitive;
    pd.depth_stencil = d.depth_stencil;
    pd.fragment = gpu::FragmentState{module, fragment, {gpu::ColorTargetState{gpu::TextureFormat::Rgba8Unorm}}};
    return device.create_render_pipeline(pd);
  };
  auto fill = make("fill", mesh_like);
  // A copy, because rasterise_as_lines changes its argument in place.
  auto wire_descriptor = mesh_like;
  WireframeMaterial::rasterise_as_lines(wire_descriptor);
  auto wire = make("fragment", wire_descriptor);
  auto err = device.pop_error_scope();
  ASSERT_FALSE(err) << err->message;

  auto target = device.create_texture(gpu_test::tex2d("target", kSize, kSize, gpu::TextureFormat::Rgba8Unorm,
                                                      gpu::TextureUsages::RENDER_ATTACHMENT | gpu::TextureUsages::COPY_SRC));
  auto depth = device.create_texture(gpu_test::tex2d("depth", kSize, kSize, gpu::TextureFormat::Depth32Float,
                                                     gpu::TextureUsages::RENDER_ATTACHMENT));
  auto enc = device.create_command_encoder();
  {
    gpu::RenderPassColorAttachment a;
    a.view = target.create_view();
    // Zero in all four channels, so an untouched pixel reads back as 0u, which the last check
    // depends on.
    a.clear_value = {0, 0, 0, 0};
    gpu::RenderPassDepthStencilAttachment d;
    d.view = depth.create_view();
    d.depth_load = gpu::LoadOp::Clear;
    // With reversed depth 0 is the farthest value; clearing to 1 would reject the whole cube.
    d.depth_clear_value = 0.0f;
    auto pass = enc.begin_render_pass({.color_attachments = {a}, .depth_stencil_attachment = d});
    pass.set_bind_group(0, empty_group, {});
    pass.set_bind_group(1, empty_group, {});
    pass.set_bind_group(2, material_group, {});
    pass.set_vertex_buffer(0, vertices);
    pass.set_index_buffer(index_buffer, gpu::IndexFormat::Uint16);
    // The fill goes first, so the lines are tested against its depth and painted over its colour.
    // The bind groups and buffers stay bound across the switch because both pipelines use the same
    // group layouts.
    for (const auto& pipeline : {fill, wire}) {
      pass.set_pipeline(pipeline);
      pass.draw_indexed(std::uint32_t(indices.size()));
    }
    pass.end();
  }
  queue.submit(enc.finish());
  const auto px = read_texture(target);
  const std::uint32_t red = gpu_test::rgba(255, 0, 0, 255), blue = gpu_test::rgba(0, 0, 255, 255);
  // There is no bounds check here. The cube covers roughly columns and rows 9 to 54, so even the
  // neighbours probed by wire_near stay inside the target.
  auto at = [&](std::array<int, 2> p) { return px[std::size_t(p[1]) * kSize + std::size_t(p[0])]; };
  // A line may be rasterised one pixel away from the computed point, so the surrounding 3 by 3
  // block is searched.
  auto wire_near = [&](std::array<int, 2> p) {
    for (int dy = -1; dy <= 1; ++dy)
      for (int dx = -1; dx <= 1; ++dx)
        if (at({p[0] + dx, p[1] + dy}) == red) return true;
    return false;
  };

  // Along each edge of the face turned most towards the viewer, at a quarter and a half.
  const auto& q = faces[front];
  // The modulo closes the loop: edge 3 runs from the last corner back to the first.
  for (int e = 0; e < 4; ++e) {
    const auto &from = corners[q[e]], &to = corners[q[(e + 1) % 4]];
    for (float t : {0.25f, 0.5f}) {
      const std::array<float, 4> point = {from[0] + t * (to[0] - from[0]), from[1] + t * (to[1] - from[1]), 0, 1};
      EXPECT_TRUE(wire_near(pixel(point))) << "edge " << e << " at " << t;
    }
  }
  // Inside that face, off both its edges and the diagonal its triangles share.
  std::array<float, 4> centre{};
  // The mean of the four corners lies on the shared diagonal, where a line is drawn too, so it
  // cannot itself serve as the sample.
  for (int k = 0; k < 4; ++k)
    for (int ch = 0; ch < 2; ++ch) centre[ch] += 0.25f * corners[q[k]][ch];
  // Moving 40% of the way to corner b leaves the a-c diagonal. Measured in half sides of the face,
  // the point is then 0.6 from the nearest edges and about 0.57 from the diagonal.
  const std::array<float, 4> inside = {centre[0] + 0.4f * (corners[q[1]][0] - centre[0]),
                                       centre[1] + 0.4f * (corners[q[1]][1] - centre[1]), 0, 1};
  EXPECT_EQ(gpu_test::hex(at(pixel(inside))), gpu_test::hex(blue));
  // Off the cube nothing was drawn.
  EXPECT_EQ(at({1, 1}), 0u);
}

TEST_F(WireframeGpu, ThePluginRefusesARenderDeviceWithoutLinePolygonMode) {
  for (bool lines : {true, false}) {
    SCOPED_TRACE(lines ? "with line polygon mode" : "without");
    gpu::DeviceDescriptor dd;
    dd.label = "wireframe device";
    dd.required_features = adapter.features();
    // Both rounds request what the adapter offers, and the second leaves out this one feature, so
    // nothing else can explain a different outcome.
    if (!lines) dd.required_features = dd.required_features & ~gpu::Features::POLYGON_MODE_LINE;
    auto requested = adapter.request_device(dd);
    ASSERT_TRUE(requested.is_ok()) << requested.error().message;
    quorvel_app::App app;
    app.world().init_resource<quorvel_asset::assets::Assets<quorvel_render::render_resource::shader::Shader>>();
    app.world().init_resource<quorvel_pbr::wireframe::Materials>();
    quorvel_app::SubApp render;
    render.world().insert_resource(quorvel_render::renderer::RenderDevice(requested.value().first));
    // What the core 3D plugin would bring: the wireframe material registers its draws there.
    {
      using quorvel_render::render_phase::DrawFunctions;
      namespace c3 = quorvel_core_pipeline::core_3d;
      namespace pre = quorvel_core_pipeline::prepass;
      namespace def = quorvel_core_pipeline::deferred;
      auto& w = render.world();
      w.insert_resource(DrawFunctions<c3::Opaque3d>{});
      w.insert_resource(DrawFunctions<c3::AlphaMask3d>{});
      w.insert_resource(DrawFunctions<c3::Transmissive3d>{});
      w.insert_resource(DrawFunctions<c3::Transparent3d>{});
      w.insert_resource(DrawFunctions<pre::Opaque3dPrepass>{});
      w.insert_resource(DrawFunctions<pre::AlphaMask3dPrepass>{});
      w.insert_resource(DrawFunctions<def::Opaque3dDeferred>{});
      w.insert_resource(DrawFunctions<def::AlphaMask3dDeferred>{});
    }
    // The render app goes in before the plugin is added, and its world is moved from here, so
    // resources have to be inserted above.
    app.insert_sub_app(quorvel_render::RenderApp{}, std::move(render));
    app.add_plugins(quorvel_pbr::wireframe::WireframePlugin{});
    // The wireframe plugin's own finish step; the material plugin's would need the whole mesh
    // pipeline, which this bare render world lacks.
    quorvel_pbr::wireframe::WireframePlugin plugin;
    // With the feature present, the check is simply that finish returns without a panic.
    if (lines) {
      plugin.finish(app);
    } else {
      EXPECT_PANIC(plugin.finish(app),
                   "WireframePlugin needs line polygon mode, which this render device lacks: request the "
                   "POLYGON_MODE_LINE feature, or leave the plugin out");
    }
  }
}

}  // namespace
}  // namespace wireframe_gpu_test
