// 2D meshes drawn by a 2D camera into a 32 x 16 texture on lavapipe and read back, through the
// colour material and through a test material of its own; world (x, y) is texel (x + 16, 8 - y).
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "quorvel_asset/reflect.hpp"
#include "quorvel_ecs/reflect/app_type_registry.hpp"
#include "quorvel_ecs/reflect/component.hpp"
#include "quorvel_mesh/mesh.hpp"
#include "quorvel_utils/test_conditions.hpp"
#include "quorvel_utils/testing.hpp"
#include "quorvel_render/mesh/components.hpp"
#include "quorvel_render/render_phase/pass_recorder.hpp"
#include "quorvel_render/render_phase/phase.hpp"
#include "quorvel_render/render_resource/shader.hpp"
#include "quorvel_render/view/visibility.hpp"
#include "quorvel_sprite/mesh2d/color_material.hpp"
#include "quorvel_sprite/mesh2d/material.hpp"
#include "quorvel_sprite/mesh2d/mesh.hpp"
#include "sprite_app.hpp"

namespace mesh2d_draw_test {
namespace {

using namespace sprite_test;
using quorvel_mesh::mesh::Mesh;
using quorvel_render::mesh::Mesh2d;
using quorvel_sprite::mesh2d::color_material::ColorMaterial;
using quorvel_sprite::mesh2d::material::AlphaMode2d;
using quorvel_sprite::mesh2d::material::MeshMaterial2d;
using quorvel_transform::components::transform::Transform;
using LinearRgba = quorvel_color::color::LinearRgba;
namespace m2 = quorvel_sprite::mesh2d;

// A w x h rectangle around the origin as two indexed triangles, with one colour per vertex when given.
Mesh rectangle(float w, float h, std::optional<std::array<float, 4>> color = std::nullopt) {
  Mesh mesh(gpu::PrimitiveTopology::TriangleList, quorvel_asset::render_asset::RenderAssetUsages::all());
  // Half sizes centre the rectangle on the origin: rectangle(4, 4) has corners at -2 and 2, so an
  // entity's translation is its centre.
  const float x = w / 2, y = h / 2;
  mesh.insert_attribute(Mesh::ATTRIBUTE_POSITION,
                        quorvel_mesh::vertex::VertexAttributeValues::Float32x3({{-x, -y, 0}, {x, -y, 0}, {x, y, 0}, {-x, y, 0}}));
  // V is 1 at the bottom corners and 0 at the top ones, because texture rows run downwards while
  // world y runs up.
  mesh.insert_attribute(Mesh::ATTRIBUTE_UV_0,
                        quorvel_mesh::vertex::VertexAttributeValues::Float32x2({{0, 1}, {1, 1}, {1, 0}, {0, 0}}));
  // Without a colour the attribute is left out altogether rather than filled with white, so the
  // two kinds of rectangle have different vertex layouts.
  if (color) {
    mesh.insert_attribute(Mesh::ATTRIBUTE_COLOR,
                          quorvel_mesh::vertex::VertexAttributeValues::Float32x4({*color, *color, *color, *color}));
  }
  mesh.insert_indices(quorvel_mesh::index::Indices::U32({0, 1, 2, 0, 2, 3}));
  return mesh;
}

// Holds the app by reference, so the app has to be declared first and outlive it. Its helpers add
// assets and entities to the main world, and the tests then run frames on the app itself.
struct Mesh2dScene {
  SpriteApp& s;
  quorvel_asset::Handle<Mesh> add(Mesh mesh) { return s.main().resource<quorvel_asset::Assets<Mesh>>().add(std::move(mesh)); }
  quorvel_asset::Handle<ColorMaterial> material(LinearRgba color, AlphaMode2d mode) {
    ColorMaterial m;
    m.color = quorvel_color::Color(color);
    m.alpha_mode = mode;
    return s.main().resource<quorvel_asset::Assets<ColorMaterial>>().add(std::move(m));
  }
  // A template, so that the colour material and the test's own FlatMaterial are spawned through
  // the same code and differ just in the handle's type.
  template <class M>
  Entity spawn(const quorvel_asset::Handle<Mesh>& mesh, quorvel_asset::Handle<M> material, quorvel_math::Vec3 at) {
    return s.main()
        .spawn(std::tuple{Mesh2d{mesh}, MeshMaterial2d<M>{std::move(material)}, Transform::from_translation(at)})
        .id();
  }
};

class Mesh2dDraw : public render_test::RenderAppTest {};

TEST_F(Mesh2dDraw, TheColourMaterialDrawsEachAlphaModeVertexColoursTexturesAndTheDefault) {
  // A blue background rather than black, so that blending and discarded texels show up as blue in
  // the result.
  SpriteApp s(32, 16, {0, 0, 1, 1});
  Mesh2dScene scene{s};
  const auto square = scene.add(rectangle(4, 4));
  // Centres on texel row 8 at columns 3, 8, 13, 18, 23 and 28.
  scene.spawn(square, scene.material({1, 0, 0, 0.25f}, AlphaMode2d::opaque()), {-13, 0, 0});
  // Half of green over blue gives 0.5 in both channels in linear light, and the texture holds that
  // encoded as sRGB, hence srgb(0.5f) in the check instead of 128.
  scene.spawn(square, scene.material({0, 1, 0, 0.5f}, AlphaMode2d::blend()), {-8, 0, 0});
  // The two mask cases lie on either side of the cut-off of 0.5. Alpha 0.4 is dropped and leaves
  // the blue, while 0.6 is kept and drawn at full strength, not at 60 percent.
  scene.spawn(square, scene.material({1, 1, 1, 0.4f}, AlphaMode2d::mask(0.5f)), {-3, 0, 0});
  scene.spawn(square, scene.material({1, 1, 1, 0.6f}, AlphaMode2d::mask(0.5f)), {2, 0, 0});
  // Yellow (1, 1, 0) times the material's (1, 0.5, 1) is (1, 0.5, 0). Each factor lowers a
  // different channel, so the result shows that both were applied.
  const auto yellow_square = scene.add(rectangle(4, 4, std::array<float, 4>{1, 1, 0, 1}));
  scene.spawn(yellow_square, scene.material({1, 0.5f, 1, 1}, AlphaMode2d::opaque()), {7, 0, 0});
  // A default-made MeshMaterial2d holds the default handle, which must lead to a material that
  // draws rather than leave the mesh out.
  s.main().spawn(std::tuple{Mesh2d{square}, MeshMaterial2d<ColorMaterial>{}, Transform::from_translation({12, 0, 0})});
  // A textured material above the row: the texture's cyan times the material's white.
  ColorMaterial textured;
  textured.texture = s.image(1, 1, {{0, 255, 255, 255}});
  textured.alpha_mode = AlphaMode2d::opaque();
  scene.spawn(square, s.main().resource<quorvel_asset::Assets<ColorMaterial>>().add(std::move(textured)), {0, 5, 0});

  auto p = s.frame(4);
  EXPECT_TRUE(near(s.at(p, 3, 8), {255, 0, 0, 255})) << "opaque ignores the colour's alpha";
  EXPECT_TRUE(near(s.at(p, 8, 8), {0, srgb(0.5f), srgb(0.5f), 255})) << "blend";
  EXPECT_TRUE(near(s.at(p, 13, 8), {0, 0, 255, 255})) << "mask below the cut-off is discarded";
  EXPECT_TRUE(near(s.at(p, 18, 8), {255, 255, 255, 255})) << "mask above the cut-off is drawn opaque";
  EXPECT_TRUE(near(s.at(p, 23, 8), {255, srgb(0.5f), 0, 255})) << "vertex colours multiply the material's";
  EXPECT_TRUE(near(s.at(p, 28, 8), {255, 0, 255, 255})) << "the default material is magenta";
  EXPECT_TRUE(near(s.at(p, 16, 3), {0, 255, 255, 255})) << "texture";
  // Texel (5, 4) is at (-10.5, 3.5), above the row of squares, which fills texel rows 6 to 9, and
  // left of the textured one.
  EXPECT_TRUE(near(s.at(p, 5, 4), {0, 0, 255, 255})) << "background";
}

TEST_F(Mesh2dDraw, AMeshWithEveryAttributeComposesAndDraws) {
  SpriteApp s(32, 16);
  Mesh2dScene scene{s};
  // Position, UV and colour come from the helper; normals and tangents are added below with one
  // entry for each of the four corners, as the other attributes have.
  Mesh full = rectangle(4, 4, std::array<float, 4>{0, 1, 0, 1});
  full.insert_attribute(Mesh::ATTRIBUTE_NORMAL,
                        quorvel_mesh::vertex::VertexAttributeValues::Float32x3({{0, 0, 1}, {0, 0, 1}, {0, 0, 1}, {0, 0, 1}}));
  full.insert_attribute(Mesh::ATTRIBUTE_TANGENT, quorvel_mesh::vertex::VertexAttributeValues::Float32x4(
                                                     {{1, 0, 0, 1}, {1, 0, 0, 1}, {1, 0, 0, 1}, {1, 0, 0, 1}}));
  const auto mesh = scene.add(std::move(full));
  // Scaled and rotated a quarter turn: the normal matrix is not the identity.
  const Entity e = scene.spawn(mesh, scene.material({1, 1, 1, 1}, AlphaMode2d::opaque()), {0, 0, 0});
  // This replaces the transform that spawn gave the entity. The scale acts before the rotation, so
  // the 4 x 4 square is first stretched along x, and the quarter turn then stands it upright,
  // covering x from -2 to 2 and y from -4 to 4.
  s.main().entity_mut(e).insert(Transform::from_translation({0, 0, 0})
                                    .with_scale({2, 1, 1})
                                    .with_rotation(quorvel_math::Quat::from_rotation_z(1.5707964f)));
  auto p = s.frame(4);
  // 8 wide and 4 high before the turn: 4 wide and 8 high after it.
  EXPECT_TRUE(near(s.at(p, 16, 5), {0, 255, 0, 255}));
  EXPECT_TRUE(near(s.at(p, 16, 10), {0, 255, 0, 255}));
  // Texel 20 is at x = 4.5, beyond the upright shape's edge at 2. White or green here would mean
  // the turn or its order with the scale was lost.
  EXPECT_TRUE(near(s.at(p, 20, 8), {0, 0, 0, 255}));
}

TEST_F(Mesh2dDraw, HiddenCulledAndUnbatchedMeshes) {
  SpriteApp s(32, 16);
  Mesh2dScene scene{s};
  const auto square = scene.add(rectangle(4, 4));
  const auto white = scene.material({1, 1, 1, 1}, AlphaMode2d::opaque());
  const Entity inside = scene.spawn(square, white, {-8, 0, 0});
  // The view reaches x = 16 and this square starts at 38, so it is culled by its bounds without
  // being marked hidden.
  const Entity outside = scene.spawn(square, white, {40, 0, 0});
  const Entity hidden = scene.spawn(square, white, {0, 0, 0});
  // This square sits in the middle of the view, so its Visibility is the one reason for it to be
  // missing.
  s.main().entity_mut(hidden).insert(quorvel_render::view::visibility::Visibility::Hidden);
  const Entity unbatched = scene.spawn(square, white, {8, 0, 0});
  s.main().entity_mut(unbatched).insert(m2::mesh::NoAutomaticBatching{});
  auto p = s.frame(4);
  // Reads the result of the visibility check back from the main world. The component is
  // dereferenced without a test, so it suits just entities that carry ViewVisibility.
  auto visible = [&](Entity e) { return s.main().get<quorvel_render::view::visibility::ViewVisibility>(e)->get(); };
  EXPECT_TRUE(visible(inside));
  EXPECT_FALSE(visible(outside));
  EXPECT_FALSE(visible(hidden));
  const auto& instances = s.rw().resource<m2::mesh::RenderMesh2dInstances>().instances;
  // The inside and the unbatched square remain. Culled and hidden meshes are expected to be left
  // out at extraction, not merely skipped when drawing.
  EXPECT_EQ(instances.size(), 2u);
  EXPECT_TRUE(instances.contains(quorvel_render::sync_world::MainEntity{inside}));
  // An assertion that stops the test, because at() on a missing key would throw on the next line.
  ASSERT_TRUE(instances.contains(quorvel_render::sync_world::MainEntity{unbatched}));
  EXPECT_FALSE(instances.at(quorvel_render::sync_world::MainEntity{unbatched}).automatic_batching);
  EXPECT_EQ(s.rw().resource<m2::material::RenderMaterial2dInstances<ColorMaterial>>().instances.size(), 2u);
  EXPECT_TRUE(near(s.at(p, 8, 8), {255, 255, 255, 255}));
  EXPECT_TRUE(near(s.at(p, 16, 8), {0, 0, 0, 255})) << "hidden";
  EXPECT_TRUE(near(s.at(p, 24, 8), {255, 255, 255, 255})) << "unbatched is still drawn";
  // Shown again, it is extracted and drawn again in that frame.
  s.main().entity_mut(hidden).insert(quorvel_render::view::visibility::Visibility::Inherited);
  // One frame has to be enough: the change must pass through visibility, extraction, queueing and
  // drawing without a frame of delay.
  p = s.frame(1);
  EXPECT_TRUE(near(s.at(p, 16, 8), {255, 255, 255, 255}));
}

// lavapipe offers 1 and 4 samples: the count is lowered once for the whole view, so the colour
// and depth textures, the mesh and sprite pipelines and the second camera's write-back of the
// first one's picture agree, which the validation layer checks.
TEST_F(Mesh2dDraw, EightSamplesTheAdapterLacksGiveOneCountToEveryPassOfTheView) {
  using quorvel_render::view::Msaa;
  SpriteApp s(32, 16);
  Mesh2dScene scene{s};
  // Both cameras ask for 8 samples. If one pass lowered the count and another did not, pipelines
  // and attachments would disagree within the view.
  s.main().entity_mut(s.camera).insert(std::tuple{Msaa::Sample8});
  quorvel_render::camera::Camera over;
  // The higher order makes this camera draw after the first.
  over.order = 1;
  over.target = quorvel_render::camera::RenderTarget::texture_view({1});
  // Without a clear the first camera's picture has to be carried into this camera's multisampled
  // texture, which is the write-back that needs a matching sample count.
  over.clear_color = quorvel_render::camera::clear_color::ClearColorConfig::none();
  s.main().spawn(std::tuple{quorvel_core_pipeline::core_2d::Camera2d{}, over, Msaa::Sample8});
  scene.spawn(scene.add(rectangle(4, 4)), scene.material({1, 0, 0, 1}, AlphaMode2d::opaque()), {-8, 0, 0});
  quorvel_sprite::Sprite sprite = quorvel_sprite::Sprite::from_image(s.image(1, 1, {{0, 255, 0, 255}}));
  // A 4 x 4 sprite beside a 4 x 4 mesh puts both kinds of pipeline into the same view.
  sprite.custom_size = quorvel_sprite::Vec2{4, 4};
  s.spawn(sprite, {8, 0, 0});
  auto p = s.frame(4);
  EXPECT_TRUE(near(s.at(p, 8, 8), {255, 0, 0, 255})) << "the mesh";
  EXPECT_TRUE(near(s.at(p, 24, 8), {0, 255, 0, 255})) << "the sprite";
  EXPECT_TRUE(near(s.at(p, 16, 8), {0, 0, 0, 255})) << "background";
}

TEST_F(Mesh2dDraw, NeighboursOfOneMeshAndMaterialShareADraw) {
  SpriteApp s(32, 16);
  Mesh2dScene scene{s};
  const auto square = scene.add(rectangle(2, 2));
  // The same shape as the first but a separate asset. Batching goes by the mesh asset, not by
  // equal contents, so the two must not merge.
  const auto other_square = scene.add(rectangle(2, 2));
  const auto glass = scene.material({1, 1, 1, 0.5f}, AlphaMode2d::blend());
  const auto other_glass = scene.material({1, 0, 1, 0.5f}, AlphaMode2d::blend());
  // By depth: three of one mesh and material, an unbatched one, two more, another material, another mesh.
  std::vector<Entity> order;
  // The running count sets the depth, so the back-to-front order of the transparent phase equals
  // the order of the calls. It also spaces the squares 3 apart, from x = -12 to 9, which keeps all
  // eight inside the view.
  auto put = [&](const quorvel_asset::Handle<Mesh>& mesh, const quorvel_asset::Handle<ColorMaterial>& material) {
    const float z = float(order.size());
    order.push_back(scene.spawn(mesh, material, {z * 3 - 12, 0, z}));
  };
  put(square, glass);
  put(square, glass);
  put(square, glass);
  put(square, glass);
  // This marks the fourth square, which has the same mesh and material as its neighbours on both
  // sides. It has to split what would otherwise be one run of six.
  s.main().entity_mut(order.back()).insert(m2::mesh::NoAutomaticBatching{});
  put(square, glass);
  put(square, glass);
  put(square, other_glass);
  put(other_square, other_glass);
  // Opaque: two of one bin, one of another.
  const auto wall = scene.material({1, 1, 1, 1}, AlphaMode2d::opaque());
  // These three stand above the others and go to the opaque phase, where grouping is by bin
  // instead of by depth.
  scene.spawn(square, wall, {0, 5, 0});
  scene.spawn(square, wall, {4, 5, 0});
  scene.spawn(other_square, wall, {8, 5, 0});
  s.frame(3);

  using quorvel_core_pipeline::core_2d::Opaque2d;
  using quorvel_core_pipeline::core_2d::Transparent2d;
  const auto& sorted = s.rw().resource<quorvel_render::render_phase::ViewSortedRenderPhases<Transparent2d>>();
  // The app has one camera, so one view is expected, and the code below reads the first entry of
  // the map.
  ASSERT_EQ(sorted.phases.size(), 1u);
  std::vector<std::uint32_t> lengths;
  for (const auto& item : sorted.phases.begin()->second.items)
    lengths.push_back(item.instance_range.end - item.instance_range.start);
  // The list keeps all eight items. The head of a batch has its range widened and the items it
  // took in keep a length of 1, so three merged squares read 3, 1, 1. The unbatched one gives 1,
  // the next pair 2, 1, and the last two 1 each, as their material or mesh changes.
  EXPECT_EQ(lengths, (std::vector<std::uint32_t>{3, 1, 1, 1, 2, 1, 1, 1}));
  const auto& binned = s.rw().resource<quorvel_render::render_phase::ViewBinnedRenderPhases<Opaque2d>>();
  ASSERT_EQ(binned.phases.size(), 1u);
  const auto& phase = binned.phases.begin()->second;
  // The material is the same for all three squares, so the two bins come from the two mesh assets.
  ASSERT_EQ(phase.bin_batches.size(), 2u);
  std::vector<std::uint32_t> bins;
  for (const auto& set : phase.bin_batches) {
    // One batch for each bin; more would mean that squares of one bin were split into several
    // draws.
    ASSERT_EQ(set.size(), 1u);
    bins.push_back(set[0].instance_range.end - set[0].instance_range.start);
    EXPECT_TRUE(set[0].extra_index.is_none());
  }
  // Bins follow the visible list, which the parallel visibility check fills in no fixed order.
  std::sort(bins.begin(), bins.end());
  // The pair that shares a mesh is drawn as 2 instances and the other mesh as 1.
  EXPECT_EQ(bins, (std::vector<std::uint32_t>{1, 2}));
}

// A material of the test's own through the same road: a flat colour from a uniform and key data
// that picks the colour channel order.
struct FlatKey {
  // The flag is the whole key. Equality and hash have to agree on it, since materials that compare
  // equal share a pipeline.
  bool swap = false;
  bool operator==(const FlatKey&) const = default;
  // One value for each state, so equal keys hash alike and the two different ones do not collide
  // here.
  std::size_t hash() const { return swap ? 1 : 0; }
};

// Both the handle in fragment_shader and the insert in the test build their id from this constant.
// They have to match, or the material would point at a shader that was not added.
constexpr std::uint64_t kFlatShaderLow = 0x5eed0000000f1a75ull;
// Group 2 is the material's place, after the view in group 0 and the mesh in group 1. Binding 0
// and the 16 bytes of the vec4 must agree with bind_group_layout_entries. The SWAP_RED_BLUE branch
// is chosen when the shader is compiled, so it needs a pipeline of its own.
constexpr std::string_view kFlatWgsl = R"(
#import quorvel_sprite::mesh2d_vertex_output::VertexOutput

struct Tint { color: vec4<f32> };
@group(2) @binding(0) var<uniform> tint: Tint;

@fragment
fn fragment(in: VertexOutput) -> @location(0) vec4<f32> {
#ifdef SWAP_RED_BLUE
    return tint.color.bgra;
#else
    return tint.color;
#endif
}
)";

// The swap flag takes a long way round: as_bind_group copies it into the output's data, that data
// becomes part of the pipeline key, and specialize turns it into the shader definition. The colour
// takes the other way, through the uniform buffer, and does not affect the pipeline.
struct FlatMaterial {
  using Data = FlatKey;
  // Four floats are 16 bytes, the layout of the shader's vec4<f32>, so they can be uploaded as
  // they stand.
  std::array<float, 4> color{1, 1, 1, 1};
  bool swap = false;

  // The fallback picks the stock 2D mesh vertex shader, whose output is the VertexOutput that the
  // fragment shader imports.
  static m2::material::ShaderRef vertex_shader() { return m2::material::ShaderRef::fallback(); }
  static m2::material::ShaderRef fragment_shader() {
    // A weak handle names the shader without owning it. The shader must therefore be put into the
    // assets under this id, which the test does while the app is being set up.
    return m2::material::ShaderRef::of(quorvel_asset::Handle<quorvel_render::render_resource::shader::Shader>::weak(
        quorvel_render::render_resource::shader::internal_shader_id(kFlatShaderLow)));
  }
  AlphaMode2d material_alpha_mode() const { return AlphaMode2d::opaque(); }
  float depth_bias() const { return 0.0f; }
  static std::string_view bind_group_label() { return "FlatMaterial"; }
  static std::vector<gpu::BindGroupLayoutEntry> bind_group_layout_entries() {
    // Visible to the fragment stage alone, as the vertex stage does not read the tint. The 16
    // matches both the shader's struct and the size bound in as_bind_group.
    return {gpu::BindGroupLayoutEntry::uniform(0, gpu::ShaderStages::FRAGMENT, false, 16)};
  }
  quorvel_utils::Result<m2::material::AsBindGroupOutput<FlatKey>, m2::material::AsBindGroupError> as_bind_group(
      const quorvel_render::render_resource::BindGroupLayout& layout,
      const quorvel_render::renderer::RenderDevice& device, const m2::material::Material2dBindGroupParams&) const {
    m2::material::AsBindGroupOutput<FlatKey> out;
    auto buffer = device.create_buffer_with_data("", std::as_bytes(std::span(color)), gpu::BufferUsages::UNIFORM);
    out.bind_group = device.create_bind_group({"flat", layout.gpu(), {{0, gpu::BufferBinding{buffer.gpu(), 0, 16}}}});
    // The buffer is moved into the output so that it is kept along with the bind group that refers
    // to it. The move has to come after the bind group is made, because that step still reads
    // buffer.gpu().
    out.bindings.emplace_back(0, std::move(buffer));
    out.data.swap = swap;
    return out;
  }
  static void specialize(quorvel_render::render_resource::pipeline::RenderPipelineDescriptor& d,
                         const m2::material::Material2dKey<FlatMaterial>& key) {
    // The fragment stage is optional in the descriptor, so it is tested before it is used. Without
    // the swap the descriptor is left alone.
    if (key.bind_group_data.swap && d.fragment) d.fragment->shader_defs.emplace_back("SWAP_RED_BLUE");
  }
};

}  // namespace
}  // namespace mesh2d_draw_test

// These names stand at global scope, which is why the namespace is closed above and opened again
// below. They come before the test that first puts the two types into the plugin.
QUORVEL_TYPE_AS(mesh2d_draw_test::FlatMaterial, "mesh2d_draw_test::FlatMaterial");
QUORVEL_TYPE_AS(mesh2d_draw_test::FlatKey, "mesh2d_draw_test::FlatKey");

namespace mesh2d_draw_test {
namespace {

TEST_F(Mesh2dDraw, ACustomMaterialTakesTheSameRoad) {
  SpriteApp s(32, 16, {0, 0, 0, 1}, true, [](quorvel_app::App& app) {
    using quorvel_render::render_resource::shader::Shader;
    using quorvel_render::render_resource::shader::ShaderText;
    // The shader goes in under the fixed id before the plugin is added, so the weak handle has
    // something to resolve to when the pipelines are built.
    app.world().resource<quorvel_asset::Assets<Shader>>().insert(
        quorvel_render::render_resource::shader::internal_shader_id(kFlatShaderLow),
        Shader::from_wgsl(ShaderText::from_static(kFlatWgsl), "tests/flat.wgsl"));
    app.add_plugins(m2::material::Material2dPlugin<FlatMaterial>{});
  });
  Mesh2dScene scene{s};
  const auto square = scene.add(rectangle(4, 4));
  auto& materials = s.main().resource<quorvel_asset::Assets<FlatMaterial>>();
  scene.spawn(square, materials.add(FlatMaterial{{1, 0, 0, 1}, false}), {-8, 0, 0});
  // The same red as the first square, so the flag is the sole difference. With it the shader
  // returns (1, 0, 0, 1) in bgra order, which is blue.
  scene.spawn(square, materials.add(FlatMaterial{{1, 0, 0, 1}, true}), {8, 0, 0});
  auto p = s.frame(4);
  EXPECT_TRUE(near(s.at(p, 8, 8), {255, 0, 0, 255}));
  EXPECT_TRUE(near(s.at(p, 24, 8), {0, 0, 255, 255})) << "its key data reached the pipeline";
  // Two keys that differ only in the material's data are two pipelines.
  EXPECT_EQ(s.rw().resource<m2::material::SpecializedMaterial2dPipelines<FlatMaterial>>().mesh_layout_entries(), 2u);
}

// 4 KiB holds 42 of the 96-byte instance records, a window 40 (a multiple of 8 keeps its
// offset aligned): a square on each of the 32 x 16 texels makes 13 windows, binned (opaque) and
// sorted (blended) alike, one in nine unbatched.
TEST_F(Mesh2dDraw, MoreMeshesThanOneBindingHoldsAreDrawnWindowByWindow) {
  // The override has to be set before the process makes its shared GPU device, since a device's
  // limits are fixed when it is created.
  render_test::device_limits_override() = [](gpu::Limits& l) { l.max_storage_buffer_binding_size = 4096; };
  for (bool blend : {false, true}) {
    SCOPED_TRACE(blend ? "blended" : "opaque");
    SpriteApp s(32, 16);
    // Another test may already have made the device with ordinary limits. One binding would then
    // hold all the instances and the test would prove nothing, so it is skipped instead of
    // passing.
    if (render_test::gpu_context().resources.device.limits().max_storage_buffer_binding_size != 4096) {
      QUORVEL_SKIP_MISSING() << " a device made for this test (the shared one was made before it: run it in a process of its own)";
    }
    Mesh2dScene scene{s};
    // At 0.8 wide each square covers its own texel's centre and stays 0.1 short of the texel's
    // edges, so a lost instance leaves a black texel that no neighbour can hide.
    const auto square = scene.add(rectangle(0.8f, 0.8f));
    const auto white = scene.material({1, 1, 1, 1}, blend ? AlphaMode2d::blend() : AlphaMode2d::opaque());
    for (std::uint32_t i = 0; i < 32 * 16; ++i) {
      // Square 33, for example, is at x = 1 - 15.5 = -14.5 and y = 7.5 - 1 = 6.5, the centre of
      // texel (1, 1). The depth runs through 0 to 6, so in the blended pass the sorted order
      // differs from the spawning order.
      const Entity e = scene.spawn(square, white, {float(i % 32) - 15.5f, 7.5f - float(i / 32), float(i % 7)});
      // Squares 4, 13, 22 and so on are kept out of batches, which breaks up runs at places that
      // do not line up with the 40-record windows.
      if (i % 9 == 4) s.main().entity_mut(e).insert(m2::mesh::NoAutomaticBatching{});
    }
    const auto p = s.frame(4);
    for (std::uint32_t i = 0; i < 32 * 16; ++i) {
      EXPECT_TRUE(near(s.at(p, i % 32, i / 32), {255, 255, 255, 255})) << "square " << i;
    }
    // 512 squares in windows of 40 make 12 full ones and a rest of 32, so 13 in all. The list is
    // expected to hold the 12 that follow the first. Each starts at a multiple of 40 x 96 = 3840
    // bytes, which is 15 x 256.
    EXPECT_EQ(s.rw().resource<m2::mesh::Mesh2dBindGroup>().later.size(), 12u);
  }
}

TEST(Mesh2dNames, GenericTypesAndSystemsAreNamedFromTheirArguments) {
  using quorvel_core_pipeline::core_2d::Transparent2d;
  // These paths are built from the type arguments and turn up in logged errors, as the material
  // failure tests expect, so a change in their spelling changes those messages too.
  EXPECT_EQ(quorvel_utils::type_path<m2::material::Material2dPlugin<ColorMaterial>>(),
            "quorvel_sprite::mesh2d::material::Material2dPlugin<quorvel_sprite::mesh2d::color_material::ColorMaterial>");
  EXPECT_EQ(quorvel_utils::type_path<m2::material::Material2dPipeline<ColorMaterial>>(),
            "quorvel_sprite::mesh2d::material::Material2dPipeline<quorvel_sprite::mesh2d::color_material::ColorMaterial>");
  EXPECT_EQ(quorvel_utils::type_path<m2::material::PreparedMaterial2d<ColorMaterial>>(),
            "quorvel_sprite::mesh2d::material::PreparedMaterial2d<quorvel_sprite::mesh2d::color_material::ColorMaterial>");
  // The order in the tuple is the order of the draw: pipeline, view group 0, mesh group 1,
  // material group 2, then the draw itself. The extra parentheses keep the comma between the
  // template arguments from splitting the macro's argument.
  EXPECT_EQ((quorvel_utils::type_path<m2::material::DrawMaterial2d<ColorMaterial, Transparent2d>>()),
            "(quorvel_render::render_phase::SetItemPipeline, quorvel_sprite::mesh2d::mesh::SetMesh2dViewBindGroup<0>, "
            "quorvel_sprite::mesh2d::mesh::SetMesh2dBindGroup<1>, "
            "quorvel_sprite::mesh2d::material::SetMaterial2dBindGroup<quorvel_sprite::mesh2d::color_material::"
            "ColorMaterial, 2>, quorvel_sprite::mesh2d::mesh::DrawMesh2d)");
  using quorvel_ecs::system::function_system::SystemNameOf;
  // A system's name comes from the function given as a template argument, so each material type
  // gets systems with names of their own.
  EXPECT_EQ(std::string(SystemNameOf<&m2::material::queue_material2d_meshes<ColorMaterial>>::value),
            "quorvel_sprite::mesh2d::material::queue_material2d_meshes<quorvel_sprite::mesh2d::color_material::"
            "ColorMaterial>");
  EXPECT_EQ(std::string(SystemNameOf<&m2::material::extract_mesh_materials_2d<ColorMaterial>>::value),
            "quorvel_sprite::mesh2d::material::extract_mesh_materials_2d<quorvel_sprite::mesh2d::color_material::"
            "ColorMaterial>");
}

TEST_F(Mesh2dDraw, TheSpriteAndMaterialTypesAreRegisteredForReflection) {
  SpriteApp s(4, 4);
  auto registry = s.main().resource<quorvel_ecs::reflect::AppTypeRegistry>().read();
  using quorvel_ecs::reflect::ReflectedComponentOps;
  // The null pointer only carries a type into the lambda and is not dereferenced; remove_pointer_t
  // gets the type back from it.
  auto id = [](auto* type) { return quorvel_reflect::type_info::type_id<std::remove_pointer_t<decltype(type)>>(); };
  struct Case {
    const char* path;
    quorvel_reflect::TypeId type;
    // Whether the type must have component operations registered. Plain values and assets must not
    // have them, so false is checked as strictly as true.
    bool component;
  };
  const std::vector<Case> cases = {
      {"quorvel_sprite::sprite::Sprite", id((quorvel_sprite::Sprite*)nullptr), true},
      {"quorvel_sprite::sprite::SpriteImageMode", id((quorvel_sprite::SpriteImageMode*)nullptr), false},
      {"quorvel_sprite::texture_slice::TextureSlicer", id((quorvel_sprite::TextureSlicer*)nullptr), false},
      {"quorvel_sprite::sprite::Anchor", id((quorvel_sprite::Anchor*)nullptr), true},
      {"quorvel_sprite::texture_atlas::TextureAtlas", id((quorvel_sprite::TextureAtlas*)nullptr), false},
      {"quorvel_render::mesh::components::Mesh2d", id((Mesh2d*)nullptr), true},
      {"quorvel_sprite::SpriteSource", id((quorvel_sprite::SpriteSource*)nullptr), true},
      {"quorvel_sprite::mesh2d::material::MeshMaterial2d<quorvel_sprite::mesh2d::color_material::ColorMaterial>",
       id((MeshMaterial2d<ColorMaterial>*)nullptr), true},
      {"quorvel_sprite::mesh2d::color_material::ColorMaterial", id((ColorMaterial*)nullptr), false},
  };
  for (const Case& c : cases) {
    // The path and the type id are looked up separately, so a type registered under a different
    // name fails here even when its id is known.
    const auto* registration = registry->get_with_type_path(c.path);
    ASSERT_NE(registration, nullptr) << c.path;
    EXPECT_EQ(registry->get_type_data<ReflectedComponentOps>(c.type) != nullptr, c.component) << c.path;
  }
  // The colour material and the atlas layout are assets, not components, and need the asset
  // operations for access through reflection.
  EXPECT_NE(registry->get_type_data<quorvel_asset::reflect::ReflectAsset>(id((ColorMaterial*)nullptr)), nullptr);
  EXPECT_NE(registry->get_type_data<quorvel_asset::reflect::ReflectAsset>(
                id((quorvel_sprite::TextureAtlasLayout*)nullptr)),
            nullptr);
  EXPECT_NE(registry->get_type_data<quorvel_reflect::ReflectDefault>(id((quorvel_sprite::Sprite*)nullptr)), nullptr);
}

TEST_F(Mesh2dDraw, AMaterialWaitsForItsTextureAndOneWithAnIntegerTextureFailsOnce) {
  SpriteApp s(4, 4);
  quorvel_utils::testing::ScopedLogCapture logs(quorvel_utils::log::LevelFilter::Error);
  using quorvel_asset::id::AssetId;
  using Prepared = m2::material::PreparedMaterial2d<ColorMaterial>;
  auto& materials = s.main().resource<quorvel_asset::Assets<ColorMaterial>>();
  ColorMaterial waiting;
  // The weak handle names an image that nothing in this test adds, so the texture is still absent
  // after the last frame and the material has to go on waiting.
  waiting.texture = quorvel_asset::Handle<Image>::weak(AssetId<Image>(quorvel_asset::id::Uuid::from_u128(0, 77)));
  const auto waiting_handle = materials.add(std::move(waiting));
  const auto waiting_id = waiting_handle.id();
  ColorMaterial integer;
  // This texture does arrive, but its integer format cannot go with the filtering sampler binding,
  // so preparing the material again would not help.
  integer.texture = s.main().resource<quorvel_asset::Assets<Image>>().add(
      Image::new_image({1, 1, 1}, gpu::TextureDimension::D2, {1, 2, 3, 4}, gpu::TextureFormat::Rgba8Uint,
                       quorvel_asset::render_asset::RenderAssetUsages::all()));
  const auto integer_handle = materials.add(std::move(integer));
  const auto integer_id = integer_handle.id();
  // Four frames give a failed material the chance to be tried, and logged, more than once if it
  // were queued again.
  s.frame(4);
  const auto& prepared = s.rw().resource<quorvel_render::RenderAssets<Prepared>>();
  EXPECT_EQ(prepared.get(waiting_id), nullptr);
  EXPECT_EQ(prepared.get(integer_id), nullptr);
  // The default material has to be prepared all the same, which shows that neither of the other
  // two holds up the rest.
  EXPECT_NE(prepared.get(AssetId<ColorMaterial>()), nullptr) << "the default material";
  const auto& next = s.rw().resource<quorvel_render::render_asset::PrepareNextFrameAssets<Prepared>>().assets;
  // The waiting material is kept for the next frame and the failed one is dropped. That difference
  // is what limits the error to a single message.
  ASSERT_EQ(next.size(), 1u);
  EXPECT_EQ(next[0].first, waiting_id);
  // The waiting material logs nothing, because a texture that has not arrived counts as a delay
  // and not as an error.
  EXPECT_EQ(logs->messages(),
            (std::vector<std::string>{
                "quorvel_sprite::mesh2d::material::PreparedMaterial2d<quorvel_sprite::mesh2d::color_material::"
                "ColorMaterial> Bind group construction failed for " +
                integer_id.debug_format() +
                ": At binding index 2, the provided image sampler `Uint` "
                "does not match the required sampler type(s) `Float { filterable: true }`."}));
}

TEST_F(Mesh2dDraw, OnlyTwoDimensionalViewsWithTonemappingGetAViewBindGroup) {
  SpriteApp s(32, 16);
  quorvel_ecs::World& rw = s.rw();
  using quorvel_render::view::extracted_view::ExtractedView;
  // `Camera2d` brings its `Tonemapping` along; the bare view has it taken off again.
  const Entity both = rw.spawn(std::tuple{ExtractedView{}, quorvel_core_pipeline::core_2d::Camera2d{}}).id();
  const Entity bare = rw.spawn(std::tuple{ExtractedView{}, quorvel_core_pipeline::core_2d::Camera2d{}}).id();
  rw.entity_mut(bare).remove<quorvel_core_pipeline::tonemapping::Tonemapping>();
  // Checks the premise first: if the component were still there, the last expectation would be
  // testing the wrong thing.
  ASSERT_EQ(rw.get<quorvel_core_pipeline::tonemapping::Tonemapping>(bare), nullptr);
  // The system is run by hand in three steps. It has to be initialized against the world before it
  // runs, and its deferred work must be applied before the components are looked up.
  auto system = quorvel_ecs::system::make_system<&m2::mesh::prepare_mesh2d_view_bind_groups>();
  system->initialize(rw);
  system->run(rw);
  system->apply_deferred_work(rw);
  EXPECT_NE(rw.get<m2::mesh::Mesh2dViewBindGroup>(both), nullptr);
  EXPECT_EQ(rw.get<m2::mesh::Mesh2dViewBindGroup>(bare), nullptr);
}

TEST(DrawMaterial2dErrors, AMissingViewOrItsBindGroupEndsTheDrawWithNothingSet) {
  quorvel_ecs::World world;
  // Commands go into a recorder instead of a GPU pass, so the test needs no device and can look at
  // what was recorded.
  quorvel_render::render_phase::RenderPassRecorder recorder;
  quorvel_render::render_phase::TrackedRenderPass pass(gpu::Limits{}, recorder);
  m2::material::DrawMaterial2d<ColorMaterial, quorvel_core_pipeline::core_2d::Transparent2d> draw;
  quorvel_core_pipeline::core_2d::Transparent2d item;
  // Spawning and despawning yields a real id whose entity is gone, the state of a view that was
  // removed between queueing and drawing.
  const Entity gone = world.spawn_empty().id();
  world.despawn(gone);
  auto missing = draw.draw(world, pass, gone, item);
  ASSERT_TRUE(missing.is_err());
  EXPECT_TRUE(std::holds_alternative<quorvel_render::render_graph::error::DrawError::ViewEntityNotFound>(
      missing.error().value));
  // This view exists and has its uniform offset but no mesh view bind group, so the error must be
  // about the view's components and not about a missing entity.
  const Entity bare = world.spawn(std::tuple{quorvel_render::view::uniforms::ViewUniformOffset{256}}).id();
  auto bare_view = draw.draw(world, pass, bare, item);
  ASSERT_TRUE(bare_view.is_err());
  EXPECT_TRUE(std::holds_alternative<quorvel_render::render_graph::error::DrawError::InvalidViewQuery>(
      bare_view.error().value));
  // Checked after both calls: neither one left so much as a pipeline change behind, so a failed
  // draw does not disturb the state that later items rely on.
  EXPECT_TRUE(recorder.commands.empty());
}

}  // namespace
}  // namespace mesh2d_draw_test
