// Command encoders, render and compute passes, copies, and the queue.

#include <algorithm>
#include <cstring>

#include "gpu/internal.hpp"

namespace gpu {
namespace detail {

namespace {
// Labels are optional, so an empty one prints as (unlabelled) without quotes; a label "shadow"
// prints with its quotes. The error messages here rely on this to stay readable for objects
// created without a name.
std::string quoted(const std::string& label) {
  return label.empty() ? std::string("(unlabelled)") : "\"" + label + "\"";
}
std::string num(uint64_t v) { return std::to_string(v); }
}  // namespace

// Recycles the command slot of a command buffer that was never submitted. Once Queue::submit has
// set submitted, the slot belongs to the Submission, and pushing it here too would put the same
// pool on the free list twice. The slot is also empty when finish() was called on an already
// finished encoder, hence the test of slot.pool.
CommandBufferImpl::~CommandBufferImpl() {
  if (!submitted && slot.pool) {
    // The pool is reset before it goes on the free list, so the next taker gets it empty.
    // pool_mutex guards just the list; until the push, no one else can reach this slot.
    vkResetCommandPool(device->dev, slot.pool, 0);
    std::lock_guard lk(device->pool_mutex);
    device->free_cmds.push_back(slot);
  }
}

// One bind group slot as last set by the caller. It is recorded here first and reaches the Vulkan
// command buffer later, when flush_groups runs for a draw or dispatch.
struct BoundGroup {
  // Not owning: set_bind_group puts a shared reference in EncoderImpl::refs, which keeps the group
  // alive while this pointer is in use.
  BindGroupImpl* group = nullptr;
  // The first count entries are the dynamic offsets, in the order of the group's dynamic bindings.
  // A group's layout must not have more than 16 of them.
  std::array<uint32_t, 16> offsets{};
  uint32_t count = 0;
};

// Recording state shared by a CommandEncoder and the pass handles it opens. Calls check their
// arguments, write Vulkan commands into cmd at once, and store references to what they use. A
// mistake does not throw: it goes into error, recording goes on where it can, and finish() reports
// it. At most one pass is open at a time, so a single set of pass fields serves both render and
// compute passes.
struct EncoderImpl {
  // Open accepts encoder-level commands and new passes. Beginning a pass moves to InRender or
  // InCompute and ending it moves back to Open. Finished is final: no code here leaves it.
  enum class State { Open, InRender, InCompute, Finished };
  std::shared_ptr<DeviceImpl> device;
  std::string label;
  // Owned by the encoder until finish() moves it into the CommandBufferImpl and clears it here.
  // The destructor uses slot.pool to tell whether it still owns the slot.
  CmdSlot slot{};
  VkCommandBuffer cmd = VK_NULL_HANDLE;
  State state = State::Open;
  // Keeps views, bind groups, pipelines and query sets alive from recording until the submission
  // takes over the references. Objects in this list are held but not examined again at submit.
  std::vector<Ref> refs;
  // Kept apart from refs because Queue::submit has to look at each buffer again: it may have been
  // destroyed or mapped after it was recorded.
  std::vector<std::shared_ptr<BufferImpl>> buffers;
  // Separate from refs for the same reason as buffers: submit refuses the batch if one of these
  // textures has been destroyed since.
  std::vector<std::shared_ptr<TextureImpl>> textures;
  // The first failure of the recording, or nothing. Once set it stays, and the command buffer made
  // by finish() carries it and is refused by submit.
  std::optional<std::string> error;
  // Groups pushed on the encoder and groups pushed inside the current pass are counted apart, so a
  // pass cannot pop a group that the encoder opened.
  int debug_depth = 0, pass_debug_depth = 0;

  // Pass state.
  RenderPipelineImpl* rpipe = nullptr;
  // rpipe and cpipe are plain pointers whose owners sit in refs. reset_pass_state clears both, so
  // a pipeline never carries over from one pass to the next.
  ComputePipelineImpl* cpipe = nullptr;
  // Layout of the last pipeline bound in this pass. bind_pipeline_layout compares against it to
  // decide whether the groups bound so far must be bound again.
  VkPipelineLayout bound_layout = VK_NULL_HANDLE;
  // Indexed by bind group number. set_bind_group admits indices below the device's
  // max_bind_groups, so that limit must not go above the 8 entries here.
  std::array<BoundGroup, 8> groups{};
  // Bit i is set when groups[i] still has to be bound. With groups 0 and 2 changed the value is
  // 0b101.
  uint32_t dirty = 0;
  // True once the set groups have been matched against the current pipeline layout, so repeated
  // draws skip the comparison. Both set_bind_group and bind_pipeline_layout must clear it, or a
  // mismatch would go unnoticed.
  bool groups_checked = false;
  // What check_vertex_range needs to know about a bound vertex buffer. size counts the bytes from
  // the bound offset to the end of the bound range, not the size of the whole buffer.
  struct Vb {
    BufferImpl* buf = nullptr;
    uint64_t size = 0;
  };
  std::array<Vb, 16> vbs{};
  // Null until set_index_buffer succeeds in this pass; the indexed draws test it before they look
  // at ib_format or ib_size.
  BufferImpl* ib = nullptr;
  IndexFormat ib_format = IndexFormat::Uint16;
  // Bytes available from the bound offset on, which is what draw_indexed compares its index range
  // with.
  uint64_t ib_size = 0;
  // Formats of the colour attachments by slot, with an empty optional for a slot left unused.
  // set_pipeline compares them position by position, so gaps have to be kept.
  std::vector<std::optional<TextureFormat>> pass_colors;
  std::optional<TextureFormat> pass_depth;
  uint32_t pass_samples = 1;
  // An aspect counts as read-only when the descriptor says so or gives no load operation for it.
  // set_pipeline then refuses pipelines that write that aspect.
  bool depth_ro = false, stencil_ro = false;
  std::shared_ptr<QuerySetImpl> occlusion;
  // True between begin_occlusion_query and end_occlusion_query. Queries do not nest, and
  // RenderPass::end closes one that was left active.
  bool occlusion_active = false;
  uint32_t occlusion_index = 0;
  bool pass_label = false;                // the pass's own debug label is open
  std::vector<TextureImpl*> attachments;  // written by this render pass
  TextureImpl* ro_depth = nullptr;        // a read-only depth-stencil attachment may be sampled
  // Kept for the length of the pass because the end timestamp is written by end(), long after the
  // descriptor is gone. The indices have already passed check_query when this is set.
  std::optional<PassTimestampWrites> ts;

  // Reached with a slot when the encoder is dropped without finish(). The recording is thrown away
  // by resetting the pool and the slot becomes available again.
  ~EncoderImpl() {
    if (slot.pool) {
      vkResetCommandPool(device->dev, slot.pool, 0);
      std::lock_guard lk(device->pool_mutex);
      device->free_cmds.push_back(slot);
    }
  }

  // The first message wins, because later errors are often consequences of the first one. After a
  // pipeline is refused, for example, the draw that follows would also complain that no pipeline
  // is set.
  void fail(std::string msg) {
    if (!error) error = std::move(msg);
  }
  // Guard for commands that Vulkan does not allow, or this API does not accept, inside a pass. It
  // records the failure itself, so callers just return when it yields false.
  bool open(const char* what) {
    if (state == State::Open) return true;
    fail(std::string(what) + ": the encoder is " + (state == State::Finished ? "finished" : "locked by an open pass"));
    return false;
  }
  void keep(const std::shared_ptr<BufferImpl>& b) { buffers.push_back(b); }
  void keep(const std::shared_ptr<TextureImpl>& t) { textures.push_back(t); }
  // Runs both when a pass begins and when it ends. Beginning a pass needs it because a
  // begin_render_pass that failed halfway leaves formats and attachments behind. pass_samples,
  // ib_format and occlusion_index are not cleared, as each is assigned again before it is read.
  void reset_pass_state() {
    rpipe = nullptr;
    cpipe = nullptr;
    bound_layout = VK_NULL_HANDLE;
    groups = {};
    dirty = 0;
    groups_checked = false;
    vbs = {};
    ib = nullptr;
    ib_size = 0;
    pass_colors.clear();
    pass_depth.reset();
    occlusion.reset();
    occlusion_active = false;
    ts.reset();
    pass_debug_depth = 0;
    pass_label = false;
    attachments.clear();
    ro_depth = nullptr;
  }

  // Checks the group on its own and stores it, without binding. Binding waits for flush_groups
  // because the pipeline layout it needs may be set later or change before the next draw. On
  // failure the slot keeps its previous group.
  void set_bind_group(uint32_t index, const BindGroup& group, std::span<const uint32_t> offsets, const char* what) {
    if (index >= device->limits.max_bind_groups) {
      fail(std::string(what) + ": bind group index " + num(index) + " exceeds the limit " +
           num(device->limits.max_bind_groups));
      return;
    }
    if (!group.valid()) {
      fail(std::string(what) + ": bind group " + num(index) + " is invalid");
      return;
    }
    auto* g = impl_of(group).get();
    // Offsets are matched to dynamic bindings by position, so the counts must be equal. A group
    // without dynamic bindings takes an empty span.
    if (offsets.size() != g->dynamic.size()) {
      fail(std::string(what) + ": bind group " + num(index) + " has " + num(g->dynamic.size()) +
           " dynamic bindings but " + num(offsets.size()) + " dynamic offsets were given");
      return;
    }
    for (size_t i = 0; i < offsets.size(); ++i) {
      const auto& dyn = g->dynamic[i];
      // Storage and uniform bindings have separate device limits for offset alignment, so the
      // binding's kind picks the divisor.
      uint32_t align = dyn.storage ? device->limits.min_storage_buffer_offset_alignment
                                   : device->limits.min_uniform_buffer_offset_alignment;
      if (offsets[i] % align) {
        fail(std::string(what) + ": dynamic offset " + num(offsets[i]) + " of bind group " + num(index) +
             " is not a multiple of " + num(align));
        return;
      }
      // The dynamic offset is added to the offset fixed in the group. With a binding at offset 0,
      // size 64, in a buffer of 512 bytes, a dynamic offset of 256 ends at 320 and passes, while
      // 512 would end at 576 and is refused.
      if (dyn.offset + offsets[i] + dyn.size > dyn.buffer_size) {
        fail(std::string(what) + ": dynamic offset " + num(offsets[i]) + " of bind group " + num(index) +
             " puts the binding (offset " + num(dyn.offset) + ", size " + num(dyn.size) +
             ") past the end of its buffer of size " + num(dyn.buffer_size));
        return;
      }
    }
    // A texture cannot be written as an attachment and read through a bind group in the same pass.
    // The one exception is ro_depth, which the pass does not write. Compute passes have no
    // attachments and skip this.
    if (!attachments.empty())
      for (auto& t : g->textures)
        if (t.get() != ro_depth && std::find(attachments.begin(), attachments.end(), t.get()) != attachments.end()) {
          fail(std::string(what) + ": texture \"" + t->desc.label + "\" of bind group " + num(index) +
               " is also an attachment of this render pass");
          return;
        }
    auto& bg = groups[index];
    // Looking at just the last entry is a cheap way to avoid a new reference when the same group
    // is set repeatedly, for instance with changing dynamic offsets. A duplicate further back is
    // harmless: it holds one more reference.
    if (refs.empty() || refs.back().get() != g) refs.push_back(impl_of(group));
    bg.group = g;
    bg.count = static_cast<uint32_t>(offsets.size());
    std::copy(offsets.begin(), offsets.end(), bg.offsets.begin());
    // The bit is set even when the same group is set again, because its dynamic offsets may
    // differ.
    dirty |= 1u << index;
    groups_checked = false;
  }

  // Checks the bind groups against the pipeline's layout and binds the changed ones.
  bool flush_groups(PipelineLayoutImpl& pl, VkPipelineBindPoint point, const char* what) {
    // The check goes over the groups the layout uses and ignores extra ones the caller has set. It
    // happens at draw or dispatch time, so groups and pipeline can be set in either order.
    if (!groups_checked) {
      for (size_t i = 0; i < pl.groups.size(); ++i) {
        auto* g = groups[i].group;
        if (!g) {
          fail(std::string(what) + ": bind group " + num(i) + " is not set, but the pipeline uses it");
          return false;
        }
        auto* want = pl.groups[i].get();
        // The same layout object matches at once. Two layouts created separately also match when
        // their signatures are equal, so callers need not share one layout object.
        if (g->layout.get() != want && g->layout->signature != want->signature) {
          fail(std::string(what) + ": bind group " + num(i) + " does not match the pipeline's bind group layout " +
               num(i));
          return false;
        }
      }
      groups_checked = true;
    }
    uint32_t n = static_cast<uint32_t>(pl.groups.size());
    // Visits the set bits that this layout covers, lowest first; bits &= bits - 1 clears the
    // lowest one. With n = 3 and dirty = 0b1010, the masked value is 0b010, so group 1 is bound
    // and group 3 is left for later.
    for (uint32_t bits = dirty & ((1u << n) - 1); bits; bits &= bits - 1) {
      uint32_t i = static_cast<uint32_t>(__builtin_ctz(bits));
      auto& bg = groups[i];
      vkCmdBindDescriptorSets(cmd, point, pl.layout, i, 1, &bg.group->set, bg.count, bg.offsets.data());
    }
    // Bits at or above n stay set, so a group beyond this layout is bound once a pipeline with
    // more groups comes along. In the example above dirty becomes 0b1000.
    dirty &= ~((1u << n) - 1);
    return true;
  }

  void bind_pipeline_layout(PipelineLayoutImpl& pl) {
    // Vulkan may drop descriptor set bindings when the next layout is incompatible, so a new
    // layout marks all set groups for rebinding. Pipelines that share one layout keep their
    // bindings and cost nothing here.
    if (bound_layout != pl.layout) {
      bound_layout = pl.layout;
      for (uint32_t i = 0; i < groups.size(); ++i)
        if (groups[i].group) dirty |= 1u << i;
    }
    groups_checked = false;
  }

  // Common gate of the render pass draws. It flushes the bind groups first and then confirms that
  // each vertex buffer slot of the pipeline is filled. A false result means the error is already
  // recorded and nothing must be drawn.
  bool prepare_draw(const char* what) {
    if (state != State::InRender) {
      fail(std::string(what) + ": no render pass is open");
      return false;
    }
    if (!rpipe) {
      fail(std::string(what) + ": no pipeline is set");
      return false;
    }
    if (!flush_groups(*rpipe->layout, VK_PIPELINE_BIND_POINT_GRAPHICS, what)) return false;
    // The test is by slot number up to the pipeline's count; buffers set in higher slots are
    // ignored.
    for (size_t s = 0; s < rpipe->vertex_buffers.size(); ++s)
      if (!vbs[s].buf) {
        fail(std::string(what) + ": vertex buffer slot " + num(s) + " is not set, but the pipeline needs it");
        return false;
      }
    return true;
  }

  // Checks the slots that advance per vertex or per instance, as chosen by mode. It reads rpipe
  // and vbs without testing them, so prepare_draw must have succeeded before.
  bool check_vertex_range(const char* what, uint64_t first, uint64_t count, VertexStepMode mode) {
    // Needed before the arithmetic below: with first and count both 0, first + count - 1 would
    // wrap to the largest 64-bit value.
    if (count == 0) return true;
    for (size_t s = 0; s < rpipe->vertex_buffers.size(); ++s) {
      const auto& vb = rpipe->vertex_buffers[s];
      if (vb.step_mode != mode || vb.attributes.empty()) continue;
      // The last element need not be followed by a full stride, just by the extent its attributes
      // read. With first 2, count 3, stride 20 and extent 12, the draw needs (2 + 3 - 1) * 20 + 12
      // = 92 bytes, not 100.
      uint64_t need = (first + count - 1) * vb.array_stride + rpipe->vertex_extent[s];
      if (need > vbs[s].size) {
        fail(std::string(what) + ": the " + (mode == VertexStepMode::Vertex ? "vertex" : "instance") + " range " +
             num(first) + ".." + num(first + count) + " needs " + num(need) + " bytes of vertex buffer slot " + num(s) +
             ", which has " + num(vbs[s].size));
        return false;
      }
    }
    return true;
  }

  // Shared by the indirect draws and dispatches; bytes is the total size of the argument records
  // to be read. On success it also keeps the buffer, so submit checks it again for being destroyed
  // or mapped.
  bool check_indirect(const char* what, const Buffer& b, uint64_t offset, uint64_t bytes) {
    if (!b.valid() || impl_of(b)->destroyed) {
      fail(std::string(what) + ": the indirect buffer is invalid or destroyed");
      return false;
    }
    if (!contains(impl_of(b)->usage, BufferUsages::INDIRECT)) {
      fail(std::string(what) + ": buffer " + quoted(impl_of(b)->label) + " lacks the INDIRECT usage");
      return false;
    }
    if (offset % 4) {
      fail(std::string(what) + ": the indirect offset " + num(offset) + " is not a multiple of 4");
      return false;
    }
    if (offset + bytes > impl_of(b)->size) {
      fail(std::string(what) + ": the indirect range " + num(offset) + ".." + num(offset + bytes) +
           " is past the end of buffer " + quoted(impl_of(b)->label) + " of size " + num(impl_of(b)->size));
      return false;
    }
    keep(impl_of(b));
    return true;
  }

  // Checks the kind and index of a query and, on success, stores a reference to the set. Callers
  // must use the set's pool only after a true result.
  bool check_query(const char* what, const QuerySet& set, uint32_t index, QueryType type) {
    if (!set.valid()) {
      fail(std::string(what) + ": the query set is invalid");
      return false;
    }
    if (impl_of(set)->desc.type != type) {
      fail(std::string(what) + ": query set " + quoted(impl_of(set)->desc.label) + " has the wrong type");
      return false;
    }
    if (index >= impl_of(set)->desc.count) {
      fail(std::string(what) + ": query index " + num(index) + " is out of range for query set " +
           quoted(impl_of(set)->desc.label) + " of " + num(impl_of(set)->desc.count));
      return false;
    }
    refs.push_back(impl_of(set));
    return true;
  }

  // The caller passes the counter to use. It goes up even when the debug label function is
  // unavailable, so unbalanced groups are reported the same way on all systems.
  void debug_push(std::string_view text, int& depth) {
    ++depth;
    auto* inst = device->inst;
    if (!inst->begin_label) return;
    // A string_view need not end in a zero byte, which the Vulkan label requires, so the text is
    // copied. The copy has to outlive the begin_label call.
    std::string s(text);
    VkDebugUtilsLabelEXT l{VK_STRUCTURE_TYPE_DEBUG_UTILS_LABEL_EXT};
    l.pLabelName = s.c_str();
    inst->begin_label(cmd, &l);
  }
  void debug_pop(int& depth, const char* what) {
    // Refusing here keeps the count from going negative and keeps a pass from closing the label
    // opened for the pass itself, which is not counted.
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

// Validates a buffer <-> texture copy and builds its Vulkan region. `row_align` is 256 for
// encoder copies and 1 for queue writes.
std::optional<std::string> plan_texel_copy(const TexelCopyTextureInfo& t, const TexelCopyBufferLayout& layout,
                                           uint64_t buffer_size, Extent3d size, uint32_t row_align,
                                           VkBufferImageCopy& region, uint64_t& required, bool& empty) {
  // Returns a message without the name of the calling command, which the caller prepends, or
  // nothing on success. region, required and empty are meaningful just on success. Usage flags are
  // left to the callers, since they differ with the copy direction.
  if (!t.texture.valid()) return std::string("the texture is invalid");
  const auto& tex = *impl_of(t.texture);
  if (tex.destroyed) return "texture " + quoted(tex.desc.label) + " is destroyed";
  const auto& td = tex.desc;
  const auto& info = format_info(td.format);
  if (t.mip_level >= td.mip_level_count)
    return "mip level " + num(t.mip_level) + " does not exist in texture " + quoted(td.label);
  if (td.sample_count != 1) return "texture " + quoted(td.label) + " is multisampled and cannot be copied";
  // No value means that the chosen aspect has no defined copy layout in this format. bs is the
  // size in bytes of one block, which for uncompressed formats is one texel.
  auto bs = block_copy_size(td.format, t.aspect);
  if (!bs) return std::string("the selected aspect of format ") + info.name + " cannot be copied";
  uint32_t bw = info.block_width, bh = info.block_height;
  if (t.origin.x % bw || t.origin.y % bh) return std::string("the copy origin is not aligned to the format's blocks");
  if (size.width % bw || size.height % bh)
    return std::string("the copy size is not a multiple of the format's block size");
  Extent3d virt = tex.mip_size(t.mip_level);
  // Mip sizes are rounded up to whole blocks. A 10 x 10 mip of a format with 4 x 4 blocks is
  // stored as 12 x 12, so a 12 x 12 copy is in bounds although the mip has just 10 texels.
  uint32_t phys_w = (virt.width + bw - 1) / bw * bw, phys_h = (virt.height + bh - 1) / bh * bh;
  // For 3D textures the third axis is depth, which shrinks with the mip level. For the others it
  // is the array layer count, which is the same at all levels.
  uint32_t depth = td.dimension == TextureDimension::D3 ? virt.depth_or_array_layers : td.size.depth_or_array_layers;
  // Widened to 64 bits so that a huge origin plus size cannot wrap round and appear to be inside.
  if (uint64_t(t.origin.x) + size.width > phys_w || uint64_t(t.origin.y) + size.height > phys_h ||
      uint64_t(t.origin.z) + size.depth_or_array_layers > depth)
    return "the copy region (" + num(t.origin.x) + ", " + num(t.origin.y) + ", " + num(t.origin.z) + ") + (" +
           num(size.width) + " x " + num(size.height) + " x " + num(size.depth_or_array_layers) +
           ") is outside mip level " + num(t.mip_level) + " of texture " + quoted(td.label) + " (" + num(virt.width) +
           " x " + num(virt.height) + " x " + num(depth) + ")";
  uint32_t blocks_w = size.width / bw, blocks_h = size.height / bh;
  // Bytes of real data in one row, without padding. Rows are rows of blocks: 40 texels of a format
  // with 4 x 4 blocks of 16 bytes give 10 blocks and 160 bytes.
  uint64_t last_row = uint64_t(blocks_w) * *bs;
  // A pitch may be left out while there is just one row to copy, as nothing depends on it then.
  // The same goes below for rows per image and a single image.
  if (layout.bytes_per_row) {
    if (*layout.bytes_per_row % row_align)
      return "bytes per row " + num(*layout.bytes_per_row) + " is not a multiple of " + num(row_align);
    if (*layout.bytes_per_row < last_row && size.height > 0 && size.depth_or_array_layers > 0)
      return "bytes per row " + num(*layout.bytes_per_row) + " is less than a row of the copy (" + num(last_row) + ")";
  } else if (blocks_h > 1 || size.depth_or_array_layers > 1) {
    return std::string("bytes per row must be given when the copy has more than one row");
  }
  if (layout.rows_per_image) {
    if (*layout.rows_per_image < blocks_h)
      return "rows per image " + num(*layout.rows_per_image) + " is less than the copy's rows";
  } else if (size.depth_or_array_layers > 1) {
    return std::string("rows per image must be given when the copy has more than one image");
  }
  // Missing pitches fall back to tightly packed data, so the formulas below need no special case.
  uint64_t bpr = layout.bytes_per_row.value_or(static_cast<uint32_t>(last_row));
  uint64_t rpi = layout.rows_per_image.value_or(blocks_h);
  // A copy with a zero dimension is valid: it passes the checks, then the callers return without
  // recording anything.
  empty = size.width == 0 || size.height == 0 || size.depth_or_array_layers == 0;
  // The last row is counted without padding, so a buffer may end right after its data. With a
  // pitch of 256, 3 rows per image, 2 images and rows of 40 bytes: 256 * 3 * 1 + 256 * 2 + 40 =
  // 1320. The empty case is split off because the subtractions would wrap at zero.
  required = empty ? 0 : bpr * rpi * (size.depth_or_array_layers - 1) + bpr * (blocks_h - 1) + last_row;
  bool queue_write = row_align == 1;  // staged and repacked: no alignment on the caller's bytes
  if (!queue_write && layout.offset % *bs)
    return "the buffer offset " + num(layout.offset) + " is not a multiple of the block size " + num(*bs);
  if (!queue_write && (info.has_depth || info.has_stencil) && layout.offset % 4)
    return "the buffer offset " + num(layout.offset) + " of a depth or stencil copy is not a multiple of 4";
  // The offset is compared first so that the subtraction after it cannot wrap below zero.
  if (layout.offset > buffer_size || required > buffer_size - layout.offset)
    return "the copy needs " + num(required) + " bytes from offset " + num(layout.offset) + " but the buffer has " +
           num(buffer_size);
  // Vulkan takes the row length in texels, and the division below must come out even to describe
  // the caller's pitch exactly.
  if (!queue_write && bpr % *bs) return "bytes per row " + num(bpr) + " is not a multiple of the block size";

  region = {};
  region.bufferOffset = layout.offset;
  // Converts bytes to texels: a pitch of 256 with 16-byte blocks 4 texels wide gives 256 / 16 * 4
  // = 64. The image height is turned from block rows into texel rows in the same way.
  region.bufferRowLength = static_cast<uint32_t>(bpr / *bs * bw);
  region.bufferImageHeight = static_cast<uint32_t>(rpi * bh);
  region.imageSubresource.aspectMask = vk_select_aspects(td.format, t.aspect);
  region.imageSubresource.mipLevel = t.mip_level;
  // Compressed mips smaller than a block copy their real size.
  uint32_t w = std::min(size.width, virt.width > t.origin.x ? virt.width - t.origin.x : 0);
  // Same clamp as for the width: the block-rounded size is cut to what the mip really has. For a
  // 10-texel mip, origin 8 and size 4 give 2. The condition keeps the unsigned subtraction from
  // wrapping when the origin lies past the real edge.
  uint32_t h = std::min(size.height, virt.height > t.origin.y ? virt.height - t.origin.y : 0);
  // origin.z means a depth slice in a 3D texture and an array layer otherwise. Vulkan keeps these
  // apart: the first goes into the offset and extent, the second into the subresource.
  if (td.dimension == TextureDimension::D3) {
    region.imageSubresource.baseArrayLayer = 0;
    region.imageSubresource.layerCount = 1;
    region.imageOffset = {int32_t(t.origin.x), int32_t(t.origin.y), int32_t(t.origin.z)};
    region.imageExtent = {w, h, size.depth_or_array_layers};
  } else {
    region.imageSubresource.baseArrayLayer = t.origin.z;
    // An empty copy still gets a layer count of 1; the region is not used then.
    region.imageSubresource.layerCount = std::max(1u, size.depth_or_array_layers);
    region.imageOffset = {int32_t(t.origin.x), int32_t(t.origin.y), 0};
    region.imageExtent = {w, td.dimension == TextureDimension::D1 ? 1 : h, 1};
  }
  // Vulkan does not accept a zero extent, so a copy that the clamp reduced to nothing is reported
  // as empty too.
  if (w == 0 || h == 0) empty = true;
  return std::nullopt;
}

}  // namespace detail

// Comes after the definition of EncoderImpl because the handle's members are instantiated here and
// may need the complete type.
template class Handle<detail::EncoderImpl>;

using namespace detail;

// ---------------------------------------------------------------- encoder

CommandEncoder Device::create_command_encoder(std::string label) const {
  // Each encoder has its own command pool slot, so separate encoders can record at the same time
  // without sharing a Vulkan pool. The encoder's destructor gives the slot back if finish() is
  // never reached.
  auto e = std::make_shared<EncoderImpl>();
  e->device = impl_of(*this);
  e->label = std::move(label);
  e->slot = impl_of(*this)->acquire_cmd();
  e->cmd = e->slot.cmd;
  VkCommandBufferBeginInfo bi{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
  // One-time submission matches Queue::submit, which marks a command buffer as submitted and
  // refuses it in a later call.
  bi.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
  vkBeginCommandBuffer(e->cmd, &bi);
  full_barrier(e->cmd);  // orders against everything submitted before
  return wrap<CommandEncoder>(e);
}

// Ends the recording and hands the slot and all references to a new CommandBuffer. It returns one
// even after errors: that one carries the message, is reported to the device here, and is turned
// down by submit.
CommandBuffer CommandEncoder::finish() {
  auto& e = *impl_of(*this);
  auto cb = std::make_shared<CommandBufferImpl>();
  cb->device = e.device;
  // The pass is closed on the caller's behalf and the state set back to Open, so that the code
  // below still ends the command buffer and hands over the slot. A pass handle that is ended
  // afterwards sees that the state is no longer its own and does nothing.
  if (e.state == EncoderImpl::State::InRender || e.state == EncoderImpl::State::InCompute) {
    e.fail("finish: a pass is still open");
    if (e.state == EncoderImpl::State::InRender) vkCmdEndRendering(e.cmd);  // keeps the recording well-formed
    e.state = EncoderImpl::State::Open;
  }
  if (e.state == EncoderImpl::State::Finished) e.fail("finish: the encoder is already finished");
  if (e.debug_depth != 0) e.fail("finish: " + num(e.debug_depth) + " debug group(s) were not popped");
  // A second finish() skips this and produces a command buffer without a slot, which carries the
  // error.
  if (e.state != EncoderImpl::State::Finished) {
    vkEndCommandBuffer(e.cmd);
    e.state = EncoderImpl::State::Finished;
    cb->slot = e.slot;
    // Ownership moves with the slot. Without clearing it, the encoder's destructor would reset and
    // recycle a pool that the command buffer still uses.
    e.slot = {};
  }
  cb->refs = std::move(e.refs);
  cb->buffers = std::move(e.buffers);
  cb->textures = std::move(e.textures);
  // The stored error is copied, not cleared, so finishing the same encoder again reports the first
  // error once more.
  if (e.error) {
    cb->error = "Command encoder " + quoted(e.label) + ": " + *e.error;
    e.device->validation(*cb->error);
  }
  return wrap<CommandBuffer>(cb);
}

// Follows the pattern of the other encoder copies: check that no pass is open, check the
// arguments, keep the resources, record, then put a barrier after the command so that later ones
// see its result.
void CommandEncoder::copy_buffer_to_buffer(const Buffer& src, uint64_t src_offset, const Buffer& dst,
                                           uint64_t dst_offset, uint64_t size) {
  auto& e = *impl_of(*this);
  const char* what = "copy_buffer_to_buffer";
  if (!e.open(what)) return;
  if (!src.valid() || !dst.valid()) return e.fail(std::string(what) + ": a buffer is invalid");
  auto &s = *impl_of(src), &d = *impl_of(dst);
  if (s.destroyed || d.destroyed) return e.fail(std::string(what) + ": a buffer is destroyed");
  if (!contains(s.usage, BufferUsages::COPY_SRC))
    return e.fail(std::string(what) + ": source buffer " + quoted(s.label) + " lacks the COPY_SRC usage");
  if (!contains(d.usage, BufferUsages::COPY_DST))
    return e.fail(std::string(what) + ": destination buffer " + quoted(d.label) + " lacks the COPY_DST usage");
  if (size % 4 || src_offset % 4 || dst_offset % 4)
    return e.fail(std::string(what) + ": offsets and size must be multiples of 4");
  // Testing the offset first keeps s.size - src_offset from wrapping. For a buffer of 16 bytes and
  // an offset of 20 the difference would otherwise be a huge number and the range would pass.
  if (src_offset > s.size || size > s.size - src_offset)
    return e.fail(std::string(what) + ": the source range " + num(src_offset) + ".." + num(src_offset + size) +
                  " is past the end of buffer " + quoted(s.label) + " of size " + num(s.size));
  if (dst_offset > d.size || size > d.size - dst_offset)
    return e.fail(std::string(what) + ": the destination range " + num(dst_offset) + ".." + num(dst_offset + size) +
                  " is past the end of buffer " + quoted(d.label) + " of size " + num(d.size));
  // Copies inside one buffer are refused even when the ranges do not overlap.
  if (&s == &d) return e.fail(std::string(what) + ": source and destination are the same buffer");
  // The buffers are kept before the test for size 0, so a copy of nothing still ties them to the
  // command buffer and to the checks in submit. The same order is used in the other copies.
  e.keep(impl_of(src));
  e.keep(impl_of(dst));
  if (size == 0) return;
  VkBufferCopy region{src_offset, dst_offset, size};
  vkCmdCopyBuffer(e.cmd, s.buffer, d.buffer, 1, &region);
  full_barrier(e.cmd);
}

void CommandEncoder::copy_buffer_to_texture(const TexelCopyBufferInfo& src, const TexelCopyTextureInfo& dst,
                                            Extent3d size) {
  auto& e = *impl_of(*this);
  const char* what = "copy_buffer_to_texture";
  if (!e.open(what)) return;
  if (!src.buffer.valid() || impl_of(src.buffer)->destroyed)
    return e.fail(std::string(what) + ": the buffer is invalid or destroyed");
  if (!contains(impl_of(src.buffer)->usage, BufferUsages::COPY_SRC))
    return e.fail(std::string(what) + ": buffer " + quoted(impl_of(src.buffer)->label) + " lacks the COPY_SRC usage");
  // An invalid texture is passed over here and in the next block, because plan_texel_copy reports
  // it with its own message.
  if (dst.texture.valid() && !contains(impl_of(dst.texture)->desc.usage, TextureUsages::COPY_DST))
    return e.fail(std::string(what) + ": texture " + quoted(impl_of(dst.texture)->desc.label) +
                  " lacks the COPY_DST usage");
  if (dst.texture.valid()) {
    auto f = impl_of(dst.texture)->desc.format;
    const auto& info = format_info(f);
    // Depth data can be uploaded just for Depth16Unorm. Selecting all aspects of a combined
    // depth-stencil format counts as writing depth and is refused; StencilOnly is allowed.
    if (info.has_depth && (dst.aspect != TextureAspect::StencilOnly) && f != TextureFormat::Depth16Unorm)
      return e.fail(std::string(what) + ": the depth aspect of format " + info.name + " cannot be written by a copy");
  }
  // Left uninitialised on purpose of plan_texel_copy, which fills it in before it reports success.
  VkBufferImageCopy region;
  uint64_t required = 0;
  bool empty = false;
  if (auto err = plan_texel_copy(dst, src.layout, impl_of(src.buffer)->size, size, COPY_BYTES_PER_ROW_ALIGNMENT, region,
                                 required, empty))
    return e.fail(std::string(what) + ": " + *err);
  e.keep(impl_of(src.buffer));
  e.keep(impl_of(dst.texture));
  if (empty) return;
  vkCmdCopyBufferToImage(e.cmd, impl_of(src.buffer)->buffer, impl_of(dst.texture)->image, VK_IMAGE_LAYOUT_GENERAL, 1,
                         &region);
  full_barrier(e.cmd);
}

void CommandEncoder::copy_texture_to_buffer(const TexelCopyTextureInfo& src, const TexelCopyBufferInfo& dst,
                                            Extent3d size) {
  auto& e = *impl_of(*this);
  const char* what = "copy_texture_to_buffer";
  if (!e.open(what)) return;
  if (!dst.buffer.valid() || impl_of(dst.buffer)->destroyed)
    return e.fail(std::string(what) + ": the buffer is invalid or destroyed");
  if (!contains(impl_of(dst.buffer)->usage, BufferUsages::COPY_DST))
    return e.fail(std::string(what) + ": buffer " + quoted(impl_of(dst.buffer)->label) + " lacks the COPY_DST usage");
  // Unlike the upload direction there is no rule against the depth aspect here; whether an aspect
  // can be copied is decided by block_copy_size in plan_texel_copy.
  if (src.texture.valid() && !contains(impl_of(src.texture)->desc.usage, TextureUsages::COPY_SRC))
    return e.fail(std::string(what) + ": texture " + quoted(impl_of(src.texture)->desc.label) +
                  " lacks the COPY_SRC usage");
  VkBufferImageCopy region;
  uint64_t required = 0;
  bool empty = false;
  // The roles are swapped compared with an upload, but the texture side and the buffer layout go
  // through the same planner, so both directions share their limits and rounding.
  if (auto err = plan_texel_copy(src, dst.layout, impl_of(dst.buffer)->size, size, COPY_BYTES_PER_ROW_ALIGNMENT, region,
                                 required, empty))
    return e.fail(std::string(what) + ": " + *err);
  e.keep(impl_of(dst.buffer));
  e.keep(impl_of(src.texture));
  if (empty) return;
  vkCmdCopyImageToBuffer(e.cmd, impl_of(src.texture)->image, VK_IMAGE_LAYOUT_GENERAL, impl_of(dst.buffer)->buffer, 1,
                         &region);
  full_barrier(e.cmd);
}

void CommandEncoder::copy_texture_to_texture(const TexelCopyTextureInfo& src, const TexelCopyTextureInfo& dst,
                                             Extent3d size) {
  auto& e = *impl_of(*this);
  const char* what = "copy_texture_to_texture";
  if (!e.open(what)) return;
  if (!src.texture.valid() || !dst.texture.valid()) return e.fail(std::string(what) + ": a texture is invalid");
  auto &s = *impl_of(src.texture), &d = *impl_of(dst.texture);
  if (s.destroyed || d.destroyed) return e.fail(std::string(what) + ": a texture is destroyed");
  if (!contains(s.desc.usage, TextureUsages::COPY_SRC))
    return e.fail(std::string(what) + ": texture " + quoted(s.desc.label) + " lacks the COPY_SRC usage");
  if (!contains(d.desc.usage, TextureUsages::COPY_DST))
    return e.fail(std::string(what) + ": texture " + quoted(d.desc.label) + " lacks the COPY_DST usage");
  // Formats that differ just in the sRGB suffix have the same bits per texel, so copying between
  // them is allowed. Other pairs are refused.
  if (remove_srgb_suffix(s.desc.format) != remove_srgb_suffix(d.desc.format))
    return e.fail(std::string(what) + ": formats " + format_info(s.desc.format).name + " and " +
                  format_info(d.desc.format).name + " are not copy-compatible");
  if (s.desc.sample_count != d.desc.sample_count) return e.fail(std::string(what) + ": the sample counts differ");
  if (src.mip_level >= s.desc.mip_level_count || dst.mip_level >= d.desc.mip_level_count)
    return e.fail(std::string(what) + ": a mip level does not exist");
  const auto& info = format_info(s.desc.format);
  uint32_t bw = info.block_width, bh = info.block_height;
  if (size.width % bw || size.height % bh)
    return e.fail(std::string(what) + ": the copy size is not a multiple of the block size");
  // Same block rounding and 64-bit sums as in plan_texel_copy, applied to either side with its own
  // mip level. The block sizes come from the source format, which the format check above has tied
  // to the destination's.
  auto in_bounds = [&](const TextureImpl& t, const TexelCopyTextureInfo& c) {
    Extent3d v = t.mip_size(c.mip_level);
    uint32_t pw = (v.width + bw - 1) / bw * bw, ph = (v.height + bh - 1) / bh * bh;
    uint32_t depth =
        t.desc.dimension == TextureDimension::D3 ? v.depth_or_array_layers : t.desc.size.depth_or_array_layers;
    return uint64_t(c.origin.x) + size.width <= pw && uint64_t(c.origin.y) + size.height <= ph &&
           uint64_t(c.origin.z) + size.depth_or_array_layers <= depth && c.origin.x % bw == 0 && c.origin.y % bh == 0;
  };
  if (!in_bounds(s, src))
    return e.fail(std::string(what) + ": the source region is outside texture " + quoted(s.desc.label));
  if (!in_bounds(d, dst))
    return e.fail(std::string(what) + ": the destination region is outside texture " + quoted(d.desc.label));
  // Within one mip level of one texture, the ranges of layers or slices must be disjoint. From z 0
  // to z 2 with 2 layers, 2 < 0 + 2 is false and the copy passes; with 3 layers, 2 < 3 refuses it.
  // The x and y ranges are not considered, so separate rectangles of one layer are refused as
  // well.
  if (&s == &d && src.mip_level == dst.mip_level &&
      std::max(src.origin.z, dst.origin.z) < std::min(src.origin.z, dst.origin.z) + size.depth_or_array_layers)
    return e.fail(std::string(what) + ": source and destination overlap");
  e.keep(impl_of(src.texture));
  e.keep(impl_of(dst.texture));
  if (size.width == 0 || size.height == 0 || size.depth_or_array_layers == 0) return;
  VkImageCopy region{};
  // Fills one side of the region. The third origin component becomes an offset for 3D textures and
  // a base layer for the others.
  auto sub = [&](const TextureImpl& t, const TexelCopyTextureInfo& c, VkImageSubresourceLayers& l, VkOffset3D& o) {
    l.aspectMask = vk_select_aspects(t.desc.format, c.aspect);
    l.mipLevel = c.mip_level;
    if (t.desc.dimension == TextureDimension::D3) {
      l.baseArrayLayer = 0;
      l.layerCount = 1;
      o = {int32_t(c.origin.x), int32_t(c.origin.y), int32_t(c.origin.z)};
    } else {
      l.baseArrayLayer = c.origin.z;
      l.layerCount = size.depth_or_array_layers;
      o = {int32_t(c.origin.x), int32_t(c.origin.y), 0};
    }
  };
  sub(s, src, region.srcSubresource, region.srcOffset);
  sub(d, dst, region.dstSubresource, region.dstOffset);
  Extent3d sv = s.mip_size(src.mip_level);
  // Cuts the block-rounded size to the source mip's real size. The inner min keeps the subtraction
  // at zero or above: a width of 10 with origin 8 leaves 2, and with origin 12 leaves 0.
  uint32_t w = std::min(size.width, sv.width - std::min(sv.width, src.origin.x));
  uint32_t h = std::min(size.height, sv.height - std::min(sv.height, src.origin.y));
  // Layers of a 2D array are counted by layerCount above, so the depth must be 1 there. For a 3D
  // source the slices are counted here.
  region.extent = {w, h, s.desc.dimension == TextureDimension::D3 ? size.depth_or_array_layers : 1};
  if (w == 0 || h == 0) return;
  vkCmdCopyImage(e.cmd, s.image, VK_IMAGE_LAYOUT_GENERAL, d.image, VK_IMAGE_LAYOUT_GENERAL, 1, &region);
  full_barrier(e.cmd);
}

void CommandEncoder::clear_buffer(const Buffer& buffer, uint64_t offset, std::optional<uint64_t> size) {
  auto& e = *impl_of(*this);
  const char* what = "clear_buffer";
  if (!e.open(what)) return;
  if (!buffer.valid() || impl_of(buffer)->destroyed)
    return e.fail(std::string(what) + ": the buffer is invalid or destroyed");
  auto& b = *impl_of(buffer);
  if (!contains(b.usage, BufferUsages::COPY_DST))
    return e.fail(std::string(what) + ": buffer " + quoted(b.label) + " lacks the COPY_DST usage");
  // Without a size the rest of the buffer is cleared. An offset past the end gives 0 here instead
  // of wrapping, and the range check below then reports the offset.
  uint64_t sz = size.value_or(offset <= b.size ? b.size - offset : 0);
  if (offset % 4 || sz % 4) return e.fail(std::string(what) + ": offset and size must be multiples of 4");
  if (offset > b.size || sz > b.size - offset)
    return e.fail(std::string(what) + ": the range is past the end of buffer " + quoted(b.label));
  e.keep(impl_of(buffer));
  // vkCmdFillBuffer requires a size above zero, so an empty clear records nothing.
  if (sz == 0) return;
  vkCmdFillBuffer(e.cmd, b.buffer, offset, sz, 0);
  full_barrier(e.cmd);
}

void CommandEncoder::resolve_query_set(const QuerySet& set, uint32_t first, uint32_t count, const Buffer& dst,
                                       uint64_t dst_offset) {
  auto& e = *impl_of(*this);
  const char* what = "resolve_query_set";
  if (!e.open(what)) return;
  if (!set.valid()) return e.fail(std::string(what) + ": the query set is invalid");
  if (!dst.valid() || impl_of(dst)->destroyed)
    return e.fail(std::string(what) + ": the buffer is invalid or destroyed");
  auto& q = *impl_of(set);
  auto& b = *impl_of(dst);
  if (!contains(b.usage, BufferUsages::QUERY_RESOLVE))
    return e.fail(std::string(what) + ": buffer " + quoted(b.label) + " lacks the QUERY_RESOLVE usage");
  // The sum is made in 64 bits, so a large first plus count cannot wrap into the valid range.
  if (uint64_t(first) + count > q.desc.count)
    return e.fail(std::string(what) + ": queries " + num(first) + ".." + num(first + count) +
                  " are out of range for query set " + quoted(q.desc.label));
  if (dst_offset % 256)
    return e.fail(std::string(what) + ": the destination offset " + num(dst_offset) + " is not a multiple of 256");
  // Each result is a 64-bit value, hence 8 bytes per query: 3 queries need 24 bytes from the
  // destination offset.
  if (dst_offset > b.size || uint64_t(count) * 8 > b.size - dst_offset)
    return e.fail(std::string(what) + ": the results do not fit buffer " + quoted(b.label));
  e.refs.push_back(impl_of(set));
  e.keep(impl_of(dst));
  if (count == 0) return;
  // Unwritten queries resolve to zero; the queries are reset afterwards for their next use.
  vkCmdFillBuffer(e.cmd, b.buffer, dst_offset, uint64_t(count) * 8, 0);
  // The fill and the copy below write the same bytes. The barrier makes the zeros land first, so
  // they cannot overwrite real results.
  full_barrier(e.cmd);
  // Without the wait flag, Vulkan leaves the slots of unavailable queries untouched, so the zeros
  // written above remain there. The stride of 8 packs the results without gaps.
  vkCmdCopyQueryPoolResults(e.cmd, q.pool, first, count, b.buffer, dst_offset, 8, VK_QUERY_RESULT_64_BIT);
  // Must follow the copy, as a reset discards the results. Resolving the same range again without
  // new writes therefore gives zeros.
  vkCmdResetQueryPool(e.cmd, q.pool, first, count);
  full_barrier(e.cmd);
}

void CommandEncoder::write_timestamp(const QuerySet& set, uint32_t index) {
  auto& e = *impl_of(*this);
  const char* what = "write_timestamp";
  if (!e.open(what)) return;
  if (!contains(e.device->features, Features::TIMESTAMP_QUERY_INSIDE_ENCODERS))
    return e.fail(std::string(what) + ": needs the TIMESTAMP_QUERY_INSIDE_ENCODERS feature");
  if (!e.check_query(what, set, index, QueryType::Timestamp)) return;
  // Vulkan needs a query to be reset before it is written again. That is allowed here because no
  // render pass is open, so the same index can be written repeatedly on the encoder.
  vkCmdResetQueryPool(e.cmd, impl_of(set)->pool, index, 1);
  vkCmdWriteTimestamp2(e.cmd, VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT, impl_of(set)->pool, index);
}

void CommandEncoder::push_debug_group(std::string_view label) {
  // Uses the encoder's own counter, which finish() expects to be back at zero. Inside a pass these
  // calls are refused, and the pass handle's versions must be used.
  if (impl_of(*this)->open("push_debug_group")) impl_of(*this)->debug_push(label, impl_of(*this)->debug_depth);
}
void CommandEncoder::pop_debug_group() {
  if (impl_of(*this)->open("pop_debug_group"))
    impl_of(*this)->debug_pop(impl_of(*this)->debug_depth, "pop_debug_group");
}
void CommandEncoder::insert_debug_marker(std::string_view label) {
  if (impl_of(*this)->open("insert_debug_marker")) impl_of(*this)->debug_marker(label);
}

// ---------------------------------------------------------------- render pass

RenderPass CommandEncoder::begin_render_pass(const RenderPassDescriptor& desc) {
  // Checks the whole descriptor and builds the Vulkan attachments first, then records query
  // resets, a barrier and the begin timestamp, and starts rendering last. The state becomes
  // InRender just on success; after a failure the handle has no encoder and its calls do nothing.
  auto& e = *impl_of(*this);
  RenderPass pass(impl_of(*this));
  const char* what = "begin_render_pass";
  if (!e.open(what)) {
    pass.enc_ = nullptr;
    return pass;
  }
  e.reset_pass_state();
  const auto& a = *e.device->adapter;
  // Errors name the pass by its label, so one can tell which of several passes is meant.
  std::string where = std::string(what) + " " + quoted(desc.label) + ": ";
  auto bad = [&](std::string msg) {
    e.fail(where + msg);
    pass.enc_ = nullptr;  // the pass records nothing; the encoder stays usable for the error report
    return std::move(pass);
  };
  if (desc.color_attachments.size() > e.device->limits.max_color_attachments) return bad("too many colour attachments");
  // extent and samples are set by the first attachment seen and compared with the later ones.
  // Resolve targets take part in the extent check but not in the sample count check.
  std::optional<Extent3d> extent;
  std::optional<uint32_t> samples;
  auto check_view = [&](const TextureView& v, const std::string& name) -> std::optional<std::string> {
    if (!v.valid()) return name + " is invalid";
    // Checks shared by colour, resolve and depth-stencil views. Differences, such as the kind of
    // format or the sample count, are handled at the call sites.
    const auto& vi = *impl_of(v);
    const auto& t = *vi.texture;
    if (t.destroyed) return name + ": texture " + quoted(t.desc.label) + " is destroyed";
    if (!contains(t.desc.usage, TextureUsages::RENDER_ATTACHMENT))
      return name + ": texture " + quoted(t.desc.label) + " lacks the RENDER_ATTACHMENT usage";
    if (vi.mip_count != 1 || vi.layer_count != 1) return name + " must be a single mip level and layer";
    if (vi.dimension != TextureViewDimension::D2 && vi.dimension != TextureViewDimension::D2Array)
      return name + " must be a 2d view";
    Extent3d s = t.mip_size(vi.base_mip);
    // The size is compared in two dimensions, so textures with different layer counts can be used
    // together.
    s.depth_or_array_layers = 1;
    if (!extent)
      extent = s;
    else if (!(*extent == s))
      return name + " has size " + num(s.width) + " x " + num(s.height) + " but another attachment has " +
             num(extent->width) + " x " + num(extent->height);
    return std::nullopt;
  };

  std::vector<VkRenderingAttachmentInfo> colors;
  for (size_t i = 0; i < desc.color_attachments.size(); ++i) {
    const auto& ca = desc.color_attachments[i];
    VkRenderingAttachmentInfo ai{VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO};
    // An unused slot still gets an entry, so that later attachments keep their index. Its image
    // view stays null, which makes Vulkan discard writes to that location.
    if (!ca) {
      e.pass_colors.push_back(std::nullopt);
      colors.push_back(ai);
      continue;
    }
    std::string name = "colour attachment " + num(i);
    if (auto err = check_view(ca->view, name)) return bad(*err);
    const auto& vi = *impl_of(ca->view);
    const auto& finfo = format_info(vi.format);
    if (finfo.has_depth || finfo.has_stencil) return bad(name + std::string(" has the depth format ") + finfo.name);
    uint32_t sc = vi.texture->desc.sample_count;
    if (samples && *samples != sc) return bad(name + " has a different sample count from the other attachments");
    samples = sc;
    ai.imageView = vi.view;
    ai.imageLayout = VK_IMAGE_LAYOUT_GENERAL;
    ai.loadOp = ca->load == LoadOp::Clear ? VK_ATTACHMENT_LOAD_OP_CLEAR : VK_ATTACHMENT_LOAD_OP_LOAD;
    ai.storeOp = ca->store == StoreOp::Store ? VK_ATTACHMENT_STORE_OP_STORE : VK_ATTACHMENT_STORE_OP_DONT_CARE;
    // The clear colour is a union in Vulkan, and the member written must suit the format. Integer
    // formats receive converted integers: for Uint, a clear value of 3.0 is stored as the integer
    // 3, not as the bits of a float.
    if (finfo.sample_type == TextureSampleType::Uint) {
      ai.clearValue.color.uint32[0] = static_cast<uint32_t>(ca->clear_value.r);
      ai.clearValue.color.uint32[1] = static_cast<uint32_t>(ca->clear_value.g);
      ai.clearValue.color.uint32[2] = static_cast<uint32_t>(ca->clear_value.b);
      ai.clearValue.color.uint32[3] = static_cast<uint32_t>(ca->clear_value.a);
    } else if (finfo.sample_type == TextureSampleType::Sint) {
      ai.clearValue.color.int32[0] = static_cast<int32_t>(ca->clear_value.r);
      ai.clearValue.color.int32[1] = static_cast<int32_t>(ca->clear_value.g);
      ai.clearValue.color.int32[2] = static_cast<int32_t>(ca->clear_value.b);
      ai.clearValue.color.int32[3] = static_cast<int32_t>(ca->clear_value.a);
    } else {
      ai.clearValue.color.float32[0] = static_cast<float>(ca->clear_value.r);
      ai.clearValue.color.float32[1] = static_cast<float>(ca->clear_value.g);
      ai.clearValue.color.float32[2] = static_cast<float>(ca->clear_value.b);
      ai.clearValue.color.float32[3] = static_cast<float>(ca->clear_value.a);
    }
    if (ca->resolve_target) {
      const auto& rv = *ca->resolve_target;
      if (auto err = check_view(rv, name + " resolve target")) return bad(*err);
      const auto& rvi = *impl_of(rv);
      // Resolving reduces several samples to one, so the source must have more than one sample,
      // the target exactly one, and both the same format.
      if (sc == 1) return bad(name + " is not multisampled, so it cannot have a resolve target");
      if (rvi.texture->desc.sample_count != 1) return bad(name + " resolve target must not be multisampled");
      if (rvi.format != vi.format) return bad(name + " resolve target has a different format");
      if (!contains(a.format_features[static_cast<size_t>(vi.format)].flags,
                    TextureFormatFeatureFlags::MULTISAMPLE_RESOLVE))
        return bad(name + std::string(": format ") + finfo.name + " cannot be resolved");
      ai.resolveMode = VK_RESOLVE_MODE_AVERAGE_BIT;
      ai.resolveImageView = rvi.view;
      ai.resolveImageLayout = VK_IMAGE_LAYOUT_GENERAL;
      e.refs.push_back(impl_of(rv));
      e.keep(rvi.texture);
      // The resolve target is written by the pass too, so set_bind_group has to refuse it just
      // like the attachment itself.
      e.attachments.push_back(rvi.texture.get());
    }
    e.pass_colors.push_back(vi.format);
    e.attachments.push_back(vi.texture.get());
    e.refs.push_back(impl_of(ca->view));
    e.keep(vi.texture);
    colors.push_back(ai);
  }

  VkRenderingAttachmentInfo depth{VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO};
  VkRenderingAttachmentInfo stencil{VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO};
  bool has_depth = false, has_stencil = false;
  if (const auto& dsa = desc.depth_stencil_attachment) {
    if (auto err = check_view(dsa->view, "the depth-stencil attachment")) return bad(*err);
    const auto& vi = *impl_of(dsa->view);
    const auto& finfo = format_info(vi.format);
    if (!finfo.has_depth && !finfo.has_stencil)
      return bad(std::string("the depth-stencil attachment has the colour format ") + finfo.name);
    uint32_t sc = vi.texture->desc.sample_count;
    if (samples && *samples != sc)
      return bad("the depth-stencil attachment has a different sample count from the colour attachments");
    samples = sc;
    e.pass_depth = vi.format;
    // An aspect without a load operation is treated as read-only, so a descriptor need not set the
    // flag for an aspect it does not use.
    e.depth_ro = dsa->depth_read_only || !dsa->depth_load;
    e.stencil_ro = dsa->stencil_read_only || !dsa->stencil_load;
    // Taken from the texture's format and not the view's. A view may show one aspect of a combined
    // format, yet both aspects are attached below.
    VkImageAspectFlags full = vk_full_aspects(vi.texture->vk_format);
    // Read-only aspects are always loaded and stored, whatever the descriptor asks, so that their
    // contents survive the pass.
    auto fill = [&](VkRenderingAttachmentInfo& ai, std::optional<LoadOp> load, StoreOp store, bool ro) {
      ai.imageView = vi.view;
      ai.imageLayout = VK_IMAGE_LAYOUT_GENERAL;
      ai.loadOp = (!ro && load == LoadOp::Clear) ? VK_ATTACHMENT_LOAD_OP_CLEAR : VK_ATTACHMENT_LOAD_OP_LOAD;
      ai.storeOp = (!ro && store == StoreOp::Discard) ? VK_ATTACHMENT_STORE_OP_DONT_CARE : VK_ATTACHMENT_STORE_OP_STORE;
    };
    if (full & VK_IMAGE_ASPECT_DEPTH_BIT) {
      has_depth = true;
      // If the view does not have this aspect it is passed as read-only with no load operation,
      // which keeps the existing contents of the hidden aspect.
      fill(depth, finfo.has_depth ? dsa->depth_load : std::nullopt, dsa->depth_store, e.depth_ro || !finfo.has_depth);
      depth.clearValue.depthStencil = {dsa->depth_clear_value, dsa->stencil_clear_value};
      // The range is checked just when the aspect is writable; a read-only aspect is loaded, so
      // its clear value has no effect.
      if (finfo.has_depth && !e.depth_ro && (dsa->depth_clear_value < 0.0f || dsa->depth_clear_value > 1.0f))
        return bad("the depth clear value must be between 0 and 1");
    }
    if (full & VK_IMAGE_ASPECT_STENCIL_BIT) {
      has_stencil = true;
      fill(stencil, finfo.has_stencil ? dsa->stencil_load : std::nullopt, dsa->stencil_store,
           e.stencil_ro || !finfo.has_stencil);
      stencil.clearValue.depthStencil = {dsa->depth_clear_value, dsa->stencil_clear_value};
    }
    e.refs.push_back(impl_of(dsa->view));
    e.keep(vi.texture);
    e.attachments.push_back(vi.texture.get());
    // The attachment may be sampled in the same pass if no aspect present in the view can be
    // written. One writable aspect is enough to rule it out.
    if ((e.depth_ro || !finfo.has_depth) && (e.stencil_ro || !finfo.has_stencil)) e.ro_depth = vi.texture.get();
  }
  // The render area comes from the attachments, so there must be at least one. A list made up of
  // unused colour slots does not count.
  if (!extent) return bad("a render pass needs at least one attachment");
  e.pass_samples = samples.value_or(1);

  if (desc.timestamp_writes) {
    const auto& tw = *desc.timestamp_writes;
    if (!contains(e.device->features, Features::TIMESTAMP_QUERY))
      return bad("timestamp writes need the TIMESTAMP_QUERY feature");
    // check_query has already recorded the message when it fails, so this path just drops the
    // handle instead of going through bad.
    for (auto idx : {tw.beginning_of_pass_write_index, tw.end_of_pass_write_index})
      if (idx && !e.check_query(what, tw.query_set, *idx, QueryType::Timestamp)) {
        pass.enc_ = nullptr;
        return pass;
      }
    e.ts = tw;
  }
  if (desc.occlusion_query_set) {
    if (!desc.occlusion_query_set->valid() || desc.occlusion_query_set->type() != QueryType::Occlusion)
      return bad("the occlusion query set is invalid or not an occlusion query set");
    e.occlusion = impl_of(*desc.occlusion_query_set);
    e.refs.push_back(e.occlusion);
    // Clears the entire set, since the indices used by the pass are not known yet and Vulkan
    // forbids resetting queries while rendering. Results from an earlier pass that were not
    // resolved are lost.
    vkCmdResetQueryPool(e.cmd, e.occlusion->pool, 0, e.occlusion->desc.count);
  }

  full_barrier(e.cmd);
  // Written before rendering starts, so the reset is still allowed and the time covers the load
  // operations as well.
  if (e.ts && e.ts->beginning_of_pass_write_index) {
    vkCmdResetQueryPool(e.cmd, impl_of(e.ts->query_set)->pool, *e.ts->beginning_of_pass_write_index, 1);
    vkCmdWriteTimestamp2(e.cmd, VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT, impl_of(e.ts->query_set)->pool,
                         *e.ts->beginning_of_pass_write_index);
  }
  // end() writes this query but cannot count on a reset there in the right order, so it is
  // prepared here, before the pass begins.
  if (e.ts && e.ts->end_of_pass_write_index)
    vkCmdResetQueryPool(e.cmd, impl_of(e.ts->query_set)->pool, *e.ts->end_of_pass_write_index, 1);
  VkRenderingInfo ri{VK_STRUCTURE_TYPE_RENDERING_INFO};
  ri.renderArea = {{0, 0}, {extent->width, extent->height}};
  ri.layerCount = 1;
  ri.colorAttachmentCount = static_cast<uint32_t>(colors.size());
  ri.pColorAttachments = colors.data();
  ri.pDepthAttachment = has_depth ? &depth : nullptr;
  ri.pStencilAttachment = has_stencil ? &stencil : nullptr;
  vkCmdBeginRendering(e.cmd, &ri);
  e.state = EncoderImpl::State::InRender;
  // The negative height turns the y axis upwards. For a height of 600 the viewport starts at 600
  // with height -600, so clip-space y = 1 lands on row 0 and y = -1 on row 600.
  VkViewport vp{0.0f, float(extent->height), float(extent->width), -float(extent->height), 0.0f, 1.0f};
  // Viewport, scissor, blend constant and stencil reference are given defaults here, so a pass
  // does not inherit values from one recorded earlier in the same command buffer.
  vkCmdSetViewport(e.cmd, 0, 1, &vp);
  VkRect2D sc{{0, 0}, {extent->width, extent->height}};
  vkCmdSetScissor(e.cmd, 0, 1, &sc);
  float zero[4] = {0, 0, 0, 0};
  vkCmdSetBlendConstants(e.cmd, zero);
  vkCmdSetStencilReference(e.cmd, VK_STENCIL_FACE_FRONT_AND_BACK, 0);
  if (!desc.label.empty()) {
    // A throwaway counter is used so that the pass label is not part of pass_debug_depth. The
    // caller can then neither pop it nor get an error for not popping it; end() closes it through
    // pass_label.
    int depth = 0;
    e.debug_push(desc.label, depth);
    e.pass_label = true;
  }
  return pass;
}

// Taking over enc_ leaves the source empty, so just one handle ends the pass.
RenderPass::RenderPass(RenderPass&& o) noexcept : enc_(std::move(o.enc_)) {}
// A pass that goes out of scope is ended here, so an explicit end() is needed just to close it
// earlier, for example before using the encoder again.
RenderPass::~RenderPass() {
  if (enc_) end();
}

void RenderPass::end() {
  if (!enc_) return;
  // Moving the pointer out makes this handle inert, so a second end() or the destructor does
  // nothing. keep holds on to the encoder until the closing commands are recorded.
  auto keep = std::move(enc_);
  auto& e = *keep;
  // False when finish() has already closed the pass; ending it again would put an unmatched end
  // command in the recording.
  if (e.state != EncoderImpl::State::InRender) return;
  if (e.occlusion_active) e.fail("end of render pass: an occlusion query is still active");
  if (e.pass_debug_depth > 0)
    e.fail("end of render pass: " + num(e.pass_debug_depth) + " debug group(s) were not popped");
  // Queries and labels left open are reported above and then closed, because Vulkan requires them
  // to end inside the rendering they began in.
  if (e.occlusion_active) vkCmdEndQuery(e.cmd, e.occlusion->pool, e.occlusion_index);
  for (; e.pass_debug_depth > 0; --e.pass_debug_depth)
    if (e.device->inst->end_label) e.device->inst->end_label(e.cmd);
  // Comes after the caller's groups, as labels close in reverse order and the pass label was
  // opened first.
  if (e.pass_label && e.device->inst->end_label) e.device->inst->end_label(e.cmd);
  vkCmdEndRendering(e.cmd);
  // After vkCmdEndRendering, so the measured time includes storing and resolving the attachments.
  // It reads ts, so it must come before reset_pass_state.
  if (e.ts && e.ts->end_of_pass_write_index)
    vkCmdWriteTimestamp2(e.cmd, VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT, impl_of(e.ts->query_set)->pool,
                         *e.ts->end_of_pass_write_index);
  full_barrier(e.cmd);
  e.reset_pass_state();
  e.state = EncoderImpl::State::Open;
}

void RenderPass::set_pipeline(const RenderPipeline& pipeline) {
  if (!enc_) return;
  auto& e = *enc_;
  const char* what = "set_pipeline";
  if (!pipeline.valid()) return e.fail(std::string(what) + ": the render pipeline is invalid");
  auto* p = impl_of(pipeline).get();
  // Setting the current pipeline again is free: it passed these checks already and the attachments
  // do not change during a pass.
  if (e.rpipe == p) return;
  // The pipeline must match the pass's attachments.
  size_t n = std::max(p->color_formats.size(), e.pass_colors.size());
  // Runs over the longer of the two lists, and a missing entry counts as unused. A pipeline with
  // one target thus fits a pass whose second slot is empty, but not one whose second slot has a
  // format.
  for (size_t i = 0; i < n; ++i) {
    std::optional<TextureFormat> pf, af;
    if (i < p->color_formats.size()) pf = p->color_formats[i];
    if (i < e.pass_colors.size()) af = e.pass_colors[i];
    if (pf != af)
      return e.fail(std::string(what) + ": colour target " + num(i) + " of the pipeline (" +
                    (pf ? format_info(*pf).name : "none") + ") does not match the pass attachment (" +
                    (af ? format_info(*af).name : "none") + ")");
  }
  if (p->depth_format != e.pass_depth)
    return e.fail(std::string(what) + ": the pipeline's depth-stencil format does not match the pass attachment");
  if (p->sample_count != e.pass_samples)
    return e.fail(std::string(what) + ": the pipeline has " + num(p->sample_count) + " samples but the pass has " +
                  num(e.pass_samples));
  // The pipeline is judged by what it writes, so one that just tests depth can be used with a
  // read-only attachment.
  if ((p->writes_depth && e.depth_ro) || (p->writes_stencil && e.stencil_ro))
    return e.fail(std::string(what) + ": the pipeline writes to a read-only depth-stencil attachment");
  e.refs.push_back(impl_of(pipeline));
  // Set after all checks, so a refused pipeline leaves the previous one active. Later draws use it
  // for their layout and vertex buffer checks.
  e.rpipe = p;
  vkCmdBindPipeline(e.cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, p->pipeline);
  e.bind_pipeline_layout(*p->layout);
}

void RenderPass::set_bind_group(uint32_t index, const BindGroup& group, std::span<const uint32_t> offsets) {
  if (enc_) enc_->set_bind_group(index, group, offsets, "set_bind_group");
}

void RenderPass::set_vertex_buffer(uint32_t slot, const Buffer& buffer, uint64_t offset, std::optional<uint64_t> size) {
  if (!enc_) return;
  auto& e = *enc_;
  const char* what = "set_vertex_buffer";
  if (slot >= e.device->limits.max_vertex_buffers)
    return e.fail(std::string(what) + ": slot " + num(slot) + " exceeds the limit");
  if (!buffer.valid() || impl_of(buffer)->destroyed)
    return e.fail(std::string(what) + ": the buffer is invalid or destroyed");
  auto& b = *impl_of(buffer);
  if (!contains(b.usage, BufferUsages::VERTEX))
    return e.fail(std::string(what) + ": buffer " + quoted(b.label) + " lacks the VERTEX usage");
  if (offset % 4) return e.fail(std::string(what) + ": offset " + num(offset) + " is not a multiple of 4");
  // Without a size the binding runs to the end of the buffer. An offset past the end gives 0 here
  // and is reported by the next check.
  uint64_t sz = size.value_or(offset <= b.size ? b.size - offset : 0);
  if (offset > b.size || sz > b.size - offset)
    return e.fail(std::string(what) + ": range " + num(offset) + ".." + num(offset + sz) +
                  " is past the end of buffer " + quoted(b.label) + " of size " + num(b.size));
  // Skips the reference when this buffer was the last one kept, which spares memory when one
  // buffer is bound to several slots in a row.
  if (e.buffers.empty() || e.buffers.back().get() != &b) e.keep(impl_of(buffer));
  // Remembered for the range checks at draw time. The binding is independent of the pipeline and
  // stays valid when another pipeline is set.
  e.vbs[slot] = {&b, sz};
  VkDeviceSize off = offset;
  vkCmdBindVertexBuffers(e.cmd, slot, 1, &b.buffer, &off);
}

void RenderPass::set_index_buffer(const Buffer& buffer, IndexFormat format, uint64_t offset,
                                  std::optional<uint64_t> size) {
  if (!enc_) return;
  auto& e = *enc_;
  const char* what = "set_index_buffer";
  if (!buffer.valid() || impl_of(buffer)->destroyed)
    return e.fail(std::string(what) + ": the buffer is invalid or destroyed");
  auto& b = *impl_of(buffer);
  if (!contains(b.usage, BufferUsages::INDEX))
    return e.fail(std::string(what) + ": buffer " + quoted(b.label) + " lacks the INDEX usage");
  // The offset must fall on a whole index: multiples of 2 for 16-bit indices and of 4 for 32-bit
  // ones.
  uint32_t isz = format == IndexFormat::Uint16 ? 2 : 4;
  if (offset % isz)
    return e.fail(std::string(what) + ": offset " + num(offset) + " is not a multiple of the index size " + num(isz));
  uint64_t sz = size.value_or(offset <= b.size ? b.size - offset : 0);
  if (offset > b.size || sz > b.size - offset)
    return e.fail(std::string(what) + ": the range is past the end of buffer " + quoted(b.label));
  if (e.buffers.empty() || e.buffers.back().get() != &b) e.keep(impl_of(buffer));
  e.ib = &b;
  e.ib_format = format;
  e.ib_size = sz;
  vkCmdBindIndexBuffer(e.cmd, b.buffer, offset,
                       format == IndexFormat::Uint16 ? VK_INDEX_TYPE_UINT16 : VK_INDEX_TYPE_UINT32);
}

void RenderPass::set_viewport(float x, float y, float w, float h, float min_depth, float max_depth) {
  if (!enc_) return;
  auto& e = *enc_;
  if (w < 0 || h < 0 || min_depth < 0 || max_depth > 1 || min_depth > max_depth)
    return e.fail("set_viewport: the viewport is invalid");
  // Flipped in the same way as the default viewport. A caller's y = 10 and h = 100 become a start
  // of 110 with height -100, covering the same rows 10 to 110.
  VkViewport vp{x, y + h, w, -h, min_depth, max_depth};
  vkCmdSetViewport(e.cmd, 0, 1, &vp);
}

void RenderPass::set_scissor_rect(uint32_t x, uint32_t y, uint32_t w, uint32_t h) {
  if (!enc_) return;
  VkRect2D r{{int32_t(x), int32_t(y)}, {w, h}};
  vkCmdSetScissor(enc_->cmd, 0, 1, &r);
}

void RenderPass::set_blend_constant(const Color& c) {
  if (!enc_) return;
  float v[4] = {float(c.r), float(c.g), float(c.b), float(c.a)};
  vkCmdSetBlendConstants(enc_->cmd, v);
}

void RenderPass::set_stencil_reference(uint32_t reference) {
  if (enc_) vkCmdSetStencilReference(enc_->cmd, VK_STENCIL_FACE_FRONT_AND_BACK, reference);
}

void RenderPass::set_push_constants(ShaderStages stages, uint32_t offset, std::span<const std::byte> data) {
  if (!enc_) return;
  auto& e = *enc_;
  // The pipeline is needed first because its layout says which push constant ranges exist and is
  // passed to Vulkan.
  if (!e.rpipe) return e.fail("set_push_constants: no pipeline is set");
  if (offset % 4 || data.size() % 4) return e.fail("set_push_constants: offset and size must be multiples of 4");
  // The write has to fit inside one declared range that has all the given stages; neighbouring
  // ranges are not joined. With ranges 0..16 and 16..32, a write of 32 bytes at offset 0 is
  // refused although its bytes are all declared.
  bool covered = false;
  for (auto& r : e.rpipe->layout->push_constants)
    if (contains(r.stages, stages) && offset >= r.start && offset + data.size() <= r.end) covered = true;
  if (!covered)
    return e.fail("set_push_constants: the range is not covered by the pipeline layout's push constant ranges");
  vkCmdPushConstants(e.cmd, e.rpipe->layout->layout, vk_stages(stages), offset, static_cast<uint32_t>(data.size()),
                     data.data());
}

void RenderPass::draw(uint32_t vertex_count, uint32_t instance_count, uint32_t first_vertex, uint32_t first_instance) {
  if (!enc_) return;
  auto& e = *enc_;
  const char* what = "draw";
  // Must come first, since check_vertex_range relies on the pipeline and the vertex buffers having
  // been verified.
  if (!e.prepare_draw(what)) return;
  if (!e.check_vertex_range(what, first_vertex, vertex_count, VertexStepMode::Vertex)) return;
  if (!e.check_vertex_range(what, first_instance, instance_count, VertexStepMode::Instance)) return;
  vkCmdDraw(e.cmd, vertex_count, instance_count, first_vertex, first_instance);
}

void RenderPass::draw_indexed(uint32_t index_count, uint32_t instance_count, uint32_t first_index, int32_t base_vertex,
                              uint32_t first_instance) {
  if (!enc_) return;
  auto& e = *enc_;
  const char* what = "draw_indexed";
  if (!e.prepare_draw(what)) return;
  if (!e.ib) return e.fail(std::string(what) + ": no index buffer is set");
  // A strip pipeline may fix the index format in advance; the bound index buffer then has to use
  // the same one. Other pipelines accept either.
  if (e.rpipe->strip_index_format && *e.rpipe->strip_index_format != e.ib_format)
    return e.fail(std::string(what) + ": the index format differs from the pipeline's strip index format");
  uint64_t isz = e.ib_format == IndexFormat::Uint16 ? 2 : 4;
  // Calculated in bytes with 64 bits. First index 30 plus 12 indices of 2 bytes needs 84 bytes; a
  // bound range of 80 is refused and reported as holding 40 indices.
  if ((uint64_t(first_index) + index_count) * isz > e.ib_size)
    return e.fail(std::string(what) + ": indices " + num(first_index) + ".." +
                  num(uint64_t(first_index) + index_count) + " are past the end of the index buffer (" +
                  num(e.ib_size / isz) + " indices)");
  // Just the per-instance buffers are checked. Which vertices are read depends on the values in
  // the index buffer, which are not looked at here.
  if (!e.check_vertex_range(what, first_instance, instance_count, VertexStepMode::Instance)) return;
  vkCmdDrawIndexed(e.cmd, index_count, instance_count, first_index, base_vertex, first_instance);
}

void RenderPass::draw_indirect(const Buffer& indirect, uint64_t offset) {
  if (!enc_) return;
  auto& e = *enc_;
  // One record is four 32-bit values, 16 bytes. The counts sit in GPU memory, so vertex and
  // instance ranges are not compared with the buffers as draw() does.
  if (!e.prepare_draw("draw_indirect") || !e.check_indirect("draw_indirect", indirect, offset, 16)) return;
  vkCmdDrawIndirect(e.cmd, impl_of(indirect)->buffer, offset, 1, 16);
}

void RenderPass::draw_indexed_indirect(const Buffer& indirect, uint64_t offset) {
  if (!enc_) return;
  auto& e = *enc_;
  const char* what = "draw_indexed_indirect";
  if (!e.prepare_draw(what)) return;
  if (!e.ib) return e.fail(std::string(what) + ": no index buffer is set");
  // An indexed record is five 32-bit values, 20 bytes, because it has a base vertex in addition.
  if (!e.check_indirect(what, indirect, offset, 20)) return;
  vkCmdDrawIndexedIndirect(e.cmd, impl_of(indirect)->buffer, offset, 1, 20);
}

void RenderPass::multi_draw_indirect(const Buffer& indirect, uint64_t offset, uint32_t count) {
  if (!enc_) return;
  auto& e = *enc_;
  const char* what = "multi_draw_indirect";
  if (!contains(e.device->features, Features::MULTI_DRAW_INDIRECT))
    return e.fail(std::string(what) + ": needs the MULTI_DRAW_INDIRECT feature");
  // The records are packed without gaps, so 3 draws need 48 bytes from the offset. The
  // multiplication is made in 64 bits so that a large count cannot wrap.
  if (!e.prepare_draw(what) || !e.check_indirect(what, indirect, offset, uint64_t(count) * 16)) return;
  if (count) vkCmdDrawIndirect(e.cmd, impl_of(indirect)->buffer, offset, count, 16);
}

void RenderPass::multi_draw_indexed_indirect(const Buffer& indirect, uint64_t offset, uint32_t count) {
  if (!enc_) return;
  auto& e = *enc_;
  const char* what = "multi_draw_indexed_indirect";
  if (!contains(e.device->features, Features::MULTI_DRAW_INDIRECT))
    return e.fail(std::string(what) + ": needs the MULTI_DRAW_INDIRECT feature");
  if (!e.prepare_draw(what)) return;
  if (!e.ib) return e.fail(std::string(what) + ": no index buffer is set");
  if (!e.check_indirect(what, indirect, offset, uint64_t(count) * 20)) return;
  // A count of zero is still validated, but no command is recorded for it.
  if (count) vkCmdDrawIndexedIndirect(e.cmd, impl_of(indirect)->buffer, offset, count, 20);
}

void RenderPass::begin_occlusion_query(uint32_t index) {
  if (!enc_) return;
  auto& e = *enc_;
  if (!e.occlusion) return e.fail("begin_occlusion_query: the pass has no occlusion query set");
  if (e.occlusion_active) return e.fail("begin_occlusion_query: a query is already active");
  if (index >= e.occlusion->desc.count)
    return e.fail("begin_occlusion_query: index " + num(index) + " is out of range");
  // The index is stored because end_occlusion_query takes no argument and end() may have to close
  // the query itself.
  e.occlusion_active = true;
  e.occlusion_index = index;
  // With no precise flag, a nonzero result says that some samples passed, not how many.
  vkCmdBeginQuery(e.cmd, e.occlusion->pool, index, 0);
}

void RenderPass::end_occlusion_query() {
  if (!enc_) return;
  auto& e = *enc_;
  if (!e.occlusion_active) return e.fail("end_occlusion_query: no query is active");
  e.occlusion_active = false;
  vkCmdEndQuery(e.cmd, e.occlusion->pool, e.occlusion_index);
}

void RenderPass::write_timestamp(const QuerySet& set, uint32_t index) {
  if (!enc_) return;
  auto& e = *enc_;
  const char* what = "write_timestamp";
  if (!contains(e.device->features, Features::TIMESTAMP_QUERY_INSIDE_PASSES))
    return e.fail(std::string(what) + ": needs the TIMESTAMP_QUERY_INSIDE_PASSES feature");
  if (!e.check_query(what, set, index, QueryType::Timestamp)) return;
  // Relies on the reset at creation or after the last resolve.
  vkCmdWriteTimestamp2(e.cmd, VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT, impl_of(set)->pool, index);
}

void RenderPass::push_debug_group(std::string_view label) {
  // Counts in pass_debug_depth, which end() checks, so groups opened in a pass must be closed in
  // the same pass.
  if (enc_) enc_->debug_push(label, enc_->pass_debug_depth);
}
void RenderPass::pop_debug_group() {
  if (enc_) enc_->debug_pop(enc_->pass_debug_depth, "pop_debug_group");
}
void RenderPass::insert_debug_marker(std::string_view label) {
  if (enc_) enc_->debug_marker(label);
}

// ---------------------------------------------------------------- compute pass

ComputePass CommandEncoder::begin_compute_pass(const ComputePassDescriptor& desc) {
  // Vulkan has no begin command for compute, so the pass is made up of the state change, the
  // timestamps, a barrier and the label. As with render passes, a failure gives back a handle
  // whose calls do nothing.
  auto& e = *impl_of(*this);
  ComputePass pass(impl_of(*this));
  const char* what = "begin_compute_pass";
  if (!e.open(what)) {
    pass.enc_ = nullptr;
    return pass;
  }
  e.reset_pass_state();
  if (desc.timestamp_writes) {
    const auto& tw = *desc.timestamp_writes;
    if (!contains(e.device->features, Features::TIMESTAMP_QUERY)) {
      e.fail(std::string(what) + ": timestamp writes need the TIMESTAMP_QUERY feature");
      pass.enc_ = nullptr;
      return pass;
    }
    for (auto idx : {tw.beginning_of_pass_write_index, tw.end_of_pass_write_index})
      if (idx && !e.check_query(what, tw.query_set, *idx, QueryType::Timestamp)) {
        pass.enc_ = nullptr;
        return pass;
      }
    e.ts = tw;
    // Both queries are reset before the first is written, so the end query is ready when end()
    // writes it.
    for (auto idx : {tw.beginning_of_pass_write_index, tw.end_of_pass_write_index})
      if (idx) vkCmdResetQueryPool(e.cmd, impl_of(tw.query_set)->pool, *idx, 1);
    if (tw.beginning_of_pass_write_index)
      vkCmdWriteTimestamp2(e.cmd, VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT, impl_of(tw.query_set)->pool,
                           *tw.beginning_of_pass_write_index);
  }
  // Makes work recorded earlier on this encoder visible to the first dispatch; after that the
  // dispatches place their own barriers.
  full_barrier(e.cmd);
  e.state = EncoderImpl::State::InCompute;
  if (!desc.label.empty()) {
    int depth = 0;
    e.debug_push(desc.label, depth);
    e.pass_label = true;
  }
  return pass;
}

ComputePass::ComputePass(ComputePass&& o) noexcept : enc_(std::move(o.enc_)) {}
ComputePass::~ComputePass() {
  if (enc_) end();
}

// Mirrors RenderPass::end without the rendering and occlusion parts. Labels are closed first, then
// the end timestamp is written, and the pass state is cleared last because ts is still needed.
void ComputePass::end() {
  if (!enc_) return;
  auto keep = std::move(enc_);
  auto& e = *keep;
  if (e.state != EncoderImpl::State::InCompute) return;
  if (e.pass_debug_depth > 0)
    e.fail("end of compute pass: " + num(e.pass_debug_depth) + " debug group(s) were not popped");
  for (; e.pass_debug_depth > 0; --e.pass_debug_depth)
    if (e.device->inst->end_label) e.device->inst->end_label(e.cmd);
  if (e.pass_label && e.device->inst->end_label) e.device->inst->end_label(e.cmd);
  if (e.ts && e.ts->end_of_pass_write_index)
    vkCmdWriteTimestamp2(e.cmd, VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT, impl_of(e.ts->query_set)->pool,
                         *e.ts->end_of_pass_write_index);
  full_barrier(e.cmd);
  e.reset_pass_state();
  e.state = EncoderImpl::State::Open;
}

void ComputePass::set_pipeline(const ComputePipeline& pipeline) {
  if (!enc_) return;
  auto& e = *enc_;
  if (!pipeline.valid()) return e.fail("set_pipeline: the compute pipeline is invalid");
  auto* p = impl_of(pipeline).get();
  // No format checks are needed as in a render pass: a compute pipeline has no attachments to
  // agree with, and its bind groups are compared at dispatch.
  if (e.cpipe == p) return;
  e.refs.push_back(impl_of(pipeline));
  e.cpipe = p;
  vkCmdBindPipeline(e.cmd, VK_PIPELINE_BIND_POINT_COMPUTE, p->pipeline);
  e.bind_pipeline_layout(*p->layout);
}

void ComputePass::set_bind_group(uint32_t index, const BindGroup& group, std::span<const uint32_t> offsets) {
  if (enc_) enc_->set_bind_group(index, group, offsets, "set_bind_group");
}

void ComputePass::set_push_constants(uint32_t offset, std::span<const std::byte> data) {
  if (!enc_) return;
  auto& e = *enc_;
  if (!e.cpipe) return e.fail("set_push_constants: no pipeline is set");
  if (offset % 4 || data.size() % 4) return e.fail("set_push_constants: offset and size must be multiples of 4");
  bool covered = false;
  // COMPUTE is the one stage that applies, so the caller does not name it. As in the render pass,
  // a single range must hold the whole write.
  for (auto& r : e.cpipe->layout->push_constants)
    if (contains(r.stages, ShaderStages::COMPUTE) && offset >= r.start && offset + data.size() <= r.end) covered = true;
  if (!covered)
    return e.fail("set_push_constants: the range is not covered by the pipeline layout's push constant ranges");
  vkCmdPushConstants(e.cmd, e.cpipe->layout->layout, VK_SHADER_STAGE_COMPUTE_BIT, offset,
                     static_cast<uint32_t>(data.size()), data.data());
}

void ComputePass::dispatch_workgroups(uint32_t x, uint32_t y, uint32_t z) {
  if (!enc_) return;
  auto& e = *enc_;
  const char* what = "dispatch_workgroups";
  if (!e.cpipe) return e.fail(std::string(what) + ": no pipeline is set");
  uint32_t lim = e.device->limits.max_compute_workgroups_per_dimension;
  // The limit applies to each dimension separately, not to their product.
  if (x > lim || y > lim || z > lim)
    return e.fail(std::string(what) + ": (" + num(x) + ", " + num(y) + ", " + num(z) + ") exceeds the limit " +
                  num(lim) + " per dimension");
  if (!e.flush_groups(*e.cpipe->layout, VK_PIPELINE_BIND_POINT_COMPUTE, what)) return;
  // Comes after the group check, so a missing bind group is reported even for a dispatch that
  // would do no work.
  if (x == 0 || y == 0 || z == 0) return;
  vkCmdDispatch(e.cmd, x, y, z);
  full_barrier(e.cmd);  // each dispatch sees the writes of the one before
}

void ComputePass::dispatch_workgroups_indirect(const Buffer& indirect, uint64_t offset) {
  if (!enc_) return;
  auto& e = *enc_;
  const char* what = "dispatch_workgroups_indirect";
  if (!e.cpipe) return e.fail(std::string(what) + ": no pipeline is set");
  // Three 32-bit workgroup counts, 12 bytes.
  if (!e.check_indirect(what, indirect, offset, 12)) return;
  if (!e.flush_groups(*e.cpipe->layout, VK_PIPELINE_BIND_POINT_COMPUTE, what)) return;
  vkCmdDispatchIndirect(e.cmd, impl_of(indirect)->buffer, offset);
  full_barrier(e.cmd);
}

void ComputePass::write_timestamp(const QuerySet& set, uint32_t index) {
  if (!enc_) return;
  auto& e = *enc_;
  if (!contains(e.device->features, Features::TIMESTAMP_QUERY_INSIDE_PASSES))
    return e.fail("write_timestamp: needs the TIMESTAMP_QUERY_INSIDE_PASSES feature");
  // As in a render pass, the query is not reset here, so an index must not be written twice
  // without a resolve or another reset in between.
  if (!e.check_query("write_timestamp", set, index, QueryType::Timestamp)) return;
  vkCmdWriteTimestamp2(e.cmd, VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT, impl_of(set)->pool, index);
}

void ComputePass::push_debug_group(std::string_view label) {
  if (enc_) enc_->debug_push(label, enc_->pass_debug_depth);
}
void ComputePass::pop_debug_group() {
  if (enc_) enc_->debug_pop(enc_->pass_debug_depth, "pop_debug_group");
}
void ComputePass::insert_debug_marker(std::string_view label) {
  if (enc_) enc_->debug_marker(label);
}

// ---------------------------------------------------------------- queue

namespace {
// Rules common to write_buffer and write_buffer_with. The message comes back without the function
// name, which the caller adds.
std::optional<std::string> check_write(const BufferImpl& b, uint64_t offset, uint64_t size) {
  if (b.invalid) return std::string("the buffer is invalid");
  if (b.destroyed) return "buffer " + quoted(b.label) + " is destroyed";
  if (!contains(b.usage, BufferUsages::COPY_DST)) return "buffer " + quoted(b.label) + " lacks the COPY_DST usage";
  if (offset % 4 || size % 4) return "offset " + num(offset) + " and size " + num(size) + " must be multiples of 4";
  if (offset > b.size || size > b.size - offset)
    return "range " + num(offset) + ".." + num(offset + size) + " is past the end of buffer " + quoted(b.label) +
           " of size " + num(b.size);
  return std::nullopt;
}
}  // namespace

void Queue::write_buffer(const Buffer& buffer, uint64_t offset, std::span<const std::byte> data) const {
  auto& d = *impl_of(*this);
  // Queue calls report to the device at once and have no effect on failure, unlike encoder calls,
  // whose errors wait for finish().
  if (!impl_of(buffer)) return d.validation("write_buffer: no buffer");
  if (auto err = check_write(*impl_of(buffer), offset, data.size())) return d.validation("write_buffer: " + *err);
  if (data.empty()) return;
  // The staging memory, the pending command buffer and its references belong together and are
  // shared by all threads using the queue, so the lock is held from staging to the last push.
  std::lock_guard lk(d.queue_mutex);
  auto st = d.stage(data.size(), 16);
  // The bytes are copied before the call returns, so the caller may reuse or free data right away.
  // The transfer to the buffer itself is recorded into the pending command buffer.
  std::memcpy(st.ptr, data.data(), data.size());
  VkBufferCopy region{st.offset, offset, data.size()};
  vkCmdCopyBuffer(d.pending_cmd(), st.buffer, impl_of(buffer)->buffer, 1, &region);
  d.pending_refs.push_back(impl_of(buffer));
}

Result<std::span<std::byte>> Queue::write_buffer_with(const Buffer& buffer, uint64_t offset, uint64_t size) const {
  auto& d = *impl_of(*this);
  // The failure is both reported to the device and returned, so callers that ignore the result
  // still leave a trace.
  auto refuse = [&](std::string msg) -> Result<std::span<std::byte>> {
    d.validation(msg);
    return quorvel_utils::Err(Error{ErrorFilter::Validation, std::move(msg)});
  };
  if (!impl_of(buffer)) return refuse("write_buffer_with: no buffer");
  if (auto err = check_write(*impl_of(buffer), offset, size)) return refuse("write_buffer_with: " + *err);
  // An empty write succeeds with an empty span and takes no staging memory.
  if (size == 0) return std::span<std::byte>{};
  std::lock_guard lk(d.queue_mutex);
  auto st = d.stage(size, 16);
  VkBufferCopy region{st.offset, offset, size};
  // The copy runs at the next submission, after the caller has filled the span.
  vkCmdCopyBuffer(d.pending_cmd(), st.buffer, impl_of(buffer)->buffer, 1, &region);
  d.pending_refs.push_back(impl_of(buffer));
  // Points straight into staging memory, which saves a copy compared with write_buffer. The lock
  // ends with this return, so the caller must finish filling the span before the next submission
  // and not touch it afterwards.
  return std::span<std::byte>(st.ptr, size);
}

void Queue::write_texture(const TexelCopyTextureInfo& dst, std::span<const std::byte> data,
                          const TexelCopyBufferLayout& layout, Extent3d size) const {
  auto& d = *impl_of(*this);
  if (dst.texture.valid() && !contains(impl_of(dst.texture)->desc.usage, TextureUsages::COPY_DST))
    return d.validation("write_texture: texture " + quoted(impl_of(dst.texture)->desc.label) +
                        " lacks the COPY_DST usage");
  if (dst.texture.valid()) {
    auto f = impl_of(dst.texture)->desc.format;
    const auto& info = format_info(f);
    if (info.has_depth && dst.aspect != TextureAspect::StencilOnly && f != TextureFormat::Depth16Unorm)
      return d.validation(std::string("write_texture: the depth aspect of format ") + info.name + " cannot be written");
  }
  VkBufferImageCopy region;
  uint64_t required = 0;
  bool empty = false;
  // An alignment of 1 selects the queue rules in plan_texel_copy: any row pitch and offset will
  // do, since the data is repacked below. data.size() takes the place of the buffer size, so the
  // reads below stay inside the span.
  if (auto err = plan_texel_copy(dst, layout, data.size(), size, 1, region, required, empty))
    return d.validation("write_texture: " + *err);
  if (empty) return;
  const auto& tex = *impl_of(dst.texture);
  const auto& info = format_info(tex.desc.format);
  // Has a value here, because plan_texel_copy refuses an aspect without a copy size.
  uint32_t bs = *block_copy_size(tex.desc.format, dst.aspect);
  uint32_t blocks_w = size.width / info.block_width, blocks_h = size.height / info.block_height;
  uint64_t row = uint64_t(blocks_w) * bs;
  uint64_t bpr = layout.bytes_per_row.value_or(static_cast<uint32_t>(row));
  uint64_t rpi = layout.rows_per_image.value_or(blocks_h);
  // Staging holds the bare rows. In the example of 40-byte rows, 3 rows and 2 images this is 240
  // bytes, where the caller's layout with a pitch of 256 spans 1320.
  uint64_t total = row * blocks_h * size.depth_or_array_layers;
  std::lock_guard lk(d.queue_mutex);
  auto st = d.stage(total, 16);
  // Rows are packed tightly in the staging memory, whatever the caller's row pitch.
  for (uint32_t z = 0; z < size.depth_or_array_layers; ++z)
    for (uint32_t y = 0; y < blocks_h; ++y)
      std::memcpy(st.ptr + (uint64_t(z) * blocks_h + y) * row, data.data() + layout.offset + z * bpr * rpi + y * bpr,
                  row);
  // The planned region describes the caller's layout, so offset, row length and image height are
  // replaced by those of the packed copy. Subresource, image offset and extent stay as planned.
  region.bufferOffset = st.offset;
  region.bufferRowLength = blocks_w * info.block_width;
  region.bufferImageHeight = blocks_h * info.block_height;
  VkCommandBuffer cmd = d.pending_cmd();
  vkCmdCopyBufferToImage(cmd, st.buffer, tex.image, VK_IMAGE_LAYOUT_GENERAL, 1, &region);
  full_barrier(cmd);
  d.pending_refs.push_back(impl_of(dst.texture));
}

// Validates the whole batch first and takes ownership afterwards. One bad command buffer rejects
// all of them, and as nothing has been marked or moved by then, the others can be submitted again.
SubmissionIndex Queue::submit(std::span<const CommandBuffer> buffers) const {
  auto& d = *impl_of(*this);
  std::optional<std::string> error;
  for (auto& cb : buffers) {
    if (!impl_of(cb)) {
      error = "a command buffer is empty";
      break;
    }
    auto& c = *impl_of(cb);
    if (c.error) {
      error = "a command buffer is invalid: " + *c.error;
      break;
    }
    if (c.submitted) {
      error = "a command buffer was already submitted";
      break;
    }
    // Repeats the destroyed check made at recording time, since a buffer can be destroyed or
    // mapped between recording and submission. The texture loop below does the same for destroyed
    // textures.
    for (auto& b : c.buffers) {
      if (b->destroyed) {
        error = "buffer " + quoted(b->label) + " used by a command buffer is destroyed";
        break;
      }
      // The mapping state is read under the buffer's own lock, held for this one buffer at a time
      // and released before queue_mutex is taken.
      std::lock_guard lk(b->map_mutex);
      if (b->state != MapState::Unmapped) {
        error = "buffer " + quoted(b->label) + " used by a command buffer is mapped";
        break;
      }
    }
    // The break above leaves just the loop over buffers, so the error has to be tested again to
    // leave the outer loop.
    if (error) break;
    for (auto& t : c.textures)
      if (t->destroyed) {
        error = "texture " + quoted(t->desc.label) + " used by a command buffer is destroyed";
        break;
      }
    if (error) break;
  }
  std::lock_guard lk(d.queue_mutex);
  Submission sub;
  std::vector<VkCommandBuffer> cmds;
  // After an error the submission still goes ahead with no command buffers from the caller, so a
  // submission index is returned in either case.
  if (error) {
    d.validation("submit: " + *error);
  } else {
    for (auto& cb : buffers) {
      auto& c = *impl_of(cb);
      // From here on the Submission owns the slot, and the flag tells the command buffer's
      // destructor not to recycle it.
      c.submitted = true;
      cmds.push_back(c.slot.cmd);
      sub.cmds.push_back(c.slot);
      // The references move to the Submission, so the resources no longer depend on the caller
      // keeping the CommandBuffer. The lists are then cleared, as moving the elements leaves empty
      // pointers behind.
      for (auto& r : c.refs) sub.refs.push_back(std::move(r));
      for (auto& b : c.buffers) sub.refs.push_back(std::move(b));
      for (auto& t : c.textures) sub.refs.push_back(std::move(t));
      c.refs.clear();
      c.buffers.clear();
      c.textures.clear();
    }
  }
  return d.submit_locked(std::move(cmds), std::move(sub), VK_NULL_HANDLE);
}

void Queue::on_submitted_work_done(std::function<void()> callback) const {
  // Takes the number of the latest submission at the time of the call, so work submitted later
  // does not count towards this callback.
  uint64_t value;
  {
    // The inner block releases queue_mutex before add_callback is called, so that call does not
    // run under the queue lock.
    std::lock_guard lk(impl_of(*this)->queue_mutex);
    value = impl_of(*this)->last_submitted;
  }
  impl_of(*this)->add_callback(value, std::move(callback));
}

// Nanoseconds per timestamp tick, as Vulkan reports it. Multiply the difference of two resolved
// timestamps by it: 1000 ticks at a period of 2.0 are 2000 ns.
float Queue::get_timestamp_period() const { return impl_of(*this)->adapter->props.limits.timestampPeriod; }

}  // namespace gpu
