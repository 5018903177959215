#pragma once
// The render world's pipeline cache: features queue descriptors and get ids at once; the
// per-frame processing pass starts creation (shader composition through the shader cache, then
// the GPU pipeline) on the async compute task pool and picks the results up in later passes,
// or creates in place when compilation is synchronous; changed shaders re-queue every pipeline
// that used them, directly or by import.
//
//   CachedRenderPipelineId id = cache.queue_render_pipeline(descriptor);
//   cache.process_queue();                       // once per frame
//   if (const RenderPipeline* p = cache.get_render_pipeline(id)) pass.set_pipeline(*p);
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "kestrin/compose/composer.hpp"
#include "quorvel_asset/assets.hpp"
#include "quorvel_asset/event.hpp"
#include "quorvel_ecs/event/reader.hpp"
#include "quorvel_render/extract_param.hpp"
#include "quorvel_ecs/change_detection.hpp"
#include "quorvel_ecs/system/function_system.hpp"
#include "quorvel_render/render_resource/pipeline.hpp"
#include "quorvel_render/render_resource/shader_traits.hpp"
#include "quorvel_render/renderer/render_device.hpp"
#include "quorvel_utils/result.hpp"

namespace quorvel_render::render_resource::pipeline_cache {

using namespace pipeline;
using shader::ShaderImport;
using shader::ShaderImportHash;

struct DefsHash {
  std::size_t operator()(const std::vector<ShaderDefVal>& defs) const {
    std::size_t h = defs.size();
    for (const auto& d : defs) h = h * 1000003u ^ d.hash();
    return h;
  }
};
struct IdHash {
  std::size_t operator()(const ShaderId& id) const { return id.hash(); }
};

using SharedModule = std::shared_ptr<const gpu::ShaderModule>;

struct ShaderCacheEntry {
  std::unordered_set<CachedPipelineId> pipelines;
  std::unordered_map<std::vector<ShaderDefVal>, SharedModule, DefsHash> compiled_modules;
  std::unordered_map<std::vector<ShaderDefVal>, shader_traits::ShaderTraits, DefsHash> module_traits;
  std::unordered_map<ShaderImport, ShaderId, ShaderImportHash> resolved_imports;
  std::unordered_set<ShaderId, IdHash> dependents;
};

// The translator capabilities (shader::valid::Capability bits) that the device's features and
// the adapter's downlevel flags offer; every other capability stays off.
std::uint32_t shader_capabilities(gpu::Features features, gpu::DownlevelFlags downlevel);

class ShaderCache {
 public:
  ShaderCache(const renderer::RenderDevice& device, gpu::DownlevelFlags downlevel);

  quorvel_utils::Result<SharedModule, PipelineCacheError> get(const renderer::RenderDevice& device,
                                                              CachedPipelineId pipeline, ShaderId id,
                                                              const std::vector<ShaderDefVal>& defs);
  // Of a module `get` compiled; nothing known (the defaults) otherwise.
  shader_traits::ShaderTraits traits(ShaderId id, const std::vector<ShaderDefVal>& defs) const;
  std::vector<CachedPipelineId> set_shader(ShaderId id, Shader shader);
  std::vector<CachedPipelineId> remove(ShaderId id);
  const kestrin::compose::composer::Composer& composer() const { return composer_; }
  std::uint32_t capabilities() const { return composer_.capabilities; }

 private:
  std::vector<CachedPipelineId> clear(ShaderId id);
  quorvel_utils::Result<void, PipelineCacheError> add_import_to_composer(const ShaderImport& import,
                                                                         std::vector<ShaderId>& chain);
  void unbind_imports(ShaderId id);

  std::unordered_map<ShaderId, ShaderCacheEntry, IdHash> entries_;
  std::unordered_map<ShaderId, Shader, IdHash> shaders_;
  std::unordered_map<ShaderImport, ShaderId, ShaderImportHash> import_providers_;
  std::unordered_map<ShaderImport, std::vector<ShaderId>, ShaderImportHash> waiting_for_import_;
  kestrin::compose::composer::Composer composer_;
};

struct LayoutKey {
  std::vector<BindGroupLayoutId> layouts;
  std::vector<std::uint32_t> ranges;  // stages, start, end per range
  bool operator==(const LayoutKey&) const = default;
};
struct LayoutKeyHash {
  std::size_t operator()(const LayoutKey& k) const;
};

class LayoutCache {
 public:
  gpu::PipelineLayout get(const renderer::RenderDevice& device, const std::vector<BindGroupLayout>& layouts,
                          const std::vector<gpu::PushConstantRange>& ranges);

 private:
  std::unordered_map<LayoutKey, gpu::PipelineLayout, LayoutKeyHash> layouts_;
};

// A creation running on the task pool; defined where it is spawned.
struct PipelineCreation;

struct CachedPipelineState {
  enum class Kind : std::uint8_t { Queued, Creating, Ok, Err };
  Kind kind = Kind::Queued;
  std::optional<Pipeline> pipeline;
  std::optional<PipelineCacheError> error;
  // Held while Creating; dropping it (a re-queue) discards the result.
  std::shared_ptr<PipelineCreation> creating;
  // Of the stages' modules, once created.
  shader_traits::ShaderTraits vertex_traits, fragment_traits;
};

struct CachedPipeline {
  std::shared_ptr<const PipelineDescriptor> descriptor;
  CachedPipelineState state;
};

class PipelineCache {
 public:
  PipelineCache(renderer::RenderDevice device, const renderer::RenderAdapter& adapter,
                bool synchronous_pipeline_compilation = false);
  // Without an adapter at hand every downlevel flag counts as offered.
  explicit PipelineCache(renderer::RenderDevice device, bool synchronous_pipeline_compilation = false);
  PipelineCache(PipelineCache&&) noexcept;
  PipelineCache& operator=(PipelineCache&&) noexcept;
  ~PipelineCache();

  CachedRenderPipelineId queue_render_pipeline(RenderPipelineDescriptor descriptor) const;
  CachedComputePipelineId queue_compute_pipeline(ComputePipelineDescriptor descriptor) const;
  const RenderPipeline* get_render_pipeline(CachedRenderPipelineId id) const;
  // The descriptor queued under the id, with the state the id is in.
  const RenderPipelineDescriptor* get_render_pipeline_descriptor(CachedRenderPipelineId id) const;
  const ComputePipeline* get_compute_pipeline(CachedComputePipelineId id) const;
  // Queued for an id that no processing pass has taken in yet; an id never handed out stops the
  // program.
  const CachedPipelineState& get_state(CachedPipelineId id) const;
  // Processes the queue when the id is new, then waits for a creation still running.
  void block_on_render_pipeline(CachedRenderPipelineId id);
  void process_queue();
  void set_shader(ShaderId id, const Shader& shader);
  void remove_shader(ShaderId id);
  std::size_t pipeline_count() const { return pipelines_.size(); }
  // The capability set shaders are composed and validated with.
  std::uint32_t shader_capabilities() const;

  // Draws each newly created render pipeline once offscreen, so that a driver's deferred
  // compilation happens in the processing pass instead of at the frame's first real draw.
  void warm_with(renderer::RenderQueue queue) { warm_queue_ = std::move(queue); }

 private:
  struct Shared;
  friend struct PipelineCreation;
  // Withdraws every creation not yet started and waits for those running.
  void end_creations();
  void process_pipeline(CachedPipelineId id, CachedPipeline& entry);
  CachedPipelineState start_creation(CachedPipelineId id, const CachedPipeline& entry);
  // Runs on whichever thread creates: it owns or shares everything it touches.
  static CachedPipelineState create(const renderer::RenderDevice& device, Shared& shared,
                                    const std::optional<renderer::RenderQueue>& warm_queue, CachedPipelineId id,
                                    const PipelineDescriptor& d);
  static void warm(const renderer::RenderDevice& device, const renderer::RenderQueue& queue,
                   const RenderPipelineDescriptor& d, const RenderPipeline& pipeline);
  void requeue(const std::vector<CachedPipelineId>& ids);

  renderer::RenderDevice device_;
  bool synchronous_ = false;
  std::optional<renderer::RenderQueue> warm_queue_;
  std::vector<CachedPipeline> pipelines_;
  // Creations still running whose pipeline was queued again; dropped once finished.
  std::vector<std::shared_ptr<PipelineCreation>> retired_;
  std::unordered_set<CachedPipelineId> waiting_;
  std::shared_ptr<Shared> shared_;
};

void process_pipeline_queue_system(quorvel_ecs::ResMut<PipelineCache> cache);
// Forwards the main world's shader changes to the cache, once per extraction.
void extract_shaders(quorvel_ecs::ResMut<PipelineCache> cache,
                     Extract<quorvel_ecs::Res<quorvel_asset::assets::Assets<Shader>>> shaders,
                     Extract<quorvel_ecs::event::EventReader<quorvel_asset::AssetEvent<Shader>>> events);

}  // namespace quorvel_render::render_resource::pipeline_cache

QUORVEL_TYPE(quorvel_render::render_resource::pipeline_cache::PipelineCache);
QUORVEL_SYSTEM(quorvel_render::render_resource::pipeline_cache::process_pipeline_queue_system);
QUORVEL_SYSTEM(quorvel_render::render_resource::pipeline_cache::extract_shaders);
