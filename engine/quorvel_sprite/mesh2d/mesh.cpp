/*
 * Turns visible 2D mesh entities into GPU draws. During extraction, one record per visible entity
 * goes into a shared map; the batching systems then ask the pipeline type for GPU records out of
 * that map, the upload system copies them into a GPU buffer, and the bind group systems wrap that
 * buffer and the view data for the shaders. At draw time the command functions look these
 * resources up again in the render world and stop an item when something it needs is absent.
 * Device limits choose between a storage buffer split into windows and a uniform buffer bound one
 * batch at a time, and that choice has to agree across the layout, the buffer, the bind groups and
 * the shader define.
 */
#include "quorvel_sprite/mesh2d/mesh.hpp"

#include <algorithm>
#include <bit>
#include <filesystem>

#include "quorvel_app/world_ops.hpp"
#include "quorvel_asset/assets.hpp"
#include "quorvel_ecs/schedule/config.hpp"
#include "quorvel_render/batching/systems.hpp"
#include "quorvel_render/render_app.hpp"
#include "quorvel_render/render_resource/shader.hpp"
#include "quorvel_utils/panic.hpp"

namespace quorvel_sprite::mesh2d::mesh {

using quorvel_render::render_resource::pipeline::FragmentState;
using quorvel_render::render_resource::pipeline::ShaderDefVal;
using quorvel_render::render_resource::pipeline::ShaderHandle;
using quorvel_render::render_resource::shader::internal_shader_id;
using quorvel_render::renderer::RenderDevice;
using quorvel_render::renderer::RenderQueue;
using quorvel_render::texture::gpu_image::GpuImage;
namespace tonemapping = quorvel_core_pipeline::tonemapping;
namespace gr = quorvel_render::render_resource::gpu_record;

// Stores the affine by rows, with the translation as the fourth number of each row, and computes
// the inverse transpose from cross products: its columns are y×z, z×x and x×y, each divided by the
// determinant z·(x×y). For a scale of (2, 4, 1) the determinant is 8 and the diagonal becomes 4/8
// = 0.5, 2/8 = 0.25 and 8/8 = 1.
Mesh2dUniform Mesh2dUniform::from_transforms(const Mesh2dTransforms& t) {
  const quorvel_math::Affine3A& m = t.world_from_local;
  const quorvel_math::Vec3A x = m.matrix3.x_axis, y = m.matrix3.y_axis, z = m.matrix3.z_axis;
  const quorvel_math::Vec3A p = m.translation;
  Mesh2dUniform u;
  u.world_from_local = {{{x.x, y.x, z.x, p.x}, {x.y, y.y, z.y, p.y}, {x.z, y.z, z.z, p.z}}};
  const float inv_det = 1.0f / z.dot(x.cross(y));
  const quorvel_math::Vec3A c0 = y.cross(z) * inv_det, c1 = z.cross(x) * inv_det, c2 = x.cross(y) * inv_det;
  // Nine floats are packed as 4 + 4 + 1: the first vec4 ends with c1.x, the second runs on from
  // c1.y to c2.y, and c2.z goes alone into the `b` field. Shader code that unpacks the matrix
  // depends on this exact order.
  u.local_from_world_transpose_a = {{{c0.x, c0.y, c0.z, c1.x}, {c1.y, c1.z, c2.x, c2.y}}};
  u.local_from_world_transpose_b = c2.z;
  u.flags = t.flags;
  return u;
}

// The writer calls follow the field order of record::MESH2D and have to change together with it.
// `out` must have room for SIZE bytes. The fields take 48 + 32 + 4 + 4 = 88 bytes, and the 16-byte
// alignment of the vec4 members rounds the record up to 96.
void Mesh2dUniform::encode(std::byte* out) const {
  auto v4 = [](const std::array<float, 4>& a) { return quorvel_math::Vec4(a[0], a[1], a[2], a[3]); };
  gr::Writer(record::MESH2D, gr::Space::Storage, std::span<std::byte>(out, SIZE))
      .mat3x4(v4(world_from_local[0]), v4(world_from_local[1]), v4(world_from_local[2]))
      .vec4(v4(local_from_world_transpose_a[0]))
      .vec4(v4(local_from_world_transpose_a[1]))
      .f32(local_from_world_transpose_b)
      .u32(flags);
}

// Stores log2 of the count, so only powers of two survive the round trip: 4 samples give 2 in the
// top three bits, and msaa_samples() turns that back into 1 << 2 = 4. A count of 0 has 32 trailing
// zeros, which the mask cuts to 0, and it reads back as one sample.
Mesh2dPipelineKey Mesh2dPipelineKey::from_msaa_samples(std::uint32_t samples) {
  return {(std::uint32_t(std::countr_zero(samples)) & 7u) << MSAA_SHIFT};
}

Mesh2dPipelineKey Mesh2dPipelineKey::from_primitive_topology(gpu::PrimitiveTopology topology) {
  // The mask keeps the topology inside its three bits, so that it cannot spill into the sample
  // count stored directly above.
  return {(std::uint32_t(topology) & 7u) << PRIMITIVE_TOPOLOGY_SHIFT};
}

gpu::PrimitiveTopology Mesh2dPipelineKey::primitive_topology() const {
  const std::uint32_t v = (bits >> PRIMITIVE_TOPOLOGY_SHIFT) & 7u;
  return v <= 4 ? gpu::PrimitiveTopology(v) : gpu::PrimitiveTopology::TriangleList;
}

// `method` and `dither` may be null, meaning the view has no such setting. For example, 4 samples
// without HDR, a method whose value is 3 and dithering enabled give (2 << 29) | (3 << 23) | (1 <<
// 2) | (1 << 1).
Mesh2dPipelineKey mesh2d_view_key(bool hdr, std::uint32_t samples, const tonemapping::Tonemapping* method,
                                  const tonemapping::DebandDither* dither) {
  Mesh2dPipelineKey key = Mesh2dPipelineKey::from_msaa_samples(samples) | Mesh2dPipelineKey::from_hdr(hdr);
  // An HDR view leaves the tonemapping and dithering bits clear, so HDR views that differ just in
  // those settings share one key and thus one pipeline.
  if (hdr) return key;
  if (method) {
    key.bits |= Mesh2dPipelineKey::TONEMAP_IN_SHADER;
    key.bits |= (std::uint32_t(*method) & 7u) << Mesh2dPipelineKey::TONEMAP_METHOD_SHIFT;
  }
  if (dither && *dither == tonemapping::DebandDither::Enabled) key.bits |= Mesh2dPipelineKey::DEBAND_DITHER;
  return key;
}

Mesh2dPipelineKey mesh2d_topology_key(const quorvel_render::mesh::RenderMesh& mesh) {
  return Mesh2dPipelineKey::from_primitive_topology(mesh.pipeline_key.primitive_topology());
}

// A binding limit of 65536 bytes gives 682 records, and a limit of 1 MiB or more gives 10922. Both
// from_world and finish call this with the device limits, which keeps the pipeline's batch size
// equal to the one used by the instance buffer and the shader define.
std::uint32_t mesh2d_uniform_batch_size(const gpu::Limits& limits) {
  return std::min<std::uint32_t>(limits.max_uniform_buffer_binding_size, 1u << 20) / Mesh2dUniform::SIZE;
}

// Needs the render device, the default image sampler and the render queue to be in the world
// already, and panics with the type name of the first one that is absent.
Mesh2dPipeline Mesh2dPipeline::from_world(quorvel_ecs::World& world) {
  const RenderDevice* device = world.get_resource<RenderDevice>();
  if (!device) quorvel_app::world_ops::panic_missing_resource(quorvel_utils::type_path<RenderDevice>());
  const auto* sampler = world.get_resource<quorvel_render::texture::gpu_image::DefaultImageSampler>();
  if (!sampler) {
    quorvel_app::world_ops::panic_missing_resource(
        quorvel_utils::type_path<quorvel_render::texture::gpu_image::DefaultImageSampler>());
  }
  const RenderQueue* queue = world.get_resource<RenderQueue>();
  if (!queue) quorvel_app::world_ops::panic_missing_resource(quorvel_utils::type_path<RenderQueue>());
  const gpu::Limits limits = device->limits();
  // A device that offers no storage buffers per stage gets the uniform form. finish makes the same
  // test when it creates the instance buffer, and the two must stay alike or the layout would not
  // fit the buffer bound to it.
  const bool storage = limits.max_storage_buffers_per_shader_stage != 0;
  const gpu::ShaderStages vf = gpu::ShaderStages::VERTEX | gpu::ShaderStages::FRAGMENT;
  const gpu::ShaderStages f = gpu::ShaderStages::FRAGMENT;

  Mesh2dPipeline p;
  gpu::BindGroupLayoutDescriptor view;
  view.label = "mesh2d_view_layout";
  // Binding 0 takes a dynamic offset, which SetMesh2dViewBindGroup supplies for the view being
  // drawn. The indexes and resource kinds must match the entries made in
  // prepare_mesh2d_view_bind_groups, and 2 and 3 are also the numbers specialize passes to the
  // shader for the tonemapping lookup table.
  view.entries = {
      gpu::BindGroupLayoutEntry::uniform(0, vf, true, quorvel_render::view::uniforms::VIEW_UNIFORM_SIZE),
      gpu::BindGroupLayoutEntry::uniform(1, vf, false, 12),
      gpu::BindGroupLayoutEntry::texture_entry(2, f, gpu::TextureSampleType::Float, gpu::TextureViewDimension::D3),
      gpu::BindGroupLayoutEntry::sampler_entry(3, f, gpu::SamplerBindingType::Filtering),
  };
  p.view_layout = device->create_bind_group_layout(view);
  gpu::BindGroupLayoutDescriptor mesh;
  mesh.label = "mesh2d_layout";
  // The storage form has no dynamic offset, because further windows get bind groups of their own.
  // The uniform form has one, so a single bind group can be moved from batch to batch.
  mesh.entries = {storage ? gpu::BindGroupLayoutEntry::storage(0, vf, true, false, Mesh2dUniform::SIZE)
                          : gpu::BindGroupLayoutEntry::uniform(0, vf, true, 0)};
  p.mesh_layout = device->create_bind_group_layout(mesh);

  gpu::TextureDescriptor desc;
  desc.size = {1, 1, 1};
  desc.mip_level_count = 1;
  desc.sample_count = 1;
  desc.dimension = gpu::TextureDimension::D2;
  desc.format = gpu::TextureFormat::Rgba8UnormSrgb;
  // COPY_DST is required by the write_texture call below, which fills the single pixel after
  // creation.
  desc.usage = gpu::TextureUsages::TEXTURE_BINDING | gpu::TextureUsages::COPY_DST;
  p.dummy_white_gpu_image.texture = device->create_texture(desc);
  // Full white decodes to 1.0 in every channel, so multiplying a colour by a sample of this
  // texture leaves it unchanged. One row is 1 pixel × 4 bytes, hence the row size of 4 in the
  // upload.
  const std::byte white[4] = {std::byte{255}, std::byte{255}, std::byte{255}, std::byte{255}};
  queue->gpu().write_texture({p.dummy_white_gpu_image.texture.gpu(), 0, {0, 0, 0}}, white, {0, 4, std::nullopt},
                             {1, 1, 1});
  p.dummy_white_gpu_image.texture_view = p.dummy_white_gpu_image.texture.create_view();
  p.dummy_white_gpu_image.texture_format = desc.format;
  p.dummy_white_gpu_image.sampler = sampler->sampler;
  p.dummy_white_gpu_image.size = {1, 1};
  p.dummy_white_gpu_image.mip_level_count = 1;
  // Stays empty in the storage form, where records are not split into fixed-size uniform batches.
  if (!storage) p.per_object_buffer_batch_size = mesh2d_uniform_batch_size(limits);
  return p;
}

// Builds the full pipeline description from the key bits and the vertex layout of the mesh. Key
// bits that change nothing here would still split the pipeline cache, so a new bit should have a
// matching effect in this method.
quorvel_utils::Result<RenderPipelineDescriptor, quorvel_mesh::vertex::MissingVertexAttributeError>
Mesh2dPipeline::specialize(const Mesh2dPipelineKey& key,
                           const quorvel_mesh::vertex::MeshVertexBufferLayoutRef& layout) const {
  using quorvel_mesh::mesh::Mesh;
  std::vector<ShaderDefVal> defs;
  std::vector<quorvel_mesh::vertex::VertexAttributeDescriptor> attributes;
  struct Row {
    const quorvel_mesh::vertex::MeshVertexAttribute* attribute;
    std::uint32_t location;
    const char* def;
  };
  // Shader locations are fixed per attribute and do not close up when one is absent. A mesh with
  // just positions and UVs uses locations 0 and 2 and defines VERTEX_POSITIONS and VERTEX_UVS,
  // which is how the shader knows which inputs exist.
  static const Row rows[] = {{&Mesh::ATTRIBUTE_POSITION, 0, "VERTEX_POSITIONS"},
                             {&Mesh::ATTRIBUTE_NORMAL, 1, "VERTEX_NORMALS"},
                             {&Mesh::ATTRIBUTE_UV_0, 2, "VERTEX_UVS"},
                             {&Mesh::ATTRIBUTE_TANGENT, 3, "VERTEX_TANGENTS"},
                             {&Mesh::ATTRIBUTE_COLOR, 4, "VERTEX_COLORS"}};
  for (const Row& row : rows) {
    if (!layout->contains(row.attribute->id)) continue;
    defs.emplace_back(row.def);
    attributes.push_back(row.attribute->at_shader_location(row.location));
  }
  // The dither define is nested here because dithering belongs to the in-shader tonemapping step:
  // a key with the dither bit but without the tonemapping bit gets neither define.
  if (key.bits & Mesh2dPipelineKey::TONEMAP_IN_SHADER) {
    defs.emplace_back("TONEMAP_IN_SHADER");
    defs.push_back(ShaderDefVal::UInt("TONEMAPPING_LUT_TEXTURE_BINDING_INDEX", 2));
    defs.push_back(ShaderDefVal::UInt("TONEMAPPING_LUT_SAMPLER_BINDING_INDEX", 3));
    defs.emplace_back(std::string(tonemapping::tonemapping_define(tonemapping::Tonemapping(key.tonemap_method()))));
    if (key.bits & Mesh2dPipelineKey::DEBAND_DITHER) defs.emplace_back("DEBAND_DITHER");
  }
  if (key.bits & Mesh2dPipelineKey::MAY_DISCARD) defs.emplace_back("MAY_DISCARD");
  // Asks for just the attributes found in the layout above; an error is still handed to the
  // caller, before any part of the description is built.
  auto buffer = layout->layout_for_attributes(attributes);
  if (buffer.is_err()) return quorvel_utils::Err(std::move(buffer.error()));

  const bool blend = key.bits & Mesh2dPipelineKey::BLEND_ALPHA;
  // Refers by fixed id to the module that Mesh2dRenderPlugin::build inserts. Both stages use this
  // one module and differ in their entry point.
  const ShaderHandle shader = ShaderHandle::weak(internal_shader_id(MESH2D_SHADER_LOW));
  gpu::ColorTargetState target;
  // A pipeline's target format has to equal that of the attachment it draws into, so the HDR bit
  // of the key must describe the view's real target.
  target.format = (key.bits & Mesh2dPipelineKey::HDR) ? gpu::TextureFormat::Rgba16Float : gpu::TextureFormat::Rgba8UnormSrgb;
  if (blend) target.blend = gpu::BlendState::alpha_blending();
  target.write_mask = gpu::ColorWrites::ALL;

  RenderPipelineDescriptor d;
  d.label = blend ? "transparent_mesh2d_pipeline" : "opaque_mesh2d_pipeline";
  d.layout = {view_layout, mesh_layout};
  // `defs` is copied for the vertex stage and then moved into the fragment stage. Swapping the two
  // statements would leave the vertex stage with a moved-from list.
  d.vertex = {shader, defs, "vertex", {std::move(buffer.value())}};
  d.fragment = FragmentState{shader, std::move(defs), "fragment", {target}};
  d.primitive.topology = key.primitive_topology();
  d.primitive.front_face = gpu::FrontFace::Ccw;
  // Without culling both faces are drawn, so a mesh mirrored by a negative scale stays visible.
  d.primitive.cull_mode = std::nullopt;
  gpu::DepthStencilState depth;
  depth.format = gpu::TextureFormat::Depth32Float;
  // Blended meshes are tested against depth but do not write it, so a translucent surface does not
  // hide what is drawn behind it later.
  depth.depth_write_enabled = !blend;
  // Greater depth counts as nearer, and equality passes, so of two meshes at the same depth the
  // one drawn later ends up on top.
  depth.depth_compare = gpu::CompareFunction::GreaterEqual;
  depth.stencil.read_mask = 0;
  depth.stencil.write_mask = 0;
  d.depth_stencil = depth;
  d.multisample.count = key.msaa_samples();
  d.zero_initialize_workgroup_memory = false;
  return d;
}

// The outer optional is empty when the entity has no record this frame. The inner one is empty
// when automatic batching is off, which leaves the batcher no key for matching this mesh with a
// neighbour; otherwise two keys are equal when both the material bind group id and the mesh asset
// id agree.
std::optional<std::pair<Mesh2dUniform, std::optional<Mesh2dBatchCompare>>> Mesh2dPipeline::get_batch_data(
    const RenderMesh2dInstances& instances, MainEntity entity) {
  const RenderMesh2dInstance* instance = instances.get(entity);
  if (!instance) return std::nullopt;
  std::optional<Mesh2dBatchCompare> compare;
  if (instance->automatic_batching) compare = Mesh2dBatchCompare{instance->material_bind_group_id, instance->mesh_asset_id};
  return std::pair{Mesh2dUniform::from_transforms(instance->transforms), compare};
}

// The binned counterpart of get_batch_data: it returns the same GPU record but no comparison key,
// and it does not look at automatic_batching.
std::optional<Mesh2dUniform> Mesh2dPipeline::get_binned_batch_data(const RenderMesh2dInstances& instances,
                                                                   MainEntity entity) {
  const RenderMesh2dInstance* instance = instances.get(entity);
  if (!instance) return std::nullopt;
  return Mesh2dUniform::from_transforms(instance->transforms);
}

void extract_mesh2d(ResMut<RenderMesh2dInstances> instances, Extract<Mesh2dExtractQuery> meshes) {
  // Starting from an empty map is what drops entities that were despawned or hidden since the last
  // frame.
  instances->instances.clear();
  for (auto [entity, visibility, transform, mesh, no_batching] : *meshes) {
    // A hidden mesh gets no record, so the batch-data lookups return nothing for it and DrawMesh2d
    // refuses to draw it.
    if (!visibility.get()) continue;
    // The material bind group id and the transform flags keep their defaults here: extraction sets
    // just the transform, the mesh id and the batching choice.
    RenderMesh2dInstance instance;
    instance.transforms.world_from_local = transform.affine();
    instance.mesh_asset_id = mesh.handle.id();
    instance.automatic_batching = !no_batching;
    instances->instances.insert_or_assign(MainEntity{entity}, instance);
  }
}

// Copies the CPU records to the GPU, reusing the buffer while it is large enough. With a capacity
// of 960 bytes, a frame of 1920 bytes allocates a new buffer of 1920, and a later frame of 96
// bytes rewrites the front of that one and leaves the rest as it was.
void write_batched_instance_buffer(Res<RenderDevice> device, Res<RenderQueue> queue, ResMut<Mesh2dInstanceBuffer> buffer,
                                   ResMut<Mesh2dInstanceGpuBuffer> gpu_buffer) {
  using Form = Mesh2dInstanceBuffer::Form;
  if (buffer->form() == Form::Storage) {
    const auto& bytes = buffer->bytes();
    if (bytes.empty()) return;
    // capacity_bytes must be updated together with the buffer, since it decides here about reuse
    // and later tells prepare_mesh2d_bind_group how many windows to bind.
    if (!gpu_buffer->buffer || gpu_buffer->capacity_bytes < bytes.size()) {
      gpu_buffer->buffer =
          device->create_buffer({"", bytes.size(), gpu::BufferUsages::STORAGE | gpu::BufferUsages::COPY_DST, false});
      gpu_buffer->capacity_bytes = bytes.size();
    }
    queue->write_buffer(*gpu_buffer->buffer, 0, std::span(bytes));
    return;
  }
  // The flush has to come before bytes() is read, because the size check and the upload below both
  // work from that result.
  buffer->flush();
  const auto& bytes = buffer->bytes();
  if (bytes.empty()) return;
  if (!gpu_buffer->buffer || gpu_buffer->capacity_bytes < bytes.size()) {
    // The new buffer is created with its contents, so this branch needs no separate write;
    // COPY_DST is still set for the frames that reuse it.
    gpu_buffer->buffer =
        device->create_buffer_with_data("", std::span(bytes), gpu::BufferUsages::UNIFORM | gpu::BufferUsages::COPY_DST);
    gpu_buffer->capacity_bytes = bytes.size();
  } else {
    queue->write_buffer(*gpu_buffer->buffer, 0, std::span(bytes));
  }
}

// The parameter is optional because the buffer resource is inserted in finish and not in build;
// without it there is nothing to empty.
void clear_batched_cpu_instance_buffers(std::optional<ResMut<Mesh2dInstanceBuffer>> buffer) {
  if (buffer) (*buffer)->clear();
}

// Must run after the upload, which may have replaced the buffer with a larger one: a bind group
// made earlier would still point at the old buffer. For that reason the groups are built anew on
// each run.
void prepare_mesh2d_bind_group(Commands commands, Res<Mesh2dPipeline> pipeline, Res<RenderDevice> device,
                               Res<Mesh2dInstanceGpuBuffer> gpu_buffer) {
  // There is no buffer until a frame has produced records to upload.
  if (!gpu_buffer->buffer) return;
  auto make = [&](const gpu::BufferBinding& binding) {
    gpu::BindGroupDescriptor desc;
    desc.label = "mesh2d_bind_group";
    desc.layout = pipeline->mesh_layout.gpu();
    desc.entries = {{0, binding}};
    return device->create_bind_group(desc);
  };
  if (gpu_buffer->batch_size) {
    gpu::BufferBinding binding{gpu_buffer->buffer->gpu(), 0, std::nullopt};
    // Binds the size of one batch and not the whole buffer, since the dynamic offset given at draw
    // time moves this range along. With 682 records that is 65472 bytes, inside a 65536-byte
    // limit. The floor of one record avoids a binding of size zero.
    binding.size = std::uint64_t(std::max<std::uint32_t>(*gpu_buffer->batch_size, 1)) * Mesh2dUniform::SIZE;
    commands.insert_resource(Mesh2dBindGroup{make(binding), {}, {}});
    return;
  }
  const auto& windows = gpu_buffer->windows;
  Mesh2dBindGroup group{make(windows.binding(*gpu_buffer->buffer, 0, Mesh2dUniform::SIZE)), {}, windows};
  // The count comes from the buffer's capacity, not from this frame's records, so the windows
  // cover the whole buffer: 9600 bytes hold 100 records. Window 0 is already in `value`, so the
  // loop starts at 1 and window w lands in later[w - 1].
  const std::uint32_t count = windows.count(gpu_buffer->capacity_bytes / Mesh2dUniform::SIZE);
  for (std::uint32_t w = 1; w < count; ++w)
    group.later.push_back(make(windows.binding(*gpu_buffer->buffer, w, Mesh2dUniform::SIZE)));
  commands.insert_resource(std::move(group));
}

void prepare_mesh2d_view_bind_groups(
    Commands commands, Res<RenderDevice> device, Res<Mesh2dPipeline> pipeline,
    Res<quorvel_render::view::uniforms::ViewUniforms> view_uniforms, Mesh2dViews views,
    Res<quorvel_render::globals::GlobalsBuffer> globals, Res<tonemapping::TonemappingLuts> luts,
    Res<quorvel_render::render_asset::RenderAssets<GpuImage>> images,
    Res<quorvel_render::texture::fallback_image::FallbackImage> fallback) {
  // Both buffers are needed for the group, so views are left as they are until the two exist.
  if (!view_uniforms->uniforms.buffer || !globals->buffer) return;
  const Buffer& uniforms = *view_uniforms->uniforms.buffer;
  for (auto [entity, method] : views) {
    // The lookup table depends on the view's tonemapping method, which is why each view gets a
    // bind group of its own although they share the uniform buffer.
    const auto lut = tonemapping::get_lut_bindings(*images, *luts, method, *fallback);
    gpu::BindGroupDescriptor desc;
    desc.label = "mesh2d_view_bind_group";
    desc.layout = pipeline->view_layout.gpu();
    // Covers one view's worth of uniforms from offset 0; the dynamic offset passed at draw time
    // selects the actual view.
    desc.entries = {{0, gpu::BufferBinding{uniforms.gpu(), 0, quorvel_render::view::uniforms::VIEW_UNIFORM_SIZE}},
                    {1, gpu::BufferBinding{globals->buffer->gpu(), 0, std::nullopt}},
                    {2, lut.view->gpu()},
                    {3, lut.sampler->gpu()}};
    commands.entity(entity).insert(std::tuple{Mesh2dViewBindGroup{device->create_bind_group(desc)}});
  }
}

// Returns false when the cache is absent or has no pipeline to give for this id, so the item is
// skipped for now instead of being drawn with whatever pipeline was set before.
bool SetItemPipeline::render(const quorvel_ecs::World& world, TrackedRenderPass& pass, CachedRenderPipelineId id) {
  const auto* cache = world.get_resource<quorvel_render::render_resource::pipeline_cache::PipelineCache>();
  if (!cache) return false;
  const auto* pipeline = cache->get_render_pipeline(id);
  if (!pipeline) return false;
  pass.set_render_pipeline(*pipeline);
  return true;
}

void set_mesh2d_bind_group(const quorvel_ecs::World& world, TrackedRenderPass& pass, std::uint32_t index,
                           quorvel_render::render_phase::InstanceRange instances,
                           quorvel_render::render_phase::DrawExtraIndex extra_index) {
  const auto* group = world.get_resource<Mesh2dBindGroup>();
  if (!group) return;
  // A dynamic offset marks the uniform form, where the one group is shifted to the batch that
  // holds the draw.
  if (extra_index.is_dynamic_offset()) {
    const std::uint32_t offsets[] = {extra_index.bits};
    pass.set_bind_group(index, group->value, offsets);
    return;
  }
  // Chosen by the first instance alone, so a draw's instances must all lie in one window. Window 2
  // is found at later[1], mirroring how prepare_mesh2d_bind_group fills the list; a window beyond
  // the list binds nothing.
  const std::uint32_t window = group->windows.window_of(instances.start);
  if (window == 0) {
    pass.set_bind_group(index, group->value);
  } else if (window <= group->later.size()) {
    pass.set_bind_group(index, group->later[window - 1]);
  }
}

// The lookups for the instance, the mesh and its vertices come before any call on the pass, so
// failing one of them leaves the pass untouched.
bool DrawMesh2d::render(const quorvel_ecs::World& world, TrackedRenderPass& pass, MainEntity entity,
                        quorvel_render::render_phase::InstanceRange instances) {
  const auto* meshes = world.get_resource<RenderMesh2dInstances>();
  const auto* gpu_meshes = world.get_resource<quorvel_render::RenderAssets<quorvel_render::mesh::RenderMesh>>();
  const auto* allocator = world.get_resource<quorvel_render::mesh::allocator::MeshAllocator>();
  if (!meshes || !gpu_meshes || !allocator) return false;
  const RenderMesh2dInstance* instance = meshes->get(entity);
  if (!instance) return false;
  const quorvel_render::mesh::RenderMesh* gpu_mesh = gpu_meshes->get(instance->mesh_asset_id);
  if (!gpu_mesh) return false;
  const std::optional<quorvel_render::mesh::allocator::MeshSlice> vertices =
      allocator->mesh_vertex_slice(instance->mesh_asset_id);
  if (!vertices) return false;
  if (const auto* group = world.get_resource<Mesh2dBindGroup>()) {
    // The bound group begins at the window's first record, so instance numbers are rebased to it:
    // with a window starting at 1000, the range 1003 to 1005 becomes 3 to 5. The window must be
    // picked from the same start value as in set_mesh2d_bind_group, or the shader would read other
    // meshes' records.
    const std::uint32_t first = group->windows.first_of(group->windows.window_of(instances.start));
    instances = {instances.start - first, instances.end - first};
  }
  // Binds the allocator's buffer from its beginning; the mesh's place inside it is given through
  // the first or base vertex of the draw call.
  pass.set_vertex_buffer(0, {&vertices->buffer, 0, std::nullopt});
  const std::uint32_t count = instances.end - instances.start;
  if (!gpu_mesh->indexing.indexed) {
    // A slice from 300 to 306 draws 6 vertices starting at vertex 300.
    pass.draw(vertices->end - vertices->start, count, vertices->start, instances.start);
    return true;
  }
  const std::optional<quorvel_render::mesh::allocator::MeshSlice> indices =
      allocator->mesh_index_slice(instance->mesh_asset_id);
  if (!indices) return false;
  pass.set_index_buffer({&indices->buffer, 0, std::nullopt}, 0, gpu_mesh->indexing.index_format);
  // The base vertex is added to each index by the GPU, so index data can stay relative to its own
  // mesh wherever the allocator placed the vertices.
  pass.draw_indexed(gpu_mesh->indexing.count, count, indices->start, std::int32_t(vertices->start), instances.start);
  return true;
}

// Tells a view entity that no longer exists apart from one that lacks a needed component. Check
// `error` before using the rest: when just the offset is absent, `group` is already set. The group
// pointer refers to the component in the world and is not owned by the result.
Mesh2dView mesh2d_view_of(const quorvel_ecs::World& world, Entity view) {
  using quorvel_render::render_graph::error::DrawError;
  Mesh2dView out;
  if (!world.contains_entity(view)) {
    out.error = DrawError{DrawError::ViewEntityNotFound{}};
    return out;
  }
  const auto* offset = world.get<quorvel_render::view::uniforms::ViewUniformOffset>(view);
  out.group = world.get<Mesh2dViewBindGroup>(view);
  if (!offset || !out.group) {
    out.error = DrawError{DrawError::InvalidViewQuery{}};
    return out;
  }
  out.offset = offset->offset;
  return out;
}

namespace {
// Serves to derive the directory part of the shader module paths; the file itself is not opened.
constexpr std::string_view kSource = "engine/quorvel_sprite/mesh2d/mesh.cpp";

// Registers a shader module under a fixed id, which lets other code refer to it without holding
// the returned handle. `text` is taken as static text, so callers should pass strings that live as
// long as the program. Panics when the main world has no shader asset store.
void insert_module(quorvel_app::App& app, std::uint64_t low, std::string_view file, std::string_view text,
                   std::vector<ShaderDefVal> defs = {}) {
  using quorvel_render::render_resource::shader::Shader;
  using quorvel_render::render_resource::shader::ShaderText;
  auto* shaders = app.world().get_resource_mut<quorvel_asset::Assets<Shader>>();
  if (!shaders) quorvel_app::world_ops::panic_missing_resource(quorvel_utils::type_path<quorvel_asset::Assets<Shader>>());
  const std::string path = (std::filesystem::path(std::string(kSource)).parent_path() / std::string(file)).string();
  shaders->insert(internal_shader_id(low),
                  Shader::from_wgsl_with_defs(ShaderText::from_static(text), path, std::move(defs)));
}
}  // namespace

// Sets up what does not depend on the device. The bindings module is left to finish, since its
// define needs the device limits.
void Mesh2dRenderPlugin::build(quorvel_app::App& app) {
  insert_module(app, MESH2D_VERTEX_OUTPUT_SHADER_LOW, "mesh2d_vertex_output.wgsl", MESH2D_VERTEX_OUTPUT_WGSL);
  insert_module(app, MESH2D_VIEW_TYPES_SHADER_LOW, "mesh2d_view_types.wgsl", MESH2D_VIEW_TYPES_WGSL);
  insert_module(app, MESH2D_VIEW_BINDINGS_SHADER_LOW, "mesh2d_view_bindings.wgsl", MESH2D_VIEW_BINDINGS_WGSL);
  insert_module(app, MESH2D_TYPES_SHADER_LOW, "mesh2d_types.wgsl", MESH2D_TYPES_WGSL);
  insert_module(app, MESH2D_FUNCTIONS_SHADER_LOW, "mesh2d_functions.wgsl", MESH2D_FUNCTIONS_WGSL);
  insert_module(app, MESH2D_SHADER_LOW, "mesh2d.wgsl", MESH2D_WGSL);

  quorvel_app::SubApp* render_app = app.sub_app_by_label(quorvel_render::RenderApp{});
  // Without a render app the shader modules are still registered, and the rest of the setup is
  // skipped.
  if (!render_app) return;
  quorvel_ecs::World& rw = render_app->world();
  // The checks keep a resource that is already present instead of resetting it.
  if (!rw.contains_resource<RenderMesh2dInstances>()) rw.insert_resource(RenderMesh2dInstances{});
  if (!rw.contains_resource<SpecializedMesh2dPipelines>()) rw.insert_resource(SpecializedMesh2dPipelines{});
  if (!rw.contains_resource<Mesh2dInstanceGpuBuffer>()) rw.insert_resource(Mesh2dInstanceGpuBuffer{});

  using quorvel_ecs::schedule::config::SystemConfigs;
  using quorvel_ecs::system::make_system;
  using Set = quorvel_render::RenderSystemSet;
  namespace cp = quorvel_render::batching::no_gpu_preprocessing;
  using quorvel_core_pipeline::core_2d::AlphaMask2d;
  using quorvel_core_pipeline::core_2d::Opaque2d;
  using quorvel_core_pipeline::core_2d::Transparent2d;
  render_app->add_systems(quorvel_render::ExtractSchedule{}, SystemConfigs(make_system<&extract_mesh2d>()));
  // The sets carry the order of a frame: the batching systems fill the CPU records, the flush step
  // uploads them, the bind groups then see the final buffer, and the records are emptied once
  // rendering is over. Emptying them before the upload would leave nothing to draw.
  render_app->add_systems(
      quorvel_render::Render{},
      SystemConfigs::group(
          SystemConfigs(make_system<&cp::batch_and_prepare_binned_render_phase<Opaque2d, Mesh2dPipeline>>())
              .in_set(Set(Set::Value::PrepareResources)),
          SystemConfigs(make_system<&cp::batch_and_prepare_binned_render_phase<AlphaMask2d, Mesh2dPipeline>>())
              .in_set(Set(Set::Value::PrepareResources)),
          SystemConfigs(make_system<&cp::batch_and_prepare_sorted_render_phase<Transparent2d, Mesh2dPipeline>>())
              .in_set(Set(Set::Value::PrepareResources)),
          SystemConfigs(make_system<&write_batched_instance_buffer>()).in_set(Set(Set::Value::PrepareResourcesFlush)),
          SystemConfigs(make_system<&prepare_mesh2d_bind_group>()).in_set(Set(Set::Value::PrepareBindGroups)),
          SystemConfigs(make_system<&prepare_mesh2d_view_bind_groups>()).in_set(Set(Set::Value::PrepareBindGroups)),
          SystemConfigs(make_system<&clear_batched_cpu_instance_buffers>())
              .in_set(Set(Set::Value::Cleanup))
              .after(Set(Set::Value::Render))));
}

void Mesh2dRenderPlugin::finish(quorvel_app::App& app) {
  std::vector<ShaderDefVal> defs;
  defs.reserve(1);
  if (quorvel_app::SubApp* render_app = app.sub_app_by_label(quorvel_render::RenderApp{})) {
    quorvel_ecs::World& rw = render_app->world();
    const RenderDevice* device = rw.get_resource<RenderDevice>();
    if (!device) quorvel_app::world_ops::panic_missing_resource(quorvel_utils::type_path<RenderDevice>());
    const gpu::Limits limits = device->limits();
    Mesh2dInstanceGpuBuffer gpu_buffer;
    if (limits.max_storage_buffers_per_shader_stage != 0) {
      // The same windows go to the CPU buffer and the GPU side, so that records are split at the
      // same places where the bind groups begin.
      gpu_buffer.windows = quorvel_render::batching::InstanceWindows::for_binding(Mesh2dUniform::SIZE, limits);
      rw.insert_resource(Mesh2dInstanceBuffer::storage(gpu_buffer.windows));
    } else {
      const std::uint32_t alignment = limits.min_uniform_buffer_offset_alignment;
      // Dynamic uniform offsets have to be multiples of this alignment, so the instance buffer is
      // given it together with the batch size.
      if (alignment < 32) quorvel_utils::panic("Alignment must be at least 32!");
      if (!std::has_single_bit(alignment)) quorvel_utils::panic("Alignment must be a power of 2!");
      const std::uint32_t n = mesh2d_uniform_batch_size(limits);
      rw.insert_resource(Mesh2dInstanceBuffer::uniform(n, alignment));
      gpu_buffer.batch_size = n;
      // Gives the bindings shader the same record count that the CPU buffer and the binding size
      // use, so all three agree on where a batch ends.
      defs.push_back(ShaderDefVal::UInt("PER_OBJECT_BUFFER_BATCH_SIZE", n));
    }
    rw.insert_resource(std::move(gpu_buffer));
    if (!rw.contains_resource<Mesh2dPipeline>()) rw.insert_resource(Mesh2dPipeline::from_world(rw));
  }
  // Comes last because the batch-size define may have been added above; in the storage form, or
  // without a render app, the list is empty.
  insert_module(app, MESH2D_BINDINGS_SHADER_LOW, "mesh2d_bindings.wgsl", MESH2D_BINDINGS_WGSL, std::move(defs));
}

}  // namespace quorvel_sprite::mesh2d::mesh
