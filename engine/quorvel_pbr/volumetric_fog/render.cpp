/*
 * Draws box-shaped fog volumes over 3D views in the render world. Two prepare systems feed the
 * pass: one writes a uniform record per pair of view and volume and leaves the list of offsets on
 * the view, the other leaves pipeline ids there. `VolumetricFogNode::run` then reads both, picks a
 * hull mesh and pipeline for each listed volume, and blends it over the view's colour target. The
 * bind group layouts, the shader defines and the bind groups made in the pass all follow the same
 * two choices, multisampled depth and density texture, so a change to one needs the same change in
 * the others.
 */
#include "quorvel_pbr/volumetric_fog/render.hpp"

#include <array>
#include <cmath>
#include <functional>
#include <utility>

#include "quorvel_app/world_ops.hpp"
#include "quorvel_mesh/index.hpp"
#include "quorvel_pbr/render/per_view_uniforms.hpp"
#include "quorvel_render/mesh/allocator.hpp"
#include "quorvel_render/render_resource/as_bind_group.hpp"
#include "quorvel_render/render_resource/gpu_record.hpp"
#include "quorvel_render/render_resource/shader.hpp"
#include "quorvel_render/renderer/render_context.hpp"
#include "quorvel_render/texture/gpu_image.hpp"
#include "quorvel_utils/format.hpp"

namespace quorvel_pbr::volumetric_fog::render {

using LayoutKey = VolumetricFogBindGroupLayoutKey;
using quorvel_math::Mat4;
using quorvel_math::Vec3;
using quorvel_math::Vec4;

namespace {
// Fetches a resource that must exist. A missing one ends in a panic naming its type, so the
// dereference below is reached with a non-null pointer; the reference points into the world's own
// storage.
template <class R>
const R& require(const World& world) {
  const R* r = world.get_resource<R>();
  if (!r) quorvel_app::world_ops::panic_missing_resource(quorvel_utils::type_path<R>());
  return *r;
}

namespace gr = quorvel_render::render_resource::gpu_record;
// The order here is the order in which `VolumetricFogUniform::write` emits values, and both have
// to follow the shader's struct. The third item, where given, is an array length, as for the three
// far planes.
constexpr gr::Field kFields[] = {
    {"clip_from_local", gr::Type::Mat4}, {"uvw_from_world", gr::Type::Mat4},
    {"far_planes", gr::Type::Vec4, 3},   {"fog_color", gr::Type::Vec3},
    {"light_tint", gr::Type::Vec3},      {"ambient_color", gr::Type::Vec3},
    {"ambient_intensity", gr::Type::F32}, {"step_count", gr::Type::U32},
    {"bounding_radius", gr::Type::F32},  {"absorption", gr::Type::F32},
    {"scattering", gr::Type::F32},       {"density_factor", gr::Type::F32},
    {"density_texture_offset", gr::Type::Vec3}, {"scattering_asymmetry", gr::Type::F32},
    {"light_intensity", gr::Type::F32},  {"jitter_strength", gr::Type::F32},
    {"volumetric_light", gr::Type::U32},
};
constexpr gr::Record kRecord{"VolumetricFog", kFields};
// The last field starts at 280 and ends at 284; uniform structs round up to a multiple of 16,
// which gives 288. This ties the constant used for buffer slots and bindings to the field table.
static_assert(gr::size_of(kRecord, gr::Space::Uniform) == VOLUMETRIC_FOG_UNIFORM_SIZE);
// Field 10 is `scattering`. It follows `step_count` at 224, `bounding_radius` at 228 and
// `absorption` at 232 without padding.
static_assert(gr::offset_of(kRecord, 10, gr::Space::Uniform) == 236);
// Field 12 is `density_texture_offset`. `density_factor` ends at 244, but a vec3 aligns to 16
// bytes, so twelve bytes of padding come first.
static_assert(gr::offset_of(kRecord, 12, gr::Space::Uniform) == 256);

// Drops alpha: the record has room for three components per colour, and the shader gets them in
// linear space.
Vec3 linear_rgb(const quorvel_color::Color& c) {
  const auto l = c.to_linear();
  return {l.red, l.green, l.blue};
}
}  // namespace

// ---- Layouts ----

std::string volumetric_view_layout_label(LayoutKey key) {
  // The plain label stands for a key with no flags; otherwise the flag names follow in brackets.
  // Key 3 gives "volumetric lighting view bind group layout (multisampled, density texture)".
  std::string label = "volumetric lighting view bind group layout";
  if (key == LayoutKey::NONE) return label;
  label += " (";
  bool first = true;
  for (auto [flag, name] : {std::pair{LayoutKey::MULTISAMPLED, "multisampled"}, std::pair{LayoutKey::DENSITY_TEXTURE, "density texture"}}) {
    if (!contains(key, flag)) continue;
    if (!first) label += ", ";
    label += name;
    first = false;
  }
  return label + ")";
}

gpu::BindGroupLayoutDescriptor volumetric_view_layout_descriptor(const gpu::BindGroupLayoutEntry& common, LayoutKey key) {
  gpu::BindGroupLayoutDescriptor desc{volumetric_view_layout_label(key), {common}};
  // Depth sits at binding 1 in all variants. Its multisampled bit has to match the view's sample
  // count, since a multisampled texture cannot be bound to a single-sample slot or the reverse.
  desc.entries.push_back(gpu::BindGroupLayoutEntry::texture_entry(1, gpu::ShaderStages::FRAGMENT,
                                                                  gpu::TextureSampleType::Depth,
                                                                  gpu::TextureViewDimension::D2,
                                                                  contains(key, LayoutKey::MULTISAMPLED)));
  // Bindings 2 and 3 come as a pair, a filterable 3D texture and its sampler. The pass adds the
  // matching two entries under the same condition; a bind group with more or fewer entries than
  // its layout is rejected.
  if (contains(key, LayoutKey::DENSITY_TEXTURE)) {
    desc.entries.push_back(gpu::BindGroupLayoutEntry::texture_entry(
        2, gpu::ShaderStages::FRAGMENT, gpu::TextureSampleType::Float, gpu::TextureViewDimension::D3, false));
    desc.entries.push_back(
        gpu::BindGroupLayoutEntry::sampler_entry(3, gpu::ShaderStages::FRAGMENT, gpu::SamplerBindingType::Filtering));
  }
  return desc;
}

quorvel_render::render_resource::BindGroupLayout build_volumetric_view_layout(
    const gpu::BindGroupLayoutEntry& common, const quorvel_render::renderer::RenderDevice& device, LayoutKey key) {
  return device.create_bind_group_layout(volumetric_view_layout_descriptor(common, key));
}

// ---- Records ----

void VolumetricFogUniform::write(std::span<std::byte> out) const {
  // The calls run in the order of `kFields`. Adding or moving a field means editing the struct,
  // that table, this chain and the shader together.
  gr::Writer w(kRecord, gr::Space::Uniform, out);
  w.mat4(clip_from_local).mat4(uvw_from_world);
  for (const Vec4& p : far_planes) w.vec4(p);
  w.vec3(fog_color).vec3(light_tint).vec3(ambient_color).f32(ambient_intensity).u32(step_count);
  w.f32(bounding_radius).f32(absorption).f32(scattering).f32(density_factor).vec3(density_texture_offset);
  w.f32(scattering_asymmetry).f32(light_intensity).f32(jitter_strength).u32(volumetric_light);
}

VolumeGeometry volume_geometry(const Mat4& local_from_world, const Mat4& world_from_view, const Mat4& clip_from_view) {
  VolumeGeometry g;
  // The volume is the unit cube centred on the origin of its local space, spanning -0.5 to 0.5 on
  // each axis, so all tests and planes below start from that cube.
  const Mat4 local_from_view = local_from_world * world_from_view;
  const Mat4 view_from_local = local_from_view.inverse();
  // The view's origin maps to the translation column, so this is the camera's position in the
  // volume's local space.
  const Vec4 camera = local_from_view.w_axis;
  // Comparisons with NaN fail, so a NaN position counts as outside.
  const bool inside = std::fabs(camera.x) <= 0.5f && std::fabs(camera.y) <= 0.5f && std::fabs(camera.z) <= 0.5f;
  // From inside, the cube's outward faces all point away from the camera and back-face culling
  // would remove them. The flag therefore also selects the mesh in the pass: cube when exterior,
  // screen-filling plane when not.
  g.exterior = !inside;
  if (inside) {
    // The plane mesh's corners onto the screen's corners at NDC depth 1, where the march starts.
    const float n = clip_from_view.w_axis.z;
    // Plane corner (-1, 1, 0) becomes clip (-n, n, n, n), which divides to (-1, 1, 1). The mesh's
    // z is ignored, and the view and volume transforms play no part.
    g.clip_from_local = Mat4::from_cols({n, 0, 0, 0}, {0, n, 0, 0}, {0, 0, 0, 0}, {0, 0, n, n});
  } else {
    g.clip_from_local = clip_from_view * view_from_local;
  }
  // Half the cube's diagonal, measured in view space so that the volume's scale counts. A box
  // scaled by (2, 4, 4) turns (0.5, 0.5, 0.5) into a vector of length 3; without scale the result
  // is about 0.866.
  g.bounding_radius = view_from_local.transform_vector3({0.5f, 0.5f, 0.5f}).length();
  // Shifts local -0.5..0.5 to texture coordinates 0..1: the local origin lands on (0.5, 0.5, 0.5),
  // the centre of the density texture.
  const Mat4 uvw_from_local = Mat4::from_cols({1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0.5f, 0.5f, 0.5f, 1});
  g.uvw_from_world = uvw_from_local * local_from_world;
  // Planes that are not filled stay all zero. A camera looking straight along one axis of the box
  // fills one plane, since the other normals have no z component.
  for (Vec4& p : g.far_planes) p = {0, 0, 0, 0};
  std::size_t count = 0;
  const Vec3 normals[6] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
  // Each `m` is the inward normal of the face at `m * -0.5`. View space looks down -Z, so an
  // inward normal with positive z belongs to a face on the far side of the box, where a ray leaves
  // it.
  for (const Vec3& m : normals) {
    Vec3 d = view_from_local.transform_vector3(m);
    // A zero, infinite or NaN length, as from a volume scaled to nothing or a broken transform,
    // gives a zero normal here, and the next test then skips the face.
    const float inv = 1.0f / d.length();
    d = std::isfinite(inv) && inv > 0.0f ? d * inv : Vec3{0, 0, 0};
    // Opposite normals have opposite signs of z, so at most one face of each pair passes. The
    // count test keeps the write within the three planes whatever the input.
    if (d.z <= 0.0f || count == 3) continue;
    const Vec3 p = view_from_local.transform_point3(m * -0.5f);
    // The plane holds (normal, -normal·point), so a view-space position dotted with it is zero on
    // the face and positive towards the inside. An unrotated unit box centred at z = -5 has its
    // back face at z = -5.5 and gives (0, 0, 1, 5.5).
    g.far_planes[count++] = {d.x, d.y, d.z, -d.dot(p)};
  }
  return g;
}

void prepare_volumetric_fog_uniforms(
    quorvel_ecs::Commands commands, quorvel_ecs::ResMut<VolumetricFogUniformBuffer> buffer, FogViews views,
    FogVolumes volumes, quorvel_ecs::Res<quorvel_render::renderer::RenderDevice> device,
    quorvel_ecs::Res<quorvel_render::renderer::RenderQueue> queue,
    quorvel_ecs::Local<VolumetricFogMatrices> local_from_world,
    quorvel_ecs::Res<quorvel_render::render_asset::RenderAssets<quorvel_render::texture::gpu_image::GpuImage>> images,
    quorvel_ecs::Local<quorvel_render::texture::image_binding::ReportedOnce> reported) {
  // The views are walked once just to count them, because the number of records must be known
  // before the writer is made.
  std::size_t view_count = 0;
  for (auto item : views) {
    (void)item;
    ++view_count;
  }
  // The inverse depends on the volume alone, so it is computed once here and reused for all views.
  // The vector is system-local: clearing it each run keeps its memory for the next.
  std::vector<Mat4>& inverses = local_from_world->matrices;
  inverses.clear();
  for (auto [entity, volume, transform] : volumes) {
    (void)entity;
    (void)volume;
    inverses.push_back(transform.compute_matrix().inverse());
  }
  // Reserves one slot per pair: 2 views and 3 volumes take 6 records. When no writer can be made,
  // the views keep whatever lists they have.
  auto writer = quorvel_pbr::render::per_view_uniforms::RecordWriter::make(
      buffer->records, *device, VOLUMETRIC_FOG_UNIFORM_SIZE, view_count * inverses.size());
  if (!writer) return;
  for (auto [view_entity, view, fog, lights] : views) {
    const Mat4 world_from_view = view.world_from_view.compute_matrix();
    ViewVolumetricFog list;
    std::size_t k = 0;
    for (auto [entity, volume, transform] : volumes) {
      (void)transform;
      // `k` pairs a volume with its inverse by position, so this loop must walk the same query in
      // the same order as the one that filled `inverses`, with no early exit before the increment.
      const VolumeGeometry g = volume_geometry(inverses[k++], world_from_view, view.clip_from_view);
      VolumetricFogUniform u;
      u.clip_from_local = g.clip_from_local;
      u.uvw_from_world = g.uvw_from_world;
      for (int i = 0; i < 3; ++i) u.far_planes[i] = g.far_planes[i];
      u.fog_color = linear_rgb(volume.fog_color);
      u.light_tint = linear_rgb(volume.light_tint);
      u.ambient_color = linear_rgb(fog.ambient_color);
      u.ambient_intensity = fog.ambient_intensity;
      u.step_count = fog.step_count;
      u.bounding_radius = g.bounding_radius;
      u.absorption = volume.absorption;
      u.scattering = volume.scattering;
      u.density_factor = volume.density_factor;
      u.density_texture_offset = volume.density_texture_offset;
      u.scattering_asymmetry = volume.scattering_asymmetry;
      u.light_intensity = volume.light_intensity;
      u.jitter_strength = fog.jitter;
      // Without prepared lights, or without exactly one such light recorded, the field keeps its
      // default 0. The shader variant that relies on it is chosen from the same optional in
      // `prepare_volumetric_fog_pipelines`.
      if (lights && lights->one_volumetric_light) u.volumetric_light = *lights->one_volumetric_light;
      u.write(writer->slot());
      ViewVolumetricFogEntry entry;
      if (volume.density_texture) {
        entry.density_texture = volume.density_texture->id();
        // A density image that is not there yet counts as no mismatch. The volume stays listed,
        // and the pass draws it without density until the image can be found.
        const auto* density = images->get(*entry.density_texture);
        if (auto mismatch = density ? density_mismatch(*density, device->features()) : std::nullopt) {
          reported->report(quorvel_utils::concat("The fog volume ", entity.debug_format(), " (density image ",
                                                 entry.density_texture->debug_format(), ")"),
                           *mismatch);
          // The record is already written to this slot. Advancing without adding an entry leaves
          // it unreferenced, so the pass never draws the volume, while the slots still come out at
          // one per pair.
          writer->advance();
          continue;
        }
      }
      // The offset has to be read before `advance`, which moves on to the next record.
      entry.uniform_offset = writer->offset();
      entry.exterior = g.exterior;
      list.entries.push_back(entry);
      writer->advance();
    }
    // Inserted even when the list is empty, so that volumes which have gone or been left out do
    // not linger from an earlier list.
    commands.entity(view_entity).insert(std::tuple{std::move(list)});
  }
  // The records reach the GPU in one upload after all views are done; the offsets in the lists
  // point into that buffer.
  writer->upload(*queue);
  reported->sweep();
}

std::optional<std::string> density_mismatch(const quorvel_render::texture::gpu_image::GpuImage& image,
                                            gpu::Features features) {
  // Built once from the function that describes the real layouts, so check and layout cannot drift
  // apart. Bindings 2 and 3 are what gets compared, which is why the entry for binding 0 may have
  // a size of 0 here.
  static const gpu::BindGroupLayoutDescriptor kLayout = volumetric_view_layout_descriptor(
      gpu::BindGroupLayoutEntry::uniform(0, gpu::ShaderStages::FRAGMENT, true, 0), LayoutKey::DENSITY_TEXTURE);
  namespace abg = quorvel_render::render_resource::as_bind_group;
  return quorvel_render::texture::image_binding::mismatch(image, abg::layout_entry(kLayout.entries, 2),
                                                          &abg::layout_entry(kLayout.entries, 3), features);
}

void prepare_view_depth_textures_for_volumetric_fog(
    quorvel_ecs::Query<quorvel_ecs::change_detection::Mut<quorvel_core_pipeline::core_3d::camera_3d::Camera3d>> cameras,
    quorvel_ecs::Query<const VolumetricFog&> fogs) {
  // The pass binds the depth texture for sampling, and a texture created without this usage cannot
  // go into such a bind group. The bit is added to the camera's other usages and is not taken away
  // here when the fog goes.
  if (fogs.is_empty()) return;
  for (auto camera : cameras) camera->depth_texture_usages.value |= std::uint32_t(gpu::TextureUsages::TEXTURE_BINDING);
}

// ---- Pipeline ----

std::size_t VolumetricFogKey::hash() const {
  // Mixes the same three parts that `operator==` compares, with the layout by address, as equality
  // does. The flags fill the top byte of a 64-bit value.
  std::size_t h = std::hash<const void*>{}(vertex_buffer_layout.get());
  return h ^ (std::size_t(mesh_pipeline_view_key.bits) * 0x9e3779b97f4a7c15ull) ^ (std::size_t(flags) << 56);
}

VolumetricFogPipeline VolumetricFogPipeline::from_world(World& render_world) {
  const auto& device = require<quorvel_render::renderer::RenderDevice>(render_world);
  VolumetricFogPipeline p{require<quorvel_pbr::render::mesh_view_layouts::MeshPipelineViewLayouts>(render_world), {}};
  // The record is read in both stages and bound with a dynamic offset, so one buffer serves all
  // pairs of view and volume.
  const gpu::BindGroupLayoutEntry common = gpu::BindGroupLayoutEntry::uniform(
      0, gpu::ShaderStages::VERTEX | gpu::ShaderStages::FRAGMENT, true, VOLUMETRIC_FOG_UNIFORM_SIZE);
  // Two flag bits make four layouts, stored at the key's own value: multisampled with a density
  // texture is 1 | 2 = 3. `specialize` and the pass index the array the same way.
  for (std::uint8_t k = 0; k < 4; ++k) p.volumetric_view_bind_group_layouts[k] = build_volumetric_view_layout(common, device, LayoutKey(k));
  // The view's flat inputs need a limit of 102 inter-stage components; with the light's 17 beside
  // them it is 119. A device allowing 110 gets the first and not the second.
  p.flat_view_inputs = volumetric_fog_fits_flat_view_inputs(device.limits());
  p.flat_light_inputs = volumetric_fog_fits_flat_light_inputs(device.limits());
  return p;
}

quorvel_render::render_resource::pipeline::RenderPipelineDescriptor VolumetricFogPipeline::specialize(
    const VolumetricFogKey& key) const {
  using quorvel_render::render_resource::shader::ShaderDefVal;
  using MeshViewKey = quorvel_pbr::render::mesh_view_layouts::MeshViewLayoutKey;
  // The multisampled bit comes from the mesh view key and the density bit from this key's flags.
  // Each drives both a shader define and the layout choice below, which must agree.
  const bool multisampled = key.mesh_pipeline_view_key.has(MeshViewKey::MULTISAMPLED);
  const bool density = (key.flags & std::uint8_t(VolumetricFogKeyFlags::DENSITY_TEXTURE)) != 0;
  std::vector<ShaderDefVal> defs;
  defs.emplace_back("SHADOW_FILTER_METHOD_HARDWARE_2X2");
  if (multisampled) defs.emplace_back("MULTISAMPLED");
  if (density) defs.emplace_back("DENSITY_TEXTURE");
  for (auto [flag, name] : {std::pair{VolumetricFogKeyFlags::NO_DIRECTIONAL_LIGHTS, "NO_VOLUMETRIC_DIRECTIONAL_LIGHTS"},
                            std::pair{VolumetricFogKeyFlags::NO_POINT_LIGHTS, "NO_VOLUMETRIC_POINT_LIGHTS"},
                            std::pair{VolumetricFogKeyFlags::NO_SPOT_LIGHTS, "NO_VOLUMETRIC_SPOT_LIGHTS"}}) {
    if (key.flags & std::uint8_t(flag)) defs.emplace_back(name);
  }
  constexpr std::uint8_t clustered =
      std::uint8_t(VolumetricFogKeyFlags::NO_POINT_LIGHTS) | std::uint8_t(VolumetricFogKeyFlags::NO_SPOT_LIGHTS);
  // Point and spot lights share the clustered path, so this define is set when both kinds are
  // absent. With one of them present the clusters are still needed.
  if ((key.flags & clustered) == clustered) defs.emplace_back("NO_VOLUMETRIC_CLUSTERED_LIGHTS");
  if (key.flags & std::uint8_t(VolumetricFogKeyFlags::FLAT_VIEW_INPUTS)) defs.emplace_back("FLAT_VIEW_INPUTS");
  if (key.flags & std::uint8_t(VolumetricFogKeyFlags::FLAT_LIGHT_INPUTS)) defs.emplace_back("FLAT_LIGHT_INPUTS");

  LayoutKey layout_key = LayoutKey::NONE;
  if (multisampled) layout_key = layout_key | LayoutKey::MULTISAMPLED;
  if (density) layout_key = layout_key | LayoutKey::DENSITY_TEXTURE;

  // The hull meshes also carry normals and texture coordinates, but the vertex stage takes
  // positions alone, at location 0.
  const quorvel_mesh::vertex::VertexAttributeDescriptor position[] = {
      quorvel_mesh::mesh::Mesh::ATTRIBUTE_POSITION.at_shader_location(0)};
  auto vertex_layout = key.vertex_buffer_layout->layout_for_attributes(position);
  if (!vertex_layout.is_ok()) {
    quorvel_utils::panic("Failed to get vertex layout for volumetric fog hull: " + vertex_layout.error().debug_format());
  }

  using quorvel_render::render_resource::pipeline::ShaderHandle;
  const ShaderHandle shader =
      ShaderHandle::weak(quorvel_render::render_resource::shader::internal_shader_id(VOLUMETRIC_FOG_SHADER));
  quorvel_render::render_resource::pipeline::RenderPipelineDescriptor d;
  d.label = "volumetric lighting pipeline";
  d.layout = {mesh_view_layouts.get(key.mesh_pipeline_view_key),
              volumetric_view_bind_group_layouts[std::uint8_t(layout_key)]};
  // The defines are copied for the vertex stage here and moved into the fragment stage below, so
  // this assignment has to come first.
  d.vertex = {shader, defs, "vertex", {vertex_layout.value()}};
  const bool hdr = (key.flags & std::uint8_t(VolumetricFogKeyFlags::HDR)) != 0;
  gpu::BlendState blend;
  // The fragment's colour is already weighted, and its alpha says how much of the background to
  // hide. Background 0.8 under colour 0.1 with alpha 0.25 gives 0.1 + 0.8 * 0.75 = 0.7. The alpha
  // equation leaves the target's own alpha unchanged.
  blend.color = {gpu::BlendFactor::One, gpu::BlendFactor::OneMinusSrcAlpha, gpu::BlendOperation::Add};
  blend.alpha = {gpu::BlendFactor::Zero, gpu::BlendFactor::One, gpu::BlendOperation::Add};
  d.fragment = quorvel_render::render_resource::pipeline::FragmentState{
      shader,
      std::move(defs),
      "fragment",
      {gpu::ColorTargetState{hdr ? gpu::TextureFormat::Rgba16Float : gpu::TextureFormat::Rgba8UnormSrgb, blend,
                             gpu::ColorWrites::ALL}}};
  // On a convex box seen from outside, this leaves one layer of faces, so a covered pixel is
  // marched and blended once per volume, not twice.
  d.primitive.cull_mode = gpu::Face::Back;
  d.zero_initialize_workgroup_memory = false;
  return d;
}

std::uint8_t volumetric_fog_light_flags(const quorvel_pbr::render::light::ViewLightEntities* lights) {
  // Unknown lights set no bits, so the shader keeps the code for all kinds of light; leaving one
  // out by mistake would lose its contribution.
  if (!lights) return 0;
  std::uint8_t flags = 0;
  if (!lights->volumetric_directional) flags |= std::uint8_t(VolumetricFogKeyFlags::NO_DIRECTIONAL_LIGHTS);
  if (!lights->volumetric_point) flags |= std::uint8_t(VolumetricFogKeyFlags::NO_POINT_LIGHTS);
  if (!lights->volumetric_spot) flags |= std::uint8_t(VolumetricFogKeyFlags::NO_SPOT_LIGHTS);
  return flags;
}

void prepare_volumetric_fog_pipelines(
    quorvel_ecs::Commands commands, quorvel_ecs::Res<quorvel_render::render_resource::pipeline_cache::PipelineCache> cache,
    quorvel_ecs::ResMut<SpecializedVolumetricFogPipelines> pipelines, quorvel_ecs::Res<VolumetricFogPipeline> pipeline,
    FogPipelineViews views,
    quorvel_ecs::Res<quorvel_render::render_asset::RenderAssets<quorvel_render::mesh::RenderMesh>> meshes) {
  // The hull mesh is an asset like any other: under an upload budget it may wait for a later
  // frame, and until it is prepared no view gets fog pipelines (those it has are kept).
  const quorvel_render::mesh::RenderMesh* plane = meshes->get(plane_mesh_id());
  if (!plane) return;
  using MeshViewKey = quorvel_pbr::render::mesh_view_layouts::MeshViewLayoutKey;
  for (auto [entity, view, msaa, normal, depth, motion, deferred, lights, oit] : views) {
    MeshViewKey key{0};
    if (msaa.samples() > 1) key.bits |= MeshViewKey::MULTISAMPLED;
    if (normal) key.bits |= MeshViewKey::NORMAL_PREPASS;
    if (depth) key.bits |= MeshViewKey::DEPTH_PREPASS;
    if (motion) key.bits |= MeshViewKey::MOTION_VECTOR_PREPASS;
    if (deferred) key.bits |= MeshViewKey::DEFERRED_PREPASS;
    if (oit) key.bits |= MeshViewKey::OIT_ENABLED;
    // `all` holds the bits that do not depend on the lights. It is the key of the fallback
    // variant, which can therefore be drawn under any set of lights.
    std::uint8_t all = view.hdr ? std::uint8_t(VolumetricFogKeyFlags::HDR) : 0;
    if (pipeline->flat_view_inputs) all |= std::uint8_t(VolumetricFogKeyFlags::FLAT_VIEW_INPUTS);
    std::uint8_t flags = std::uint8_t(all | volumetric_fog_light_flags(lights));
    // The light's record goes to fragments flat only in the variant of the view's own lights.
    if (pipeline->flat_view_inputs && pipeline->flat_light_inputs && lights && lights->one_volumetric_light) {
      // An HDR view with flat view inputs and a single volumetric point light gets 1 + 32 + 4 + 16
      // + 64 = 117, while `all` is 33. Adding the density bit gives 119 and 35.
      flags |= std::uint8_t(VolumetricFogKeyFlags::FLAT_LIGHT_INPUTS);
    }
    constexpr std::uint8_t density = std::uint8_t(VolumetricFogKeyFlags::DENSITY_TEXTURE);
    ViewVolumetricFogPipelines ids;
    // The plane's vertex layout stands for both hulls. The cube is drawn with the same pipelines,
    // which works because `hull` gives both meshes the same attributes.
    ids.without_density_texture = pipelines->specialize(*cache, *pipeline, {key, plane->layout, flags});
    ids.with_density_texture =
        pipelines->specialize(*cache, *pipeline, {key, plane->layout, std::uint8_t(flags | density)});
    ids.all_lights_without_density_texture = ids.without_density_texture;
    ids.all_lights_with_density_texture = ids.with_density_texture;
    // With equal flags the two variants are the same pipeline and the ids copied above already
    // serve, so nothing more is requested.
    if (flags != all) {
      ids.all_lights_without_density_texture = pipelines->specialize(*cache, *pipeline, {key, plane->layout, all});
      ids.all_lights_with_density_texture =
          pipelines->specialize(*cache, *pipeline, {key, plane->layout, std::uint8_t(all | density)});
    }
    commands.entity(entity).insert(std::tuple{ids});
  }
}

// ---- Pass ----

quorvel_render::render_graph::NodeResult VolumetricFogNode::run(
    quorvel_render::render_graph::RenderGraphContext& graph,
    quorvel_render::renderer::render_context::RenderContext& render_context,
    quorvel_render::render_graph::ViewQueryItem<VolumetricFogNode> view, const World& world) const {
  const auto& [target, depth, pipeline_ids, fog_list, mesh_view, msaa] = view;
  const auto& cache = require<quorvel_render::render_resource::pipeline_cache::PipelineCache>(world);
  const auto& pipeline = require<VolumetricFogPipeline>(world);
  const auto& uniforms = require<VolumetricFogUniformBuffer>(world);
  const auto& images =
      require<quorvel_render::render_asset::RenderAssets<quorvel_render::texture::gpu_image::GpuImage>>(world);
  const auto& allocator = require<quorvel_render::mesh::allocator::MeshAllocator>(world);
  const auto& meshes = require<quorvel_render::render_asset::RenderAssets<quorvel_render::mesh::RenderMesh>>(world);

  // Prefers the variant for the view's own lights and falls back to the one for all lights while
  // the first is not ready.
  const auto ready = [&](auto own, auto all_lights) {
    const auto* p = cache.get_render_pipeline(own);
    return p ? p : cache.get_render_pipeline(all_lights);
  };
  const auto* without =
      ready(pipeline_ids.without_density_texture, pipeline_ids.all_lights_without_density_texture);
  const auto* with = ready(pipeline_ids.with_density_texture, pipeline_ids.all_lights_with_density_texture);
  // Both variants must be ready even if no volume here has a density texture, because the choice
  // between them is made per volume further down.
  if (!without || !with) return {};
  if (!uniforms.records.buffer) return {};
  // Covers one record from the start of the buffer; the dynamic offset given with the bind group
  // moves that window to the volume's own record.
  const gpu::BufferBinding uniform_binding{uniforms.records.buffer->gpu(), 0, VOLUMETRIC_FOG_UNIFORM_SIZE};
  if (fog_list.entries.empty()) return {};

  const auto offsets = quorvel_pbr::render::mesh_view_bind_group::mesh_view_offsets(world, graph.view_entity(), mesh_view);
  if (!offsets) return {};
  for (const ViewVolumetricFogEntry& entry : fog_list.entries) {
    const auto mesh_id = entry.exterior ? cube_mesh_id() : plane_mesh_id();
    const auto vertices = allocator.mesh_vertex_slice(mesh_id);
    // A hull without allocated vertices skips this volume alone; others may use the other hull.
    if (!vertices) continue;
    // Null both for a volume without a density texture and for one whose image is not available
    // yet. Either way the pipeline, layout and entries below take the variant without density.
    const quorvel_render::texture::gpu_image::GpuImage* density =
        entry.density_texture ? images.get(*entry.density_texture) : nullptr;
    // Preparation has left out, and named, a volume whose density image the layout cannot take.
    if (density && density_mismatch(*density, render_context.render_device().features())) continue;
    const quorvel_render::mesh::RenderMesh* mesh = meshes.get(mesh_id);
    if (!mesh) return {};
    const auto* chosen = density ? with : without;
    // Must give the same index as `specialize` did for the chosen pipeline, or the bind group
    // would not fit the pipeline's group 1.
    LayoutKey layout_key = msaa.samples() > 1 ? LayoutKey::MULTISAMPLED : LayoutKey::NONE;
    if (density) layout_key = layout_key | LayoutKey::DENSITY_TEXTURE;

    gpu::BindGroupDescriptor desc;
    desc.layout = pipeline.volumetric_view_bind_group_layouts[std::uint8_t(layout_key)].gpu();
    desc.entries = {{0, uniform_binding}, {1, depth.view().gpu()}};
    if (density) {
      desc.entries.push_back({2, density->texture_view.gpu()});
      desc.entries.push_back({3, density->sampler.gpu()});
    }
    const auto bind_group = render_context.render_device().create_bind_group(desc);

    gpu::RenderPassDescriptor pass_desc;
    pass_desc.label = "volumetric lighting pass";
    // The colour target is single-sample even when the view uses MSAA; the sample count affects
    // just the depth texture the shader reads. No depth attachment is set, so depth is available
    // to the shader through binding 1.
    gpu::RenderPassColorAttachment color = target.get_single_sample_color_attachment();
    pass_desc.color_attachments = {color};
    auto pass = render_context.begin_tracked_render_pass(pass_desc);
    // The whole buffer is bound from offset 0, since the allocator places a mesh as a slice within
    // a buffer. The slice's start goes into the draw call instead.
    pass.set_vertex_buffer(0, quorvel_render::render_resource::BufferSlice{&vertices->buffer, 0, std::nullopt});
    pass.set_render_pipeline(*chosen);
    pass.set_bind_group(0, mesh_view.value, offsets->span());
    // Group 1 has one dynamic binding, the record, so it takes exactly one offset.
    const std::uint32_t fog_offsets[] = {entry.uniform_offset};
    pass.set_bind_group(1, bind_group, fog_offsets);
    if (!mesh->indexing.indexed) {
      pass.draw(vertices->end - vertices->start, 1, vertices->start, 0);
    } else if (const auto indices = allocator.mesh_index_slice(mesh_id)) {
      pass.set_index_buffer(quorvel_render::render_resource::BufferSlice{&indices->buffer, 0, std::nullopt},
                            mesh->indexing.index_format);
      // The mesh's indices count from its own first vertex, so the vertex slice's start is added
      // as base vertex. With vertices at 100 and indices at 60, the cube reads 36 indices from
      // position 60 and adds 100 to each.
      pass.draw_indexed(mesh->indexing.count, 1, indices->start, std::int32_t(vertices->start), 0);
    }
    pass.end();
  }
  return {};
}

// ---- Meshes ----

quorvel_asset::id::AssetId<quorvel_mesh::mesh::Mesh> plane_mesh_id() {
  // A fixed id, so the pass and the pipeline system can name the mesh without holding a handle.
  // The mesh has to be stored under this same id to be found.
  return quorvel_asset::id::AssetId<quorvel_mesh::mesh::Mesh>(quorvel_asset::id::Uuid::from_u128(0, PLANE_MESH));
}
quorvel_asset::id::AssetId<quorvel_mesh::mesh::Mesh> cube_mesh_id() {
  return quorvel_asset::id::AssetId<quorvel_mesh::mesh::Mesh>(quorvel_asset::id::Uuid::from_u128(0, CUBE_MESH));
}

namespace {
using quorvel_mesh::mesh::Mesh;
using quorvel_mesh::vertex::VertexAttributeValues;
// Shared by both meshes so that their attributes, formats and topology stay equal, as one pipeline
// draws either. An attribute added to just one of them would break that.
Mesh hull(std::vector<std::array<float, 3>> positions, std::vector<std::array<float, 3>> normals,
          std::vector<std::array<float, 2>> uvs, std::vector<std::uint32_t> indices) {
  Mesh mesh(gpu::PrimitiveTopology::TriangleList, quorvel_asset::render_asset::RenderAssetUsages::all());
  mesh.insert_attribute(Mesh::ATTRIBUTE_POSITION, VertexAttributeValues::Float32x3(std::move(positions)));
  mesh.insert_attribute(Mesh::ATTRIBUTE_NORMAL, VertexAttributeValues::Float32x3(std::move(normals)));
  mesh.insert_attribute(Mesh::ATTRIBUTE_UV_0, VertexAttributeValues::Float32x2(std::move(uvs)));
  mesh.insert_indices(quorvel_mesh::index::Indices::U32(std::move(indices)));
  return mesh;
}
}  // namespace

Mesh plane_mesh() {
  // Corners at ±1 match the screen's corners in NDC, which the inside case of `volume_geometry`
  // relies on. Both triangles, 3-1-2 and 0-2-1, wind counter-clockwise seen from +Z; reversing one
  // would flip its facing under back-face culling.
  return hull({{-1, 1, 0}, {1, 1, 0}, {-1, -1, 0}, {1, -1, 0}}, {{0, 0, 1}, {0, 0, 1}, {0, 0, 1}, {0, 0, 1}},
              {{0, 0}, {1, 0}, {0, 1}, {1, 1}}, {3, 1, 2, 0, 2, 1});
}

Mesh cube_mesh() {
  // Half the edge of the unit cube, the same bound `volume_geometry` uses for its inside test and
  // face planes. Changing it here alone would part the drawn hull from the marched volume.
  constexpr float h = 0.5f;
  // Corners are listed counter-clockwise as seen from outside, so the outward side is the front.
  // They are repeated per face, 24 in all, because each face needs its own normal.
  const std::array<float, 3> faces[6][4] = {
      {{-h, -h, h}, {h, -h, h}, {h, h, h}, {-h, h, h}},      // +Z
      {{-h, h, -h}, {h, h, -h}, {h, -h, -h}, {-h, -h, -h}},  // -Z
      {{h, -h, -h}, {h, h, -h}, {h, h, h}, {h, -h, h}},      // +X
      {{-h, -h, h}, {-h, h, h}, {-h, h, -h}, {-h, -h, -h}},  // -X
      {{h, h, -h}, {-h, h, -h}, {-h, h, h}, {h, h, h}},      // +Y
      {{h, -h, h}, {-h, -h, h}, {-h, -h, -h}, {h, -h, -h}},  // -Y
  };
  const std::array<float, 3> face_normals[6] = {{0, 0, 1}, {0, 0, -1}, {1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}};
  const std::array<float, 2> uv_a[4] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
  const std::array<float, 2> uv_b[4] = {{1, 0}, {0, 0}, {0, 1}, {1, 1}};
  std::vector<std::array<float, 3>> positions, normals;
  std::vector<std::array<float, 2>> uvs;
  std::vector<std::uint32_t> indices;
  for (std::uint32_t f = 0; f < 6; ++f) {
    // +Z, +X and -Y take the first set of texture coordinates.
    const bool a = f == 0 || f == 2 || f == 5;
    for (int v = 0; v < 4; ++v) {
      positions.push_back(faces[f][v]);
      normals.push_back(face_normals[f]);
      uvs.push_back(a ? uv_a[v] : uv_b[v]);
    }
    // Splits the face into triangles 0-1-2 and 2-3-0, keeping its winding, with four vertices per
    // face: face 2 yields 8, 9, 10, 10, 11, 8. Six faces make 36 indices.
    for (std::uint32_t i : {0u, 1u, 2u, 2u, 3u, 0u}) indices.push_back(4 * f + i);
  }
  return hull(std::move(positions), std::move(normals), std::move(uvs), std::move(indices));
}

}  // namespace quorvel_pbr::volumetric_fog::render
