#pragma once
// The lit scene of the window test and the frame benchmark: a grey plane, a blue cube and red
// standard-material spheres, lit by a point light and a directional light, seen by a camera
// from the front and above. Spheres beyond the first stand in an 8-wide grid behind it.
#include <cstdint>
#include <vector>

#include "quorvel_asset/assets.hpp"
#include "quorvel_ecs/world.hpp"
#include "quorvel_math/vec.hpp"
#include "quorvel_mesh/primitives.hpp"
#include "quorvel_pbr/light/directional_light.hpp"
#include "quorvel_pbr/light/point_light.hpp"
#include "quorvel_pbr/material.hpp"
#include "quorvel_pbr/pbr_material.hpp"
#include "quorvel_render/mesh/components.hpp"
#include "quorvel_transform/components/transform.hpp"
#include "scene_meshes.hpp"

namespace lit_scene {

using quorvel_math::Vec3;
using quorvel_transform::components::transform::Transform;

struct Scene {
  Vec3 sphere, cube, plane_point;  // a point on the first sphere's and the cube's front, and on the plane
  std::vector<quorvel_ecs::Entity> spheres;
  quorvel_ecs::Entity point_light;
};

inline const Transform kCamera = Transform::from_xyz(0, 4, 9).looking_at({0, 0.5f, 0}, {0, 1, 0});

// g++ 12 at -O2 takes the material's empty texture handles for uninitialised (a false alarm).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
inline quorvel_asset::Handle<quorvel_pbr::pbr_material::StandardMaterial> material(quorvel_ecs::World& world, float r,
                                                                                    float g, float b) {
  quorvel_pbr::pbr_material::StandardMaterial m;
  m.base_color = quorvel_color::Color(quorvel_color::LinearRgba{r, g, b, 1});
  m.perceptual_roughness = 0.8f;
  return world.resource<quorvel_asset::Assets<quorvel_pbr::pbr_material::StandardMaterial>>().add(m);
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

// `spheres` spheres of radius 0.6; the point light casts shadows when asked.
inline Scene spawn(quorvel_ecs::World& world, std::uint32_t spheres, bool point_shadows) {
  using quorvel_mesh::mesh::Mesh;
  using quorvel_pbr::material::MeshMaterial3d;
  using quorvel_pbr::pbr_material::StandardMaterial;
  using quorvel_render::mesh::Mesh3d;
  auto& meshes = world.resource<quorvel_asset::Assets<Mesh>>();
  const auto sphere_mesh = meshes.add(quorvel_mesh::primitives::ico_sphere_mesh(4).unwrap());
  const auto cube_mesh = meshes.add(scene_meshes::cube(0.6f));
  const auto plane_mesh = meshes.add(scene_meshes::plane(10.0f));
  world.spawn(std::tuple{Mesh3d{plane_mesh}, MeshMaterial3d<StandardMaterial>{material(world, 0.5f, 0.5f, 0.5f)},
                         Transform{}});
  world.spawn(std::tuple{Mesh3d{cube_mesh}, MeshMaterial3d<StandardMaterial>{material(world, 0.1f, 0.2f, 0.9f)},
                         Transform::from_xyz(1.5f, 0.6f, 0)});
  Scene scene;
  const auto red = material(world, 0.9f, 0.1f, 0.1f);
  for (std::uint32_t i = 0; i < spheres; ++i) {
    const Vec3 at = i == 0 ? Vec3{-1.5f, 0.6f, 0} : Vec3{float(i % 8) - 3.5f, 0.6f, -2.0f - float(i / 8) * 1.3f};
    Transform t = Transform::from_translation(at);
    t.scale = {0.6f, 0.6f, 0.6f};
    scene.spheres.push_back(world.spawn(std::tuple{Mesh3d{sphere_mesh}, MeshMaterial3d<StandardMaterial>{red}, t}).id());
  }
  quorvel_pbr::light::point_light::PointLight point;
  point.intensity = 40000.0f;
  point.shadows_enabled = point_shadows;
  scene.point_light = world.spawn(std::tuple{point, Transform::from_xyz(0, 4, 3)}).id();
  quorvel_pbr::light::directional_light::DirectionalLight sun;
  sun.illuminance = 1000.0f;
  world.spawn(std::tuple{sun, Transform::from_xyz(-2, 5, 4).looking_at({0, 0, 0}, {0, 1, 0})});
  scene.sphere = {-1.5f, 0.6f, 0.6f};
  scene.cube = {1.5f, 0.6f, 0.6f};
  scene.plane_point = {0, 0, 3};
  return scene;
}

}  // namespace lit_scene
