/*
 * Collects the light probes and own environment map of each 3D camera during extraction, then
 * packs them into per-view uniform records when render resources are prepared. The gathering
 * system runs once per component kind: it drops probes that are unprepared or do not fit the
 * layout, culls and sorts the rest per camera, and leaves a RenderViewLightProbes on the camera's
 * render entity. The upload system reads both kinds from there, writes one record per view and
 * stores its offset on the view. The environment rotation takes the same two steps through its own
 * component, buffer and offset.
 */
#include "quorvel_pbr/light_probe/light_probe.hpp"
#include "quorvel_pbr/light_probe/shaders.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>

#include "quorvel_core_pipeline/core_3d/camera_3d.hpp"
#include "quorvel_ecs/reflect/component_ops.hpp"
#include "quorvel_ecs/system/commands.hpp"
#include "quorvel_ecs/system/function_system.hpp"
#include "quorvel_ecs/system/query.hpp"
#include "quorvel_ecs/system/system_param.hpp"
#include "quorvel_pbr/render/per_view_uniforms.hpp"
#include "quorvel_reflect/reflect.hpp"
#include "quorvel_render/extract_instances.hpp"
#include "quorvel_render/extract_param.hpp"
#include "quorvel_render/render_app.hpp"
#include "quorvel_render/renderer/render_device.hpp"
#include "quorvel_render/sync_world.hpp"
#include "quorvel_render/texture/image_binding.hpp"
#include "quorvel_render/view/extracted_view.hpp"
#include "quorvel_utils/format.hpp"
#include "quorvel_utils/panic.hpp"

namespace quorvel_pbr::light_probe {

namespace gpu_record = quorvel_render::render_resource::gpu_record;
using environment_map::GpuImages;
using quorvel_ecs::Commands;
using quorvel_ecs::Entity;
using quorvel_ecs::Local;
using quorvel_ecs::Query;
using quorvel_ecs::Res;
using quorvel_ecs::ResMut;
using quorvel_ecs::query::fetch::Option;
using quorvel_ecs::query::filter::With;
using quorvel_math::Mat4;
using quorvel_math::Vec3;
using quorvel_math::Vec4;
using quorvel_render::Extract;
using quorvel_transform::components::global_transform::GlobalTransform;
using Camera3d = quorvel_core_pipeline::core_3d::camera_3d::Camera3d;

// Equal ids share a slot: inserting A, B, A returns 0, 1, 0. The search comes before the capacity
// test, so a texture that already has a slot is still found when all eight are taken.
template <class C>
std::optional<std::uint32_t> RenderViewLightProbes<C>::get_or_insert_texture(const TextureIds& ids) {
  for (std::size_t i = 0; i < binding_textures.size(); ++i) {
    if (binding_textures[i] == ids) return std::uint32_t(i);
  }
  if (binding_textures.size() >= MAX_VIEW_REFLECTION_PROBES) return std::nullopt;
  binding_textures.push_back(ids);
  return std::uint32_t(binding_textures.size() - 1);
}

template <class C>
void RenderViewLightProbes<C>::gather_probes(std::span<const LightProbeInfo<C>> sorted) {
  for (const LightProbeInfo<C>& probe : sorted) {
    // This limit counts probes, not textures: eight probes sharing one map fill the record while
    // seven texture slots stay free.
    if (gpu_probes.size() >= MAX_VIEW_REFLECTION_PROBES) return;
    const std::optional<std::uint32_t> index = get_or_insert_texture(probe.texture_ids);
    // Skips rather than stops, because a farther probe may reuse a slot. With the view's own map
    // in slot 0 and eight probes with other, distinct maps, the first seven take slots 1 to 7 and
    // the eighth is left out; a ninth that shares the first probe's map is still recorded.
    if (!index) continue;
    GpuLightProbe gpu;
    // The fourth row of an affine matrix is 0, 0, 0, 1, so storing three rows loses nothing and
    // takes 48 bytes instead of 64.
    for (int r = 0; r < 3; ++r) gpu.light_from_world_transposed[std::size_t(r)] = probe.light_from_world.row(r);
    gpu.texture_index = std::int32_t(*index);
    gpu.intensity = probe.intensity;
    gpu_probes.push_back(gpu);
  }
}

// The member functions are defined in this source file and the header declares these
// instantiations extern, so each kind has to be instantiated here or its users fail to link.
template struct RenderViewLightProbes<EnvironmentMapLight>;
template struct RenderViewLightProbes<IrradianceVolume>;

// Gives the view's own map its slot before any probe is gathered, so probes cannot crowd it out.
// Without a light, or until both images are prepared, the result has no textures and keeps
// cubemap_index at -1.
RenderViewLightProbes<EnvironmentMapLight> new_for_view(const EnvironmentMapLight* view_light, const GpuImages& images) {
  RenderViewLightProbes<EnvironmentMapLight> out;
  if (!view_light) return out;
  const std::optional<environment_map::EnvironmentMapIds> ids = view_light->prepared_ids(images);
  if (!ids) return out;
  // The list is empty, so this is slot 0.
  out.view_info.cubemap_index = std::int32_t(*out.get_or_insert_texture(*ids));
  // Index of the last mip, so 9 levels give 8. The lookup needs no null check because prepared_ids
  // has just found this image in the same set.
  out.view_info.smallest_specular_mip_level = images.get(ids->specular)->mip_level_count - 1;
  out.view_info.intensity = view_light->intensity;
  return out;
}

namespace {
// Leaves out n.w, the plane's distance term: the caller adds it for the box centre, a point, and
// not for the box axes, which are directions.
float dot3(const Vec4& n, const quorvel_math::Vec3A& v) { return n.x * v.x + n.y * v.y + n.z * v.z; }
}  // namespace

template <class C>
std::vector<LightProbeInfo<C>> visible_probes_nearest_first(std::span<const LightProbeInfo<C>> probes,
                                                            const quorvel_render::primitives::Frustum& frustum,
                                                            const Vec3& camera) {
  std::vector<LightProbeInfo<C>> kept;
  std::vector<float> keys;
  for (const LightProbeInfo<C>& probe : probes) {
    const quorvel_math::Affine3A& w = probe.world_from_light;
    bool outside = false;
    // One plane with the whole box behind it is enough to cull, so the loop stops there. A box
    // near a corner of the frustum can pass every plane without touching the frustum; it is then
    // kept.
    for (std::size_t i = 0; i < quorvel_render::primitives::Frustum::kTestedHalfSpaces && !outside; ++i) {
      const Vec4& n = frustum.half_spaces[i].normal_d;
      // Half the box's extent along the plane normal, since each matrix column is a full edge of
      // the unit cube in world space. For an unrotated probe scaled by 4, 2, 6 and the plane
      // normal (1, 0, 0) with n.w 0, r is 2: a centre at x = -3 gives -3 + 2 = -1 and is culled,
      // one at x = -1 gives 1 and is kept.
      const float r = 0.5f * (std::fabs(dot3(n, w.matrix3.x_axis)) + std::fabs(dot3(n, w.matrix3.y_axis)) +
                              std::fabs(dot3(n, w.matrix3.z_axis)));
      // A NaN fails the test and so does not cull.
      outside = dot3(n, w.translation) + n.w + r <= 0.0f;
    }
    if (outside) continue;
    kept.push_back(probe);
    // Squared distance to the box centre, not to its surface; it sorts the same way as the
    // distance and needs no square root.
    const float dx = w.translation.x - camera.x, dy = w.translation.y - camera.y, dz = w.translation.z - camera.z;
    keys.push_back(dx * dx + dy * dy + dz * dz);
  }
  std::vector<std::size_t> order(kept.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  // Sorts indices instead of probes because keys and kept are parallel lists, and moving entries
  // of one alone would pair probes with the wrong distances.
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    const bool na = std::isnan(keys[a]), nb = std::isnan(keys[b]);
    // NaN compares false with everything, which would break the strict weak ordering that
    // std::stable_sort requires. NaN keys therefore go first and count as equal to each other:
    // NaN, 4, 1 becomes NaN, 1, 4.
    if (na || nb) return na && !nb;
    return keys[a] < keys[b];
  });
  std::vector<LightProbeInfo<C>> sorted;
  sorted.reserve(kept.size());
  for (std::size_t i : order) sorted.push_back(kept[i]);
  return sorted;
}

template std::vector<LightProbeInfo<EnvironmentMapLight>> visible_probes_nearest_first(
    std::span<const LightProbeInfo<EnvironmentMapLight>>, const quorvel_render::primitives::Frustum&, const Vec3&);
template std::vector<LightProbeInfo<IrradianceVolume>> visible_probes_nearest_first(
    std::span<const LightProbeInfo<IrradianceVolume>>, const quorvel_render::primitives::Frustum&, const Vec3&);

// Either pointer may be null, since gather_light_probes removes the component from a camera that
// has no textures to bind. The two lists are independent, so a view can have volumes and no
// reflection probes.
LightProbesUniform LightProbesUniform::from(const RenderViewLightProbes<EnvironmentMapLight>* reflection,
                                            const RenderViewLightProbes<IrradianceVolume>* irradiance) {
  LightProbesUniform u;
  if (reflection) {
    u.view_cubemap_index = reflection->view_info.cubemap_index;
    u.smallest_specular_mip_level_for_view = reflection->view_info.smallest_specular_mip_level;
    u.intensity_for_view = reflection->view_info.intensity;
    // gather_probes already stops at this length, but the vector is a public member, and a longer
    // one would make copy_n write past the fixed array.
    const std::size_t n = std::min<std::size_t>(reflection->gpu_probes.size(), MAX_VIEW_REFLECTION_PROBES);
    std::copy_n(reflection->gpu_probes.begin(), n, u.reflection_probes.begin());
    u.reflection_probe_count = std::int32_t(n);
  }
  if (irradiance) {
    const std::size_t n = std::min<std::size_t>(irradiance->gpu_probes.size(), MAX_VIEW_REFLECTION_PROBES);
    std::copy_n(irradiance->gpu_probes.begin(), n, u.irradiance_volumes.begin());
    u.irradiance_volume_count = std::int32_t(n);
  }
  return u;
}

// The calls have to follow the field order of record::LIGHT_PROBES, because the values are written
// one after another without naming their fields.
void LightProbesUniform::write(std::span<std::byte> out) const {
  gpu_record::Writer w(record::LIGHT_PROBES, gpu_record::Space::Uniform, out);
  const auto probe = [&](const GpuLightProbe& p) {
    w.begin()
        .mat3x4(p.light_from_world_transposed[0], p.light_from_world_transposed[1], p.light_from_world_transposed[2])
        .i32(p.texture_index)
        .f32(p.intensity)
        .end();
  };
  // Unused entries are written too, since the arrays have a fixed length: 8 probes of 64 bytes
  // make 512 bytes per array, which puts the two counts at offsets 1024 and 1028.
  for (const GpuLightProbe& p : reflection_probes) probe(p);
  for (const GpuLightProbe& p : irradiance_volumes) probe(p);
  w.i32(reflection_probe_count).i32(irradiance_volume_count).i32(view_cubemap_index);
  w.u32(smallest_specular_mip_level_for_view).f32(intensity_for_view);
}

// The matrix formula yields a pure rotation just for a unit quaternion, and q is used as given, so
// the matrix is inverted in full rather than transposed. A quarter turn about y sends +x to -z, so
// the returned transform sends -z back to +x. An all-zero quaternion gives the identity.
EnvironmentMapUniform EnvironmentMapUniform::from_rotation(const quorvel_math::Quat& q) {
  const float x = q.x, y = q.y, z = q.z, w = q.w;
  const Mat4 rotation = Mat4::from_cols({1 - 2 * (y * y + z * z), 2 * (x * y + w * z), 2 * (x * z - w * y), 0},
                                        {2 * (x * y - w * z), 1 - 2 * (x * x + z * z), 2 * (y * z + w * x), 0},
                                        {2 * (x * z + w * y), 2 * (y * z - w * x), 1 - 2 * (x * x + y * y), 0},
                                        {0, 0, 0, 1});
  return {rotation.inverse()};
}

void EnvironmentMapUniform::write(std::span<std::byte> out) const {
  gpu_record::Writer w(record::ENVIRONMENT_MAP_UNIFORM, gpu_record::Space::Uniform, out);
  w.mat4(transform);
}

namespace {

using RenderEntity = quorvel_render::sync_world::RenderEntity;
using ExtractedView = quorvel_render::view::extracted_view::ExtractedView;

// Commands cannot see the render world's entities, so the test runs when they are applied.
void expect_synced(Commands& commands, Entity entity, const char* message) {
  // The lambda keeps the message pointer, not the text, so the string must live until the commands
  // are applied; the callers pass string literals.
  commands.queue([entity, message](quorvel_ecs::World& world) {
    if (!world.contains_entity(entity)) quorvel_utils::panic(message);
  });
}

// Each 3D camera gets the component on every run, with the identity when it has no light. Taking
// the light off a camera thus resets its rotation instead of leaving the last matrix on the render
// entity.
void gather_environment_map_uniform(
    Extract<Query<std::tuple<const RenderEntity&, Option<const EnvironmentMapLight&>>, With<Camera3d>>> cameras,
    Commands commands) {
  for (auto [render_entity, light] : *cameras) {
    const EnvironmentMapUniform uniform =
        light ? EnvironmentMapUniform::from_rotation(light->rotation) : EnvironmentMapUniform{};
    // Queued ahead of the insert, so an unsynced entity panics with this message first.
    expect_synced(commands, render_entity.id(), "Environment map light entity wasn't synced.");
    commands.entity(render_entity.id()).insert(std::tuple{uniform});
  }
}

// Held in a system Local and cleared on each run; clearing a vector keeps its capacity, so later
// frames can reuse the allocation.
template <class C>
struct PreparedProbes {
  std::vector<LightProbeInfo<C>> probes;
};

// Just an environment map can belong to the view itself. For irradiance volumes the list starts
// empty, even if the camera carries the component. The constexpr branch is needed because
// new_for_view takes an EnvironmentMapLight pointer and would not compile for the other kind.
template <class C>
RenderViewLightProbes<C> create_view_light_probes(const C* camera_component, const GpuImages& images) {
  if constexpr (std::is_same_v<C, EnvironmentMapLight>) {
    return new_for_view(camera_component, images);
  } else {
    (void)camera_component;
    (void)images;
    return {};
  }
}

// Why the view layout cannot take the prepared images of a probe's component, naming the image.
std::optional<std::string> binding_mismatch(const EnvironmentMapLight& light, const GpuImages& images,
                                            gpu::Features features) {
  // The lookups are dereferenced unchecked, so prepared_ids must have succeeded on the same image
  // set. The diffuse map is tested first and the first mismatch returns, so a pair with two unfit
  // maps names the diffuse one.
  for (auto [name, id] :
       {std::pair{"diffuse map ", light.diffuse_map.id()}, std::pair{"specular map ", light.specular_map.id()}}) {
    if (auto mismatch = environment_map::cube_mismatch(*images.get(id), features))
      return quorvel_utils::concat(name, id.debug_format(), ": ", *mismatch);
  }
  return std::nullopt;
}
// Has the same precondition as the environment map overload: the voxel image must already be
// prepared.
std::optional<std::string> binding_mismatch(const IrradianceVolume& volume, const GpuImages& images,
                                            gpu::Features features) {
  if (auto mismatch = environment_map::voxels_mismatch(*images.get(volume.voxels.id()), features))
    return quorvel_utils::concat("voxels ", volume.voxels.id().debug_format(), ": ", *mismatch);
  return std::nullopt;
}
template <class C>
constexpr const char* kind_text() {
  return std::is_same_v<C, EnvironmentMapLight> ? "The environment map of " : "The irradiance volume of ";
}

// Works in two passes. The first builds one list of usable probes for the whole world, the second
// culls and sorts that list for each camera, so image checks and matrix inverses are done once per
// probe however many cameras there are.
template <class C>
void gather_light_probes(std::optional<Res<GpuImages>> images,
                         std::optional<Res<quorvel_render::renderer::RenderDevice>> device,
                         Extract<Query<std::tuple<Entity, const GlobalTransform&, const C&>, With<LightProbe>>> probes,
                         Extract<Query<std::tuple<Entity, const RenderEntity&, const GlobalTransform&,
                                                  const quorvel_render::primitives::Frustum&, Option<const C&>>,
                                       With<Camera3d>>>
                             cameras,
                         Local<PreparedProbes<C>> prepared,
                         Local<quorvel_render::texture::image_binding::ReportedOnce> reported, Commands commands) {
  prepared->probes.clear();
  const GpuImages empty;
  // Without the image resource an empty set stands in: no probe or camera map counts as prepared,
  // and each camera ends up with its component removed.
  const GpuImages& gpu_images = images ? **images : empty;
  const gpu::Features features = device ? (*device)->features() : gpu::Features{};
  // A probe whose images the view layout cannot take is left out as if not loaded, with one
  // error, so the view binds the fallback there and still draws.
  for (auto [entity, transform, component] : *probes) {
    const auto ids = component.prepared_ids(gpu_images);
    // Has to precede binding_mismatch, which dereferences the images. A probe that is still
    // loading is skipped without a report.
    if (!ids) continue;
    if (auto mismatch = binding_mismatch(component, gpu_images, features)) {
      reported->report(quorvel_utils::concat(kind_text<C>(), "light probe ", entity.debug_format()), *mismatch);
      continue;
    }
    LightProbeInfo<C> info;
    // Both directions are kept: the inverse becomes the rows the shader reads, while the forward
    // transform gives the box axes and centre for culling and sorting.
    info.light_from_world = transform.compute_matrix().inverse();
    info.world_from_light = transform.affine();
    info.intensity = component.intensity;
    info.texture_ids = *ids;
    prepared->probes.push_back(info);
  }
  for (auto [camera, render_entity, transform, frustum, own] : *cameras) {
    const std::vector<LightProbeInfo<C>> sorted = visible_probes_nearest_first<C>(
        std::span<const LightProbeInfo<C>>(prepared->probes), frustum, transform.translation());
    const C* usable = own;
    if constexpr (std::is_same_v<C, EnvironmentMapLight>) {
      // A map that is not prepared yet stays usable here, and new_for_view then drops it without a
      // report. A prepared map that does not fit is reported and replaced by null, so the camera
      // is treated as having none.
      if (own && own->prepared_ids(gpu_images)) {
        if (auto mismatch = binding_mismatch(*own, gpu_images, features)) {
          reported->report(quorvel_utils::concat(kind_text<C>(), "camera ", camera.debug_format()), *mismatch);
          usable = nullptr;
        }
      }
    } else {
      (void)camera;
    }
    RenderViewLightProbes<C> view_probes = create_view_light_probes<C>(usable, gpu_images);
    // Comes after the view's own map has taken slot 0, which leaves seven slots for other
    // textures; a probe using the same pair of images shares slot 0.
    view_probes.gather_probes(sorted);
    expect_synced(commands, render_entity.id(), "View entity wasn't synced.");
    // Emptiness is judged by textures, not probes, so a camera with its own map and no probe in
    // sight keeps the component. The removal clears what an earlier frame inserted, which would
    // otherwise go on lighting the view.
    if (view_probes.is_empty()) {
      commands.entity(render_entity.id()).template remove<RenderViewLightProbes<C>>();
    } else {
      commands.entity(render_entity.id()).insert(std::tuple{std::move(view_probes)});
    }
  }
  // Placed after both loops, so it follows every report of this run, for probes and cameras alike.
  reported->sweep();
}

// The record writer needs the count before its first slot is written, so the callers walk the same
// query twice: once here and once to write.
std::size_t count_views(auto& views) {
  std::size_t count = 0;
  for (auto item : views) {
    (void)item;
    ++count;
  }
  return count;
}

// Every extracted view gets a record and an offset, even one with neither list; its record then
// holds zero counts and the index -1.
void upload_light_probes(
    Commands commands,
    Query<std::tuple<Entity, Option<const RenderViewLightProbes<EnvironmentMapLight>&>,
                     Option<const RenderViewLightProbes<IrradianceVolume>&>>,
          With<ExtractedView>>
        views,
    ResMut<LightProbesBuffer> buffer, Res<quorvel_render::renderer::RenderDevice> device,
    Res<quorvel_render::renderer::RenderQueue> queue) {
  const std::size_t count = count_views(views);
  // Returns before the writer is made, so having no views does not end in the panic below.
  if (count == 0) return;
  auto writer =
      render::per_view_uniforms::RecordWriter::make(buffer->buffer, *device, LIGHT_PROBES_UNIFORM_SIZE, count);
  if (!writer) quorvel_utils::panic("the light probe buffer has no GPU buffer to write");
  for (auto [entity, reflection, irradiance] : views) {
    LightProbesUniform::from(reflection, irradiance).write(writer->slot());
    // The offset is read before advance() moves on, so it belongs to the record just written.
    commands.entity(entity).insert(std::tuple{ViewLightProbesUniformOffset{writer->offset()}});
    writer->advance();
  }
  // Comes after the loop, when every view's record has been filled in.
  writer->upload(*queue);
}

void prepare_environment_uniform_buffer(
    Commands commands, Query<std::tuple<Entity, Option<const EnvironmentMapUniform&>>, With<ExtractedView>> views,
    ResMut<EnvironmentMapUniformBuffer> buffer, Res<quorvel_render::renderer::RenderDevice> device,
    Res<quorvel_render::renderer::RenderQueue> queue) {
  // An upper bound: views without the uniform take no slot, so fewer records than this may be
  // written.
  const std::size_t count = count_views(views);
  auto writer =
      render::per_view_uniforms::RecordWriter::make(buffer->buffer, *device, ENVIRONMENT_MAP_UNIFORM_SIZE, count);
  // Ends quietly where upload_light_probes panics; in that case no view has its offset updated.
  if (!writer) return;
  for (auto [entity, uniform] : views) {
    // A view without its own record (a shadow or 2D view) reads the first one.
    std::uint32_t offset = 0;
    // Advances just for views that have a uniform. For camera A, a shadow view and camera B, the
    // first two get offset 0 and B gets the offset of the second record.
    if (uniform) {
      offset = writer->offset();
      uniform->write(writer->slot());
      writer->advance();
    }
    commands.entity(entity).insert(std::tuple{ViewEnvironmentMapUniformOffset{offset}});
  }
  writer->upload(*queue);
}

// Passed last in build(), after the three types themselves are registered, and attaches the
// component operations to each of them.
void register_light_probe_types(quorvel_reflect::TypeRegistry& registry) {
  using quorvel_ecs::reflect::component::component_ops;
  registry.register_type_data<LightProbe>(component_ops<LightProbe>());
  registry.register_type_data<EnvironmentMapLight>(component_ops<EnvironmentMapLight>());
  registry.register_type_data<IrradianceVolume>(component_ops<IrradianceVolume>());
}

}  // namespace

}  // namespace quorvel_pbr::light_probe

QUORVEL_TYPE_TEMPLATE(quorvel_pbr::light_probe::PreparedProbes);
QUORVEL_SYSTEM(quorvel_pbr::light_probe::gather_environment_map_uniform);
// Each instantiation of the template is a system of its own and needs its own line. The functions
// sit in an unnamed namespace, so these macros must stay in this source file.
QUORVEL_SYSTEM(quorvel_pbr::light_probe::gather_light_probes<quorvel_pbr::light_probe::EnvironmentMapLight>);
QUORVEL_SYSTEM(quorvel_pbr::light_probe::gather_light_probes<quorvel_pbr::light_probe::IrradianceVolume>);
QUORVEL_SYSTEM(quorvel_pbr::light_probe::upload_light_probes);
QUORVEL_SYSTEM(quorvel_pbr::light_probe::prepare_environment_uniform_buffer);

namespace quorvel_pbr::light_probe {

void LightProbePlugin::build(quorvel_app::App& app) {
  shaders::register_light_probe_modules(app);
  app.register_type<LightProbe>()
      .register_type<EnvironmentMapLight>()
      .register_type<IrradianceVolume>()
      .register_type_with(&register_light_probe_types);
}

void LightProbePlugin::finish(quorvel_app::App& app) {
  quorvel_app::SubApp* render_app = app.sub_app_by_label(quorvel_render::RenderApp{});
  // Without a render sub-app there is nothing to gather or upload; the types registered in build()
  // remain available.
  if (!render_app) return;
  // Every entity's environment-map image ids, visible or not.
  quorvel_render::ExtractInstancesPlugin<environment_map::EnvironmentMapIds>{false}.build(app);
  quorvel_ecs::World& world = render_app->world();
  // Inserted only when absent, so a buffer that is already in the world is kept.
  if (!world.contains_resource<LightProbesBuffer>()) world.insert_resource(LightProbesBuffer{});
  if (!world.contains_resource<EnvironmentMapUniformBuffer>()) world.insert_resource(EnvironmentMapUniformBuffer{});
  using quorvel_ecs::schedule::config::SystemConfigs;
  using quorvel_ecs::system::make_system;
  // The extraction systems leave components on the render entities, and the PrepareResources
  // systems below read them; moving a gathering system later would make the upload work from old
  // or absent lists.
  render_app->add_systems(quorvel_render::ExtractSchedule{},
                          SystemConfigs(make_system<&gather_environment_map_uniform>()));
  render_app->add_systems(quorvel_render::ExtractSchedule{},
                          SystemConfigs(make_system<&gather_light_probes<EnvironmentMapLight>>()));
  render_app->add_systems(quorvel_render::ExtractSchedule{},
                          SystemConfigs(make_system<&gather_light_probes<IrradianceVolume>>()));
  const quorvel_render::RenderSystemSet prepare_resources(quorvel_render::RenderSystemSet::Value::PrepareResources);
  // The two systems write different buffers and different offset components, so neither depends on
  // the other's result.
  render_app->add_systems(quorvel_render::Render{},
                          SystemConfigs::group(SystemConfigs(make_system<&upload_light_probes>()).in_set(prepare_resources),
                                               SystemConfigs(make_system<&prepare_environment_uniform_buffer>())
                                                   .in_set(prepare_resources)));
}

}  // namespace quorvel_pbr::light_probe

