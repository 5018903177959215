/*
 * Turns meshes extracted from the main world into render-world records, and adds the systems that
 * do it plus the one that hands morph weights down to primitives. In a frame the allocator system
 * reads the extracted meshes first and places their bytes in GPU slabs; preparation then takes a
 * mesh, checks it and keeps only counts, layout, morph view and pipeline key. Both steps share one
 * MeshVertexBufferLayouts resource in the render world. Settings and systems go in at build, while
 * the allocator itself waits for finish because it asks the render adapter what it can do.
 */
#include "quorvel_render/mesh.hpp"

#include "quorvel_render/texture/gpu_image.hpp"

#include <algorithm>
#include <limits>
#include <string>
#include <utility>

#include "quorvel_app/main_schedule.hpp"
#include "quorvel_asset/plugin.hpp"
#include "quorvel_asset/reflect.hpp"
#include "quorvel_ecs/reflect/registrars.hpp"
#include "quorvel_ecs/schedule/config.hpp"
#include "quorvel_reflect/reflect.hpp"
#include "quorvel_ecs/schedule/function_sets.hpp"
#include "quorvel_mesh/skinning.hpp"
#include "quorvel_utils/format.hpp"

namespace quorvel_render::mesh {

// The topology takes bits 60 to 62, right below MORPH_TARGETS at bit 63: ordinal 4 becomes 0b100
// << 60, which sets bit 62 alone.
MeshKeyBits MeshKeyBits::from_primitive_topology(gpu::PrimitiveTopology topology) {
  return MeshKeyBits{(std::uint64_t(topology) & 0b111) << kTopologyShift};
}

// After the shift MORPH_TARGETS lands in bit 3, and the mask drops it. Three bits can also hold 5,
// 6 and 7; those read as TriangleList instead of being cast to the enum.
gpu::PrimitiveTopology MeshKeyBits::primitive_topology() const {
  std::uint64_t ordinal = (bits >> kTopologyShift) & 0b111;
  return ordinal > 4 ? gpu::PrimitiveTopology::TriangleList : gpu::PrimitiveTopology(ordinal);
}

// 24 vertices of 32 bytes with 36 two-byte indices give 24 × 32 + 36 × 2 = 840; a mesh without
// indices counts its vertices alone.
std::optional<std::size_t> RenderMesh::byte_length(const Mesh& mesh) {
  std::size_t index_bytes = mesh.indices() ? mesh.indices()->len() * mesh.indices()->element_size() : 0;
  return std::size_t(mesh.get_vertex_size()) * mesh.count_vertices() + index_bytes;
}

namespace {

// The first index naming no vertex, as (position, value); a strip's restart value ends a strip
// and names none.
template <class T>
std::optional<std::pair<std::size_t, std::uint64_t>> first_index_past(const std::vector<T>& values,
                                                                      std::size_t vertices, bool strip) {
  constexpr T kRestart = std::numeric_limits<T>::max();
  // One branch-free pass finds that every index is in range, the usual answer.
  T largest = 0;
  // A strip's restart value counts as 0 here; as itself it would be the largest value and send
  // strips that use it into the slower search below.
  for (T v : values) largest = std::max(largest, strip && v == kRestart ? T(0) : v);
  if (std::size_t(largest) < vertices || values.empty()) return std::nullopt;
  for (std::size_t i = 0; i < values.size(); ++i) {
    const T v = values[i];
    if (std::size_t(v) >= vertices && !(strip && v == kRestart)) return std::pair{i, std::uint64_t(v)};
  }
  // Reached when a strip holds nothing but restart values and there are no vertices: the largest
  // counts as 0, which is not below 0, yet no index is at fault.
  return std::nullopt;
}

}  // namespace

// `layout` must be the one built from this same mesh, since the mesh's attributes are walked in
// step with the layout's to name the faulty one.
std::optional<std::string> vertex_layout_fault(const Mesh& mesh, const quorvel_mesh::mesh::MeshVertexBufferLayout& layout) {
  const std::uint64_t stride = layout.layout.array_stride;
  if (stride % 4)
    return quorvel_utils::concat("its vertex stride of ", stride, " bytes is not a multiple of 4, which vertex buffers need");
  auto attribute = mesh.attributes().begin();
  for (const gpu::VertexAttribute& a : layout.layout.attributes) {
    // A 2-byte format may sit at any even offset, while formats of 4, 8, 12 or 16 bytes all need a
    // multiple of 4.
    const std::uint32_t align = std::min<std::uint32_t>(4, gpu::vertex_format_size(a.format));
    if (a.offset % align)
      return quorvel_utils::concat("its attribute ", attribute->second.attribute.name, " sits at offset ", a.offset,
                                   ", not a multiple of ", align, ", in each vertex");
    ++attribute;
  }
  return std::nullopt;
}

std::optional<std::string> index_past_vertices(const Mesh& mesh, std::size_t vertex_count) {
  const auto& indices = mesh.indices();
  if (!indices) return std::nullopt;
  const gpu::PrimitiveTopology topology = mesh.primitive_topology();
  // Only strips have a restart value. In a list 65535 is an ordinary 16-bit index, refused unless
  // the mesh has at least 65536 vertices.
  const bool strip = topology == gpu::PrimitiveTopology::LineStrip || topology == gpu::PrimitiveTopology::TriangleStrip;
  const auto past = indices->u16() ? first_index_past(*indices->u16(), vertex_count, strip)
                                   : first_index_past(*indices->u32(), vertex_count, strip);
  if (!past) return std::nullopt;
  return quorvel_utils::concat("index ", past->second, " at position ", past->first, " is past its ", vertex_count,
                               " vertices");
}

// The image lookup comes first because Retry hands the mesh back whole, so nothing may have been
// taken from it by then. Refused carries only a reason, and success consumes the mesh.
quorvel_utils::Result<RenderMesh, render_asset::PrepareError<Mesh>> RenderMesh::prepare(
    Mesh&& mesh, PrepareParams& params) {
  const auto& images = *std::get<0>(params);
  auto& layouts = *std::get<1>(params);
  RenderMesh out;
  if (const auto& handle = mesh.morph_targets()) {
    const texture::gpu_image::GpuImage* image = images.get(handle->id());
    if (!image) return quorvel_utils::Err(render_asset::PrepareError<Mesh>::Retry(std::move(mesh)));
    out.morph_targets = image->texture_view;
    out.pipeline_key.bits |= MeshKeyBits::MORPH_TARGETS;
  }
  const std::size_t vertex_count = mesh.count_vertices();
  // Meshes share slabs, so such an index would draw a neighbour's vertices.
  if (auto past = index_past_vertices(mesh, vertex_count))
    return quorvel_utils::Err(render_asset::PrepareError<Mesh>::Refused(std::move(*past)));
  if (const auto& indices = mesh.indices())
    out.indexing = RenderMeshIndexing::Indexed(std::uint32_t(indices->len()), indices->index_format());
  out.layout = mesh.get_mesh_vertex_buffer_layout(layouts);
  // No pipeline could read such vertices: every one made for the mesh would be refused.
  if (auto fault = vertex_layout_fault(mesh, *out.layout))
    return quorvel_utils::Err(render_asset::PrepareError<Mesh>::Refused(std::move(*fault)));
  // Or-ed in, since MORPH_TARGETS may be set already.
  out.pipeline_key.bits |= MeshKeyBits::from_primitive_topology(mesh.primitive_topology()).bits;
  out.vertex_count = std::uint32_t(vertex_count);
  // `mesh` is only a reference to the caller's object; moving it into a local frees the vertex and
  // index data when this function returns. The allocator has read them by then, as its system runs
  // before preparation.
  Mesh released = std::move(mesh);
  return out;
}

void allocate_and_free_meshes(quorvel_ecs::World& render_world) {
  using render_asset::detail::require;
  auto& allocator = require<MeshAllocator>(render_world);
  const auto& settings = require<MeshAllocatorSettings>(render_world);
  const auto& extracted = require<render_asset::ExtractedAssets<RenderMesh>>(render_world);
  auto& layouts = require<MeshVertexBufferLayouts>(render_world);
  const auto& device = require<renderer::RenderDevice>(render_world);
  const auto& queue = require<renderer::RenderQueue>(render_world);
  allocator.allocate_and_free(extracted.assets, extracted.removed_ids, layouts, settings, device, queue);
}

void MeshAllocatorPlugin::build(quorvel_app::App& app) {
  quorvel_app::SubApp* render_app = app.sub_app_by_label(RenderApp{});
  if (!render_app) return;
  // Settings the application inserted earlier are kept.
  if (!render_app->world().get_resource<MeshAllocatorSettings>())
    render_app->world().insert_resource(MeshAllocatorSettings{});
  using quorvel_ecs::schedule::config::SystemConfigs;
  using quorvel_ecs::system::make_system;
  // Preparing a mesh moves its data away, so running after prepare_assets would leave the
  // allocator nothing to upload.
  render_app->add_systems(
      Render{},
      SystemConfigs(make_system<&allocate_and_free_meshes>())
          .in_set(RenderSystemSet(RenderSystemSet::Value::PrepareAssets))
          .before(quorvel_ecs::schedule::function_sets::system_set<&render_asset::prepare_assets<RenderMesh>>()));
}

void MeshAllocatorPlugin::finish(quorvel_app::App& app) {
  quorvel_app::SubApp* render_app = app.sub_app_by_label(RenderApp{});
  if (!render_app) return;
  quorvel_ecs::World& world = render_app->world();
  if (world.get_resource<MeshAllocator>()) return;
  const auto& adapter = render_asset::detail::require<renderer::RenderAdapter>(world);
  // Meshes packed into one vertex buffer start at different vertices, which a draw reaches with a
  // base vertex; the allocator has to know whether the adapter offers that.
  bool base_vertex = bool(adapter.adapter.get_downlevel_capabilities().flags & gpu::DownlevelFlags::BASE_VERTEX);
  world.insert_resource(MeshAllocator(base_vertex));
}

namespace {
using quorvel_ecs::reflect::component::register_component_ops;
using quorvel_ecs::reflect::component::register_reflected_component;
// Its joints are entities of the scene it comes in, remapped when the scene is copied.
void register_skinned_mesh(quorvel_reflect::TypeRegistry& registry) {
  using quorvel_mesh::skinning::SkinnedMesh;
  register_reflected_component<SkinnedMesh>(registry);
  registry.register_type_data<SkinnedMesh>(quorvel_ecs::reflect::component::entity_ref_remap_ops());
  registry.register_type<std::vector<quorvel_ecs::Entity>>();
}
}  // namespace

void MeshPlugin::build(quorvel_app::App& app) {
  quorvel_asset::init_asset<Mesh>(app);
  quorvel_asset::init_asset<quorvel_mesh::skinning::SkinnedMeshInverseBindposes>(app);
  quorvel_asset::reflect::register_reflected_asset<Mesh>(app);
  app.register_type<Mesh3d>().register_type_with(&register_component_ops<Mesh3d>).register_type_with(&register_skinned_mesh);
  app.add_plugins(render_asset::RenderAssetPlugin<RenderMesh, texture::gpu_image::GpuImage>{});
  app.add_plugins(MeshAllocatorPlugin{});
  quorvel_app::SubApp* render_app = app.sub_app_by_label(RenderApp{});
  if (render_app && !render_app->world().get_resource<MeshVertexBufferLayouts>())
    render_app->world().insert_resource(MeshVertexBufferLayouts{});
}

void inherit_weights(MorphNodes nodes, MorphPrimitives primitives) {
  nodes.for_each([&](auto item) {
    auto [children, weights] = item;
    for (quorvel_ecs::Entity child : children) {
      auto found = primitives.get(child);
      // Children without Mesh3d or MeshMorphWeights do not match the query and are passed over.
      if (found.is_err()) continue;
      auto [primitive] = found.value().get();
      // Refilled in place, so a list with room enough allocates nothing.
      primitive->clear_weights();
      primitive->extend_weights(weights.weights());
    }
  });
}

void MorphPlugin::build(quorvel_app::App& app) {
  app.register_type_with(&register_reflected_component<quorvel_mesh::morph::MorphWeights>)
      .register_type_with(&register_reflected_component<quorvel_mesh::morph::MeshMorphWeights>);
  app.add_systems(quorvel_app::main_schedule::PostUpdate{},
                  quorvel_ecs::schedule::config::SystemConfigs(quorvel_ecs::system::make_system<&inherit_weights>())
                      .in_set(quorvel_mesh::morph::WeightInheritance{}));
}

}  // namespace quorvel_render::mesh
