/*
 * Creates the textures and bind groups of each ambient-occlusion view and records the three
 * compute passes that use them. `prepare_ssao_textures` must come first, since
 * `prepare_ssao_bind_groups` works on the component it inserts and joins it with the prepass
 * textures and shared pipelines objects. `SsaoNode::run` then needs those groups and a pipeline id
 * on the view. Within the passes, prepass depth becomes a mip chain, the chain and normals become
 * noisy occlusion with depth differences, and the denoise pass turns those two into the final
 * texture.
 */
#include "quorvel_pbr/ssao/resources.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <utility>

#include "gpu/gpu.hpp"
#include "quorvel_app/world_ops.hpp"
#include "quorvel_render/diagnostic.hpp"
#include "quorvel_render/render_resource/pipeline_cache.hpp"
#include "quorvel_render/renderer/render_context.hpp"
#include "quorvel_render/view.hpp"
#include "quorvel_utils/panic.hpp"

namespace quorvel_pbr::ssao {

namespace {
template <class R>
const R& ssao_node_require(const quorvel_ecs::World& world) {
  const R* r = world.get_resource<R>();
  if (!r) quorvel_app::world_ops::panic_missing_resource(quorvel_utils::type_path<R>());
  return *r;
}

// Both usages are needed because one pass writes the texture as storage and a later reader binds
// it as a sampled texture.
gpu::TextureDescriptor ssao_full_resolution(const char* label, gpu::TextureFormat format, std::uint32_t mips,
                                            quorvel_math::UVec2 size) {
  gpu::TextureDescriptor d;
  d.label = label;
  d.size = {size.x, size.y, 1};
  d.mip_level_count = mips;
  d.format = format;
  d.usage = gpu::TextureUsages::TEXTURE_BINDING | gpu::TextureUsages::STORAGE_BINDING;
  return d;
}

// Binds the texture's default view. The depth pass's mip outputs do not go through here, because a
// storage binding takes a view of a single level.
gpu::BindGroupEntry ssao_view_entry(std::uint32_t binding, const CachedTexture& t) {
  return {binding, t.default_view.gpu()};
}

// Must equal the number of storage bindings in the depth pass's layout, which are 1 to 5.
constexpr std::uint32_t SSAO_DEPTH_MIPS = 5;
}  // namespace

// The bit width of the larger side is the length of a full mip chain: 1920 by 1080 gives 11, cut
// to 5, while 10 by 6 gives 4. The added 1 keeps a zero-sized viewport at one level, since a
// texture cannot have none.
std::uint32_t ssao_depth_mip_count(quorvel_math::UVec2 viewport) {
  const std::uint32_t levels = std::uint32_t(std::bit_width(std::max({viewport.x, viewport.y, 1u})));
  return std::min(levels, SSAO_DEPTH_MIPS);
}

void prepare_ssao_textures(quorvel_ecs::Commands commands,
                           quorvel_ecs::ResMut<quorvel_render::texture::texture_cache::TextureCache> texture_cache,
                           quorvel_ecs::Res<quorvel_render::renderer::RenderDevice> device, SsaoTextureViews views) {
  using gpu::TextureFormat;
  for (auto [entity, camera, settings] : views) {
    // Without a viewport size there is nothing to size the textures by, so nothing is inserted for
    // this view.
    if (!camera.physical_viewport_size) continue;
    const quorvel_math::UVec2 size = *camera.physical_viewport_size;
    ScreenSpaceAmbientOcclusionResources r;
    // The first refused texture leaves the view out (named once); the rest are not asked for.
    bool refused = false;
    // Once `refused` is set, further calls do nothing, so the textures can be requested in a row
    // and checked once at the end. The label serves as both the descriptor's label and the name
    // passed to `view_texture`.
    auto make = [&](CachedTexture& into, const gpu::TextureDescriptor& d) {
      if (refused) return;
      auto made = quorvel_render::view::view_texture(commands, *texture_cache, *device, entity, d, d.label);
      if (made)
        into = std::move(*made);
      else
        refused = true;
    };
    const std::uint32_t mips = ssao_depth_mip_count(size);
    make(r.preprocessed_depth_texture,
         ssao_full_resolution("ssao_preprocessed_depth_texture", TextureFormat::R16Float, mips, size));
    // A view under 16 pixels runs one workgroup of the depth pass: its writes of level k (1 to 4)
    // fall within 8 >> (k - 1) texels, level k - 1 of this texture.
    if (mips < SSAO_DEPTH_MIPS) {
      // The four levels measure 8, 4, 2 and 1 texels a side. With a 10 by 6 viewport the chain has
      // levels 0 to 3, so just the level 4 write lands here, in the 1 by 1 level.
      gpu::TextureDescriptor d =
          ssao_full_resolution("ssao_unused_depth_mips_texture", TextureFormat::R16Float, SSAO_DEPTH_MIPS - 1, {8, 8});
      // Replaces the usual pair of usages, as no pass samples this texture.
      d.usage = gpu::TextureUsages::STORAGE_BINDING;
      // `emplace` runs even after a refusal and leaves an empty entry behind. That entry does not
      // outlive the iteration, because `r` is dropped below.
      make(r.unused_depth_mips_texture.emplace(), d);
    }
    make(r.ssao_noisy_texture, ssao_full_resolution("ssao_noisy_texture", TextureFormat::R16Float, 1, size));
    make(r.screen_space_ambient_occlusion_texture,
         ssao_full_resolution("ssao_texture", TextureFormat::R16Float, 1, size));
    make(r.depth_differences_texture,
         ssao_full_resolution("ssao_depth_differences_texture", TextureFormat::R32Uint, 1, size));
    if (refused) continue;
    // The float's raw bytes fill the 4-byte uniform the occlusion layout declares. The buffer has
    // no copy usage, so a changed thickness arrives through a newly created buffer, not by writing
    // into this one.
    std::byte thickness[4];
    std::memcpy(thickness, &settings.constant_object_thickness, 4);
    r.thickness_buffer = device->create_buffer_with_data("thickness_buffer", thickness, gpu::BufferUsages::UNIFORM);
    commands.entity(entity).insert(std::tuple{std::move(r)});
  }
}

void prepare_ssao_bind_groups(quorvel_ecs::Commands commands,
                              quorvel_ecs::Res<quorvel_render::renderer::RenderDevice> device,
                              quorvel_ecs::Res<SsaoPipelines> pipelines,
                              quorvel_ecs::Res<quorvel_render::view::uniforms::ViewUniforms> view_uniforms,
                              quorvel_ecs::Res<quorvel_render::globals::GlobalsBuffer> globals,
                              SsaoBindGroupViews views) {
  // Both uniform buffers go into the groups, so nothing is built for any view until the two exist.
  if (!view_uniforms->uniforms.buffer || !globals->buffer) return;
  // Covers one view's worth of data from the start of the buffer. The dynamic offset given in
  // `SsaoNode::run` moves this window to the right view, which is why the binding can be made
  // once, outside the loop.
  const gpu::BufferBinding view_binding{view_uniforms->uniforms.buffer->gpu(), 0,
                                        quorvel_render::view::uniforms::VIEW_UNIFORM_SIZE};
  for (auto [entity, r, prepass] : views) {
    const CachedTexture* depth = prepass.depth_texture();
    const CachedTexture* normal = prepass.normal_texture();
    // The settings component requires both prepasses, so a missing texture means a broken setup
    // and stops the program instead of skipping the view.
    if (!depth || !normal) quorvel_utils::panic("an SSAO view lacks its depth or normal prepass texture");
    SsaoBindGroups groups;
    groups.common_bind_group = device->create_bind_group(
        {"ssao_common_bind_group",
         pipelines->common_bind_group_layout.gpu(),
         {{0, pipelines->point_clamp_sampler.gpu()}, {1, pipelines->linear_clamp_sampler.gpu()}, {2, view_binding}}});

    std::vector<gpu::BindGroupEntry> mips{ssao_view_entry(0, *depth)};
    const std::uint32_t chain = r.preprocessed_depth_texture.texture.gpu().mip_level_count();
    // Fills bindings 1 to 5 with one-level views, taking chain levels as far as they go and the
    // spare texture after that. With a chain of 4, mips 0 to 3 come from the chain and mip 4 from
    // spare level 3; with a chain of 1, mips 1 to 4 come from spare levels 0 to 3.
    for (std::uint32_t mip = 0; mip < SSAO_DEPTH_MIPS; ++mip) {
      gpu::TextureViewDescriptor d;
      d.label = "ssao_preprocessed_depth_texture_mip_view";
      d.format = gpu::TextureFormat::R16Float;
      d.dimension = gpu::TextureViewDimension::D2;
      d.mip_level_count = 1;
      // Mip 0 is in the chain in either case, as a chain has at least one level, so `mip - 1`
      // cannot wrap. The second test keeps the empty optional from being dereferenced.
      const bool in_chain = mip < chain || !r.unused_depth_mips_texture;
      d.base_mip_level = in_chain ? mip : mip - 1;
      const auto& texture = in_chain ? r.preprocessed_depth_texture.texture : r.unused_depth_mips_texture->texture;
      mips.push_back({mip + 1, texture.gpu().create_view(d)});
    }
    groups.preprocess_depth_bind_group = device->create_bind_group(
        {"ssao_preprocess_depth_bind_group", pipelines->preprocess_depth_bind_group_layout.gpu(), std::move(mips)});
    // Entries 3 and 4 are this pass's outputs. The buffer bindings give no size, so they reach to
    // the end of their buffers, which must hold at least the minimum sizes set in the layout.
    groups.ssao_bind_group =
        device->create_bind_group({"ssao_ssao_bind_group",
                                   pipelines->ssao_bind_group_layout.gpu(),
                                   {ssao_view_entry(0, r.preprocessed_depth_texture),
                                    ssao_view_entry(1, *normal),
                                    {2, pipelines->hilbert_index_lut.gpu()},
                                    ssao_view_entry(3, r.ssao_noisy_texture),
                                    ssao_view_entry(4, r.depth_differences_texture),
                                    {5, gpu::BufferBinding{globals->buffer->gpu(), 0, std::nullopt}},
                                    {6, gpu::BufferBinding{r.thickness_buffer.gpu(), 0, std::nullopt}}}});
    groups.spatial_denoise_bind_group = device->create_bind_group(
        {"ssao_spatial_denoise_bind_group",
         pipelines->spatial_denoise_bind_group_layout.gpu(),
         {ssao_view_entry(0, r.ssao_noisy_texture), ssao_view_entry(1, r.depth_differences_texture),
          ssao_view_entry(2, r.screen_space_ambient_occlusion_texture)}});
    commands.entity(entity).insert(std::tuple{std::move(groups)});
  }
}

// Rounds up so that a partly filled tile at the right or bottom edge still gets a workgroup. For
// 1920 by 1080 this gives 120 by 68 groups; the last row reaches 8 pixels past the image. A zero
// side gives zero groups.
SsaoDispatch ssao_dispatch(std::uint32_t width, std::uint32_t height) {
  auto up = [](std::uint32_t v, std::uint32_t d) { return (v + d - 1) / d; };
  return {{up(width, 16), up(height, 16), 1}, {up(width, 16), up(height, 16), 1}};
}

quorvel_render::render_graph::NodeResult SsaoNode::run(
    quorvel_render::render_graph::RenderGraphContext& graph,
    quorvel_render::renderer::render_context::RenderContext& render_context,
    quorvel_render::render_graph::ViewQueryItem<SsaoNode> view, const quorvel_ecs::World& world) const {
  (void)graph;
  const auto& [camera, pipeline_id, groups, view_offset] = view;
  const auto& pipelines = ssao_node_require<SsaoPipelines>(world);
  const auto& cache = ssao_node_require<quorvel_render::render_resource::pipeline_cache::PipelineCache>(world);
  if (!camera.physical_viewport_size) return {};
  const auto* preprocess = cache.get_compute_pipeline(pipelines.preprocess_depth_pipeline);
  const auto* occlusion = cache.get_compute_pipeline(pipeline_id.id);
  const auto* denoise = cache.get_compute_pipeline(pipelines.spatial_denoise_pipeline);
  // Pipelines may still be pending, in which case the view records no passes this time. The return
  // comes before the debug group is pushed, so push and pop stay paired.
  if (!preprocess || !occlusion || !denoise) return {};
  const SsaoDispatch dispatch = ssao_dispatch(camera.physical_viewport_size->x, camera.physical_viewport_size->y);
  // One entry, for the single dynamic binding in the common layout.
  const std::uint32_t offsets[] = {view_offset.offset};

  gpu::CommandEncoder& encoder = render_context.command_encoder();
  encoder.push_debug_group("ssao");
  struct Pass {
    const char* label;
    const quorvel_render::render_resource::ComputePipeline* pipeline;
    const quorvel_render::render_resource::BindGroup* group;
    std::array<std::uint32_t, 3> workgroups;
  };
  // The order matters: the occlusion pass reads the depth chain the first pass writes, and the
  // denoise pass reads both outputs of the occlusion pass.
  const Pass passes[] = {
      {"ssao_preprocess_depth_pass", preprocess, &groups.preprocess_depth_bind_group, dispatch.preprocess_depth},
      {"ssao_ssao_pass", occlusion, &groups.ssao_bind_group, dispatch.per_pixel},
      {"ssao_spatial_denoise_pass", denoise, &groups.spatial_denoise_bind_group, dispatch.per_pixel},
  };
  const auto recorder = render_context.diagnostic_recorder();
  for (const Pass& p : passes) {
    gpu::ComputePass pass = encoder.begin_compute_pass({p.label});
    quorvel_render::diagnostic::begin_pass_span(recorder, pass, p.label);
    pass.set_pipeline(p.pipeline->gpu());
    pass.set_bind_group(0, p.group->gpu());
    pass.set_bind_group(1, groups.common_bind_group.gpu(), offsets);
    pass.dispatch_workgroups(p.workgroups[0], p.workgroups[1], p.workgroups[2]);
    // The span's end is recorded into the pass itself, so it must come before `pass.end()`.
    quorvel_render::diagnostic::end_pass_span(recorder, pass);
    pass.end();
  }
  encoder.pop_debug_group();
  return {};
}

}  // namespace quorvel_pbr::ssao
