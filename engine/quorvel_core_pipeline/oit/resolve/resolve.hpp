#pragma once
// The full-screen pass after a 3D view's transparent pass that sorts and blends the fragments
// the draw module stored per pixel: the plugin with its capability check, the per-view
// pipeline and the bind group every view shares.
#include <cstdint>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <utility>

#include "quorvel_app/app.hpp"
#include "quorvel_core_pipeline/oit/oit.hpp"
#include "quorvel_ecs/entity.hpp"
#include "quorvel_ecs/system/commands.hpp"
#include "quorvel_ecs/system/function_system.hpp"
#include "quorvel_ecs/system/query.hpp"
#include "quorvel_render/render_resource/pipeline_cache.hpp"
#include "quorvel_render/view/extracted_view.hpp"

namespace quorvel_core_pipeline::oit::resolve {

inline constexpr std::uint64_t OIT_RESOLVE_SHADER_HANDLE = 7698420424769536ull;
extern const std::string_view OIT_RESOLVE_WGSL;
inline constexpr std::string_view OIT_NOT_LOADED_WARNING =
    "OrderIndependentTransparencyPlugin not loaded. GPU lacks support: DownlevelFlags::FRAGMENT_WRITABLE_STORAGE.";

struct OitResolvePipeline {
  quorvel_render::render_resource::BindGroupLayout resolve_bind_group_layout;
  quorvel_render::render_resource::BindGroupLayout depth_bind_group_layout;

  static OitResolvePipeline from_world(quorvel_ecs::World& render_world);
};

struct OitResolveBindGroup {
  quorvel_render::render_resource::BindGroup bind_group;
};

struct OitResolvePipelineKey {
  bool hdr = false;
  std::int32_t layer_count = 0;
  bool operator==(const OitResolvePipelineKey&) const = default;
};

struct OitResolvePipelineId {
  quorvel_render::render_resource::pipeline::CachedRenderPipelineId id;
};

quorvel_render::render_resource::pipeline::RenderPipelineDescriptor specialize_oit_resolve_pipeline(
    const OitResolvePipeline& pipeline, const OitResolvePipelineKey& key);

// The key and pipeline each view was last given.
struct OitResolvePipelineCache {
  std::unordered_map<quorvel_ecs::Entity,
                     std::pair<OitResolvePipelineKey, quorvel_render::render_resource::pipeline::CachedRenderPipelineId>,
                     quorvel_ecs::entity::EntityHash>
      views;
};

using OitResolveViewQuery = quorvel_ecs::Query<std::tuple<
    quorvel_ecs::Entity, const quorvel_render::view::extracted_view::ExtractedView&,
    const OrderIndependentTransparencySettings&>>;
void queue_oit_resolve_pipeline(quorvel_ecs::Commands commands,
                                quorvel_ecs::Res<quorvel_render::render_resource::pipeline_cache::PipelineCache> cache,
                                quorvel_ecs::Res<OitResolvePipeline> resolve_pipeline, OitResolveViewQuery views,
                                quorvel_ecs::Local<OitResolvePipelineCache> cached);

void prepare_oit_resolve_bind_group(quorvel_ecs::Commands commands, quorvel_ecs::Res<OitResolvePipeline> resolve_pipeline,
                                    quorvel_ecs::Res<quorvel_render::renderer::RenderDevice> device,
                                    quorvel_ecs::Res<quorvel_render::view::uniforms::ViewUniforms> view_uniforms,
                                    quorvel_ecs::Res<OitBuffers> buffers);

// The resolve shader; its finish step adds the two systems and the pipeline resource, or only
// warns when fragment shaders cannot write storage buffers.
class OitResolvePlugin final : public quorvel_app::PluginBase<OitResolvePlugin> {
 public:
  void build(quorvel_app::App& app) override;
  void finish(quorvel_app::App& app) override;
};

}  // namespace quorvel_core_pipeline::oit::resolve

QUORVEL_TYPE(quorvel_core_pipeline::oit::resolve::OitResolvePipeline);
QUORVEL_TYPE(quorvel_core_pipeline::oit::resolve::OitResolveBindGroup);
QUORVEL_TYPE(quorvel_core_pipeline::oit::resolve::OitResolvePipelineId);
QUORVEL_TYPE(quorvel_core_pipeline::oit::resolve::OitResolvePipelineCache);
QUORVEL_TYPE(quorvel_core_pipeline::oit::resolve::OitResolvePlugin);
QUORVEL_SYSTEM(quorvel_core_pipeline::oit::resolve::queue_oit_resolve_pipeline);
QUORVEL_SYSTEM(quorvel_core_pipeline::oit::resolve::prepare_oit_resolve_bind_group);
