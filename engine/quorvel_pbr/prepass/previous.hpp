#pragma once
// Last frame's view matrices and mesh transforms, kept while some camera draws motion vectors.
#include <tuple>

#include "quorvel_app/app.hpp"
#include "quorvel_core_pipeline/core_3d/camera_3d.hpp"
#include "quorvel_core_pipeline/prepass.hpp"
#include "quorvel_ecs/query/fetch.hpp"
#include "quorvel_ecs/query/filter.hpp"
#include "quorvel_ecs/system/commands.hpp"
#include "quorvel_ecs/system/function_system.hpp"
#include "quorvel_ecs/system/query.hpp"
#include "quorvel_ecs/system/system_param.hpp"
#include "quorvel_math/affine.hpp"
#include "quorvel_math/mat.hpp"
#include "quorvel_render/camera/camera.hpp"
#include "quorvel_render/extract_param.hpp"
#include "quorvel_render/mesh/components.hpp"
#include "quorvel_render/renderer/render_device.hpp"
#include "quorvel_render/sync_world.hpp"
#include "quorvel_render/view/extracted_view.hpp"
#include "quorvel_transform/components/global_transform.hpp"
#include "quorvel_utils/type_path.hpp"

namespace quorvel_pbr::prepass {

using quorvel_core_pipeline::core_3d::camera_3d::Camera3d;
using quorvel_core_pipeline::prepass::MotionVectorPrepass;
using quorvel_core_pipeline::prepass::PreviousViewData;
using quorvel_core_pipeline::prepass::PreviousViewUniformOffset;
using quorvel_core_pipeline::prepass::PreviousViewUniforms;
using quorvel_ecs::Commands;
using quorvel_ecs::Entity;
using quorvel_ecs::Query;
using quorvel_ecs::Res;
using quorvel_ecs::ResMut;
using quorvel_ecs::query::fetch::Option;
using quorvel_ecs::query::filter::With;
using quorvel_render::camera::Camera;
using quorvel_transform::components::global_transform::GlobalTransform;

// A mesh's world transform as it stood at the end of last frame.
struct PreviousGlobalTransform {
  quorvel_math::Affine3A affine = quorvel_math::Affine3A::IDENTITY;
  bool operator==(const PreviousGlobalTransform&) const = default;
};

// The view and clip matrices of a camera at `world_from_view` with projection `clip_from_view`:
// the general 4x4 inverse, so a singular transform gives non-finite values rather than a guess.
PreviousViewData view_data(const GlobalTransform& world_from_view, const quorvel_math::Mat4& clip_from_view);

using PreviousViewCameras =
    Query<std::tuple<Entity, const Camera&, const GlobalTransform&>, std::tuple<With<Camera3d>, With<MotionVectorPrepass>>>;
void update_previous_view_data(Commands commands, PreviousViewCameras cameras);

using MotionVectorCameras = Query<const Camera&, std::tuple<With<Camera3d>, With<MotionVectorPrepass>>>;
using MeshTransforms = Query<std::tuple<Entity, const GlobalTransform&>, With<quorvel_render::mesh::components::Mesh3d>>;
void update_mesh_previous_global_transforms(Commands commands, MotionVectorCameras cameras, MeshTransforms meshes);

using ExtractedPreviousViewCameras = quorvel_render::extract_param::Extract<
    Query<std::tuple<const quorvel_render::sync_world::RenderEntity&, const Camera&, Option<const PreviousViewData&>>,
          With<Camera3d>>>;
void extract_camera_previous_view_data(Commands commands, ExtractedPreviousViewCameras cameras);

using PreviousViewQuery =
    Query<std::tuple<Entity, const quorvel_render::view::extracted_view::ExtractedView&, Option<const PreviousViewData&>>,
          std::tuple<With<Camera3d>, With<MotionVectorPrepass>>>;
void prepare_previous_view_uniforms(Commands commands, Res<quorvel_render::renderer::RenderDevice> device,
                                    Res<quorvel_render::renderer::RenderQueue> queue,
                                    ResMut<PreviousViewUniforms> uniforms, PreviousViewQuery views);

// In the main world once the first material's prepass has done the work all of them share.
struct AnyPrepassPluginLoaded {};

// That shared work, done once per app: the marker, the two `PreUpdate` systems, the sorting
// and batching of the two prepass phases, and in the render app the extraction and the upload. Returns false when an earlier call did it.
bool add_previous_frame_systems(quorvel_app::App& app);

}  // namespace quorvel_pbr::prepass

QUORVEL_TYPE(quorvel_pbr::prepass::PreviousGlobalTransform);
QUORVEL_TYPE(quorvel_pbr::prepass::AnyPrepassPluginLoaded);
QUORVEL_SYSTEM(quorvel_pbr::prepass::update_previous_view_data);
QUORVEL_SYSTEM(quorvel_pbr::prepass::update_mesh_previous_global_transforms);
QUORVEL_SYSTEM(quorvel_pbr::prepass::extract_camera_previous_view_data);
QUORVEL_SYSTEM(quorvel_pbr::prepass::prepare_previous_view_uniforms);
