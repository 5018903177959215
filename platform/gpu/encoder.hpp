#pragma once
// Private to the command encoder and its passes: the encoder's recording state.

#include "gpu/internal.hpp"

namespace gpu::detail {

struct BoundGroup {
  BindGroupImpl* group = nullptr;
  std::array<uint32_t, 16> offsets{};
  uint32_t count = 0;
};

struct EncoderImpl {
  enum class State { Open, InRender, InCompute, Finished };
  std::shared_ptr<DeviceImpl> device;
  std::string label;
  CmdSlot slot{};
  VkCommandBuffer cmd = VK_NULL_HANDLE;
  State state = State::Open;
  // The pass object recording now, by address (a move hands it on): a pass object that is not
  // this one has ended.
  const void* pass = nullptr;
  std::vector<Ref> refs;
  std::vector<std::shared_ptr<BufferImpl>> buffers;
  std::vector<std::shared_ptr<TextureImpl>> textures;
  std::optional<std::string> error;
  int debug_depth = 0, pass_debug_depth = 0;

  // Pass state.
  RenderPipelineImpl* rpipe = nullptr;
  ComputePipelineImpl* cpipe = nullptr;
  VkPipelineLayout bound_layout = VK_NULL_HANDLE;
  std::array<BoundGroup, 8> groups{};
  uint32_t dirty = 0;
  bool groups_checked = false;
  bool vbs_checked = false;  // every slot the pipeline reads is set; only a new pipeline or pass undoes it
  // The pipeline reads vertex buffers per vertex / per instance (the ranges to check).
  bool per_vertex_attributes = false, per_instance_attributes = false;
  struct Vb {
    BufferImpl* buf = nullptr;
    uint64_t size = 0;
  };
  std::array<Vb, 16> vbs{};
  BufferImpl* ib = nullptr;
  IndexFormat ib_format = IndexFormat::Uint16;
  uint64_t ib_size = 0;
  std::vector<std::optional<TextureFormat>> pass_colors;
  std::optional<TextureFormat> pass_depth;
  uint32_t pass_samples = 1;
  Extent3d pass_extent = {};
  bool viewport_empty = false;  // a viewport of no area, which Vulkan cannot take: draws draw nothing
  bool depth_ro = false, stencil_ro = false;
  std::shared_ptr<QuerySetImpl> occlusion;
  bool occlusion_active = false;
  uint32_t occlusion_index = 0;
  std::shared_ptr<QuerySetImpl> statistics;  // the active pipeline statistics query's set
  uint32_t statistics_index = 0;
  bool pass_label = false;                // the pass's own debug label is open
  // The render pass's hand-overs to a CPU device's rasteriser (RenderPassDescriptor::cpu_raster_chunk).
  std::shared_ptr<QuerySetImpl> handover;
  uint32_t handover_every = 0, handover_draws = 0, handovers = 0;
  void count_draw();
  struct Attachment {
    TextureImpl* texture;
    SubresourceRange range;
  };
  std::vector<Attachment> attachments;  // written by this render pass
  TextureImpl* ro_depth = nullptr;        // a read-only depth-stencil attachment may be sampled
  std::optional<PassTimestampWrites> ts;
  // What this command buffer has done to each query it touched: written (true) or reset since
  // (false). A query it never touched is as the buffers before it left it.
  std::map<std::pair<const QuerySetImpl*, uint32_t>, bool> query_written;
  std::vector<std::pair<std::shared_ptr<QuerySetImpl>, uint32_t>> query_resets;  // CommandBufferImpl::query_resets

  ~EncoderImpl() {
    if (slot.pool) {
      vkResetCommandPool(device->dev, slot.pool, 0);
      std::lock_guard lk(device->pool_mutex);
      device->free_cmds.push_back(slot);
    }
  }

  void fail(std::string msg) {
    if (!error) error = std::move(msg);
  }
  // A command on a finished encoder is an error of its own, reported now; one while a pass
  // has the encoder locked makes the encoder invalid, reported at finish.
  bool open(const char* what) {
    if (state == State::Open) return true;
    if (state == State::Finished)
      device->validation("Command encoder " + quoted(label) + ": " + what + ": the encoder is finished");
    else
      fail(std::string(what) + ": the encoder is locked by an open pass");
    return false;
  }
  // The encoder a pass command records into. None for a pass that failed to begin or was
  // still open at finish (the encoder holds the error), or was moved from; a pass that has
  // ended reports the command now.
  static EncoderImpl* recording(const std::shared_ptr<EncoderImpl>& enc, const void* pass, State in, const char* what) {
    if (!enc) return nullptr;
    if (enc->pass == pass) return enc->state == in ? enc.get() : nullptr;
    enc->device->validation("Command encoder " + quoted(enc->label) + ": " + what + ": the " +
                            (in == State::InRender ? "render" : "compute") + " pass has ended");
    return nullptr;
  }
  // The objects a command is given belong to the encoder's device (see `foreign`); otherwise the
  // encoder fails and the command records nothing.
  template <class... Objects>
  bool ours(const char* what, const Objects&... objects) {
    auto other = foreign(*device, objects...);
    if (other) fail(std::string(what) + ": " + *other);
    return !other;
  }
  void keep(const std::shared_ptr<BufferImpl>& b) { buffers.push_back(b); }
  void keep(const std::shared_ptr<TextureImpl>& t) { textures.push_back(t); }
  void reset_pass_state() {
    rpipe = nullptr;
    cpipe = nullptr;
    bound_layout = VK_NULL_HANDLE;
    groups = {};
    dirty = 0;
    groups_checked = false;
    vbs_checked = false;
    vbs = {};
    ib = nullptr;
    ib_size = 0;
    pass_colors.clear();
    pass_depth.reset();
    occlusion.reset();
    statistics.reset();
    occlusion_active = false;
    ts.reset();
    pass_debug_depth = 0;
    pass_label = false;
    handover.reset();
    handover_every = handover_draws = handovers = 0;
    attachments.clear();
    ro_depth = nullptr;
    viewport_empty = false;
  }

  void set_bind_group(uint32_t index, const BindGroup& group, std::span<const uint32_t> offsets, const char* what) {
    if (!ours(what, group)) return;
    std::optional<std::span<const DynamicBinding>> dynamic;
    if (group.valid()) dynamic = impl_of(group)->dynamic;
    if (auto r = validation::bind_group_use(index, dynamic, offsets, device->limits); r.is_err()) {
      fail(std::string(what) + ": " + r.error().message);
      return;
    }
    auto* g = impl_of(group).get();
    // Other mip levels or layers of an attachment's texture may be sampled.
    for (size_t i = 0; i < g->textures.size() && !attachments.empty(); ++i) {
      TextureImpl* t = g->textures[i].get();
      if (t == ro_depth) continue;
      for (const Attachment& a : attachments)
        if (a.texture == t && a.range.overlaps(g->texture_ranges[i])) {
          fail(std::string(what) + ": texture \"" + t->desc.label + "\" of bind group " + num(index) +
               " is also an attachment of this render pass");
          return;
        }
    }
    auto& bg = groups[index];
    if (refs.empty() || refs.back().get() != g) {
      refs.push_back(impl_of(group));
      // A group set in a pass uses its resources: the submit checks them as any other use.
      buffers.insert(buffers.end(), g->buffers.begin(), g->buffers.end());
      textures.insert(textures.end(), g->textures.begin(), g->textures.end());
    }
    // A group of the layout already checked (new dynamic offsets, most often) keeps the check.
    if (!bg.group || bg.group->layout != g->layout) groups_checked = false;
    bg.group = g;
    bg.count = static_cast<uint32_t>(offsets.size());
    std::copy(offsets.begin(), offsets.end(), bg.offsets.begin());
    dirty |= 1u << index;
  }

  // Checks the bind groups against the pipeline's layout and binds the changed ones.
  bool flush_groups(PipelineLayoutImpl& pl, std::span<const MinBufferSize> min_sizes, VkPipelineBindPoint point,
                    const char* what) {
    uint32_t n = static_cast<uint32_t>(pl.groups.size());
    // Most draws change no group: nothing to check or bind.
    if (groups_checked && !(dirty & ((1u << n) - 1))) return true;
    // A new pipeline or group: what the shaders need of each buffer, against what is bound.
    for (const MinBufferSize& m : min_sizes) {
      const auto* g = m.group < groups.size() ? groups[m.group].group : nullptr;
      if (!g) continue;  // refused below
      for (const auto& [binding, bound] : g->buffer_sizes)
        if (binding == m.binding) {
          if (auto r = validation::bound_buffer_size(m.group, m.binding, bound, m.size); r.is_err()) {
            fail(std::string(what) + ": " + r.error().message);
            return false;
          }
        }
    }
    if (!groups_checked) {
      for (size_t i = 0; i < pl.groups.size(); ++i) {
        auto* g = groups[i].group;
        if (!g) {
          fail(std::string(what) + ": bind group " + num(i) + " is not set, but the pipeline uses it");
          return false;
        }
        auto* want = pl.groups[i].get();
        if (g->layout.get() != want && g->layout->signature != want->signature) {
          fail(std::string(what) + ": bind group " + num(i) + " does not match the pipeline's bind group layout " +
               num(i));
          return false;
        }
      }
      groups_checked = true;
    }
    for (uint32_t bits = dirty & ((1u << n) - 1); bits; bits &= bits - 1) {
      uint32_t i = static_cast<uint32_t>(__builtin_ctz(bits));
      auto& bg = groups[i];
      vkCmdBindDescriptorSets(cmd, point, pl.layout, i, 1, &bg.group->set, bg.count, bg.offsets.data());
    }
    dirty &= ~((1u << n) - 1);
    return true;
  }

  void bind_pipeline_layout(PipelineLayoutImpl& pl) {
    if (bound_layout != pl.layout) {
      bound_layout = pl.layout;
      for (uint32_t i = 0; i < groups.size(); ++i)
        if (groups[i].group) dirty |= 1u << i;
    }
    groups_checked = false;
  }

  bool prepare_draw(const char* what) {
    if (state != State::InRender) {
      fail(std::string(what) + ": no render pass is open");
      return false;
    }
    if (!rpipe) {
      fail(std::string(what) + ": no pipeline is set");
      return false;
    }
    if (!flush_groups(*rpipe->layout, rpipe->min_sizes, VK_PIPELINE_BIND_POINT_GRAPHICS, what)) return false;
    if (vbs_checked) return true;
    for (size_t s = 0; s < rpipe->vertex_buffers.size(); ++s)
      if (!vbs[s].buf) {
        fail(std::string(what) + ": vertex buffer slot " + num(s) + " is not set, but the pipeline needs it");
        return false;
      }
    vbs_checked = true;
    return true;
  }

  bool check_vertex_range(const char* what, uint64_t first, uint64_t count, VertexStepMode mode) {
    // The passing case, decided without building a result; a failure takes the checked road
    // below for its message.
    if (count == 0) return true;
    if (!(mode == VertexStepMode::Vertex ? per_vertex_attributes : per_instance_attributes)) return true;
    bool fits = true;
    for (size_t s = 0; s < rpipe->vertex_buffers.size() && fits; ++s) {
      const auto& vb = rpipe->vertex_buffers[s];
      if (vb.step_mode != mode || vb.attributes.empty()) continue;
      fits = validation::vertex_bytes(first, count, vb.array_stride, rpipe->vertex_extent[s]).at_most(vbs[s].size);
    }
    if (fits) return true;
    std::array<uint64_t, 16> bound;
    for (size_t s = 0; s < bound.size(); ++s) bound[s] = vbs[s].size;
    auto r = validation::vertex_range(rpipe->vertex_buffers, rpipe->vertex_extent, bound, first, count, mode);
    if (r.is_err()) fail(std::string(what) + ": " + r.error().message);
    return r.is_ok();
  }

  bool check_indirect(const char* what, const Buffer& b, uint64_t offset, uint64_t bytes) {
    if (!ours(what, b)) return false;
    if (auto r = validation::indirect_range(buffer_facts(b), offset, bytes); r.is_err()) {
      fail(std::string(what) + ": " + r.error().message);
      return false;
    }
    // Consecutive indirect draws mostly read one buffer: kept once.
    const auto& impl = impl_of(b);
    if (buffers.empty() || buffers.back() != impl) keep(impl);
    return true;
  }

  // Outside a render pass: recorded now.
  void reset_queries(const std::shared_ptr<QuerySetImpl>& q, uint32_t first, uint32_t count) {
    vkCmdResetQueryPool(cmd, q->pool, first, count);
    for (uint32_t i = 0; i < count; ++i) query_written.insert_or_assign({q.get(), first + i}, false);
  }
  // Readies a query for a write or a begin: reset now outside a render pass; inside one, where no
  // reset can go, reset before the buffer runs, which works only for the buffer's first write of
  // it since it was last reset (a resolve resets the queries it reads).
  bool ready_query(const char* what, const std::shared_ptr<QuerySetImpl>& q, uint32_t index) {
    if (state != State::InRender) {
      reset_queries(q, index, 1);
      query_written[{q.get(), index}] = true;
      return true;
    }
    auto [it, fresh] = query_written.try_emplace({q.get(), index}, true);
    if (fresh) {
      query_resets.emplace_back(q, index);
      return true;
    }
    if (it->second) {
      fail(std::string(what) + ": query " + num(index) + " of query set " + quoted(q->desc.label) +
           " was already written in this command encoder and not resolved since");
      return false;
    }
    it->second = true;
    return true;
  }

  // Both pass kinds: one statistics query at a time, ended before the pass ends.
  void begin_statistics(const QuerySet& set, uint32_t index) {
    const char* what = "begin_pipeline_statistics_query";
    if (statistics) return fail(std::string(what) + ": a pipeline statistics query is already active");
    if (!check_query(what, set, index, QueryType::PipelineStatistics)) return;
    if (!ready_query(what, impl_of(set), index)) return;
    statistics = impl_of(set);
    statistics_index = index;
    vkCmdBeginQuery(cmd, statistics->pool, index, 0);
  }
  void end_statistics() {
    if (!statistics) return fail("end_pipeline_statistics_query: no pipeline statistics query is active");
    vkCmdEndQuery(cmd, statistics->pool, statistics_index);
    statistics.reset();
  }
  // At the end of a pass: a query left open is an error, and is closed for Vulkan's sake.
  void close_statistics(const char* pass) {
    if (!statistics) return;
    fail(std::string("end of ") + pass + ": a pipeline statistics query is still active");
    vkCmdEndQuery(cmd, statistics->pool, statistics_index);
    statistics.reset();
  }

  bool check_query(const char* what, const QuerySet& set, uint32_t index, QueryType type) {
    if (!ours(what, set)) return false;
    if (auto r = validation::query_use(set.valid() ? &impl_of(set)->desc : nullptr, index, type); r.is_err()) {
      fail(std::string(what) + ": " + r.error().message);
      return false;
    }
    refs.push_back(impl_of(set));
    return true;
  }

  void debug_push(std::string_view text, int& depth) {
    ++depth;
    auto* inst = device->inst;
    if (!inst->begin_label) return;
    std::string s(text);
    VkDebugUtilsLabelEXT l{VK_STRUCTURE_TYPE_DEBUG_UTILS_LABEL_EXT};
    l.pLabelName = s.c_str();
    inst->begin_label(cmd, &l);
  }
  void debug_pop(int& depth, const char* what) {
    if (depth <= 0) {
      fail(std::string(what) + ": pop_debug_group without a matching push_debug_group");
      return;
    }
    --depth;
    if (device->inst->end_label) device->inst->end_label(cmd);
  }
  void debug_marker(std::string_view text) {
    auto* inst = device->inst;
    if (!inst->insert_label) return;
    std::string s(text);
    VkDebugUtilsLabelEXT l{VK_STRUCTURE_TYPE_DEBUG_UTILS_LABEL_EXT};
    l.pLabelName = s.c_str();
    inst->insert_label(cmd, &l);
  }
};

}  // namespace gpu::detail
