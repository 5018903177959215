/*
 * Declares the systems together with the queries that choose their views. The extract ones read
 * main-world cameras and write phase maps keyed by render entity; the prepare ones read those maps
 * and attach textures to the same entities through commands. The phase maps are thus the shared
 * state between the two stages, and extraction has to come first. Each parameter type also states
 * whether a system reads or writes a resource, so changing Res to ResMut changes what it may run
 * beside.
 */
#pragma once
// The render-world systems of the 3D pipeline: each frame's phases of every active 3D camera,
// and the per-view depth and transmission textures.
#include <tuple>
#include <unordered_set>

#include "quorvel_core_pipeline/core_3d.hpp"
#include "quorvel_core_pipeline/deferred.hpp"
#include "quorvel_core_pipeline/prepass.hpp"
#include "quorvel_ecs/change_detection.hpp"
#include "quorvel_ecs/query/fetch.hpp"
#include "quorvel_ecs/query/filter.hpp"
#include "quorvel_ecs/system/commands.hpp"
#include "quorvel_ecs/system/function_system.hpp"
#include "quorvel_ecs/system/query.hpp"
#include "quorvel_render/camera/camera.hpp"
#include "quorvel_render/extract_param.hpp"
#include "quorvel_render/renderer/render_device.hpp"
#include "quorvel_render/sync_world.hpp"
#include "quorvel_render/texture/texture_cache.hpp"
#include "quorvel_render/view/extracted_view.hpp"
#include "quorvel_render/view/msaa.hpp"
#include "quorvel_render/view/view_target.hpp"

namespace quorvel_core_pipeline::core_3d::systems {

using quorvel_ecs::Commands;
using quorvel_ecs::Local;
using quorvel_ecs::Query;
using quorvel_ecs::Res;
using quorvel_ecs::ResMut;
using quorvel_ecs::query::fetch::Has;
using quorvel_ecs::query::filter::With;
using quorvel_render::extract_param::Extract;
using quorvel_render::render_phase::ViewBinnedRenderPhases;
using quorvel_render::render_phase::ViewSortedRenderPhases;

// The views seen in one run; kept between runs only for its allocation.
struct LiveViews {
  // Holds render-world entities, the same keys as the phase maps, so it can be tested directly in
  // their retain calls. Each extract system has a set of its own through Local, and the two never
  // mix.
  std::unordered_set<quorvel_ecs::Entity, quorvel_ecs::entity::EntityHash> views;
};

// Afterwards each of the four maps holds exactly the views of the active 3D cameras, all with
// emptied phases ready for this frame's items. The query asks for RenderEntity, so a camera that
// has no render entity yet is passed over and gets its phases in a later frame.
void extract_core_3d_camera_phases(
    ResMut<ViewBinnedRenderPhases<Opaque3d>> opaque, ResMut<ViewBinnedRenderPhases<AlphaMask3d>> alpha_mask,
    ResMut<ViewSortedRenderPhases<Transmissive3d>> transmissive,
    ResMut<ViewSortedRenderPhases<Transparent3d>> transparent,
    Extract<Query<std::tuple<const quorvel_render::sync_world::RenderEntity&, const quorvel_render::camera::Camera&>,
                  With<Camera3d>>>
        cameras,
    Local<LiveViews> live);

// The markers are asked for with Has and not With, so cameras lacking them still match and arrive
// with a false flag. That is how a dropped marker is noticed: its phases are erased and the
// component is removed from the render entity. With a With filter such a camera would vanish from
// the query and its old markers would stay on the view. Inactive cameras are skipped before the
// markers are touched, so only their phases go.
void extract_camera_prepass_phase(
    Commands commands, ResMut<ViewBinnedRenderPhases<prepass::Opaque3dPrepass>> opaque_prepass,
    ResMut<ViewBinnedRenderPhases<prepass::AlphaMask3dPrepass>> alpha_mask_prepass,
    ResMut<ViewBinnedRenderPhases<deferred::Opaque3dDeferred>> opaque_deferred,
    ResMut<ViewBinnedRenderPhases<deferred::AlphaMask3dDeferred>> alpha_mask_deferred,
    Extract<Query<std::tuple<const quorvel_render::sync_world::RenderEntity&, const quorvel_render::camera::Camera&,
                             Has<prepass::DepthPrepass>, Has<prepass::NormalPrepass>, Has<prepass::MotionVectorPrepass>,
                             Has<prepass::DeferredPrepass>>,
                  With<Camera3d>>>
        cameras,
    Local<LiveViews> live);

// Views with a target this frame: one without (an image not prepared) draws no main pass.
using DepthTextureViews =
    Query<std::tuple<quorvel_ecs::Entity, const quorvel_render::camera::ExtractedCamera&, Has<prepass::DepthPrepass>,
                     const Camera3d&, const quorvel_render::view::Msaa&>,
          quorvel_ecs::query::filter::With<quorvel_render::view::view_target::ViewTarget>>;
// A view whose depth texture the device refuses is left out (`view::LeaveOutUnmadeView`).
void prepare_core_3d_depth_textures(Commands commands,
                                    ResMut<quorvel_render::texture::texture_cache::TextureCache> texture_cache,
                                    Res<quorvel_render::renderer::RenderDevice> render_device,
                                    Res<ViewBinnedRenderPhases<Opaque3d>> opaque,
                                    Res<ViewBinnedRenderPhases<AlphaMask3d>> alpha_mask,
                                    Res<ViewSortedRenderPhases<Transmissive3d>> transmissive,
                                    Res<ViewSortedRenderPhases<Transparent3d>> transparent, DepthTextureViews views);

using TransmissionTextureViews =
    Query<std::tuple<quorvel_ecs::Entity, const quorvel_render::camera::ExtractedCamera&, const Camera3d&,
                     const quorvel_render::view::extracted_view::ExtractedView&>,
          quorvel_ecs::query::filter::With<quorvel_render::view::view_target::ViewTarget>>;
// As the depth textures, a refused one leaving its view out.
void prepare_core_3d_transmission_textures(
    Commands commands, ResMut<quorvel_render::texture::texture_cache::TextureCache> texture_cache,
    Res<quorvel_render::renderer::RenderDevice> render_device, Res<ViewBinnedRenderPhases<Opaque3d>> opaque,
    Res<ViewBinnedRenderPhases<AlphaMask3d>> alpha_mask, Res<ViewSortedRenderPhases<Transmissive3d>> transmissive,
    Res<ViewSortedRenderPhases<Transparent3d>> transparent, TransmissionTextureViews views);

}  // namespace quorvel_core_pipeline::core_3d::systems

QUORVEL_TYPE(quorvel_core_pipeline::core_3d::systems::LiveViews);
// The second argument is the name to register, and it leaves out the inner `systems` namespace, in
// line with the using declarations at the end of the file. Renaming or moving a function means
// changing the first argument while the string can stay as it is.
QUORVEL_SYSTEM_AS(quorvel_core_pipeline::core_3d::systems::extract_core_3d_camera_phases,
                  "quorvel_core_pipeline::core_3d::extract_core_3d_camera_phases");
QUORVEL_SYSTEM_AS(quorvel_core_pipeline::core_3d::systems::extract_camera_prepass_phase,
                  "quorvel_core_pipeline::core_3d::extract_camera_prepass_phase");
// Both prepare systems take the texture cache mutably, so they cannot run at the same time as each
// other, though nothing in their parameters says which goes first.
QUORVEL_SYSTEM_AS(quorvel_core_pipeline::core_3d::systems::prepare_core_3d_depth_textures,
                  "quorvel_core_pipeline::core_3d::prepare_core_3d_depth_textures");
QUORVEL_SYSTEM_AS(quorvel_core_pipeline::core_3d::systems::prepare_core_3d_transmission_textures,
                  "quorvel_core_pipeline::core_3d::prepare_core_3d_transmission_textures");

namespace quorvel_core_pipeline::core_3d {
using systems::extract_camera_prepass_phase;
using systems::extract_core_3d_camera_phases;
using systems::prepare_core_3d_depth_textures;
using systems::prepare_core_3d_transmission_textures;
}  // namespace quorvel_core_pipeline::core_3d
