// The forward shader's light loops on lavapipe. They are shaped for lavapipe; the plain forms
// they replaced are kept under tests/data/forward_plain, and frames drawn with either must hold
// the same bytes: a plane, a floating cube and two spheres under point, spot and directional
// lights, with and without shadows (one shadowed point light, whose lookup is made once before
// the loop and cut short where it cannot light, and several), over one and several cascades,
// with lights that reach part of the view only (clusters that list none next to ones that list
// some) or that stand beyond the objects, and with fog that scatters towards the directional
// lights. A third sphere lets light through (diffuse transmission) and takes
// transmitted shadows.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "lit_scene_support.hpp"
#include "quorvel_mesh/primitives.hpp"
#include "quorvel_pbr/fog.hpp"
#include "quorvel_pbr/light.hpp"
#include "quorvel_pbr/light/cascade.hpp"
#include "quorvel_pbr/light/directional_light.hpp"
#include "quorvel_pbr/light/point_light.hpp"
#include "quorvel_pbr/light/spot_light.hpp"
#include "quorvel_pbr/material.hpp"
#include "quorvel_pbr/pbr_material.hpp"
#include "quorvel_pbr/render/shader_library.hpp"
#include "quorvel_render/mesh/components.hpp"
#include "quorvel_transform/components/transform.hpp"
#include "scene_meshes.hpp"

namespace forward_lights_gpu_test {
namespace {

using quorvel_ecs::Entity;
using quorvel_math::Vec3;
using quorvel_transform::components::transform::Transform;
namespace light = quorvel_pbr::light;

// Both runs draw at this size, so one frame is 160 * 96 * 4 = 61440 bytes and the two can be
// compared byte by byte.
constexpr std::uint32_t kWidth = 160, kHeight = 96;

// A plain shader's text, read once: shader assets keep a view of their text for the run.
const std::string& plain_source(const std::string& name) {
  // Static, and a map whose nodes stay put when others are added, so a view of one text holds
  // while the next file is loaded.
  static std::map<std::string, std::string> sources;
  auto [it, added] = sources.try_emplace(name);
  if (added) {
    // The path is relative, so the test has to run from the package's folder. A file that cannot
    // be opened leaves the text empty, which the expectation below reports by name.
    std::ifstream in("tests/data/forward_plain/" + name, std::ios::binary);
    it->second.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  EXPECT_FALSE(it->second.empty()) << name;
  return it->second;
}

// Walks the shader library and hands in the plain text for the two modules that hold the light
// loops and the shadow lookups, under the id and file name the shipped module has. All other
// modules stay as shipped, so a difference between frames can only come from these two.
void use_plain_shaders(quorvel_app::App& app) {
  for (const auto& m : quorvel_pbr::render::shader_library::pbr_library_modules()) {
    const std::string file(m.file_name);
    // Keeps what follows the last slash: "render/shadows.wgsl" gives "shadows.wgsl". Without a
    // slash, rfind gives npos, and npos + 1 wraps to 0, which keeps the whole name.
    const std::string name = file.substr(file.rfind('/') + 1);
    if (name != "pbr_functions.wgsl" && name != "shadows.wgsl") continue;
    quorvel_render::render_resource::shader::load_internal_shader(app, m.id(), "engine/quorvel_pbr/quorvel_pbr.cpp",
                                                                  m.file_name, plain_source(name));
  }
}

// The lights a case spawns, despawned after its frame.
struct Lights {
  quorvel_ecs::World& world;
  std::vector<Entity> spawned;
  template <typename... C>
  void add(C... components) {
    // One call makes one entity out of all its components, and its id is kept so that the light
    // can be despawned after the frame.
    spawned.push_back(world.spawn(std::tuple{std::move(components)...}).id());
  }
};

// The spawn function runs once in each call of frames, so it must add the same lights every time
// for the two runs to be comparable.
struct Case {
  const char* name;
  std::function<void(Lights&)> spawn;
  bool fog = false;
};

light::point_light::PointLight point(float intensity, float range, bool shadows) {
  light::point_light::PointLight l;
  l.intensity = intensity;
  l.range = range;
  l.shadows_enabled = shadows;
  return l;
}

light::spot_light::SpotLight spot(float intensity, bool shadows) {
  light::spot_light::SpotLight l;
  l.intensity = intensity;
  l.shadows_enabled = shadows;
  // The outer angle is wider than the inner one, which leaves a band between 0.4 and 0.6 over
  // which the cone fades out.
  l.outer_angle = 0.6f;
  l.inner_angle = 0.4f;
  return l;
}

light::directional_light::DirectionalLight sun(float illuminance, bool shadows) {
  light::directional_light::DirectionalLight l;
  l.illuminance = illuminance;
  l.shadows_enabled = shadows;
  return l;
}

// The list is built once and its order matters: frames returns pictures in this order, the test
// looks up names by the same index, and the case without lights must stay first because its
// picture is the dark reference.
const std::vector<Case>& cases() {
  // Aims a sun from the given point at the origin; for a directional light only the direction
  // counts. The point must not lie straight above the origin, where the view direction would be
  // parallel to the up vector.
  const auto down_onto = [](float x, float y, float z) {
    return Transform::from_xyz(x, y, z).looking_at({0, 0, 0}, {0, 1, 0});
  };
  // The list outlives this call, so the cases that use down_onto capture it by copy; a reference
  // would dangle once the function returns.
  static const std::vector<Case> all = {
      {"no lights", [](Lights&) {}},
      {"a shadowed point light and a short-ranged one",
       [](Lights& l) {
         l.add(point(3000, 20, true), Transform::from_xyz(-3, 5, -4));
         l.add(point(800, 2.5f, false), Transform::from_xyz(1.5f, 0.5f, -5));
       }},
      {"point lights reaching parts of the view",
       [](Lights& l) {
         // The first two lights stand 4 apart with a range of 2 each, so their reaches only touch
         // at the cube's centre. The third overlaps the second, which gives some places two
         // lights, some one and some none.
         l.add(point(500, 2, false), Transform::from_xyz(-2, 0.3f, -6));
         l.add(point(500, 2, true), Transform::from_xyz(2, 0.3f, -6));
         l.add(point(500, 2, false), Transform::from_xyz(2.5f, 0.3f, -5));
       }},
      {"two shadowed point lights and one without",
       [](Lights& l) {
         l.add(point(2000, 20, true), Transform::from_xyz(-3, 5, -4));
         l.add(point(1500, 20, true), Transform::from_xyz(3, 4, -7));
         l.add(point(800, 2.5f, false), Transform::from_xyz(1.5f, 0.5f, -5));
       }},
      {"a shadowed point light out of reach of a part of the view, and one reaching all of it",
       [](Lights& l) {
         // With a range of 3 this light reaches the sphere at x = -1.6, whose centre is 1.6 away,
         // but not the one at x = 1.8, about 4.4 away.
         l.add(point(900, 3, true), Transform::from_xyz(-1.5f, 1.2f, -5));
         l.add(point(1500, 30, false), Transform::from_xyz(2, 4, -3));
       }},
      {"a shadowed point light beyond the objects, seen from their unlit sides",
       [](Lights& l) {
         // At z = -10 the light is behind every object as the camera sees them, so the sides in
         // view face away from it. The second light, nearer the camera, keeps those sides from
         // going black.
         l.add(point(1500, 20, true), Transform::from_xyz(0.5f, 1.0f, -10));
         l.add(point(600, 30, false), Transform::from_xyz(2, 4, -3));
       }},
      {"a shadowed spot light and one without",
       [](Lights& l) {
         l.add(spot(4000, true), Transform::from_xyz(-3, 5, -4).looking_at({0.5f, 0, -6}, {0, 1, 0}));
         l.add(spot(3000, false), Transform::from_xyz(3, 4, -5).looking_at({1, 0, -7}, {0, 1, 0}));
       }},
      {"every kind, without shadows",
       [=](Lights& l) {
         // The same lights as in the next case, with only the shadow flags changed.
         l.add(point(2000, 20, false), Transform::from_xyz(-3, 5, -4));
         l.add(spot(3000, false), Transform::from_xyz(3, 4, -5).looking_at({1, 0, -7}, {0, 1, 0}));
         l.add(sun(2, false), down_onto(-3, 5, 0));
       }},
      {"every kind, with shadows",
       [=](Lights& l) {
         l.add(point(2000, 20, true), Transform::from_xyz(-3, 5, -4));
         l.add(spot(3000, true), Transform::from_xyz(3, 4, -5).looking_at({1, 0, -7}, {0, 1, 0}));
         l.add(sun(2, true), down_onto(-3, 5, 0));
       }},
      {"a shadowed sun over three cascades that split the view, and one without shadows",
       [=](Lights& l) {
         // The bounds are set to the depths of the objects along the view: the small sphere's
         // centre at about 4.9 falls in the first cascade, the cube at 6.1 in the second and the
         // farthest sphere at 7.7 in the third. Moving the camera or the objects calls for new
         // bounds.
         l.add(sun(2, true), down_onto(-3, 5, 0), light::cascade::CascadeShadowConfig({5.5f, 7.0f, 12.0f}, 0.2f, 0.1f));
         l.add(sun(1, false), down_onto(2, 5, 1));
       }},
      {"a shadowed sun in one cascade that ends inside the view",
       [=](Lights& l) { l.add(sun(2, true), down_onto(-3, 5, 0), light::cascade::CascadeShadowConfig({7.0f}, 0.2f, 0.1f)); }},
      {"fog scattering towards two suns",
       [=](Lights& l) {
         // Ahead of the camera, so that its view rays meet the scattering lobe.
         l.add(sun(2, false), down_onto(0, 1, -5));
         l.add(sun(1, false), down_onto(-3, 5, 2));
         l.add(point(1500, 20, true), Transform::from_xyz(-3, 5, -4));
       },
       true},
  };
  return all;
}

// Each case's frame, drawn with the shipped or the plain shaders.
std::vector<std::vector<std::uint8_t>> frames(bool plain) {
  lit_scene_support::LitScene scene;
  quorvel_app::App& app = scene.app;
  scene.start(kWidth, kHeight, [&](quorvel_app::App& a) {
    // The swap happens while the app is being set up, before the first update below draws
    // anything.
    if (plain) use_plain_shaders(a);
  });
  app.insert_resource(light::PointLightShadowMap{256});
  app.insert_resource(light::DirectionalLightShadowMap{512});
  quorvel_ecs::World& world = app.world();
  using quorvel_pbr::pbr_material::StandardMaterial;
  auto& meshes = world.resource<quorvel_asset::Assets<quorvel_mesh::mesh::Mesh>>();
  auto& materials = world.resource<quorvel_asset::Assets<StandardMaterial>>();
  auto add_material = [&](float r, float g, float b, float roughness, float metallic, float transmission = 0.0f) {
    StandardMaterial m;
    m.base_color = quorvel_color::Color(quorvel_color::LinearRgba{r, g, b, 1});
    m.perceptual_roughness = roughness;
    m.metallic = metallic;
    m.diffuse_transmission = transmission;
    return materials.add(m);
  };
  const auto plane = meshes.add(scene_meshes::plane(8.0f));
  const auto cube = meshes.add(scene_meshes::cube(0.5f));
  const auto sphere = meshes.add(quorvel_mesh::primitives::ico_sphere_mesh(3).unwrap());
  using quorvel_pbr::material::MeshMaterial3d;
  using quorvel_render::mesh::Mesh3d;
  world.spawn(std::tuple{Mesh3d{plane}, MeshMaterial3d<StandardMaterial>{add_material(0.8f, 0.8f, 0.8f, 0.9f, 0)},
                         Transform::from_xyz(0, -1, -6)});
  world.spawn(std::tuple{Mesh3d{cube}, MeshMaterial3d<StandardMaterial>{add_material(0.2f, 0.4f, 0.9f, 0.5f, 0)},
                         Transform::from_xyz(0, 0.3f, -6)});
  world.spawn(std::tuple{Mesh3d{sphere}, MeshMaterial3d<StandardMaterial>{add_material(0.9f, 0.3f, 0.1f, 0.3f, 0.6f)},
                         Transform::from_xyz(-1.6f, -0.4f, -5)});
  world.spawn(std::tuple{Mesh3d{sphere}, MeshMaterial3d<StandardMaterial>{add_material(0.9f, 0.9f, 0.2f, 0.7f, 0)},
                         Transform::from_xyz(1.8f, -0.3f, -7.5f)});
  world.spawn(std::tuple{Mesh3d{sphere}, MeshMaterial3d<StandardMaterial>{add_material(0.3f, 0.9f, 0.4f, 0.6f, 0, 0.6f)},
                         Transform::from_xyz(0.9f, -0.5f, -4.5f).with_scale(Vec3::splat(0.6f)),
                         light::TransmittedShadowReceiver{}});
  const Entity camera = scene.spawn_camera();
  // Replaces the transform the camera was spawned with. The cascade bounds in the cases are
  // measured from this position.
  world.entity_mut(camera).insert(std::tuple{Transform::from_xyz(0, 1.5f, 0).looking_at({0, -0.5f, -6}, {0, 1, 0})});
  std::vector<std::vector<std::uint8_t>> out;
  for (const Case& c : cases()) {
    Lights lights{world, {}};
    c.spawn(lights);
    // Fog is a component of the camera, which all cases share. It grows linearly from 2 to 12, so
    // a surface at distance 6 is (6 - 2) / (12 - 2) = 40 percent fogged.
    if (c.fog) {
      quorvel_pbr::fog::DistanceFog fog;
      fog.color = quorvel_color::Color(quorvel_color::LinearRgba{0.3f, 0.3f, 0.4f, 1});
      fog.directional_light_color = quorvel_color::Color(quorvel_color::LinearRgba{1.0f, 0.8f, 0.5f, 0.6f});
      fog.falloff.value = quorvel_pbr::fog::FogFalloff::Linear{2.0f, 12.0f};
      world.entity_mut(camera).insert(std::tuple{fog});
    }
    // Only the last of the five frames is read.
    for (int i = 0; i < 5; ++i) app.update();
    out.push_back(scene.read());
    // The app and its objects carry over to the next case, so lights or fog left behind here would
    // show in its picture.
    for (Entity e : lights.spawned) world.despawn(e);
    world.entity_mut(camera).remove<quorvel_pbr::fog::DistanceFog>();
  }
  return out;
}

TEST(ForwardLightsGpu, TheShippedLightLoopsDrawTheBytesOfThePlainOnes) {
  const auto shipped = frames(false);
  const auto plain = frames(true);
  ASSERT_EQ(shipped.size(), cases().size());
  ASSERT_EQ(plain.size(), shipped.size());
  const auto dark = shipped[0];
  for (std::size_t i = 0; i < shipped.size(); ++i) {
    SCOPED_TRACE(cases()[i].name);
    std::size_t differing = 0;
    // Counts the differing bytes, so a failure prints one number instead of two whole frames.
    for (std::size_t t = 0; t < shipped[i].size(); ++t) differing += shipped[i][t] != plain[i][t];
    EXPECT_EQ(differing, 0u);
    // Each lit case lights the scene, so the frames compared are not all black.
    if (i > 0) {
      EXPECT_NE(shipped[i], dark);
    }
  }
}

}  // namespace
}  // namespace forward_lights_gpu_test
