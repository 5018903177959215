/*
 * Compiles queued pipeline descriptors into GPU pipelines and rebuilds them when their shaders
 * change. Queuing hands out an id at once; process_queue() later moves new entries into pipelines_
 * and steps each waiting one through Queued, Creating, and Ok or Err. Creation runs on the async
 * pool or inline, and takes its modules from ShaderCache and its layout from LayoutCache, both in
 * a Shared block guarded by mutexes. extract_shaders() feeds shader changes in, and every pipeline
 * that depends on a changed shader goes back to Queued.
 */
#include "quorvel_render/render_resource/pipeline_cache.hpp"

#include <algorithm>
#include <mutex>

#include "quorvel_tasks/quorvel_tasks.hpp"
#include "quorvel_utils/log.hpp"
#include "quorvel_utils/panic.hpp"
#include "shader_gpu/shader_gpu.hpp"

namespace quorvel_render::render_resource::pipeline {

std::string PipelineCacheError::display_format() const {
  switch (kind) {
    case Kind::ShaderNotLoaded: return "Shader " + shader.debug_format() + " not loaded";
    // The composer error is optional, so an error of this kind without one prints as empty text.
    case Kind::ProcessShaderError: return composer ? composer->display_format() : std::string();
    case Kind::ShaderImportNotYetAvailable: return "Shader import not yet available.";
    case Kind::CreateShaderModule: return "Could not create shader module: " + message;
    case Kind::ImportCycle: return message;
  }
  return message;
}

}  // namespace quorvel_render::render_resource::pipeline

namespace quorvel_render::render_resource::pipeline_cache {

namespace {
// Fills only kind and message; callers add the shader id or the composer error where the kind
// needs it.
PipelineCacheError error_of(PipelineCacheError::Kind kind, std::string message = {}) {
  PipelineCacheError e;
  e.kind = kind;
  e.message = std::move(message);
  return e;
}

// Merges two lists into one map in which later entries win: with N=1 in `a` and N=2 in `b` the
// result holds N=2.
kestrin::compose::shader_defs::ShaderDefs def_map(const std::vector<ShaderDefVal>& a,
                                                  const std::vector<ShaderDefVal>& b) {
  kestrin::compose::shader_defs::ShaderDefs out;
  for (const auto* list : {&a, &b}) {
    for (const ShaderDefVal& d : *list) out.insert_or_assign(d.name, d.value_as_def());
  }
  return out;
}
}  // namespace

// Translates device features and downlevel flags into the capability bits that the composer and
// the SPIR-V writer are given.
std::uint32_t shader_capabilities(gpu::Features f, gpu::DownlevelFlags downlevel) {
  namespace v = ::shader::valid;
  using F = gpu::Features;
  using D = gpu::DownlevelFlags;
  struct Row {
    std::uint32_t capability;
    // One shared bit is enough, so Subgroup is granted by either SUBGROUP or SUBGROUP_VERTEX.
    F any_of;
  };
  static constexpr Row kFromFeatures[] = {
      {v::PushConstant, F::PUSH_CONSTANTS},
      {v::Float64, F::SHADER_F64},
      {v::PrimitiveIndex, F::SHADER_PRIMITIVE_INDEX},
      {v::SampledTextureAndStorageBufferArrayNonUniformIndexing,
       F::SAMPLED_TEXTURE_AND_STORAGE_BUFFER_ARRAY_NON_UNIFORM_INDEXING},
      {v::StorageTexture16BitNormFormats, F::TEXTURE_FORMAT_16BIT_NORM},
      {v::Multiview, F::MULTIVIEW},
      {v::EarlyDepthTest, F::SHADER_EARLY_DEPTH_TEST},
      {v::Int64, F::SHADER_INT64},
      {v::DualSourceBlending, F::DUAL_SOURCE_BLENDING},
      {v::Subgroup, F::SUBGROUP | F::SUBGROUP_VERTEX},
      {v::SubgroupBarrier, F::SUBGROUP_BARRIER},
      {v::SubgroupVertexStage, F::SUBGROUP_VERTEX},
  };
  std::uint32_t caps = 0;
  for (const Row& r : kFromFeatures) {
    if ((f & r.any_of) != F{}) caps |= r.capability;
  }
  if ((downlevel & D::MULTISAMPLED_SHADING) != D{}) caps |= v::MultisampledShading;
  if ((downlevel & D::CUBE_ARRAY_TEXTURES) != D{}) caps |= v::CubeArrayTextures;
  return caps;
}

ShaderCache::ShaderCache(const renderer::RenderDevice& device, gpu::DownlevelFlags downlevel)
    : composer_(kestrin::compose::composer::Composer::with_capabilities(
          kestrin::compose::composer::Composer::non_validating(),
          render_resource::pipeline_cache::shader_capabilities(device.features(), downlevel))) {}

// Returns the module for a shader and a set of definitions, composing it on the first request. The
// caller holds shader_mutex, because this changes the composer and the cache entries.
quorvel_utils::Result<SharedModule, PipelineCacheError> ShaderCache::get(const renderer::RenderDevice& device,
                                                                         CachedPipelineId pipeline, ShaderId id,
                                                                         const std::vector<ShaderDefVal>& defs) {
  auto found = shaders_.find(id);
  if (found == shaders_.end()) {
    PipelineCacheError e = error_of(PipelineCacheError::Kind::ShaderNotLoaded);
    e.shader = id;
    return quorvel_utils::Err(std::move(e));
  }
  const Shader& shader = found->second;
  ShaderCacheEntry& entry = entries_[id];
  auto is_asset = [](const ShaderImport& i) { return i.kind == ShaderImport::Kind::AssetPath; };
  // Counts only imports by asset path. With two declared and one resolved the shader is not ready,
  // and the error returned is one that gets retried.
  std::size_t declared = std::count_if(shader.imports.begin(), shader.imports.end(), is_asset);
  std::size_t resolved = std::count_if(entry.resolved_imports.begin(), entry.resolved_imports.end(),
                                       [&](const auto& kv) { return is_asset(kv.first); });
  if (declared != resolved) return quorvel_utils::Err(error_of(PipelineCacheError::Kind::ShaderImportNotYetAvailable));
  // Registered before compiling, so a pipeline whose shader fails to compile is still found by
  // clear() and queued again when that shader changes.
  entry.pipelines.insert(pipeline);
  if (auto hit = entry.compiled_modules.find(defs); hit != entry.compiled_modules.end()) return hit->second;

  // The cache key stays the caller's `defs`; the definition added here depends only on the device.
  // Being last, it overrides a pipeline definition of the same name in def_map(), while the
  // shader's own definitions override both.
  std::vector<ShaderDefVal> all = defs;
  all.push_back(
      ShaderDefVal::UInt("AVAILABLE_STORAGE_BUFFER_BINDINGS", device.limits().max_storage_buffers_per_shader_stage));
  QUORVEL_DEBUG("quorvel_render::render_resource::pipeline_cache", "processing shader ", id.debug_format(),
                ", with shader defs ", shader::defs_debug_format(all));
  if (shader.source.kind != shader::ShaderSource::Kind::Wgsl) {
    return quorvel_utils::Err(
        error_of(PipelineCacheError::Kind::CreateShaderModule, "only WGSL shaders can be composed: " + shader.path));
  }
  // Holds the shaders on the current import path, starting with this one, so that an import
  // leading back to any of them is recognised.
  std::vector<ShaderId> chain{id};
  for (const ShaderImport& import : shader.imports) {
    auto added = add_import_to_composer(import, chain);
    if (added.is_err()) return quorvel_utils::Err(std::move(added.error()));
  }
  kestrin::compose::composer::FinalModuleDescriptor desc;
  desc.source = shader.source_text();
  desc.file_path = shader.path;
  desc.shader_defs = def_map(all, shader.shader_defs);
  auto composed = composer_.make_final_module(std::move(desc));
  if (composed.is_err()) {
    PipelineCacheError e = error_of(PipelineCacheError::Kind::ProcessShaderError);
    e.composer = std::move(composed.error());
    return quorvel_utils::Err(std::move(e));
  }
  const shader_traits::ShaderTraits traits = shader_traits::shader_traits(composed.value());
  // Catches validation errors from creating the module so they become a result. Each push needs
  // its pop, so nothing may return between the two.
  device.gpu().push_error_scope(gpu::ErrorFilter::Validation);
  ::shader::back::spv::Options options;
  options.capabilities = composer_.capabilities;
  gpu::ShaderModule module =
      shader_gpu::create_shader_module(device.gpu(), shader.path, std::move(composed).unwrap(), std::move(options));
  if (std::optional<gpu::Error> err = device.gpu().pop_error_scope();
      err && err->type == gpu::ErrorFilter::Validation) {
    return quorvel_utils::Err(error_of(PipelineCacheError::Kind::CreateShaderModule, err->message));
  }
  auto shared = std::make_shared<const gpu::ShaderModule>(std::move(module));
  // Module and traits are stored under the same key, and only on success; create() looks the
  // traits up right after this call.
  entry.compiled_modules.emplace(defs, shared);
  entry.module_traits.emplace(defs, traits);
  return shared;
}

// An unknown shader or set of definitions gives default traits, not an error.
shader_traits::ShaderTraits ShaderCache::traits(ShaderId id, const std::vector<ShaderDefVal>& defs) const {
  auto entry = entries_.find(id);
  if (entry == entries_.end()) return {};
  auto found = entry->second.module_traits.find(defs);
  return found == entry->second.module_traits.end() ? shader_traits::ShaderTraits{} : found->second;
}

// Adds an import to the composer after everything it imports itself, depth first. An import that
// is already defined, or that has no loaded provider, counts as success and adds nothing.
quorvel_utils::Result<void, PipelineCacheError> ShaderCache::add_import_to_composer(const ShaderImport& import,
                                                                                    std::vector<ShaderId>& chain) {
  const std::string name = import.module_name();
  if (composer_.contains_module_definition(name)) return {};
  auto provider = import_providers_.find(import);
  if (provider == import_providers_.end()) return {};
  auto shader = shaders_.find(provider->second);
  if (shader == shaders_.end()) return {};
  if (auto at = std::find(chain.begin(), chain.end(), provider->second); at != chain.end()) {
    // Composing would recurse for ever; name the shaders that close the loop.
    std::string text = "shader imports form a cycle:";
    for (auto it = at; it != chain.end(); ++it) {
      auto s = shaders_.find(*it);
      text += " " + (s != shaders_.end() ? s->second.path : it->debug_format()) + " ->";
    }
    text += " " + shader->second.path;
    return quorvel_utils::Err(error_of(PipelineCacheError::Kind::ImportCycle, std::move(text)));
  }
  chain.push_back(provider->second);
  for (const ShaderImport& inner : shader->second.imports) {
    auto added = add_import_to_composer(inner, chain);
    if (added.is_err()) return added;
  }
  // Taken off once its imports are done, so two shaders that both import a third do not look like
  // a cycle.
  chain.pop_back();
  const Shader& s = shader->second;
  if (s.source.kind != shader::ShaderSource::Kind::Wgsl) {
    return quorvel_utils::Err(
        error_of(PipelineCacheError::Kind::CreateShaderModule, "only WGSL shaders can be imported: " + s.path));
  }
  kestrin::compose::composer::ModuleDescriptor desc;
  desc.source = s.source_text();
  desc.file_path = s.path;
  desc.extra_imports = s.additional_imports;
  desc.shader_defs = def_map(s.shader_defs, {});
  // A shader known by asset path is registered under the module name its importers look up, the
  // same one the check at the top of this function uses.
  if (s.import_path.kind == ShaderImport::Kind::AssetPath) desc.as_name = s.import_path.module_name();
  auto added = composer_.add_module_definition(std::move(desc));
  if (added.is_err()) {
    PipelineCacheError e = error_of(PipelineCacheError::Kind::ProcessShaderError);
    e.composer = std::move(added.error());
    return quorvel_utils::Err(std::move(e));
  }
  return {};
}

// Drops the compiled modules of a shader and of all that import it, directly or through others,
// and returns the pipelines that used them. If B imports A and C imports B, clearing A covers all
// three. The list may repeat an id, which requeue() copes with.
std::vector<CachedPipelineId> ShaderCache::clear(ShaderId id) {
  std::vector<CachedPipelineId> out;
  // Visited ids end the walk when imports form a cycle.
  std::unordered_set<ShaderId, IdHash> seen;
  std::vector<ShaderId> stack{id};
  while (!stack.empty()) {
    ShaderId at = stack.back();
    stack.pop_back();
    if (!seen.insert(at).second) continue;
    auto entry = entries_.find(at);
    if (entry == entries_.end()) continue;
    entry->second.compiled_modules.clear();
    out.insert(out.end(), entry->second.pipelines.begin(), entry->second.pipelines.end());
    for (const ShaderId& d : entry->second.dependents) stack.push_back(d);
    if (auto s = shaders_.find(at); s != shaders_.end()) {
      // Without this the composer would go on using the old source, as add_import_to_composer()
      // skips names already defined.
      composer_.remove_module_definition(s->second.import_path.module_name());
    }
  }
  return out;
}

// Removes the shader as an importer everywhere: from its providers' dependents, from its own
// resolved imports and from the lists still waiting for a provider. Shaders that import this one
// stay linked.
void ShaderCache::unbind_imports(ShaderId id) {
  auto entry = entries_.find(id);
  if (entry != entries_.end()) {
    for (const auto& [import, provider] : entry->second.resolved_imports) {
      if (auto p = entries_.find(provider); p != entries_.end()) p->second.dependents.erase(id);
    }
    entry->second.resolved_imports.clear();
  }
  for (auto& [import, ids] : waiting_for_import_) ids.erase(std::remove(ids.begin(), ids.end(), id), ids.end());
}

std::vector<CachedPipelineId> ShaderCache::set_shader(ShaderId id, Shader shader) {
  // Has to run while the old copy is still in shaders_, because clear() takes the module name to
  // remove from it.
  std::vector<CachedPipelineId> out = clear(id);
  // A replaced copy may have provided another import path or imported other modules; stale
  // bindings would keep a pipeline on a module composed from the old import.
  if (auto old = shaders_.find(id); old != shaders_.end()) {
    auto p = import_providers_.find(old->second.import_path);
    // The path is given up only if this shader still provides it and the new copy uses another
    // one.
    if (p != import_providers_.end() && p->second == id && !(old->second.import_path == shader.import_path)) {
      import_providers_.erase(p);
    }
  }
  unbind_imports(id);

  ShaderCacheEntry& self = entries_[id];
  if (auto p = import_providers_.find(shader.import_path); p != import_providers_.end() && !(p->second == id)) {
    // Another shader provided this path: its importers move over to this one.
    ShaderId previous = p->second;
    std::vector<CachedPipelineId> again = clear(previous);
    out.insert(out.end(), again.begin(), again.end());
    ShaderCacheEntry& prev = entries_[previous];
    // Only importers that resolved this very path to the previous shader move; erase() returns the
    // next iterator, so the walk continues correctly.
    for (auto it = prev.dependents.begin(); it != prev.dependents.end();) {
      ShaderCacheEntry& dep = entries_[*it];
      auto r = dep.resolved_imports.find(shader.import_path);
      if (r != dep.resolved_imports.end() && r->second == previous) {
        r->second = id;
        entries_[id].dependents.insert(*it);
        it = prev.dependents.erase(it);
      } else {
        ++it;
      }
    }
  }
  (void)self;
  import_providers_[shader.import_path] = id;
  if (auto w = waiting_for_import_.find(shader.import_path); w != waiting_for_import_.end()) {
    // The list is moved out and emptied first, so a later provider of this path does not bind the
    // same shaders from it again.
    std::vector<ShaderId> ids = std::move(w->second);
    w->second.clear();
    for (const ShaderId& waiting : ids) {
      entries_[waiting].resolved_imports.insert_or_assign(shader.import_path, id);
      entries_[id].dependents.insert(waiting);
    }
  }
  // Each import is either linked to its provider in both directions or put on the waiting list,
  // which a later set_shader() for that path resolves.
  for (const ShaderImport& import : shader.imports) {
    if (auto p = import_providers_.find(import); p != import_providers_.end()) {
      entries_[id].resolved_imports.insert_or_assign(import, p->second);
      entries_[p->second].dependents.insert(id);
    } else {
      waiting_for_import_[import].push_back(id);
    }
  }
  shaders_.insert_or_assign(id, std::move(shader));
  return out;
}

// Pipelines that used the shader are returned for queuing again; they then fail with
// ShaderNotLoaded and are retried until it is set once more.
std::vector<CachedPipelineId> ShaderCache::remove(ShaderId id) {
  std::vector<CachedPipelineId> out = clear(id);
  if (auto s = shaders_.find(id); s != shaders_.end()) {
    auto p = import_providers_.find(s->second.import_path);
    // Another shader may have taken over the path since, and its registration has to stay.
    if (p != import_providers_.end() && p->second == id) import_providers_.erase(p);
    shaders_.erase(s);
  }
  return out;
}

// Mixes in layout ids first, then the range numbers, so order matters. A single layout with id 5
// and no ranges gives 17 * 31 + 5 = 532.
std::size_t LayoutKeyHash::operator()(const LayoutKey& k) const {
  std::size_t h = 17;
  for (const auto& l : k.layouts) h = h * 31 + l.value;
  for (std::uint32_t r : k.ranges) h = h * 31 + r;
  return h;
}

// Returns one shared layout for equal bind group layouts and push constant ranges in equal order.
// The caller holds layout_mutex.
gpu::PipelineLayout LayoutCache::get(const renderer::RenderDevice& device, const std::vector<BindGroupLayout>& layouts,
                                     const std::vector<gpu::PushConstantRange>& ranges) {
  LayoutKey key;
  for (const auto& l : layouts) key.layouts.push_back(l.id());
  // Each range becomes three numbers: stages, start and end.
  for (const auto& r : ranges) key.ranges.insert(key.ranges.end(), {std::uint32_t(r.stages), r.start, r.end});
  if (auto hit = layouts_.find(key); hit != layouts_.end()) return hit->second;
  gpu::PipelineLayoutDescriptor desc;
  for (const auto& l : layouts) desc.bind_group_layouts.push_back(l.gpu());
  desc.push_constant_ranges = ranges;
  gpu::PipelineLayout layout = device.gpu().create_pipeline_layout(desc);
  layouts_.emplace(std::move(key), layout);
  return layout;
}

// State used both by the cache and by creations on the pool. Creations hold it by shared_ptr, so
// it stays alive and at the same address when the cache is moved.
struct PipelineCache::Shared {
  Shared(const renderer::RenderDevice& device, gpu::DownlevelFlags downlevel) : shaders(device, downlevel) {}
  std::mutex shader_mutex;
  ShaderCache shaders;
  std::mutex layout_mutex;
  LayoutCache layouts;
  // Guards new_pipelines, which lets the const queue functions add entries through a shared
  // reference.
  std::mutex new_mutex;
  std::vector<CachedPipeline> new_pipelines;
};

// A creation on the pool. Its task only borrows the inputs, and the cache lets go of them and
// of the task's output on its own thread: after the task has finished, or at once when it has
// not started (it then never does). A pool thread never releases a pipeline, module, layout or
// device, which one doing so after the cache is gone could do while the process runs the
// driver's exit handlers.
struct PipelineCreation {
  struct Inputs {
    renderer::RenderDevice device;
    std::shared_ptr<PipelineCache::Shared> shared;
    std::optional<renderer::RenderQueue> warm_queue;
    CachedPipelineId id;
    std::shared_ptr<const PipelineDescriptor> descriptor;
  };
  // The handshake between pool and cache. Under the mutex either `started` or `withdrawn` is set,
  // never both, so a task runs completely or not at all.
  struct Start {
    std::mutex mutex;
    bool started = false;
    bool withdrawn = false;
    std::optional<Inputs> inputs;
  };

  std::shared_ptr<Start> start = std::make_shared<Start>();
  quorvel_tasks::Task<CachedPipelineState> task;

  PipelineCreation() = default;
  PipelineCreation(const PipelineCreation&) = delete;
  PipelineCreation& operator=(const PipelineCreation&) = delete;
  // Keeps it from starting; false when it has started already.
  bool withdraw() {
    std::lock_guard lock(start->mutex);
    if (!start->started) start->withdrawn = true;
    return start->withdrawn;
  }
  // Blocks until a running task ends, so it must not run while holding a lock that create() needs.
  ~PipelineCreation() {
    if (!withdraw()) {
      try {
        task.wait();
        (void)task.take_output();
      } catch (...) {
        // A creation's panic cannot be raised from here: it ends with the creation.
      }
    }
    std::lock_guard lock(start->mutex);
    // Only now is the task done or barred from starting, so nothing still reads the inputs it
    // borrowed.
    start->inputs.reset();
  }
};

PipelineCache::PipelineCache(renderer::RenderDevice device, const renderer::RenderAdapter& adapter,
                             bool synchronous_pipeline_compilation)
    : device_(std::move(device)),
      synchronous_(synchronous_pipeline_compilation),
      shared_(std::make_shared<Shared>(device_, adapter.adapter.get_downlevel_capabilities().flags)) {
  shader_gpu::install_ir_translator();
}
// Without an adapter to ask, all downlevel flags count as present, which grants the multisampled
// shading and cube array capabilities.
PipelineCache::PipelineCache(renderer::RenderDevice device, bool synchronous_pipeline_compilation)
    : device_(std::move(device)),
      synchronous_(synchronous_pipeline_compilation),
      shared_(std::make_shared<Shared>(device_, gpu::DownlevelFlags(~0u))) {
  shader_gpu::install_ir_translator();
}
// Fixed when the cache is made: no lock, so a system asking never waits behind a pipeline
// being made on the pool.
std::uint32_t PipelineCache::shader_capabilities() const { return shared_->shaders.capabilities(); }
// Running creations hold no pointer to the cache itself, only to Shared and their own inputs, so
// they carry on undisturbed.
PipelineCache::PipelineCache(PipelineCache&&) noexcept = default;
void PipelineCache::end_creations() {
  // All are withdrawn before any is waited for: a queued one must not start meanwhile.
  for (CachedPipeline& p : pipelines_)
    if (p.state.creating) p.state.creating->withdraw();
  for (auto& creation : retired_) creation->withdraw();
  retired_.clear();
  for (CachedPipeline& p : pipelines_) p.state.creating.reset();
}
PipelineCache& PipelineCache::operator=(PipelineCache&& other) noexcept {
  if (this == &other) return *this;
  // The creations of this cache have to end before its members are replaced. The self-assignment
  // check above keeps a cache from ending its own creations and then moving from itself.
  end_creations();
  device_ = std::move(other.device_);
  synchronous_ = other.synchronous_;
  warm_queue_ = std::move(other.warm_queue_);
  pipelines_ = std::move(other.pipelines_);
  retired_ = std::move(other.retired_);
  waiting_ = std::move(other.waiting_);
  shared_ = std::move(other.shared_);
  return *this;
}
PipelineCache::~PipelineCache() { end_creations(); }

// The id is the index the entry will have after process_queue() appends it: with 5 entries in
// place and 2 queued, the next id is 7. This relies on pipelines_ never shrinking and on entries
// being appended in queue order.
CachedRenderPipelineId PipelineCache::queue_render_pipeline(RenderPipelineDescriptor descriptor) const {
  std::lock_guard lock(shared_->new_mutex);
  CachedPipelineId id = pipelines_.size() + shared_->new_pipelines.size();
  shared_->new_pipelines.push_back({std::make_shared<const PipelineDescriptor>(std::move(descriptor)), {}});
  return {id};
}

CachedComputePipelineId PipelineCache::queue_compute_pipeline(ComputePipelineDescriptor descriptor) const {
  std::lock_guard lock(shared_->new_mutex);
  CachedPipelineId id = pipelines_.size() + shared_->new_pipelines.size();
  shared_->new_pipelines.push_back({std::make_shared<const PipelineDescriptor>(std::move(descriptor)), {}});
  return {id};
}

// An id never handed out panics. The state behind the returned reference may change with the next
// process_queue().
const CachedPipelineState& PipelineCache::get_state(CachedPipelineId id) const {
  if (id < pipelines_.size()) return pipelines_[id].state;
  // Handed out but not yet moved in by a processing pass.
  static const CachedPipelineState queued;
  std::lock_guard lock(shared_->new_mutex);
  const std::size_t len = pipelines_.size() + shared_->new_pipelines.size();
  if (id < len) return queued;
  quorvel_utils::panic("index out of bounds: the len is " + std::to_string(len) + " but the index is " +
                       std::to_string(id));
}

// Returns null while the pipeline is not ready, after a failure, and for an id that belongs to a
// compute pipeline.
const RenderPipeline* PipelineCache::get_render_pipeline(CachedRenderPipelineId id) const {
  const CachedPipelineState& s = get_state(id.id);
  return s.kind == CachedPipelineState::Kind::Ok ? std::get_if<RenderPipeline>(&*s.pipeline) : nullptr;
}

const RenderPipelineDescriptor* PipelineCache::get_render_pipeline_descriptor(CachedRenderPipelineId id) const {
  // Unlike get_state() this does not panic on an unknown id, and an entry not yet moved in by
  // process_queue() also gives null.
  if (id.id >= pipelines_.size()) return nullptr;
  return std::get_if<RenderPipelineDescriptor>(pipelines_[id.id].descriptor.get());
}

const ComputePipeline* PipelineCache::get_compute_pipeline(CachedComputePipelineId id) const {
  const CachedPipelineState& s = get_state(id.id);
  return s.kind == CachedPipelineState::Kind::Ok ? std::get_if<ComputePipeline>(&*s.pipeline) : nullptr;
}

// Waits for a creation that is under way; an entry in any other state is left as it is.
void PipelineCache::block_on_render_pipeline(CachedRenderPipelineId id) {
  if (id.id >= pipelines_.size()) process_queue();
  CachedPipelineState& state = pipelines_[id.id].state;
  if (state.kind != CachedPipelineState::Kind::Creating) return;
  state.creating->task.wait();
  std::optional<CachedPipelineState> done = state.creating->task.take_output();
  // A creation that ended without a result (its pool shut down) is tried again.
  state = done ? std::move(*done) : CachedPipelineState{};
  // Back on the waiting list, so that the next pass reports or retries the failure.
  if (state.kind != CachedPipelineState::Kind::Ok) waiting_.insert(id.id);
}

void PipelineCache::process_queue() {
  // Only finished creations are dropped here, so their destructors do not hold up this thread.
  std::erase_if(retired_, [](const std::shared_ptr<PipelineCreation>& c) { return c->task.is_finished(); });
  // The pass works on its own copy while process_pipeline() fills waiting_ for the next one. Each
  // id is thus handled once per pass, and the loop is not disturbed by insertions.
  std::unordered_set<CachedPipelineId> waiting = std::move(waiting_);
  waiting_.clear();
  {
    std::lock_guard lock(shared_->new_mutex);
    for (CachedPipeline& p : shared_->new_pipelines) {
      // The index about to be filled is the id that queuing handed out.
      waiting.insert(pipelines_.size());
      pipelines_.push_back(std::move(p));
    }
    shared_->new_pipelines.clear();
  }
  for (CachedPipelineId id : waiting) process_pipeline(id, pipelines_[id]);
}

void PipelineCache::process_pipeline(CachedPipelineId id, CachedPipeline& entry) {
  using K = CachedPipelineState::Kind;
  switch (entry.state.kind) {
    case K::Queued: {
      entry.state = start_creation(id, entry);
      // Also needed when the creation ran inline and is already finished: the next pass drops an
      // Ok entry or deals with an Err.
      waiting_.insert(id);
      return;
    }
    case K::Creating: {
      quorvel_tasks::Task<CachedPipelineState>& task = entry.state.creating->task;
      if (!task.is_finished()) {
        waiting_.insert(id);
        return;
      }
      std::optional<CachedPipelineState> done = task.take_output();
      entry.state = done ? std::move(*done) : CachedPipelineState{};
      if (entry.state.kind != K::Ok) waiting_.insert(id);
      return;
    }
    case K::Ok: return;
    case K::Err: {
      const PipelineCacheError& e = *entry.state.error;
      if (e.retried()) {
        // This pass only resets the state; the next one starts the new attempt. The error that `e`
        // refers to is gone after this line.
        entry.state = {};
        waiting_.insert(id);
      } else if (e.kind == PipelineCacheError::Kind::ProcessShaderError) {
        // Rendering the diagnostic reads the composer, which a creation on the pool may be
        // changing at the same time.
        std::lock_guard lock(shared_->shader_mutex);
        QUORVEL_ERROR("quorvel_render::render_resource::pipeline_cache", "failed to process shader:\n",
                      e.composer->render_diagnostic(shared_->shaders.composer()));
      } else if (e.kind == PipelineCacheError::Kind::CreateShaderModule) {
        QUORVEL_ERROR("quorvel_render::render_resource::pipeline_cache", "failed to create shader module: ", e.message);
      } else {
        QUORVEL_ERROR("quorvel_render::render_resource::pipeline_cache", e.message);
      }
      // Other errors are logged once and leave the waiting list, until a shader change brings the
      // pipeline back through requeue().
      return;
    }
  }
}

CachedPipelineState PipelineCache::start_creation(CachedPipelineId id, const CachedPipeline& entry) {
  // The async pool is for work nobody waits for; the compute pool's workers run the schedule,
  // and one waiting there on a creation queued behind it would never wake.
  const quorvel_tasks::TaskPool* pool = quorvel_tasks::AsyncComputeTaskPool::try_get();
  // Without workers nobody would ever run the task.
  if (synchronous_ || pool == nullptr || pool->thread_num() == 0) {
    return create(device_, *shared_, warm_queue_, id, *entry.descriptor);
  }
  CachedPipelineState s;
  s.kind = CachedPipelineState::Kind::Creating;
  s.creating = std::make_shared<PipelineCreation>();
  // The descriptor is shared and the rest copied, so the task does not depend on the entry, which
  // may move when pipelines_ grows.
  s.creating->start->inputs.emplace(PipelineCreation::Inputs{device_, shared_, warm_queue_, id, entry.descriptor});
  // Captures only the Start block, not the PipelineCreation, whose destructor waits for this very
  // task.
  s.creating->task = pool->spawn([start = s.creating->start] {
    {
      std::lock_guard lock(start->mutex);
      if (start->withdrawn) return CachedPipelineState{};
      start->started = true;
    }
    // Read without the lock: once `started` is set, the destructor waits for the task before it
    // clears the inputs.
    const PipelineCreation::Inputs& in = *start->inputs;
    return create(in.device, *in.shared, in.warm_queue, in.id, *in.descriptor);
  });
  return s;
}

// Builds one pipeline from its descriptor and returns either Ok with the pipeline or Err with the
// reason. It takes everything it needs as arguments, so it runs the same on the pool and on the
// caller's thread.
CachedPipelineState PipelineCache::create(const renderer::RenderDevice& device, Shared& shared,
                                          const std::optional<renderer::RenderQueue>& warm_queue, CachedPipelineId id,
                                          const PipelineDescriptor& d) {
  CachedPipelineState s;
  const auto* render = std::get_if<RenderPipelineDescriptor>(&d);
  const auto* compute = std::get_if<ComputePipelineDescriptor>(&d);
  struct Stage {
    ShaderId shader;
    // Points into the descriptor, which the caller keeps alive for the whole call.
    const std::vector<ShaderDefVal>* defs;
  };
  std::vector<Stage> stages;
  if (render) {
    stages.push_back({render->vertex.shader.id(), &render->vertex.shader_defs});
    if (render->fragment) stages.push_back({render->fragment->shader.id(), &render->fragment->shader_defs});
  } else {
    stages.push_back({compute->shader.id(), &compute->shader_defs});
  }
  const std::vector<BindGroupLayout>& layout = render ? render->layout : compute->layout;
  const std::vector<gpu::PushConstantRange>& ranges = render ? render->push_constant_ranges : compute->push_constant_ranges;
  std::vector<SharedModule> modules;
  gpu::PipelineLayout pipeline_layout;  // empty: none
  {
    // Shader composition is serialised by this lock. Code that needs both locks has to take them
    // in this order.
    std::lock_guard shaders(shared.shader_mutex);
    std::lock_guard layouts(shared.layout_mutex);
    // In stage order, so a failing fragment shader leaves the vertex module compiled.
    for (const Stage& stage : stages) {
      auto module = shared.shaders.get(device, id, stage.shader, *stage.defs);
      if (module.is_err()) {
        s.kind = CachedPipelineState::Kind::Err;
        s.error = std::move(module.error());
        return s;
      }
      modules.push_back(std::move(module).unwrap());
    }
    if (render) {
      s.vertex_traits = shared.shaders.traits(stages[0].shader, *stages[0].defs);
      if (render->fragment) s.fragment_traits = shared.shaders.traits(stages[1].shader, *stages[1].defs);
    }
    // Without bind groups or push constants the device derives the layout from the shaders.
    if (!layout.empty() || !ranges.empty()) pipeline_layout = shared.layouts.get(device, layout, ranges);
  }
  // Both locks are released by now, so slow pipeline creation does not hold up other shader work.
  // The shared pointers in `modules` keep the modules alive even if clear() drops them from the
  // cache meanwhile.
  s.kind = CachedPipelineState::Kind::Ok;
  if (compute) {
    gpu::ComputePipelineDescriptor g;
    g.label = compute->label.value_or("");
    g.layout = pipeline_layout;
    g.compute.module = *modules[0];
    g.compute.entry_point = compute->entry_point;
    g.compute.options.zero_initialize_workgroup_memory = compute->zero_initialize_workgroup_memory;
    s.pipeline = Pipeline(device.create_compute_pipeline(g));
    return s;
  }
  gpu::RenderPipelineDescriptor g;
  g.label = render->label.value_or("");
  g.layout = pipeline_layout;
  g.vertex.module = *modules[0];
  g.vertex.entry_point = render->vertex.entry_point;
  g.vertex.buffers = render->vertex.buffers;
  g.vertex.options.zero_initialize_workgroup_memory = render->zero_initialize_workgroup_memory;
  if (render->fragment) {
    // modules[1] exists exactly when there is a fragment stage, as stages were added in that
    // order.
    g.fragment = gpu::FragmentState{*modules[1], render->fragment->entry_point, render->fragment->targets, {}};
    g.fragment->options.zero_initialize_workgroup_memory = render->zero_initialize_workgroup_memory;
  }
  g.primitive = render->primitive;
  g.depth_stencil = render->depth_stencil;
  g.multisample = render->multisample;
  RenderPipeline pipeline = device.create_render_pipeline(g);
  if (warm_queue) warm(device, *warm_queue, *render, pipeline);
  s.pipeline = Pipeline(std::move(pipeline));
  return s;
}

// Draws once with the new pipeline into a one-pixel texture and submits it, so the pipeline has
// been used before its first real draw.
void PipelineCache::warm(const renderer::RenderDevice& render_device, const renderer::RenderQueue& queue,
                         const RenderPipelineDescriptor& d, const RenderPipeline& pipeline) {
  // Only simple pipelines are drawn: no vertex buffers, no bind groups, one colour target.
  if (!d.vertex.buffers.empty() || !d.layout.empty() || !d.push_constant_ranges.empty() || d.depth_stencil ||
      !d.fragment || d.fragment->targets.size() != 1 || !d.fragment->targets[0]) {
    return;
  }
  const gpu::Device& device = render_device.gpu();
  gpu::TextureDescriptor td;
  td.label = "pipeline warm-up";
  td.size = {1, 1, 1};
  // The sample count and the format have to match the pipeline, or the pass could not use it.
  td.sample_count = d.multisample.count;
  td.format = d.fragment->targets[0]->format;
  td.usage = gpu::TextureUsages::RENDER_ATTACHMENT;
  gpu::Texture target = device.create_texture(td);
  gpu::CommandEncoder encoder = device.create_command_encoder("pipeline warm-up");
  {
    gpu::RenderPass pass =
        encoder.begin_render_pass({"pipeline warm-up", {gpu::RenderPassColorAttachment{target.create_view()}}});
    pass.set_pipeline(pipeline.gpu());
    pass.draw(3);
    // The pass has to end before the encoder can be finished.
    pass.end();
  }
  queue.gpu().submit(encoder.finish());
}

// Sends pipelines back to Queued. A repeated id changes nothing: its state is already reset and
// waiting_ is a set.
void PipelineCache::requeue(const std::vector<CachedPipelineId>& ids) {
  for (CachedPipelineId id : ids) {
    if (id >= pipelines_.size()) quorvel_utils::panic("pipeline id outside the cache");
    // A running creation's result is of no use now, but it is dropped here once finished.
    if (auto& creating = pipelines_[id].state.creating; creating && !creating->withdraw())
      retired_.push_back(std::move(creating));
    pipelines_[id].state = {};
    waiting_.insert(id);
  }
}

// Takes the mutex that creations hold while composing, so this can wait for a compilation in
// progress.
void PipelineCache::set_shader(ShaderId id, const Shader& shader) {
  std::lock_guard lock(shared_->shader_mutex);
  requeue(shared_->shaders.set_shader(id, shader));
}

void PipelineCache::remove_shader(ShaderId id) {
  std::lock_guard lock(shared_->shader_mutex);
  requeue(shared_->shaders.remove(id));
}

void process_pipeline_queue_system(quorvel_ecs::ResMut<PipelineCache> cache) { cache->process_queue(); }

void extract_shaders(quorvel_ecs::ResMut<PipelineCache> cache,
                     Extract<quorvel_ecs::Res<quorvel_asset::assets::Assets<Shader>>> shaders,
                     Extract<quorvel_ecs::event::EventReader<quorvel_asset::AssetEvent<Shader>>> events) {
  using EventKind = quorvel_asset::AssetEvent<Shader>::Kind;
  for (const auto& event : events->read()) {
    if (event.kind == EventKind::Added || event.kind == EventKind::Modified) {
      // The asset may be gone by the time its event is read; then there is nothing to set.
      if (const Shader* shader = (*shaders)->get(event.id)) cache->set_shader(event.id, *shader);
    } else if (event.kind == EventKind::Removed) {
      cache->remove_shader(event.id);
    }
  }
}

}  // namespace quorvel_render::render_resource::pipeline_cache
