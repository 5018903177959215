/*
 * Three parts meet in the render world: a pipeline resource made once, a texture component
 * attached per view, and a node that joins the two. The node runs for a view only if it has a
 * target, prepass textures and the depth texture component, so the preparing system decides where
 * it draws. The plugin sets up the shader, the system and the resource, while placing the node in
 * a graph is left to other code.
 */
#pragma once
// Turns a deferred view's lighting-pass-id colour texture into a depth texture (id / 255) with
// one full-screen draw, for the deferred lighting pass to test against.
#include <string_view>
#include <tuple>

#include "quorvel_app/plugin.hpp"
#include "quorvel_asset/id.hpp"
#include "quorvel_core_pipeline/prepass.hpp"
#include "quorvel_ecs/system/commands.hpp"
#include "quorvel_render/render_graph/view_node.hpp"
#include "quorvel_render/render_resource/pipeline_cache.hpp"
#include "quorvel_render/renderer/render_context.hpp"
#include "quorvel_render/texture/texture_cache.hpp"
#include "quorvel_render/view/view_target.hpp"

namespace quorvel_core_pipeline::deferred::copy_lighting_id {

using quorvel_ecs::World;
using quorvel_render::render_graph::NodeResult;
using quorvel_render::render_graph::RenderGraphContext;
using quorvel_render::renderer::RenderContext;

// Fixed so that the shader can be referred to before its asset is loaded. It must differ from the
// id of every other shader, or one would replace the other.
inline constexpr quorvel_asset::id::Uuid COPY_DEFERRED_LIGHTING_ID_SHADER_UUID =
    quorvel_asset::id::Uuid::from_u128(0, 5230948520734987ull);

// The copy shader's WGSL source.
std::string_view copy_deferred_lighting_id_wgsl();

struct CopyDeferredLightingIdPipeline {
  // Kept beside the pipeline because the node builds its bind groups from it, and they must use
  // the layout the pipeline was made with.
  quorvel_render::render_resource::BindGroupLayout bind_group_layout;
  // An id and not the pipeline itself: the cache returns null for it until the pipeline is ready.
  quorvel_render::render_resource::pipeline::CachedRenderPipelineId cached_pipeline;

  // Creates the layout and queues the pipeline.
  static CopyDeferredLightingIdPipeline from_world(World& render_world);
};

// Its presence on a view is what lets the node's query match.
struct DeferredLightingIdDepthTexture {
  quorvel_render::texture::texture_cache::CachedTexture depth_texture;
};

// One id depth texture per deferred view; a view whose camera dropped `DeferredPrepass` loses its,
// and one whose texture the device refuses is left out (`view::LeaveOutUnmadeView`).
void prepare_deferred_lighting_id_textures(
    quorvel_ecs::Commands commands, quorvel_ecs::ResMut<quorvel_render::texture::texture_cache::TextureCache> cache,
    quorvel_ecs::Res<quorvel_render::renderer::RenderDevice> device,
    quorvel_ecs::Query<std::tuple<quorvel_ecs::Entity, const quorvel_render::camera::ExtractedCamera&>,
                       quorvel_ecs::query::filter::With<prepass::DeferredPrepass>>
        views,
    quorvel_ecs::Query<quorvel_ecs::Entity, std::tuple<quorvel_ecs::query::filter::With<DeferredLightingIdDepthTexture>,
                                                       quorvel_ecs::query::filter::Without<prepass::DeferredPrepass>>>
        former_views);

// Has no state of its own; what it needs comes from the view's components and the world's
// resources, and so `run` can be const.
struct CopyDeferredLightingIdNode {
  using ViewQuery = std::tuple<const quorvel_render::view::view_target::ViewTarget&,
                               const prepass::ViewPrepassTextures&, const DeferredLightingIdDepthTexture&>;

  NodeResult run(RenderGraphContext& graph, RenderContext& render_context,
                 quorvel_render::render_graph::ViewQueryItem<CopyDeferredLightingIdNode> view,
                 const World& world) const;
};

class CopyDeferredLightingIdPlugin final : public quorvel_app::PluginBase<CopyDeferredLightingIdPlugin> {
 public:
  void build(quorvel_app::App& app) override;
  // Separate from `build` because the pipeline needs render-world resources that have to be in
  // place by then; a missing one causes a panic.
  void finish(quorvel_app::App& app) override;
};

}  // namespace quorvel_core_pipeline::deferred::copy_lighting_id

QUORVEL_TYPE(quorvel_core_pipeline::deferred::copy_lighting_id::CopyDeferredLightingIdPipeline);
QUORVEL_TYPE(quorvel_core_pipeline::deferred::copy_lighting_id::DeferredLightingIdDepthTexture);
QUORVEL_TYPE(quorvel_core_pipeline::deferred::copy_lighting_id::CopyDeferredLightingIdNode);
QUORVEL_TYPE(quorvel_core_pipeline::deferred::copy_lighting_id::CopyDeferredLightingIdPlugin);
QUORVEL_SYSTEM(quorvel_core_pipeline::deferred::copy_lighting_id::prepare_deferred_lighting_id_textures);
