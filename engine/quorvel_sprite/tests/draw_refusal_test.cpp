// A 2D mesh, material, sprite image or image the GPU layer would refuse, drawn beside a good
// reference square into a 32 x 16 texture and read back: the bad one is left out with one error
// naming it, the reference draws, and the GPU layer reports nothing. World (x, y) is texel
// (x + 16, 8 - y).
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "quorvel_mesh/mesh.hpp"
#include "quorvel_render/mesh/components.hpp"
#include "quorvel_render/renderer/render_device.hpp"
#include "quorvel_sprite/mesh2d/color_material.hpp"
#include "quorvel_sprite/mesh2d/material.hpp"
#include "quorvel_sprite/mesh2d/mesh.hpp"
#include "quorvel_utils/testing.hpp"
#include "sprite_app.hpp"

namespace draw_refusal_test {
namespace {

using namespace sprite_test;
using quorvel_asset::Handle;
using quorvel_mesh::index::Indices;
using quorvel_mesh::mesh::Mesh;
using quorvel_mesh::vertex::VertexAttributeValues;
using quorvel_render::mesh::Mesh2d;
using quorvel_sprite::mesh2d::color_material::ColorMaterial;
using quorvel_sprite::mesh2d::material::AlphaMode2d;
using quorvel_sprite::mesh2d::material::MeshMaterial2d;
using quorvel_transform::components::transform::Transform;
using Positions = std::vector<std::array<float, 3>>;

// Blue is the clear colour that Scene passes to its app, so a texel equal to kBackground means
// nothing was drawn there. Cyan differs from it in green alone and from white in red alone, so a
// textured square cannot be mistaken for an untextured one.
constexpr Rgba8 kWhite{255, 255, 255, 255}, kCyan{0, 255, 255, 255}, kBackground{0, 0, 255, 255};

// The vertex count comes from the positions, and the UV list is sized to match because a mesh's
// attributes must agree on it. Without indices the mesh stays unindexed. The indices are taken by
// value so they can be moved in, which lets a caller pass a list from a const case.
Mesh mesh_of(gpu::PrimitiveTopology topology, const Positions& positions, std::optional<Indices> indices) {
  Mesh mesh(topology, quorvel_asset::render_asset::RenderAssetUsages::all());
  mesh.insert_attribute(Mesh::ATTRIBUTE_POSITION, VertexAttributeValues::Float32x3(positions));
  mesh.insert_attribute(Mesh::ATTRIBUTE_UV_0,
                        VertexAttributeValues::Float32x2(std::vector<std::array<float, 2>>(positions.size(), {0, 0})));
  if (indices) mesh.insert_indices(std::move(*indices));
  return mesh;
}

// The side is twice the argument: square(3) placed at (-8, 0) spans x from -11 to -5, which is
// texels 5 to 10, with texel (8, 8) well inside. Both triangles run counter-clockwise and share
// the diagonal from corner 0 to corner 2.
Mesh square(float half) {
  return mesh_of(gpu::PrimitiveTopology::TriangleList,
                 {{-half, -half, 0}, {half, -half, 0}, {half, half, 0}, {-half, half, 0}},
                 Indices::U32({0, 1, 2, 0, 2, 3}));
}

// Members are built in declaration order, so the capture starts after the app has been set up and
// holds what is logged from then on. It also ends before the app is torn down. Each case makes its
// own Scene, which keeps assets and messages from carrying over.
struct Scene {
  SpriteApp s{32, 16, {0, 0, 1, 1}};
  quorvel_utils::testing::ScopedLogCapture errors{quorvel_utils::log::LevelFilter::Error};

  Handle<Mesh> add(Mesh mesh) { return s.main().resource<quorvel_asset::Assets<Mesh>>().add(std::move(mesh)); }
  // Passing {} gives an empty optional, so the material has no texture and draws in its default
  // colour, which the tests read back as white. The opaque mode keeps blending with the blue
  // background out of the result.
  Handle<ColorMaterial> material(std::optional<Handle<Image>> texture) {
    ColorMaterial m;
    m.texture = std::move(texture);
    m.alpha_mode = AlphaMode2d::opaque();
    return s.main().resource<quorvel_asset::Assets<ColorMaterial>>().add(std::move(m));
  }
  Handle<Image> image(Image image) { return s.main().resource<quorvel_asset::Assets<Image>>().add(std::move(image)); }
  // The mesh handle is copied, so one mesh can serve several entities, as the texture test does to
  // rule the mesh out as a cause.
  Entity spawn(const Handle<Mesh>& mesh, Handle<ColorMaterial> material, quorvel_math::Vec3 at) {
    return s.main()
        .spawn(std::tuple{Mesh2d{mesh}, MeshMaterial2d<ColorMaterial>{std::move(material)},
                          Transform::from_translation(at)})
        .id();
  }
  // Read from the render world's device and returned by value, so a case can build an image
  // exactly one past what this device allows.
  const gpu::Limits limits() { return s.rw().resource<quorvel_render::renderer::RenderDevice>().limits(); }
};

// What the GPU layer reported since the last call.
std::vector<std::string> gpu_messages() {
  auto& c = render_test::gpu_context();
  // Waiting comes first, so that messages raised while submitted work finishes are in the list
  // before it is taken.
  c.resources.device.gpu().poll_wait();
  std::lock_guard lock(c.mutex);
  // The exchange leaves an empty list behind while the lock is still held. A message is therefore
  // reported to one caller, and a failing case does not make the next one fail too.
  return std::exchange(c.messages, {});
}

class DrawRefusal : public render_test::RenderAppTest {};

// The bad mesh's own three vertices are one point; indices 3 to 5 would take the first three
// vertices of the square placed after it in the slab (the reference, or the neighbour placed
// later, of one shape), a triangle over (10, -1).
TEST_F(DrawRefusal, AnIndexPastTheVerticesRefusesTheMeshOnceAndTheRestDraws) {
  // 65535 is the value that ends a strip in a 16-bit index list. It is far past the four vertices
  // of the strip case, so a plain comparison with the vertex count would wrongly refuse that mesh.
  const std::uint16_t kRestart = std::numeric_limits<std::uint16_t>::max();
  struct Case {
    const char* name;
    gpu::PrimitiveTopology topology;
    Positions positions;
    Indices indices;
    bool refused;
  };
  // Three equal points make a triangle without area, so indices 0 to 2 colour nothing. White near
  // (10, -1) could then come from nothing but vertices outside this mesh.
  const Positions point(3, {0, 0, 0});
  // With the restart the strip is two separate triangles, 0 1 2 and 1 3 2. They meet on the
  // diagonal from (2, -2) to (-2, 2) and fill a 4 x 4 square together.
  const Positions strip = {{-2, -2, 0}, {2, -2, 0}, {-2, 2, 0}, {2, 2, 0}};
  const std::vector<Case> cases = {
      {"16-bit", gpu::PrimitiveTopology::TriangleList, point, Indices::U16({0, 1, 2, 3, 4, 5}), true},
      {"32-bit", gpu::PrimitiveTopology::TriangleList, point, Indices::U32({0, 1, 2, 3, 4, 5}), true},
      {"a strip's restart value names no vertex", gpu::PrimitiveTopology::TriangleStrip, strip,
       Indices::U16({0, 1, 2, kRestart, 1, 3, 2}), false},
  };
  for (const Case& c : cases) {
    Scene scene;
    scene.spawn(scene.add(square(3)), scene.material({}), {-8, 0, 0});
    // The handle is kept because the expected message names the mesh by its id.
    const auto bad = scene.add(mesh_of(c.topology, c.positions, c.indices));
    scene.spawn(bad, scene.material({}), {8, 0, 0});
    // One frame runs before the neighbour exists, so the bad mesh is dealt with first and the
    // neighbour comes after it. Adding both at once would leave their order open, and the stray
    // indices might then reach something else.
    scene.s.frame(1);
    // Placed after the bad mesh, and out of view.
    scene.spawn(scene.add(square(3)), scene.material({}), {100, 0, 0});
    // The refused mesh stays in the scene for four more frames, which is what shows that its error
    // is not repeated.
    const auto p = scene.s.frame(4);
    EXPECT_TRUE(near(scene.s.at(p, 8, 8), kWhite)) << c.name << ": the reference";
    if (c.refused) {
      // Texel (26, 9) has its centre at (10.5, -1.5). The neighbour's first three corners, moved
      // to the bad mesh's place, are (5, -3), (11, -3) and (11, 3), and that triangle holds the
      // point, so a stray draw would turn it white.
      EXPECT_TRUE(near(scene.s.at(p, 26, 9), kBackground)) << c.name << ": the neighbour's vertices";
      // Three vertices allow indices 0 to 2, so the first offender is the 3 at position 3. Indices
      // 4 and 5 are past the end as well, but the message stops at the first. Comparing the whole
      // list also proves there is one message and no other.
      EXPECT_EQ(scene.errors->messages(),
                std::vector<std::string>{"quorvel_render::mesh::RenderMesh for " + bad.id().debug_format() +
                                         " cannot be prepared: index 3 at position 3 is past its 3 vertices"})
          << c.name;
    } else {
      EXPECT_TRUE(near(scene.s.at(p, 24, 8), kWhite)) << c.name;
      EXPECT_TRUE(scene.errors->messages().empty()) << c.name;
    }
    EXPECT_EQ(gpu_messages(), std::vector<std::string>{}) << c.name;
  }
}

// Unindexed meshes whose interleaved vertices no vertex buffer can have: every pipeline made for
// them would be refused, and with it the frame.
TEST_F(DrawRefusal, AVertexLayoutNoVertexBufferCanHaveRefusesTheMeshOnceAndTheRestDraws) {
  using quorvel_mesh::vertex::MeshVertexAttribute;
  // Each of these attributes takes 2 bytes, and the ids place kTag1 before the UVs and kTag3 after
  // them. That order decides the offsets in the cases below.
  static constexpr MeshVertexAttribute kTag1{"Vertex_Tag1", {1}, gpu::VertexFormat::Unorm8x2};
  static constexpr MeshVertexAttribute kTag3{"Vertex_Tag3", {3}, gpu::VertexFormat::Unorm8x2};
  struct Case {
    const char* name;
    std::vector<MeshVertexAttribute> extra;  // besides the positions, in id order
    std::string error;                       // none: drawn
  };
  // Positions take 12 bytes. With kTag1 the stride is 14. With the UVs between the two tags they
  // start at 14 and the stride is 12 + 2 + 8 + 2 = 24, so the offset is the fault, not the stride.
  // With the tags side by side, offset 14 suits a 2-byte attribute and the stride is 16.
  const std::vector<Case> cases = {
      {"a 14-byte stride", {kTag1}, "its vertex stride of 14 bytes is not a multiple of 4, which vertex buffers need"},
      {"a misaligned attribute", {kTag1, Mesh::ATTRIBUTE_UV_0, kTag3},
       "its attribute Vertex_Uv sits at offset 14, not a multiple of 4, in each vertex"},
      {"two 2-byte attributes side by side", {kTag1, kTag3}, ""},
  };
  for (const Case& c : cases) {
    Scene scene;
    scene.spawn(scene.add(square(2)), scene.material({}), {-8, 0, 0});
    // Three corners and no indices keep the index check out of this test, so a refusal has to come
    // from the vertex layout.
    Mesh triangle(gpu::PrimitiveTopology::TriangleList, quorvel_asset::render_asset::RenderAssetUsages::all());
    triangle.insert_attribute(Mesh::ATTRIBUTE_POSITION, VertexAttributeValues::Float32x3({{-2, -2, 0}, {2, -2, 0}, {2, 2, 0}}));
    for (const MeshVertexAttribute& a : c.extra) {
      // The data variant must match the attribute's declared format. The cases use two formats,
      // the 2-byte tags and the UVs, so the other branch can assume pairs of floats. The values
      // are zero, since the layout alone matters.
      if (a.format == gpu::VertexFormat::Unorm8x2)
        triangle.insert_attribute(a, VertexAttributeValues::Unorm8x2(std::vector<std::array<std::uint8_t, 2>>(3)));
      else
        triangle.insert_attribute(a, VertexAttributeValues::Float32x2(std::vector<std::array<float, 2>>(3)));
    }
    const auto bad = scene.add(std::move(triangle));
    scene.spawn(bad, scene.material({}), {8, 0, 0});
    const auto p = scene.s.frame(4);
    EXPECT_TRUE(near(scene.s.at(p, 8, 8), kWhite)) << c.name << ": the reference";
    // (9.5, -0.5) lies inside the triangle.
    EXPECT_TRUE(near(scene.s.at(p, 25, 8), c.error.empty() ? kWhite : kBackground)) << c.name;
    // A case without an error expects an empty list, so the one comparison below checks both that
    // a refusal is logged once and that a good layout logs nothing.
    const std::vector<std::string> errors =
        c.error.empty() ? std::vector<std::string>{}
                        : std::vector<std::string>{"quorvel_render::mesh::RenderMesh for " + bad.id().debug_format() +
                                                   " cannot be prepared: " + c.error};
    EXPECT_EQ(scene.errors->messages(), errors) << c.name;
    EXPECT_EQ(gpu_messages(), std::vector<std::string>{}) << c.name;
  }
}

Image rgba(gpu::Extent3d size, gpu::TextureDimension dimension = gpu::TextureDimension::D2) {
  // The cast widens the product before it is formed. Each texel then adds four bytes, so a 1 x 1 x
  // 6 image carries 24. The count has to follow the size, or the image would be at fault for its
  // data rather than for the property under test.
  const std::size_t texels = std::size_t(size.width) * size.height * size.depth_or_array_layers;
  std::vector<std::uint8_t> data;
  for (std::size_t i = 0; i < texels; ++i) data.insert(data.end(), {0, 255, 255, 255});
  return Image::new_image(size, dimension, std::move(data), gpu::TextureFormat::Rgba8UnormSrgb,
                          quorvel_asset::render_asset::RenderAssetUsages::all());
}

// The image is one texel, and the caller supplies bytes to suit the format. An empty list is
// allowed too, and the depth-stencil case uses it.
Image of_format(gpu::TextureFormat format, std::vector<std::uint8_t> data) {
  return Image::new_image({1, 1, 1}, gpu::TextureDimension::D2, std::move(data), format,
                          quorvel_asset::render_asset::RenderAssetUsages::all());
}

// A material with a texture it cannot sample, or with an image the device cannot make, beside
// one with a good texture: the bad square (at 8, 0) is not drawn, the reference (at -8, 0) is.
TEST_F(DrawRefusal, ATextureTheMaterialOrTheDeviceCannotTakeCostsOnlyItsOwnSquare) {
  // The prefix stops before the id, and the material cases' errors start with a colon to follow
  // it. The image prefix below works alike with errors that start with " cannot be prepared".
  const std::string kMaterial =
      "quorvel_sprite::mesh2d::material::PreparedMaterial2d<quorvel_sprite::mesh2d::color_material::ColorMaterial> "
      "Bind group construction failed for ";
  const std::string kImage = "quorvel_render::texture::gpu_image::GpuImage for ";
  struct Case {
    const char* name;
    // A function rather than an image, because the sizes that pass the limits are known only when
    // the case's scene has a device.
    std::function<Image(const gpu::Limits&)> image;
    // True when the image itself fails to be prepared. The log must then name the image alone,
    // although the material that uses it cannot be drawn either.
    bool names_image;  // else the material
    std::string error;
  };
  // The image is taken by value and changed before it is returned. Setting just the view's
  // dimension leaves the texture as it was, so the view is the one thing that differs.
  auto with_view = [](Image image, gpu::TextureViewDimension dimension) {
    gpu::TextureViewDescriptor view;
    view.dimension = dimension;
    image.texture_view_descriptor = view;
    return image;
  };
  // The edit runs on a default descriptor, so each sampler case changes a single field and the
  // image's pixels stay good.
  auto with_sampler = [](Image image, auto edit) {
    quorvel_image::image::ImageSamplerDescriptor sampler;
    edit(sampler);
    image.sampler = quorvel_image::image::ImageSampler::from_descriptor(sampler);
    return image;
  };
  // The first eight cases make an image that the material's layout rejects, at binding 1 for the
  // texture or 2 for the sampler; the last six fail while the image is prepared. The two cube
  // cases show the difference: 1 x 1 x 6 makes a cube view that the material refuses, while 1 x 2
  // x 6 has faces that are not square, so the view itself cannot be made.
  const std::vector<Case> cases = {
      {"a 3D image", [](auto&) { return rgba({1, 1, 2}, gpu::TextureDimension::D3); }, false,
       ": At binding index 1, the provided image's view dimension `D3` does not match the required view dimension "
       "`D2`."},
      {"a cube", [&](auto&) { return with_view(rgba({1, 1, 6}), gpu::TextureViewDimension::Cube); }, false,
       ": At binding index 1, the provided image's view dimension `Cube` does not match the required view dimension "
       "`D2`."},
      {"six layers", [](auto&) { return rgba({1, 1, 6}); }, false,
       ": At binding index 1, the provided image's view dimension `D2Array` does not match the required view "
       "dimension `D2`."},
      {"a depth image", [](auto&) { return of_format(gpu::TextureFormat::Depth32Float, {0, 0, 0, 0}); }, false,
       ": At binding index 2, the provided image sampler `Depth` does not match the required sampler type(s) "
       "`Float { filterable: true }`."},
      {"a depth-stencil image", [](auto&) { return of_format(gpu::TextureFormat::Depth24PlusStencil8, {}); }, false,
       ": At binding index 2, the provided image sampler `None` does not match the required sampler type(s) "
       "`Float { filterable: true }`."},
      {"a multisampled image",
       [](auto&) {
         Image image = of_format(gpu::TextureFormat::Rgba8UnormSrgb, std::vector<std::uint8_t>(4));
         image.texture_descriptor.sample_count = 4;
         // WebGPU asks for the render attachment usage on multisampled textures. Without it the
         // texture could be refused when it is made, and the case would no longer reach the
         // material's own check.
         image.texture_descriptor.usage = image.texture_descriptor.usage | gpu::TextureUsages::RENDER_ATTACHMENT;
         return image;
       },
       false,
       ": At binding index 1, the provided image is multisampled but the binding takes a single-sampled texture."},
      {"a comparison sampler",
       [&](auto&) {
         // The image is plain and good; setting a compare function is what turns its sampler into
         // a comparison sampler, hence the complaint about binding 2 rather than 1.
         return with_sampler(rgba({1, 1, 1}), [](auto& s) { s.compare = quorvel_image::image::ImageCompareFunction::Less; });
       },
       false,
       ": At binding index 2, the provided image sampler is a comparison sampler but the binding takes a "
       "non-comparison sampler."},
      {"an integer image", [](auto&) { return of_format(gpu::TextureFormat::Rgba8Uint, {1, 2, 3, 4}); }, false,
       ": At binding index 2, the provided image sampler `Uint` does not match the required sampler type(s) "
       "`Float { filterable: true }`."},
      {"wider than the device allows",
       [](const gpu::Limits& l) { return rgba({l.max_texture_dimension_2d + 1, 1, 1}); }, true,
       ""},  // filled in below: the limit is the device's
      {"more layers than the device allows",
       [](const gpu::Limits& l) { return rgba({1, 1, l.max_texture_array_layers + 1}); }, true, ""},
      {"deeper than the device allows",
       [](const gpu::Limits& l) { return rgba({1, 1, l.max_texture_dimension_3d + 1}, gpu::TextureDimension::D3); },
       true, ""},
      {"depth texels no write can upload",
       [](auto&) { return of_format(gpu::TextureFormat::Depth32Float, {0, 0, 128, 63}); }, true,
       " cannot be prepared: its data cannot be uploaded: format Depth32Float cannot be written; give it empty or "
       "zeroed data"},
      {"a view its texture cannot give",
       [&](auto&) { return with_view(rgba({1, 2, 6}), gpu::TextureViewDimension::Cube); }, true,
       " cannot be prepared: its texture view cannot be made: dimension Cube does not fit the texture (6 layers)"},
      {"a sampler the device refuses",
       [&](auto&) { return with_sampler(rgba({1, 1, 1}), [](auto& s) { s.anisotropy_clamp = 16; }); }, true,
       " cannot be prepared: its sampler cannot be made: anisotropic filtering needs linear filters"},
  };
  for (const Case& c : cases) {
    Scene scene;
    const gpu::Limits limits = scene.limits();
    // A copy, because the cases are const and three of them leave the text empty until the limits
    // are known.
    std::string error = c.error;
    // The name is wrapped in a std::string so that characters are compared, not pointers. With a
    // limit of 8192, for example, the message would give the size as 8193 x 1 x 1 and the limit as
    // 8192. Renaming one of these three cases means changing its comparison here as well.
    if (std::string(c.name) == "wider than the device allows")
      error = " cannot be prepared: its texture (" + std::to_string(limits.max_texture_dimension_2d + 1) +
              " x 1 x 1 Rgba8UnormSrgb) cannot be made: size exceeds the texture dimension limit " +
              std::to_string(limits.max_texture_dimension_2d);
    if (std::string(c.name) == "more layers than the device allows")
      error = " cannot be prepared: its texture (1 x 1 x " + std::to_string(limits.max_texture_array_layers + 1) +
              " Rgba8UnormSrgb) cannot be made: array layers exceed the limit " +
              std::to_string(limits.max_texture_array_layers);
    if (std::string(c.name) == "deeper than the device allows")
      error = " cannot be prepared: its texture (1 x 1 x " + std::to_string(limits.max_texture_dimension_3d + 1) +
              " Rgba8UnormSrgb) cannot be made: size exceeds the texture dimension limit " +
              std::to_string(limits.max_texture_dimension_3d);
    // Both squares use this mesh, so the material or its image is the only difference between the
    // one that draws and the one that does not.
    const auto square4 = scene.add(square(2));
    scene.spawn(square4, scene.material(scene.s.image(1, 1, {kCyan})), {-8, 0, 0});
    const auto bad_image = scene.image(c.image(limits));
    const auto bad_material = scene.material(bad_image);
    scene.spawn(square4, bad_material, {8, 0, 0});
    const auto p = scene.s.frame(4);
    EXPECT_TRUE(near(scene.s.at(p, 8, 8), kCyan)) << c.name << ": the reference";
    EXPECT_TRUE(near(scene.s.at(p, 24, 8), kBackground)) << c.name;
    // Both handles are still held here, so either id can be put into the expected message.
    const std::string named = c.names_image ? kImage + bad_image.id().debug_format()
                                            : kMaterial + bad_material.id().debug_format();
    // The frame ran four times and one message is expected, so a refusal must not be logged again
    // on later frames. In the image cases this also rules out a second error from the waiting
    // material.
    EXPECT_EQ(scene.errors->messages(), std::vector<std::string>{named + error}) << c.name;
    EXPECT_EQ(gpu_messages(), std::vector<std::string>{}) << c.name;
  }
}

// Sprites bind their image in a layout of their own: one it cannot take leaves out the sprites
// drawn with it.
TEST_F(DrawRefusal, ASpriteImageTheSpriteLayoutCannotTakeCostsOnlyItsSprites) {
  struct Case {
    const char* name;
    Image image;
    std::string error;
  };
  // The sprite layout has its image at binding 0 and its sampler at 1, one lower than in the
  // colour material, so the same two faults are reported under different numbers.
  const std::vector<Case> cases = {
      {"a 3D image", rgba({1, 1, 2}, gpu::TextureDimension::D3),
       "At binding index 0, the provided image's view dimension `D3` does not match the required view dimension "
       "`D2`."},
      {"an integer image", of_format(gpu::TextureFormat::Rgba8Uint, {1, 2, 3, 4}),
       "At binding index 1, the provided image sampler `Uint` does not match the required sampler type(s) "
       "`Float { filterable: true }`."},
  };
  for (const Case& c : cases) {
    Scene scene;
    quorvel_sprite::Sprite good = quorvel_sprite::Sprite::from_image(scene.s.image(1, 1, {kCyan}));
    // The image is a single texel, so the sprite is stretched to 4 x 4 to cover the sampled texel
    // with room to spare.
    good.custom_size = quorvel_math::Vec2{4, 4};
    scene.s.spawn(good, {-8, 0, 0});
    // The case is const, so its image is copied into the assets. The handle is kept for the id in
    // the message.
    const auto bad_image = scene.image(c.image);
    quorvel_sprite::Sprite bad = quorvel_sprite::Sprite::from_image(bad_image);
    bad.custom_size = quorvel_math::Vec2{4, 4};
    scene.s.spawn(bad, {8, 0, 0});
    const auto p = scene.s.frame(4);
    EXPECT_TRUE(near(scene.s.at(p, 8, 8), kCyan)) << c.name << ": the reference";
    EXPECT_TRUE(near(scene.s.at(p, 24, 8), kBackground)) << c.name;
    EXPECT_EQ(scene.errors->messages(),
              std::vector<std::string>{"Sprite image " + bad_image.id().debug_format() + " cannot be bound: " + c.error})
        << c.name;
    EXPECT_EQ(gpu_messages(), std::vector<std::string>{}) << c.name;
  }
}

}  // namespace
}  // namespace draw_refusal_test
