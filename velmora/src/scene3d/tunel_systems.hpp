#pragma once
// velmora::scene3d::tunel: the tunnel entity, its tube mesh and the systems that keep it in
// front of the camera, scroll its texture and switch its image from the panel's tunnel record.
#include <array>
#include <string_view>

#include "quorvel_app/app.hpp"
#include "quorvel_asset/assets.hpp"
#include "quorvel_asset/server.hpp"
#include "quorvel_core_pipeline/core_3d/camera_3d.hpp"
#include "quorvel_ecs/change_detection.hpp"
#include "quorvel_ecs/query/filter.hpp"
#include "quorvel_ecs/system/commands.hpp"
#include "quorvel_ecs/system/function_system.hpp"
#include "quorvel_ecs/system/query.hpp"
#include "quorvel_mesh/mesh.hpp"
#include "quorvel_pbr/pbr_material.hpp"
#include "quorvel_pbr/wireframe.hpp"
#include "quorvel_render/view/visibility.hpp"
#include "quorvel_time/time.hpp"
#include "quorvel_transform/components.hpp"
#include "velmora/src/scene3d/tunel.hpp"
#include "velmora/src/scene3d/tunel_material.hpp"
#include "velmora/src/ui.hpp"

namespace velmora::scene3d::tunel {

using quorvel_core_pipeline::core_3d::Camera3d;
using quorvel_ecs::Query;
using quorvel_ecs::Res;
using quorvel_ecs::ResMut;
using quorvel_ecs::With;
using quorvel_ecs::Without;
using quorvel_pbr::pbr_material::MeshMaterial3d;
using quorvel_render::view::visibility::Visibility;
using quorvel_transform::components::Transform;

struct Tunnel {
  float offset = 0.0f;  // scroll distance in texture units; never wrapped
};

inline constexpr std::array<std::string_view, 4> kTunnelTextures = {
    "textures/tunnel/tunnel1.png", "textures/tunnel/tunnel2.png", "textures/tunnel/tunnel3.png",
    "textures/tunnel/tunnel4.png"};

// The tube: 20 units straight along +Z from z = -10, then a 45-degree bend of radius 25 towards
// -X; 71 rings of 33 vertices (the last repeats the first so the seam's U runs to 1), radius 3,
// V repeating four times along the path, normals facing the axis. Render world only.
quorvel_mesh::mesh::Mesh create_tunnel_mesh();
// The tunnel's material as the scene starts it: white, unscrolled, the first image.
TunnelMaterial initial_tunnel_material(quorvel_asset::Handle<quorvel_image::image::Image> texture);
// Spawns the tunnel entity with the mesh and material added to their stores.
quorvel_ecs::Entity spawn_tunnel(quorvel_ecs::Commands& commands, quorvel_asset::Assets<quorvel_mesh::mesh::Mesh>& meshes,
                                 quorvel_asset::Assets<TunnelMaterial>& materials,
                                 const quorvel_asset::AssetServer& server);

// The scroll direction: (0, 1) when `d` is too short to have one, else `d` normalised.
quorvel_math::Vec2 scroll_direction(quorvel_math::Vec2 d);

void animate_tunnel_uv(
    Res<quorvel_time::Time<>> time, Res<ui::UiConfigs> ui,
    Query<std::tuple<Tunnel&, const MeshMaterial3d<TunnelMaterial>&>> tunnels,
    ResMut<quorvel_asset::Assets<TunnelMaterial>> materials);
void update_tunnel_transform_system(
    Res<ui::UiConfigs> ui, Query<const Transform&, std::tuple<With<Camera3d>, Without<Tunnel>>> cameras,
    Query<std::tuple<Transform&, Visibility&>, std::tuple<With<Tunnel>, Without<Camera3d>>> tunnels);
void update_tunnel_texture(ResMut<ui::UiConfigs> ui, Res<quorvel_asset::AssetServer> server,
                           ResMut<quorvel_asset::Assets<TunnelMaterial>> materials,
                           Query<const MeshMaterial3d<TunnelMaterial>&, With<Tunnel>> tunnels);

// Gives the tunnel the wireframe marker or takes it away when the panel record changed.
void update_tunnel_wireframe(Res<ui::UiConfigs> ui, quorvel_ecs::Commands commands,
                             Query<quorvel_ecs::Entity, std::tuple<With<Tunnel>, Without<quorvel_pbr::wireframe::Wireframe>>> bare,
                             Query<quorvel_ecs::Entity, std::tuple<With<Tunnel>, With<quorvel_pbr::wireframe::Wireframe>>> wired);

// The material plugins of the tunnel's two materials (prepass and shadows on), its settings
// resource and its systems.
class TunnelPlugin final : public quorvel_app::PluginBase<TunnelPlugin> {
 public:
  void build(quorvel_app::App& app) override;
};

}  // namespace velmora::scene3d::tunel

QUORVEL_TYPE(velmora::scene3d::tunel::Tunnel);
QUORVEL_TYPE(velmora::scene3d::tunel::TunnelPlugin);
QUORVEL_SYSTEM(velmora::scene3d::tunel::animate_tunnel_uv);
QUORVEL_SYSTEM(velmora::scene3d::tunel::update_tunnel_transform_system);
QUORVEL_SYSTEM(velmora::scene3d::tunel::update_tunnel_texture);
QUORVEL_SYSTEM(velmora::scene3d::tunel::update_tunnel_wireframe);
