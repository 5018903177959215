// A mesh or a standard material's texture the GPU layer would refuse, drawn beside a good
// reference quad through PbrPlugin on lavapipe and read back: the bad one is left out with one
// error naming it, the reference draws, and the GPU layer reports nothing. The camera at the
// origin looks down -z; the reference sits at (-1, 0, -5) (texel 8, 16) and the bad item at
// (1, 0, -5) (texel 24, 16).
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "mesh_view_inputs.hpp"
#include "quorvel_core_pipeline/quorvel_core_pipeline.hpp"
#include "quorvel_core_pipeline/tests/core_3d_app.hpp"
#include "quorvel_mesh/mesh.hpp"
#include "quorvel_pbr/material_plugin.hpp"
#include "quorvel_pbr/pbr_material.hpp"
#include "quorvel_pbr/quorvel_pbr.hpp"
#include "quorvel_render/mesh/components.hpp"
#include "quorvel_transform/components/transform.hpp"
#include "quorvel_transform/plugins.hpp"
#include "quorvel_utils/testing.hpp"
#include "shader_gpu/shader_gpu.hpp"

namespace standard_material_refusal_gpu_test {
namespace {

using quorvel_asset::Handle;
using quorvel_ecs::Entity;
using quorvel_image::image::Image;
using quorvel_mesh::index::Indices;
using quorvel_mesh::mesh::Mesh;
using quorvel_mesh::vertex::VertexAttributeValues;
using quorvel_pbr::pbr_material::StandardMaterial;
using quorvel_transform::components::transform::Transform;
using Rgba = std::array<int, 4>;
using Positions = std::vector<std::array<float, 3>>;
// With a vertical field of view of pi/4, half the view at depth 5 is 5 tan(pi/8) = 2.07 units, so
// a texel covers about 0.129. The centre of texel 8 lies at x = (8.5 - 16) * 0.129 = -0.97, inside
// the reference quad's -1.6 to -0.4, and texel 24 lies at 1.10, inside the bad item's 0.4 to 1.6.
// Changing the size moves the texels the tests read.
constexpr std::uint32_t kSize = 32;
// Black is what a texel holds when nothing was drawn over it.
constexpr Rgba kRed{255, 0, 0, 255}, kBlack{0, 0, 0, 255};

// Gives all vertices the normal +z and the UV (0, 0), sized from `positions` so that the attribute
// counts agree. The indices are passed on unchecked, which lets a test hand in one that is out of
// range.
Mesh mesh_of(const Positions& positions, Indices indices) {
  Mesh mesh(gpu::PrimitiveTopology::TriangleList, quorvel_asset::render_asset::RenderAssetUsages::all());
  mesh.insert_attribute(Mesh::ATTRIBUTE_POSITION, VertexAttributeValues::Float32x3(positions));
  mesh.insert_attribute(Mesh::ATTRIBUTE_NORMAL,
                        VertexAttributeValues::Float32x3(Positions(positions.size(), {0, 0, 1})));
  mesh.insert_attribute(Mesh::ATTRIBUTE_UV_0,
                        VertexAttributeValues::Float32x2(std::vector<std::array<float, 2>>(positions.size(), {0, 0})));
  mesh.insert_indices(std::move(indices));
  return mesh;
}

// A square of side 1.2, wound counter-clockwise as seen from +z, so it faces the camera and
// survives the material's default back-face culling.
Mesh quad() {
  return mesh_of({{-0.6f, -0.6f, 0}, {0.6f, -0.6f, 0}, {0.6f, 0.6f, 0}, {-0.6f, 0.6f, 0}},
                 Indices::U32({0, 1, 2, 0, 2, 3}));
}

// Runs the whole app with an offscreen camera and captures its error log. No light is spawned,
// because the materials are unlit. A test spawns items, runs frames, then checks texels, logged
// errors and GPU messages, and drains both lists before its next case.
class StandardMaterialRefusal : public core3d_test::Core3dAppTest {
 protected:
  void SetUp() override {
    Core3dAppTest::SetUp();
    shader_gpu::install_ir_translator();
    core3d_test::add_core_3d(app, false);
    app.add_plugins(quorvel_core_pipeline::CorePipelinePlugin{});
    app.add_plugins(quorvel_transform::plugins::TransformPlugin{});
    app.add_plugins(quorvel_pbr::PbrPlugin{});
    core3d_test::start(app);
    // Goes into the render sub-app's world, after the plugins are added and the app has started.
    mesh_view_inputs::insert(rw());
    output = core3d_test::spawn_offscreen_camera(app, kSize).output;
  }
  quorvel_ecs::World& rw() { return app.require_sub_app(quorvel_render::RenderApp{}).world(); }
  Handle<Mesh> add(Mesh mesh) { return app.world().resource<quorvel_asset::Assets<Mesh>>().add(std::move(mesh)); }
  // Unlit red, so a drawn quad without a texture reads back as exactly kRed whatever the lighting.
  // Passing {} leaves the texture unset.
  Handle<StandardMaterial> material(std::optional<Handle<Image>> texture) {
    StandardMaterial m;
    m.base_color = quorvel_color::Color(quorvel_color::LinearRgba{1, 0, 0, 1});
    m.unlit = true;
    m.base_color_texture = std::move(texture);
    return app.world().resource<quorvel_asset::Assets<StandardMaterial>>().add(std::move(m));
  }
  Entity spawn(const Handle<Mesh>& mesh, Handle<StandardMaterial> material, quorvel_math::Vec3 at) {
    return app.world()
        .spawn(std::tuple{quorvel_render::mesh::Mesh3d{mesh},
                          quorvel_pbr::material::MeshMaterial3d<StandardMaterial>{std::move(material)},
                          Transform::from_translation(at)})
        .id();
  }
  // Runs `n` updates, then reads the target once; the frames in between are not looked at.
  std::vector<std::uint8_t> frames(int n) {
    for (int i = 0; i < n; ++i) app.update();
    return core3d_test::read_texture(output.gpu(), kSize, kSize);
  }
  // Rows are tightly packed at four bytes a texel, so texel (8, 16) starts at byte (16 * 32 + 8) *
  // 4 = 2080. The coordinates are not range-checked.
  static Rgba at(const std::vector<std::uint8_t>& p, std::uint32_t x, std::uint32_t y) {
    const std::size_t i = (std::size_t(y) * kSize + x) * 4;
    return {p[i], p[i + 1], p[i + 2], p[i + 3]};
  }
  // Returns the errors logged since the last call and clears them, so one case's errors cannot be
  // counted in the next.
  std::vector<std::string> take_errors() {
    std::vector<std::string> out = errors->messages();
    errors->clear();
    return out;
  }
  // Waits for submitted GPU work before taking the messages, so that late reports are included.
  // The context is not owned by the fixture, hence the lock, and the list is emptied for the next
  // case.
  static std::vector<std::string> gpu_messages() {
    auto& c = render_test::gpu_context();
    c.resources.device.gpu().poll_wait();
    std::lock_guard lock(c.mutex);
    return std::exchange(c.messages, {});
  }

  quorvel_app::App app;
  quorvel_render::render_resource::Texture output;
  // A member, so capture begins before SetUp runs: an error logged while the app starts would also
  // turn up in the first take_errors.
  quorvel_utils::testing::ScopedLogCapture errors{quorvel_utils::log::LevelFilter::Error};
};

// The bad mesh's own three vertices are one point; indices 3 to 5 would take three vertices of a
// quad placed after it in the slab, a triangle over texel (26, 17).
TEST_F(StandardMaterialRefusal, AnIndexPastTheVerticesRefusesTheMeshOnceAndTheRestDraws) {
  struct Case {
    const char* name;
    Indices indices;
  };
  // The same indices in both widths, because the range check has to read either format.
  const std::vector<Case> cases = {{"16-bit", Indices::U16({0, 1, 2, 3, 4, 5})},
                                   {"32-bit", Indices::U32({0, 1, 2, 3, 4, 5})}};
  for (const Case& c : cases) {
    // The order matters: a frame runs after the reference and another after the bad mesh, so the
    // neighbour's vertices are added last and would follow the bad mesh's three.
    const Entity reference = spawn(add(quad()), material({}), {-1, 0, -5});
    frames(1);
    // Indices 0 to 2 give a triangle without area, so the bad mesh could colour a texel only
    // through indices 3 to 5.
    const auto bad = add(mesh_of(Positions(3, {0, 0, 0}), c.indices));
    const Entity bad_entity = spawn(bad, material({}), {1, 0, -5});
    frames(1);
    // Behind the camera.
    const Entity neighbour = spawn(add(quad()), material({}), {0, 0, 50});
    const auto p = frames(4);
    EXPECT_EQ(at(p, 8, 16), kRed) << c.name << ": the reference";
    // Read with the bad entity's transform, the neighbour's first three corners would form the
    // lower right half of a quad at (1, 0, -5). Texel (26, 17) is at about (1.36, -0.19), or
    // (0.36, -0.19) from that quad's centre, which is inside that half.
    EXPECT_EQ(at(p, 26, 17), kBlack) << c.name << ": the neighbour's vertices";
    // The whole list is compared, so five frames with the bad mesh present must log one error, not
    // one a frame. It names the first index out of range; 4 and 5 are not reported.
    EXPECT_EQ(take_errors(),
              std::vector<std::string>{"quorvel_render::mesh::RenderMesh for " + bad.id().debug_format() +
                                       " cannot be prepared: index 3 at position 3 is past its 3 vertices"})
        << c.name;
    EXPECT_EQ(gpu_messages(), std::vector<std::string>{}) << c.name;
    for (Entity e : {reference, bad_entity, neighbour}) app.world().despawn(e);
  }
}

// Opaque white texels, four bytes each, for all slices or layers: {1, 1, 6} gives 24 bytes. White
// leaves a base colour unchanged when multiplied with it.
Image rgba(gpu::Extent3d size, gpu::TextureDimension dimension = gpu::TextureDimension::D2) {
  const std::size_t texels = std::size_t(size.width) * size.height * size.depth_or_array_layers;
  std::vector<std::uint8_t> data;
  for (std::size_t i = 0; i < texels; ++i) data.insert(data.end(), {255, 255, 255, 255});
  return Image::new_image(size, dimension, std::move(data), gpu::TextureFormat::Rgba8UnormSrgb,
                          quorvel_asset::render_asset::RenderAssetUsages::all());
}

// The bad quad's base colour is an image the material cannot sample or the device cannot make.
TEST_F(StandardMaterialRefusal, ABaseColourTextureTheMaterialOrTheDeviceCannotTakeCostsOnlyItsQuad) {
  // Read from the running device, so the oversized case is one past the real limit on whatever
  // adapter is used. The lambda below captures it by reference, so it must outlive the table.
  const gpu::Limits limits = rw().resource<quorvel_render::renderer::RenderDevice>().limits();
  const std::string material_error =
      quorvel_utils::type_path<quorvel_pbr::material::PreparedMaterial<StandardMaterial>>() +
      " Bind group construction failed for ";
  const std::string image_error = "quorvel_render::texture::gpu_image::GpuImage for ";
  struct Case {
    const char* name;
    // A function, so that an image is built when its case runs and not with the table.
    std::function<Image()> image;
    // Tells which asset the error blames: the image when its texture cannot be made at all, the
    // material when the texture exists but does not fit the binding.
    bool names_image;  // else the material
    std::string error;
  };
  const std::string wide = std::to_string(limits.max_texture_dimension_2d + 1);
  const std::vector<Case> cases = {
      {"a 3D image", [] { return rgba({1, 1, 2}, gpu::TextureDimension::D3); }, false,
       ": At binding index 1, the provided image's view dimension `D3` does not match the required view dimension "
       "`D2`."},
      {"a cube",
       [] {
         // The texture itself is an ordinary 2D one with six layers; the view descriptor is what
         // makes it a cube, so the check has to look at the view's dimension.
         Image image = rgba({1, 1, 6});
         gpu::TextureViewDescriptor view;
         view.dimension = gpu::TextureViewDimension::Cube;
         image.texture_view_descriptor = view;
         return image;
       },
       false,
       ": At binding index 1, the provided image's view dimension `Cube` does not match the required view dimension "
       "`D2`."},
      {"a depth image",
       [] {
         // The view is 2D, so this passes the test at binding 1 and is refused at the sampler,
         // binding 2.
         return Image::new_image({1, 1, 1}, gpu::TextureDimension::D2, {0, 0, 0, 0}, gpu::TextureFormat::Depth32Float,
                                 quorvel_asset::render_asset::RenderAssetUsages::all());
       },
       false,
       ": At binding index 2, the provided image sampler `Depth` does not match the required sampler type(s) "
       "`[Float { filterable: true }]`."},
      {"wider than the device allows", [&] { return rgba({limits.max_texture_dimension_2d + 1, 1, 1}); }, true,
       " cannot be prepared: its texture (" + wide +
           " x 1 x 1 Rgba8UnormSrgb) cannot be made: size exceeds the texture dimension limit " +
           std::to_string(limits.max_texture_dimension_2d)},
  };
  for (const Case& c : cases) {
    // Both entities share one good mesh, so the material is the only difference between the quad
    // that draws and the one that does not.
    const auto q = add(quad());
    const Entity reference = spawn(q, material({}), {-1, 0, -5});
    const auto image = app.world().resource<quorvel_asset::Assets<Image>>().add(c.image());
    const auto bad = material(image);
    const Entity bad_entity = spawn(q, bad, {1, 0, -5});
    const auto p = frames(4);
    EXPECT_EQ(at(p, 8, 16), kRed) << c.name << ": the reference";
    EXPECT_EQ(at(p, 24, 16), kBlack) << c.name;
    const std::string named =
        c.names_image ? image_error + image.id().debug_format() : material_error + bad.id().debug_format();
    // Exactly one error over four frames. For the oversized image it is the image's own, and the
    // material that refers to it adds none.
    EXPECT_EQ(take_errors(), std::vector<std::string>{named + c.error}) << c.name;
    EXPECT_EQ(gpu_messages(), std::vector<std::string>{}) << c.name;
    for (Entity e : {reference, bad_entity}) app.world().despawn(e);
  }
}

}  // namespace
}  // namespace standard_material_refusal_gpu_test
