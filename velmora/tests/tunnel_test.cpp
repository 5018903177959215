// The tunnel: its tube mesh, the scroll of its texture, its placement in front of the camera
// and the switch of its image, driven through the panel's tunnel record with a 50 ms step.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "quorvel_ecs/reflect/app_type_registry.hpp"
#include "quorvel_ecs/reflect/component_ops.hpp"
#include "quorvel_math/quat.hpp"
#include "quorvel_mesh/index.hpp"
#include "quorvel_mesh/vertex.hpp"
#include "velmora/src/scene3d/tunel_systems.hpp"
#include "quorvel_utils/testing.hpp"
#include "velmora/tests/scene3d_app.hpp"

namespace velmora_test {
namespace {

using namespace velmora::scene3d::tunel;
using quorvel_math::Quat;
using quorvel_math::Vec2;
using quorvel_mesh::mesh::Mesh;

Vec3 position_of(const Mesh& mesh, std::size_t i) {
  // Needs a mesh that stores its positions as float triples, and an index below its vertex count.
  const auto& p = *mesh.attribute(Mesh::ATTRIBUTE_POSITION)->elements<std::array<float, 3>>();
  return Vec3{p[i][0], p[i][1], p[i][2]};
}
std::array<float, 2> uv_of(const Mesh& mesh, std::size_t i) { return (*mesh.attribute(Mesh::ATTRIBUTE_UV_0)->elements<std::array<float, 2>>())[i]; }
// A ring is 33 vertices in a row, so ring r starts at 33 * r. The average takes the first 32,
// because the last repeats the first and would pull the centre towards the seam.
Vec3 ring_centre(const Mesh& mesh, int r) {
  Vec3 sum{};
  for (int k = 0; k < 32; ++k) sum = sum + position_of(mesh, 33 * r + k);
  return sum * (1.0f / 32.0f);
}

// The tolerance applies to each axis on its own, not to the distance between the points.
void expect_near(Vec3 a, Vec3 b, float tol, const char* what) {
  EXPECT_NEAR(a.x, b.x, tol) << what;
  EXPECT_NEAR(a.y, b.y, tol) << what;
  EXPECT_NEAR(a.z, b.z, tol) << what;
}

TEST(TunnelMesh, RingsPathUvsAndInwardNormals) {
  const Mesh mesh = create_tunnel_mesh();
  // 71 rings of 33 vertices make 2343. The 70 gaps between rings hold 32 quads each, with 6
  // indices to a quad: 70 * 32 * 6 = 13440.
  ASSERT_EQ(mesh.count_vertices(), 2343u);
  ASSERT_TRUE(mesh.indices().has_value());
  EXPECT_EQ(mesh.indices()->len(), 13440u);
  EXPECT_EQ(mesh.asset_usage, quorvel_asset::render_asset::RenderAssetUsages::RENDER_WORLD);
  const float c45 = std::cos(3.14159265f / 4.0f);
  expect_near(ring_centre(mesh, 0), {0, 0, -10}, 1e-4f, "ring 0");
  expect_near(ring_centre(mesh, 40), {0, 0, 10}, 1e-4f, "ring 40");
  // Rings 0 to 40 run straight along z from -10 to 10. The rest bend through 45 degrees on a
  // circle of radius 25 centred at (-25, 0, 10), which puts the last ring at about (-7.32, 0,
  // 27.68).
  expect_near(ring_centre(mesh, 70), {-25.0f * (1.0f - c45), 0.0f, 10.0f + 25.0f * c45}, 1e-3f, "ring 70");
  EXPECT_FLOAT_EQ(uv_of(mesh, 0)[1], 0.0f);
  // The v coordinate grows along the tube from 0 at the first ring to 4 at the last.
  EXPECT_NEAR(uv_of(mesh, 33 * 70)[1], 4.0f, 1e-5f);
  // Two rings on the straight part, one inside the bend and the last one.
  for (int r : {0, 20, 55, 70}) {
    // The first and last vertex of a ring share a place but carry u = 0 and u = 1. With one shared
    // vertex the last quad would run from 31/32 back to 0 and squeeze the whole image into it.
    expect_near(position_of(mesh, 33 * r), position_of(mesh, 33 * r + 32), 1e-5f, "seam");
    EXPECT_EQ(uv_of(mesh, 33 * r)[0], 0.0f);
    EXPECT_EQ(uv_of(mesh, 33 * r + 32)[0], 1.0f);
    // Every vertex sits 3 from its ring's centre, its normal towards the axis.
    const Vec3 c = ring_centre(mesh, r);
    const auto& n = *mesh.attribute(Mesh::ATTRIBUTE_NORMAL)->elements<std::array<float, 3>>();
    for (int k : {0, 7, 16, 31}) {
      const Vec3 p = position_of(mesh, 33 * r + k);
      EXPECT_NEAR((p - c).length(), 3.0f, 1e-3f) << r << " " << k;
      const Vec3 inward = (c - p).normalize();
      const Vec3 nk{n[33 * r + k][0], n[33 * r + k][1], n[33 * r + k][2]};
      // A dot product above 0.95 allows about 18 degrees between the normal and the line to the
      // centre.
      EXPECT_GT(nk.dot(inward), 0.95f) << r << " " << k;
    }
  }
}

// A direction too short to normalise, such as (0.0001, 0), gives (0, 1) instead of a division by
// almost nothing. Others keep their heading and lose their length: (3, 4) has length 5 and becomes
// (0.6, 0.8).
TEST(TunnelScroll, DirectionIsNormalisedWithAFallback) {
  const struct {
    Vec2 in, out;
  } cases[] = {{{0, 0}, {0, 1}}, {{0.0001f, 0}, {0, 1}}, {{0, -5}, {0, -1}}, {{3, 4}, {0.6f, 0.8f}}, {{-2, 0}, {-1, 0}}};
  for (const auto& c : cases) {
    const Vec2 d = scroll_direction(c.in);
    EXPECT_NEAR(d.x, c.out.x, 1e-6f) << c.in.x << "," << c.in.y;
    EXPECT_NEAR(d.y, c.out.y, 1e-6f) << c.in.x << "," << c.in.y;
  }
}

// Both materials go the whole material road: the checkerboard's plugin first, each with its
// prepass plugins.
TEST(TunnelPlugin, AddsBothMaterialPluginsWithTheirPrepass) {
  quorvel_app::App app;
  app.add_plugins(TunnelPlugin{});
  std::vector<std::string> names;
  // Names are kept in the registry's order, so comparing two indices tells which plugin was added
  // first.
  for (const auto& plugin : app.main().plugin_registry()) names.push_back(plugin->name());
  // A name that isn't found is a failure in itself, so a call whose result is dropped, as in the
  // loop below, still checks that the plugin is there.
  const auto at = [&](const std::string& name) {
    const auto it = std::find(names.begin(), names.end(), name);
    EXPECT_NE(it, names.end()) << name;
    return it - names.begin();
  };
  const std::string tunnel = "velmora::scene3d::tunel::TunnelMaterial";
  const std::string checkerboard = "velmora::scene3d::tunel::CheckerboardMaterial";
  EXPECT_LT(at("quorvel_pbr::material::MaterialPlugin<" + checkerboard + ">"),
            at("quorvel_pbr::material::MaterialPlugin<" + tunnel + ">"));
  for (const std::string& m : {tunnel, checkerboard}) {
    at("quorvel_pbr::prepass::PrepassPipelinePlugin<" + m + ">");
    at("quorvel_pbr::prepass::PrepassPlugin<" + m + ">");
  }
}

// Finds the component's registration by its type path text, then uses the type-erased operations
// on it: insert from a reflected value, copy to another world, and refuse a value that lacks the
// handle.
template <class M>
void expect_reflected_material_component(quorvel_app::App& app, const std::string& material) {
  SCOPED_TRACE(material);
  using Component = MeshMaterial3d<M>;
  const std::string path = "quorvel_pbr::mesh_material::MeshMaterial3d<" + material + ">";
  // Held to the end of the function, because the registration and operations used below are
  // reached through it.
  const auto registry = app.world().resource<quorvel_ecs::reflect::AppTypeRegistry>().read();
  const auto* registration = registry->get_with_type_path(path);
  ASSERT_NE(registration, nullptr);
  const auto* ops = registration->data<quorvel_ecs::reflect::ReflectedComponentOps>();
  ASSERT_NE(ops, nullptr);
  // Built from a reflected value, inserted, then copied into another world by its own id there.
  quorvel_ecs::World& world = app.world();
  const quorvel_asset::Handle<M> handle;
  Component value{handle};
  // Starts without components, so the component found afterwards has to come from the reflected
  // insert.
  const quorvel_ecs::Entity e = world.spawn_empty().id();
  auto entity = world.entity_mut(e);
  ops->insert(entity, *quorvel_reflect::reflect_view(&value), *registry);
  ASSERT_NE(world.get<Component>(e), nullptr);
  EXPECT_EQ(world.get<Component>(e)->handle.id(), handle.id());
  quorvel_ecs::World other;
  // Registering another component first keeps the two worlds' component ids from lining up by
  // chance, so a copy that reused the source world's id would be noticed.
  other.register_component<Transform>();
  const quorvel_ecs::Entity target = other.spawn_empty().id();
  ops->copy(world, other, e, target, *registry);
  ASSERT_NE(other.get<Component>(target), nullptr);
  EXPECT_EQ(other.get<Component>(target)->handle.id(), handle.id());
  // Neither a default nor a world constructor stands in for a value without its handle.
  auto again = world.entity_mut(world.spawn_empty().id());
  // An empty dynamic struct has no handle field. The insert has to panic with this text and not
  // quietly build a component around a default handle.
  EXPECT_PANIC(ops->insert(again, quorvel_reflect::DynamicStruct{}, *registry),
               "Couldn't create an instance of `" + path +
                   "` using the reflected `FromReflect`, `Default` or `FromWorld` traits. Are you perhaps missing a "
                   "`#[reflect(Default)]` or `#[reflect(FromWorld)]`?");
}

TEST(TunnelPlugin, RegistersTheReflectedOperationsOfBothMaterialComponents) {
  quorvel_app::App app;
  app.add_plugins(TunnelPlugin{});
  expect_reflected_material_component<TunnelMaterial>(app, "velmora::scene3d::tunel::TunnelMaterial");
  expect_reflected_material_component<CheckerboardMaterial>(app, "velmora::scene3d::tunel::CheckerboardMaterial");
}

class TunnelTest : public Scene3DApp {
 protected:
  quorvel_ecs::Entity tunnel, camera;
  TunnelTest() {
    app.add_plugins(TunnelPlugin{});
    quorvel_ecs::world::CommandQueue queue;
    {
      auto& meshes = world().resource<quorvel_asset::Assets<Mesh>>();
      auto& materials = world().resource<quorvel_asset::Assets<TunnelMaterial>>();
      const auto& server = world().resource<quorvel_asset::AssetServer>();
      // Commands just queue the spawn. The inner block ends them and the resource references
      // before the world is changed by applying the queue.
      quorvel_ecs::Commands commands(queue, world().entities());
      tunnel = spawn_tunnel(commands, meshes, materials, server);
    }
    // The id returned by spawn_tunnel has its components after this, so it comes before any lookup
    // on the tunnel.
    queue.apply(world());
    camera = world()
                 .spawn(std::tuple{Camera3d{}, Transform::from_xyz(1.0f, 2.0f, 3.0f).with_rotation(Quat::from_rotation_y(0.5f))})
                 .id();
  }
  // Goes through the tunnel's current handle on each call, so it gives the material the tunnel is
  // using now.
  TunnelMaterial& material() {
    const auto& handle = get<MeshMaterial3d<TunnelMaterial>>(tunnel).handle;
    return *world().resource<quorvel_asset::Assets<TunnelMaterial>>().get_mut(handle.id());
  }
  // Loading a path again gives an equal handle, so the tests compare handles and never need the
  // pixels.
  quorvel_asset::Handle<quorvel_image::image::Image> image(std::string_view path) {
    return world().resource<quorvel_asset::AssetServer>().load<quorvel_image::image::Image>(path);
  }
};

TEST_F(TunnelTest, ScrollsTwentyUnitsInTenSecondsAtTheDefaults) {
  frames(1);  // the first frame's step is zero
  // 200 steps of 0.05 s make 10 s, and 20 units in that time is a speed of 2 per second.
  frames(200);
  EXPECT_NEAR(get<Tunnel>(tunnel).offset, 20.0f, 1e-3f);
  EXPECT_NEAR(material().uv_offset.x, 0.0f, 1e-6f);
  // The texture offset is the direction times the travelled distance, negated: direction (0, 1) at
  // 20 gives -20.
  EXPECT_NEAR(material().uv_offset.y, -20.0f, 1e-3f);
  // A backwards direction of any length scrolls back at the same speed; rotation is copied.
  ui().tunnel.uv_direction = {0.0f, -5.0f};
  ui().tunnel.uv_rotation_z = 0.25f;
  // Ten more steps are 0.5 s, or 1 unit, so the distance goes from 20 to 21.
  frames(10);
  EXPECT_NEAR(get<Tunnel>(tunnel).offset, 21.0f, 1e-3f);
  // The distance keeps growing whichever way the texture scrolls, and the direction applies to all
  // of it. Turning round therefore takes the offset from -20 to 21, not to -19.
  EXPECT_NEAR(material().uv_offset.y, 21.0f, 1e-3f);
  EXPECT_EQ(material().uv_rotation, 0.25f);
  // A zero speed holds the offset.
  ui().tunnel.scroll_speed = 0.0f;
  frames(5);
  EXPECT_NEAR(get<Tunnel>(tunnel).offset, 21.0f, 1e-3f);
}

TEST_F(TunnelTest, HiddenKeepsItsPoseAndVisibleFollowsTheCamera) {
  frames(1);
  EXPECT_EQ(get<Visibility>(tunnel), Visibility::Hidden);
  // A camera is present, yet the transform is still the identity: placement is skipped while the
  // tunnel is hidden.
  EXPECT_EQ(get<Transform>(tunnel), Transform{});
  ui().tunnel.visible = true;
  frames(1);
  EXPECT_EQ(get<Visibility>(tunnel), Visibility::Visible);
  const Quat r = Quat::from_rotation_y(0.5f);
  const Transform& t = get<Transform>(tunnel);
  // The tunnel sits 15 units ahead of the camera, which looks along its own -z. With the turn of
  // 0.5 radians that is about (-6.19, 2, -10.16).
  expect_near(t.translation, Vec3{1, 2, 3} + r * Vec3{0, 0, -15}, 1e-4f, "translation");
  const Quat want = r * Quat::from_rotation_y(-3.0f);
  // A quaternion and its negative are the same rotation, so the sign of the dot product is
  // dropped.
  EXPECT_NEAR(std::fabs(t.rotation.dot(want)), 1.0f, 1e-6f);
  EXPECT_EQ(t.scale, (Vec3{2, 2, 1.5f}));
  // The camera moves: the tunnel follows; hidden again, it stays where it was.
  get<Transform>(camera).translation = {0, 0, 0};
  ui().tunnel.visible = false;
  frames(1);
  EXPECT_EQ(get<Visibility>(tunnel), Visibility::Hidden);
  // The camera moved in the same frame as the switch to hidden, so this also shows that the new
  // camera position wasn't picked up on the way out.
  expect_near(get<Transform>(tunnel).translation, Vec3{1, 2, 3} + r * Vec3{0, 0, -15}, 1e-4f, "kept");
}

TEST_F(TunnelTest, TwoCamerasLeaveTheTunnelAlone) {
  // Together with the fixture's camera this makes two, and then neither the pose nor the panel's
  // visible switch reaches the tunnel.
  world().spawn(std::tuple{Camera3d{}, Transform{}});
  ui().tunnel.visible = true;
  frames(2);
  EXPECT_EQ(get<Transform>(tunnel), Transform{});
  EXPECT_NE(get<Visibility>(tunnel), Visibility::Visible);
}

TEST_F(TunnelTest, TheImageFollowsTheIndexWithTheLastOneForLargerValues) {
  frames(1);
  // The index counts from 0 and the files from 1, so the default index 0 is tunnel1. The panel's
  // own texture handle has to follow the material's.
  EXPECT_EQ(material().texture, image("textures/tunnel/tunnel1.png"));
  EXPECT_EQ(ui_read().tunnel.texture, image("textures/tunnel/tunnel1.png"));
  const struct {
    std::uint64_t index;
    const char* path;
  } cases[] = {{1, "textures/tunnel/tunnel2.png"}, {3, "textures/tunnel/tunnel4.png"}, {9, "textures/tunnel/tunnel4.png"}, {0, "textures/tunnel/tunnel1.png"}};
  for (const auto& c : cases) {
    // Index 9 is past the four images and is held at the last one. Ending on 0 shows that the
    // choice can also go back down.
    ui().tunnel.selected_texture_index = c.index;
    frames(1);
    EXPECT_EQ(material().texture, image(c.path)) << c.index;
    EXPECT_EQ(ui_read().tunnel.texture, image(c.path)) << c.index;
  }
  // Without a panel change the material's image is left alone.
  material().texture = image("textures/tunnel/tunnel3.png");
  // The panel still selects index 0, so an update that wrote the image each frame would put
  // tunnel1 back over tunnel3.
  frames(2);
  EXPECT_EQ(material().texture, image("textures/tunnel/tunnel3.png"));
}

// The switch works by the component being there or not. Its removal is checked after one frame and
// its return after two.
TEST_F(TunnelTest, TheWireframeFollowsThePanelSwitch) {
  using quorvel_pbr::wireframe::Wireframe;
  frames(1);
  EXPECT_NE(world().get<Wireframe>(tunnel), nullptr);  // on by default
  ui().tunnel.wireframe_enabled = false;
  frames(1);
  EXPECT_EQ(world().get<Wireframe>(tunnel), nullptr);
  ui().tunnel.wireframe_enabled = true;
  frames(2);
  EXPECT_NE(world().get<Wireframe>(tunnel), nullptr);
}

}  // namespace
}  // namespace velmora_test
