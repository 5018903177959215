#pragma once
// The render-world systems of the 2D pipeline: each frame's phases of every active 2D camera,
// and the per-view depth textures.
#include <tuple>
#include <unordered_set>

#include "quorvel_core_pipeline/core_2d/camera_2d.hpp"
#include "quorvel_core_pipeline/core_2d.hpp"
#include "quorvel_ecs/change_detection.hpp"
#include "quorvel_ecs/query/filter.hpp"
#include "quorvel_ecs/system/commands.hpp"
#include "quorvel_ecs/system/function_system.hpp"
#include "quorvel_ecs/system/query.hpp"
#include "quorvel_render/camera/camera.hpp"
#include "quorvel_render/extract_param.hpp"
#include "quorvel_render/renderer/render_device.hpp"
#include "quorvel_render/sync_world.hpp"
#include "quorvel_render/texture/texture_cache.hpp"
#include "quorvel_render/view/msaa.hpp"

namespace quorvel_core_pipeline::core_2d::systems {

using quorvel_ecs::Commands;
using quorvel_ecs::Local;
using quorvel_ecs::Query;
using quorvel_ecs::Res;
using quorvel_ecs::ResMut;
using quorvel_ecs::query::filter::With;
using quorvel_render::extract_param::Extract;
using quorvel_render::render_phase::ViewBinnedRenderPhases;
using quorvel_render::render_phase::ViewSortedRenderPhases;

// The views seen in one run; kept between runs only for its allocation.
struct LiveViews2d {
  std::unordered_set<quorvel_ecs::Entity, quorvel_ecs::entity::EntityHash> views;
};

void extract_core_2d_camera_phases(
    ResMut<ViewSortedRenderPhases<Transparent2d>> transparent, ResMut<ViewBinnedRenderPhases<Opaque2d>> opaque,
    ResMut<ViewBinnedRenderPhases<AlphaMask2d>> alpha_mask,
    Extract<Query<std::tuple<const quorvel_render::sync_world::RenderEntity&, const quorvel_render::camera::Camera&>,
                  With<Camera2d>>>
        cameras,
    Local<LiveViews2d> live);

using DepthTextureViews2d = Query<
    std::tuple<quorvel_ecs::Entity, const quorvel_render::camera::ExtractedCamera&, const quorvel_render::view::Msaa&>,
    With<Camera2d>>;
// Views on one target share a texture only when their sample counts and sizes agree too. A view
// whose texture the device refuses is left out (`view::LeaveOutUnmadeView`).
void prepare_core_2d_depth_textures(Commands commands,
                                    ResMut<quorvel_render::texture::texture_cache::TextureCache> texture_cache,
                                    Res<quorvel_render::renderer::RenderDevice> render_device,
                                    Res<ViewSortedRenderPhases<Transparent2d>> transparent,
                                    Res<ViewBinnedRenderPhases<Opaque2d>> opaque, DepthTextureViews2d views);

}  // namespace quorvel_core_pipeline::core_2d::systems

QUORVEL_TYPE(quorvel_core_pipeline::core_2d::systems::LiveViews2d);
QUORVEL_SYSTEM_AS(quorvel_core_pipeline::core_2d::systems::extract_core_2d_camera_phases,
                  "quorvel_core_pipeline::core_2d::extract_core_2d_camera_phases");
QUORVEL_SYSTEM_AS(quorvel_core_pipeline::core_2d::systems::prepare_core_2d_depth_textures,
                  "quorvel_core_pipeline::core_2d::prepare_core_2d_depth_textures");

namespace quorvel_core_pipeline::core_2d {
using systems::extract_core_2d_camera_phases;
using systems::prepare_core_2d_depth_textures;
}  // namespace quorvel_core_pipeline::core_2d
