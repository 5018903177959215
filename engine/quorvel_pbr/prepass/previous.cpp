/*
 * Keeps last frame's camera matrices and mesh transforms, and uploads the camera part for motion
 * vectors. In PreUpdate the current values are saved on the main world's entities through deferred
 * commands. Extraction then carries the camera records to the render world, where they are packed
 * into one uniform buffer and every view gets the offset of its slot. The whole set is added once
 * per app, however many materials ask for it.
 */
#include "quorvel_pbr/prepass/previous.hpp"

#include <bit>
#include <cstring>
#include <utility>
#include <vector>

#include "quorvel_app/main_schedule.hpp"
#include "quorvel_core_pipeline/prepass.hpp"
#include "quorvel_pbr/render/mesh_pipeline.hpp"
#include "quorvel_render/batching/systems.hpp"
#include "quorvel_ecs/schedule/config.hpp"
#include "quorvel_render/render_app.hpp"
#include "quorvel_render/render_resource/uniform_alignment.hpp"
#include "quorvel_utils/panic.hpp"

namespace quorvel_pbr::prepass {

using quorvel_core_pipeline::prepass::PREVIOUS_VIEW_UNIFORM_SIZE;

namespace {
// Writes two column-major matrices of 16 floats, 64 bytes each: view_from_world at byte 0 and
// clip_from_world at byte 64. The slot must have room for 128 bytes, and the shader's struct must
// keep this order.
void write_record(std::byte* out, const PreviousViewData& record) {
  float cols[16];
  record.view_from_world.to_cols_array(cols);
  std::memcpy(out, cols, 64);
  record.clip_from_world.to_cols_array(cols);
  std::memcpy(out + 64, cols, 64);
}
}  // namespace

// The product is read from right to left: world to view, then view to clip. The transform has to
// be invertible.
PreviousViewData view_data(const GlobalTransform& world_from_view, const quorvel_math::Mat4& clip_from_view) {
  const quorvel_math::Mat4 view_from_world = world_from_view.compute_matrix().inverse();
  return PreviousViewData{view_from_world, clip_from_view * view_from_world};
}

void update_previous_view_data(Commands commands, PreviousViewCameras cameras) {
  std::vector<std::pair<Entity, PreviousViewData>> records;
  for (auto [entity, camera, transform] : cameras)
    records.emplace_back(entity, view_data(transform, camera.computed.clip_from_view));
  if (records.empty()) return;
  // Inserted when the commands are applied, so a camera despawned in between is passed over. An
  // older record is overwritten.
  commands.queue([records = std::move(records)](quorvel_ecs::World& world) {
    for (const auto& [entity, record] : records)
      if (auto e = world.get_entity_mut(entity)) e->insert(record);
  });
}

// Saving every mesh's transform is costly, so it is done only if some camera in the query is
// active. Otherwise the meshes keep the record they had.
void update_mesh_previous_global_transforms(Commands commands, MotionVectorCameras cameras, MeshTransforms meshes) {
  bool any_active = false;
  for (const Camera& camera : cameras) {
    if (camera.is_active) {
      any_active = true;
      break;
    }
  }
  if (!any_active) return;
  std::vector<std::pair<Entity, quorvel_math::Affine3A>> transforms;
  for (auto [entity, transform] : meshes) transforms.emplace_back(entity, transform.affine());
  if (transforms.empty()) return;
  // One command for all meshes; a mesh despawned meanwhile is passed over.
  commands.queue([transforms = std::move(transforms)](quorvel_ecs::World& world) {
    for (const auto& [entity, affine] : transforms)
      if (auto e = world.get_entity_mut(entity)) e->insert(PreviousGlobalTransform{affine});
  });
}

void extract_camera_previous_view_data(Commands commands, ExtractedPreviousViewCameras cameras) {
  for (auto [render_entity, camera, previous] : *cameras) {
    const Entity view = render_entity.id();
    // Commands cannot see the render world's entities, so the test runs first when applied.
    commands.queue([view](quorvel_ecs::World& world) {
      if (!world.contains_entity(view)) quorvel_utils::panic("Camera entity wasn't synced.");
    });
    // An inactive camera loses its record, so once active again it does not show motion from a
    // stale position. An active one without a record is left as it is.
    if (!camera.is_active) {
      commands.entity(view).remove<PreviousViewData>();
    } else if (previous) {
      commands.entity(view).insert(*previous);
    }
  }
}

void prepare_previous_view_uniforms(Commands commands, Res<quorvel_render::renderer::RenderDevice> device,
                                    Res<quorvel_render::renderer::RenderQueue> queue,
                                    ResMut<PreviousViewUniforms> uniforms, PreviousViewQuery views) {
  std::uint64_t count = 0;
  for (auto item : views) {
    (void)item;
    ++count;
  }
  const std::uint32_t alignment = device->limits().min_uniform_buffer_offset_alignment;
  const std::uint64_t stride = quorvel_render::render_resource::dynamic_uniform_stride(alignment, PREVIOUS_VIEW_UNIFORM_SIZE);
  // With a stride of 256, three views need 768 bytes and get offsets 0, 256 and 512.
  const std::uint64_t required = count * stride;
  auto& buffer = uniforms->uniforms;
  // The buffer grows but does not shrink: going from three views to two keeps it. A set changed
  // flag forces a new buffer, though not while there are no views.
  if ((buffer.buffer ? buffer.buffer->size() : 0) < required || (required > 0 && buffer.changed)) {
    buffer.buffer = device->create_buffer({buffer.label, required, buffer.usage, false});
    buffer.changed = false;
  }
  if (!buffer.buffer || buffer.buffer->size() == 0) return;
  // One staged write covers the whole buffer, records and the unused tail alike.
  std::vector<std::byte> staged(buffer.buffer->size());
  std::uint64_t offset = 0;
  for (auto [entity, view, previous] : views) {
    // Without last frame's record the view shows no camera motion this frame.
    const PreviousViewData record = previous ? *previous : view_data(view.world_from_view, view.clip_from_view);
    write_record(staged.data() + offset, record);
    // Set in the same loop that writes the record, so offset and slot cannot drift apart.
    commands.entity(entity).insert(PreviousViewUniformOffset{std::uint32_t(offset)});
    offset += stride;
  }
  queue->write_buffer(*buffer.buffer, 0, staged);
}

// Returns true if this call did the adding, even without a render app, and false if an earlier
// call had done it.
bool add_previous_frame_systems(quorvel_app::App& app) {
  if (app.world().contains_resource<AnyPrepassPluginLoaded>()) return false;
  app.world().insert_resource(AnyPrepassPluginLoaded{});
  using quorvel_ecs::schedule::config::SystemConfigs;
  using quorvel_ecs::system::make_system;
  app.add_systems(quorvel_app::main_schedule::PreUpdate{},
                  SystemConfigs::group(SystemConfigs(make_system<&update_mesh_previous_global_transforms>()),
                                       SystemConfigs(make_system<&update_previous_view_data>())));
  // Without them the prepass bins are never sorted or batched, so the prepass draws nothing.
  using quorvel_render::batching::BinnedRenderPhasePlugin;
  using quorvel_pbr::render::mesh_pipeline::MeshPipeline;
  app.add_plugins(BinnedRenderPhasePlugin<quorvel_core_pipeline::prepass::Opaque3dPrepass, MeshPipeline>{});
  app.add_plugins(BinnedRenderPhasePlugin<quorvel_core_pipeline::prepass::AlphaMask3dPrepass, MeshPipeline>{});
  quorvel_app::SubApp* render_app = app.sub_app_by_label(quorvel_render::RenderApp{});
  if (!render_app) return true;
  render_app->add_systems(quorvel_render::ExtractSchedule{},
                          SystemConfigs(make_system<&extract_camera_previous_view_data>()));
  // Runs among the resource steps because the prepass view bind group is built from this buffer in
  // PrepareBindGroups.
  render_app->add_systems(quorvel_render::Render{},
                          SystemConfigs(make_system<&prepare_previous_view_uniforms>())
                              .in_set(quorvel_render::RenderSystemSet(
                                  quorvel_render::RenderSystemSet::Value::PrepareResources)));
  return true;
}

}  // namespace quorvel_pbr::prepass
