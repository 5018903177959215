/*
 * Builds the bent tube mesh, spawns the tunnel entity, and keeps it in step with the panel's
 * tunnel settings. Four update systems share the work: one scrolls the texture, one places the
 * tube relative to the camera, one swaps the texture and one toggles the wireframe. They find the
 * tunnel by its Tunnel component and reach its material through the handle stored on the entity,
 * skipping a material that is not in the asset store.
 */
#include "velmora/src/scene3d/tunel_systems.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "quorvel_app/main_schedule.hpp"
#include "quorvel_ecs/schedule/config.hpp"
#include "quorvel_pbr/material_plugin.hpp"
#include "quorvel_math/quat.hpp"
#include "quorvel_mesh/index.hpp"
#include "quorvel_mesh/vertex.hpp"
#include "quorvel_render/mesh/components.hpp"

namespace velmora::scene3d::tunel {

using quorvel_math::Quat;
using quorvel_math::Vec2;
using quorvel_math::Vec3;

namespace {
constexpr int kRings = 71;          // 41 straight, 30 on the bend
constexpr int kStraightLast = 40;   // the last ring of the straight part
constexpr int kSides = 32;          // quads per ring
constexpr float kRadius = 3.0f;
constexpr float kBendRadius = 25.0f;
constexpr float kStraightLength = 20.0f;
constexpr float kBendLength = 19.634954f;  // 25 x pi / 4
constexpr float kPathLength = 39.634956f;
constexpr float kPi = 3.14159265f;
constexpr float kTwoPi = 6.2831855f;

// One cross-section of the tube: s is the distance along the centre line from the first ring, and
// direction is the unit tangent there.
struct Ring {
  float s;
  Vec3 centre;
  Vec3 direction;
};

// Rings 0 to 40 run straight along z from -10 to 10, half a unit apart. The later ones follow a 45
// degree arc towards -x: ring 55 has u = 0.5, phi = 22.5 degrees and s = 20 + 9.82 = 29.82. At u =
// 0 the arc formula gives ring 40's own centre and direction, so the two parts join without a
// kink.
Ring ring_at(int r) {
  if (r <= kStraightLast) {
    const float s = static_cast<float>(r) / 40.0f * kStraightLength;
    return {s, Vec3{0.0f, 0.0f, s - 10.0f}, Vec3{0.0f, 0.0f, 1.0f}};
  }
  const float u = static_cast<float>(r - kStraightLast) / 30.0f;
  const float phi = u * kPi / 4.0f;
  return {kStraightLength + u * kBendLength,
          Vec3{-kBendRadius * (1.0f - std::cos(phi)), 0.0f, 10.0f + kBendRadius * std::sin(phi)},
          Vec3{-std::sin(phi), 0.0f, std::cos(phi)}.normalize()};
}
}  // namespace

quorvel_mesh::mesh::Mesh create_tunnel_mesh() {
  constexpr int kPerRing = kSides + 1;
  std::vector<std::array<float, 3>> positions;
  std::vector<std::array<float, 2>> uvs;
  positions.reserve(kRings * kPerRing);
  uvs.reserve(kRings * kPerRing);
  const Vec3 up{0.0f, 1.0f, 0.0f};
  for (int r = 0; r < kRings; ++r) {
    const Ring ring = ring_at(r);
    // The path stays level, so its direction is never parallel to up and the cross product has a
    // length to normalise. On the straight part n is +x and b is +y.
    const Vec3 n = up.cross(ring.direction).normalize();
    const Vec3 b = ring.direction.cross(n).normalize();
    // Runs one past the last side: vertices 0 and 32 share a place but carry u = 0 and u = 1. With
    // a single shared vertex the last quad would squeeze the texture backwards.
    for (int k = 0; k <= kSides; ++k) {
      const float theta = kTwoPi * static_cast<float>(k) / static_cast<float>(kSides);
      const Vec3 p = ring.centre + n * (kRadius * std::cos(theta)) + b * (kRadius * std::sin(theta));
      positions.push_back({p.x, p.y, p.z});
      uvs.push_back({static_cast<float>(k) / static_cast<float>(kSides), ring.s / kPathLength * 4.0f});
    }
  }
  std::vector<std::uint32_t> indices;
  indices.reserve((kRings - 1) * kSides * 6);
  for (int r = 1; r < kRings; ++r) {
    for (int k = 0; k < kSides; ++k) {
      const auto a = static_cast<std::uint32_t>(kPerRing * (r - 1) + k);
      const auto b = static_cast<std::uint32_t>(kPerRing * r + k);
      // Two triangles per quad, wound so that the normals computed below point towards the centre
      // line. For r = 1, k = 0 they are 0, 33, 1 and 1, 33, 34.
      indices.insert(indices.end(), {a, b, a + 1, a + 1, b, b + 1});
    }
  }
  // Area-weighted normals: the unnormalised face normals summed per vertex.
  std::vector<Vec3> sums(positions.size(), Vec3{});
  auto at = [&](std::uint32_t i) { return Vec3{positions[i][0], positions[i][1], positions[i][2]}; };
  for (std::size_t t = 0; t + 2 < indices.size(); t += 3) {
    const std::uint32_t i0 = indices[t], i1 = indices[t + 1], i2 = indices[t + 2];
    const Vec3 p0 = at(i0);
    const Vec3 face = (at(i1) - p0).cross(at(i2) - p0);
    sums[i0] = sums[i0] + face;
    sums[i1] = sums[i1] + face;
    sums[i2] = sums[i2] + face;
  }
  std::vector<std::array<float, 3>> normals;
  normals.reserve(sums.size());
  for (const Vec3& s : sums) {
    // A zero sum has no direction to normalise, so it falls back to +y.
    const Vec3 n = s.length_squared() > 0.0f ? s.normalize() : Vec3{0.0f, 1.0f, 0.0f};
    normals.push_back({n.x, n.y, n.z});
  }
  using quorvel_mesh::mesh::Mesh;
  using quorvel_mesh::vertex::VertexAttributeValues;
  Mesh mesh(quorvel_mesh::mesh::PrimitiveTopology::TriangleList, quorvel_asset::render_asset::RenderAssetUsages::RENDER_WORLD);
  // This moves positions away, so the normals, which read them through the lambda, must be
  // finished first.
  mesh.insert_attribute(Mesh::ATTRIBUTE_POSITION, VertexAttributeValues::Float32x3(std::move(positions)));
  mesh.insert_attribute(Mesh::ATTRIBUTE_NORMAL, VertexAttributeValues::Float32x3(std::move(normals)));
  mesh.insert_attribute(Mesh::ATTRIBUTE_UV_0, VertexAttributeValues::Float32x2(std::move(uvs)));
  mesh.insert_indices(quorvel_mesh::index::Indices::U32(std::move(indices)));
  return mesh;
}

TunnelMaterial initial_tunnel_material(quorvel_asset::Handle<quorvel_image::image::Image> texture) {
  TunnelMaterial m;
  m.texture = std::move(texture);
  return m;
}

// The plugin below does not call this, and its systems find nothing to update until it has run.
// The first texture and the identity transform are starting values that those systems replace.
quorvel_ecs::Entity spawn_tunnel(quorvel_ecs::Commands& commands, quorvel_asset::Assets<quorvel_mesh::mesh::Mesh>& meshes,
                                 quorvel_asset::Assets<TunnelMaterial>& materials,
                                 const quorvel_asset::AssetServer& server) {
  auto mesh = meshes.add(create_tunnel_mesh());
  auto texture = server.load<quorvel_image::image::Image>(kTunnelTextures[0]);
  auto material = materials.add(initial_tunnel_material(std::move(texture)));
  return commands
      .spawn(std::tuple{quorvel_render::mesh::components::Mesh3d{std::move(mesh)},
                        MeshMaterial3d<TunnelMaterial>{std::move(material)}, Transform{}, Tunnel{},
                        quorvel_render::view::visibility::NoFrustumCulling{}})
      .id();
}

Vec2 scroll_direction(Vec2 d) {
  // Compares the squared length, so a vector shorter than 0.001 counts as no direction and becomes
  // +y, which also avoids dividing by zero. Otherwise (3, 4) becomes (0.6, 0.8), so the vector's
  // length has no effect on speed.
  if (d.x * d.x + d.y * d.y < 0.000001f) d = Vec2{0.0f, 1.0f};
  const float len = std::sqrt(d.x * d.x + d.y * d.y);
  return Vec2{d.x / len, d.y / len};
}

void animate_tunnel_uv(Res<quorvel_time::Time<>> time, Res<ui::UiConfigs> ui,
                       Query<std::tuple<Tunnel&, const MeshMaterial3d<TunnelMaterial>&>> tunnels,
                       ResMut<quorvel_asset::Assets<TunnelMaterial>> materials) {
  const TunnelConfig& c = ui->tunnel;
  const float step = time->delta_secs() * (c.animation_speed * c.scroll_speed);
  for (auto [tunnel, material] : tunnels) {
    // With the default speeds 1 and 2, a frame of 0.016 s adds 0.032. The sum is a plain distance
    // and gets its direction afterwards, so a new direction turns the whole offset built up so
    // far.
    tunnel->offset += step;
    TunnelMaterial* m = materials->get_mut(material.handle.id());
    if (!m) continue;
    const Vec2 u = scroll_direction(c.uv_direction);
    m->uv_offset = Vec2{-tunnel->offset * u.x, -tunnel->offset * u.y};
    m->uv_rotation = c.uv_rotation_z;
  }
}

// The Without filters keep the two queries disjoint, which matters because one reads Transform
// while the other writes it.
void update_tunnel_transform_system(
    Res<ui::UiConfigs> ui, Query<const Transform&, std::tuple<With<Camera3d>, Without<Tunnel>>> cameras,
    Query<std::tuple<Transform&, Visibility&>, std::tuple<With<Tunnel>, Without<Camera3d>>> tunnels) {
  auto camera = cameras.single();
  if (camera.is_err()) return;
  const Transform& cam = camera.value().get();
  const TunnelConfig& c = ui->tunnel;
  for (auto [transform, visibility] : tunnels) {
    *visibility = c.visible ? Visibility::Visible : Visibility::Hidden;
    // A hidden tunnel keeps its old transform; the run that shows it again also sets the new one
    // below.
    if (!c.visible) continue;
    transform->translation = cam.translation + cam.rotation * c.position;
    // The panel's rotation stands on the right, so it acts within the camera's frame and the
    // tunnel turns with the view.
    transform->rotation = cam.rotation * Quat::from_euler(quorvel_math::EulerRot::XYZ, c.rotation.x, c.rotation.y, c.rotation.z);
    transform->scale = c.scale;
  }
}

void update_tunnel_texture(ResMut<ui::UiConfigs> ui, Res<quorvel_asset::AssetServer> server,
                           ResMut<quorvel_asset::Assets<TunnelMaterial>> materials,
                           Query<const MeshMaterial3d<TunnelMaterial>&, With<Tunnel>> tunnels) {
  if (!ui.is_changed()) return;
  for (const MeshMaterial3d<TunnelMaterial>& material : tunnels) {
    TunnelMaterial* m = materials->get_mut(material.handle.id());
    if (!m) continue;
    // Clamped before the cast, so an index of 7 picks entry 3 and cannot read past the fourth
    // texture.
    const std::size_t i = static_cast<std::size_t>(std::min<std::uint64_t>(ui->tunnel.selected_texture_index, 3));
    auto handle = server->load<quorvel_image::image::Image>(kTunnelTextures[i]);
    m->texture = handle;
    ui->tunnel.texture = std::move(handle);
  }
}

void update_tunnel_wireframe(Res<ui::UiConfigs> ui, quorvel_ecs::Commands commands,
                             Query<quorvel_ecs::Entity, std::tuple<With<Tunnel>, Without<quorvel_pbr::wireframe::Wireframe>>> bare,
                             Query<quorvel_ecs::Entity, std::tuple<With<Tunnel>, With<quorvel_pbr::wireframe::Wireframe>>> wired) {
  if (!ui.is_changed()) return;
  // Each query holds just the tunnels that still need the change, so repeated panel edits do not
  // insert or remove the component again.
  if (ui->tunnel.wireframe_enabled) {
    for (quorvel_ecs::Entity e : bare) commands.entity(e).insert(quorvel_pbr::wireframe::Wireframe{});
  } else {
    for (quorvel_ecs::Entity e : wired) commands.entity(e).remove<quorvel_pbr::wireframe::Wireframe>();
  }
}

void TunnelPlugin::build(quorvel_app::App& app) {
  using quorvel_ecs::schedule::config::SystemConfigs;
  using quorvel_ecs::system::make_system;
  app.add_plugins(quorvel_pbr::material::MaterialPlugin<CheckerboardMaterial>{true, true});
  app.add_plugins(quorvel_pbr::material::MaterialPlugin<TunnelMaterial>{true, true});
  app.init_resource<TunnelConfig>();
  // No order is asked for among the four. The scroll and texture systems write different fields of
  // the same material, so neither overwrites the other's work.
  app.add_systems(quorvel_app::main_schedule::Update{},
                  SystemConfigs::group(make_system<&animate_tunnel_uv>(), make_system<&update_tunnel_transform_system>(),
                                       make_system<&update_tunnel_texture>(), make_system<&update_tunnel_wireframe>()));
}

}  // namespace velmora::scene3d::tunel
