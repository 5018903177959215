#pragma once
// Batching when the GPU builds the per-instance data: slots are only counted, every instance
// becomes an 8-byte work item for the preprocessing pass, and culled views get one 20-byte
// indirect record per draw.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include "gpu/gpu.hpp"
#include "quorvel_app/app.hpp"
#include "quorvel_ecs/change_detection.hpp"
#include "quorvel_ecs/system/function_system.hpp"
#include "quorvel_render/batching/gpu_buffer.hpp"
#include "quorvel_render/render_phase/phase.hpp"
#include "quorvel_render/render_resource/resource.hpp"
#include "quorvel_render/renderer/gpu_preprocessing_support.hpp"
#include "quorvel_render/renderer/render_device.hpp"
#include "quorvel_utils/log.hpp"
#include "quorvel_utils/type_path.hpp"

namespace quorvel_render::batching::gpu_preprocessing {

using quorvel_ecs::entity::Entity;
using render_phase::BinnedBatch;
using render_phase::DrawExtraIndex;
using render_phase::EntityPair;
using render_phase::InstanceRange;

using renderer::gpu_preprocessing_support::GpuPreprocessingSupport;

// Only these three inputs decide the level.
GpuPreprocessingSupport::Level decide_gpu_preprocessing_level(std::uint32_t max_compute_workgroup_size_x,
                                                              gpu::Features device_features,
                                                              gpu::DownlevelFlags adapter_flags);

inline void put_u32(std::byte* at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) at[i] = std::byte((v >> (8 * i)) & 0xFF);
}
inline std::uint32_t get_u32(const std::byte* at) {
  std::uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= std::uint32_t(at[i]) << (8 * i);
  return v;
}

// The same record serves the indexed and the non-indexed indirect layout.
struct IndirectParameters {
  static constexpr std::size_t SIZE = 20;
  std::uint32_t data0 = 0;
  std::uint32_t instance_count = 0;
  std::uint32_t first_vertex = 0;
  std::uint32_t data1 = 0;
  std::uint32_t instance_index = 0;
  bool operator==(const IndirectParameters&) const = default;
  void encode(std::byte* out) const;
  static IndirectParameters decode(const std::byte* in);
};

struct PreprocessWorkItem {
  static constexpr std::size_t SIZE = 8;
  std::uint32_t input_index = 0;
  std::uint32_t output_index = 0;
  bool operator==(const PreprocessWorkItem&) const = default;
};

struct IndirectParametersBuffer {
  std::vector<std::byte> bytes;
  std::optional<std::string> label;
  std::optional<render_resource::Buffer> buffer;
  std::size_t capacity = 0;
  gpu::BufferUsages usage = gpu::BufferUsages::STORAGE | gpu::BufferUsages::INDIRECT;
  bool changed = false;
  // Records in the GPU buffer as of the last upload; indices at or past it have no record.
  std::size_t uploaded_len = 0;
  bool past_limit = false;

  std::uint32_t push(const IndirectParameters& record);
  std::size_t len() const { return bytes.size() / IndirectParameters::SIZE; }
  IndirectParameters get(std::size_t index) const { return IndirectParameters::decode(&bytes[index * 20]); }
  void clear() { bytes.clear(); }
};

// A view's work items whose outputs lie in one window of the output array: one dispatch. As
// uploaded, a span's items also read their inputs, previous inputs and indirect records from one
// window each, which the span names.
struct WorkItemSpan {
  std::uint32_t window = 0;
  // In work items.
  std::size_t first = 0;
  std::size_t count = 0;
  std::uint32_t input_window = 0;
  std::uint32_t previous_window = 0;
  std::uint32_t indirect_window = 0;
  bool operator==(const WorkItemSpan&) const = default;
};

struct ViewWorkItemBuffer {
  std::vector<std::byte> buffer;
  gpu::BufferUsages usage = gpu::BufferUsages::STORAGE;
  bool gpu_culling = false;
  GrowableGpuBuffer gpu{gpu::BufferUsages::STORAGE, "work item buffer"};
  // In push order, so in window order. A span after the first starts at a multiple of
  // `align_items`, its binding's offset alignment; the items between spans are zero and
  // belong to none.
  std::vector<WorkItemSpan> spans;
  std::size_t align_items = 32;
  // The spans of the list as uploaded: `spans` while the inputs and indirect records fit one
  // binding each, else regrouped by their windows (see `lay_out_work_items`).
  std::vector<WorkItemSpan> gpu_spans;
  // The largest output index pushed since the list was emptied.
  std::uint32_t max_output = 0;

  // `window` is that of the output slot the item stands for.
  void push(PreprocessWorkItem item, std::uint32_t window = 0);
  void clear() {
    buffer.clear();
    spans.clear();
    max_output = 0;
  }
  std::size_t len() const { return buffer.size() / PreprocessWorkItem::SIZE; }
  PreprocessWorkItem get(std::size_t index) const {
    return {get_u32(&buffer[index * 8]), get_u32(&buffer[index * 8 + 4])};
  }
};

// A view's work items as the preprocessing pass reads them when the inputs or the indirect
// records fill more than one binding: each pushed span regrouped so that every span's items read
// one window of the inputs, one of the previous inputs and one of the records, and every index
// an item or input holds relative to its window.
struct WorkItemLayout {
  std::vector<std::byte> bytes;
  std::vector<WorkItemSpan> spans;
};
// `previous_of(input)` is the input's previous-frame index, or nothing.
template <typename PreviousOf>
WorkItemLayout lay_out_work_items(const ViewWorkItemBuffer& items, const InstanceWindows& inputs,
                                  const InstanceWindows& records, const PreviousOf& previous_of) {
  WorkItemLayout out;
  struct Keyed {
    std::uint32_t indirect, input, previous;
    PreprocessWorkItem item;
  };
  std::vector<Keyed> keyed;
  for (const WorkItemSpan& span : items.spans) {
    keyed.clear();
    for (std::size_t i = span.first; i < span.first + span.count; ++i) {
      PreprocessWorkItem item = items.get(i);
      const std::uint32_t input = inputs.window_of(item.input_index);
      const std::optional<std::uint32_t> previous = previous_of(item.input_index);
      const std::uint32_t indirect = items.gpu_culling ? records.window_of(item.output_index) : 0;
      item.input_index = inputs.relative(item.input_index);
      if (items.gpu_culling) item.output_index = records.relative(item.output_index);
      keyed.push_back({indirect, input, previous ? inputs.window_of(*previous) : input, item});
    }
    std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
      return std::tie(a.indirect, a.input, a.previous) < std::tie(b.indirect, b.input, b.previous);
    });
    for (std::size_t i = 0; i < keyed.size(); ++i) {
      const Keyed& k = keyed[i];
      if (i == 0 || std::tie(k.indirect, k.input, k.previous) !=
                        std::tie(keyed[i - 1].indirect, keyed[i - 1].input, keyed[i - 1].previous)) {
        const std::size_t at = out.bytes.size() / PreprocessWorkItem::SIZE;
        const std::size_t first = (at + items.align_items - 1) / items.align_items * items.align_items;
        out.bytes.resize(first * PreprocessWorkItem::SIZE);
        out.spans.push_back({span.window, first, 0, k.input, k.previous, k.indirect});
      }
      ++out.spans.back().count;
      const std::size_t at = out.bytes.size();
      out.bytes.resize(at + PreprocessWorkItem::SIZE);
      put_u32(&out.bytes[at], k.item.input_index);
      put_u32(&out.bytes[at + 4], k.item.output_index);
    }
  }
  return out;
}

namespace detail {
// The inputs that name last frame's record of their instance (all ones when there is none).
template <typename BDI>
concept NamesPreviousInput = requires(BDI& input) { input.previous_input_index = std::uint32_t{}; };
}  // namespace detail

// BD is the per-instance output (written on the GPU), BDI the per-instance input.
template <typename BD, typename BDI>
struct BatchedInstanceBuffers {
  static constexpr std::uint32_t NO_PREVIOUS = 0xFFFFFFFFu;
  // Only the count lives on the CPU.
  std::uint32_t data_buffer_len = 0;
  std::unordered_map<Entity, ViewWorkItemBuffer, render_phase::phase::EntityKeyHash> work_item_buffers;
  std::vector<BDI> current_inputs;
  std::vector<BDI> previous_inputs;
  // The GPU halves: the output records (filled by the preprocessing pass) and the inputs.
  GrowableGpuBuffer data_buffer{gpu::BufferUsages::STORAGE, "data buffer"};
  GrowableGpuBuffer current_input_buffer{gpu::BufferUsages::STORAGE, "current input buffer"};
  GrowableGpuBuffer previous_input_buffer{gpu::BufferUsages::STORAGE, "previous input buffer"};
  // The windows of the output array; its slots stay absolute, the work items and indirect
  // records name them relative to their window.
  InstanceWindows windows;
  // (first record, window) where this frame's indirect records move to a later window: records
  // are pushed in slot order, so each window's are one run.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> indirect_windows;
  // The windows of the inputs (current and previous alike) and of the indirect records as the
  // preprocessing pass binds them.
  InstanceWindows input_windows;
  InstanceWindows indirect_record_windows;
  // Instances of this frame left out because their output slot, input or indirect record lies
  // past what one buffer of the device holds; told in one error until a frame leaves none out.
  std::size_t left_out = 0;
  bool told_left_out = false;

  // Last frame's inputs become the previous ones, lists and GPU buffers together, nothing copied.
  void swap_inputs() {
    std::swap(current_inputs, previous_inputs);
    std::swap(current_input_buffer, previous_input_buffer);
  }

  // The output buffer grows to the reserved slots; the inputs and every view's work items are
  // written at offset 0. An empty frame writes and creates nothing.
  // Past one binding of inputs (or of previous inputs, or of indirect records) the inputs go up
  // with their previous indices relative to their windows and the work items laid out by window.
  // Inputs past what a buffer holds are not written; nothing refers to them.
  void write_buffers(const renderer::RenderDevice& device, const renderer::RenderQueue& queue) {
    tell_left_out(device);
    if (data_buffer_len > 0) data_buffer.reserve(device, data_buffer_len, sizeof(BD));
    auto previous_of = [&](std::uint32_t input) -> std::optional<std::uint32_t> {
      if constexpr (detail::NamesPreviousInput<BDI>) {
        if (input < current_inputs.size() && current_inputs[input].previous_input_index != NO_PREVIOUS)
          return current_inputs[input].previous_input_index;
      }
      return std::nullopt;
    };
    bool inputs_windowed = current_inputs.size() > input_windows.len;
    if constexpr (detail::NamesPreviousInput<BDI>) {
      // Last frame's inputs fill the previous buffer, so only a buffer past one window has indices past it.
      if (!inputs_windowed && previous_input_buffer.capacity > input_windows.len) {
        for (const BDI& input : current_inputs) {
          if (input.previous_input_index != NO_PREVIOUS && input.previous_input_index >= input_windows.len)
            inputs_windowed = true;
        }
      }
    }
    const std::size_t kept_inputs = std::size_t(std::min<std::uint64_t>(current_inputs.size(), input_windows.limit));
    if (kept_inputs > 0) {
      std::span<const BDI> inputs = std::span<const BDI>(current_inputs).first(kept_inputs);
      std::vector<BDI> relative;
      if constexpr (detail::NamesPreviousInput<BDI>) {
        // Last frame's inputs past the limit were not kept either.
        const bool cut = std::any_of(inputs.begin(), inputs.end(), [&](const BDI& input) {
          return input.previous_input_index != NO_PREVIOUS && !input_windows.holds(input.previous_input_index);
        });
        if (inputs_windowed || cut) {
          relative.assign(inputs.begin(), inputs.end());
          for (BDI& input : relative) {
            if (input.previous_input_index == NO_PREVIOUS) continue;
            if (!input_windows.holds(input.previous_input_index))
              input.previous_input_index = NO_PREVIOUS;
            else if (inputs_windowed)
              input.previous_input_index = input_windows.relative(input.previous_input_index);
          }
          inputs = relative;
        }
      }
      const auto* bytes = reinterpret_cast<const std::byte*>(inputs.data());
      current_input_buffer.write(device, queue, std::span(bytes, inputs.size() * sizeof(BDI)), sizeof(BDI));
    }
    for (auto& [view, items] : work_item_buffers) {
      const bool windowed = inputs_windowed || (items.gpu_culling && items.max_output >= indirect_record_windows.len);
      if (!windowed) {
        items.gpu_spans = items.spans;
        items.gpu.write(device, queue, items.buffer, PreprocessWorkItem::SIZE);
        continue;
      }
      WorkItemLayout layout = lay_out_work_items(items, input_windows, indirect_record_windows, previous_of);
      items.gpu_spans = std::move(layout.spans);
      items.gpu.write(device, queue, layout.bytes, PreprocessWorkItem::SIZE);
    }
  }

  // Drops the work lists, GPU buffers included, of views for which `alive` says no.
  template <typename Alive>
  void delete_old_work_item_buffers(const Alive& alive) {
    std::erase_if(work_item_buffers, [&](const auto& entry) { return !alive(entry.first); });
  }

  std::uint32_t reserve_slot() { return data_buffer_len++; }
  // Whether an instance of `input` gets a slot within what the buffers hold; counts it left out
  // otherwise.
  bool keeps(std::uint32_t input) {
    if (windows.holds(data_buffer_len) && input_windows.holds(input)) return true;
    ++left_out;
    return false;
  }
  // Whether the indirect record just given a new batch lies within what a buffer holds; gives
  // back the slot just reserved and counts the instance left out otherwise.
  bool keeps_record(std::uint32_t record) {
    if (indirect_record_windows.holds(record)) return true;
    unreserve_slot();
    ++left_out;
    return false;
  }
  void tell_left_out(const renderer::RenderDevice& device) {
    if (left_out == 0) {
      told_left_out = false;
      return;
    }
    if (told_left_out) return;
    told_left_out = true;
    QUORVEL_ERROR("quorvel_render::batching", "Not rendering ", left_out, " instances: the instance buffers hold ",
                  std::min(windows.limit, input_windows.limit), " within the limit max_buffer_size ",
                  device.limits().max_buffer_size);
  }
  // Gives back the slot just reserved.
  void unreserve_slot() { --data_buffer_len; }
  ViewWorkItemBuffer& work_items_for(Entity view, bool culling) {
    auto [it, inserted] = work_item_buffers.try_emplace(view);
    if (inserted) it->second.gpu_culling = culling;
    it->second.align_items = std::max<std::size_t>(windows.alignment / PreprocessWorkItem::SIZE, 1);
    return it->second;
  }
  void note_indirect_window(std::uint32_t record, std::uint32_t window) {
    const std::uint32_t last = indirect_windows.empty() ? 0 : indirect_windows.back().second;
    if (window != last) indirect_windows.emplace_back(record, window);
  }
  void clear() {
    data_buffer_len = 0;
    left_out = 0;
    indirect_windows.clear();
    for (auto& [view, items] : work_item_buffers) items.clear();
  }
};

// A culled draw whose mesh has no indirect record is dropped rather than pointed at record 0,
// which belongs to another draw.
void warn_missing_indirect_record();

// The view entity and whether it has GpuCulling this frame.
struct BatchView {
  Entity entity;
  bool gpu_culling = false;
};

// Provider: Param type; get_binned_index(param, main) -> optional<u32>;
// get_batch_indirect_parameters_index(param, IndirectParametersBuffer&, main, u32) -> optional<u32>.
template <typename P, typename Provider, typename BD, typename BDI>
void batch_binned_phases(BatchedInstanceBuffers<BD, BDI>& buffers, IndirectParametersBuffer& indirect,
                         render_phase::ViewBinnedRenderPhases<P>& phases, std::span<const BatchView> views,
                         const typename Provider::Param& param) {
  for (const BatchView& view : views) {
    auto* phase = phases.get(view.entity);
    if (!phase) continue;
    ViewWorkItemBuffer& work = buffers.work_items_for(view.entity, view.gpu_culling);
    const InstanceWindows& windows = buffers.windows;
    for (const auto& key : phase->batchable_keys) {
      const std::vector<EntityPair>& bin = phase->batchable_bin(key);
      std::optional<BinnedBatch> batch;
      phase->bin_batches.emplace_back();
      auto& batches = phase->bin_batches.back();
      for (const EntityPair& entity : bin) {
        std::optional<std::uint32_t> input = Provider::get_binned_index(param, entity.main_entity);
        if (!input || !buffers.keeps(*input)) continue;
        std::uint32_t output = buffers.reserve_slot();
        const std::uint32_t window = windows.window_of(output);
        if (batch && windows.starts_window(output)) {
          batches.push_back(*batch);
          batch.reset();
        }
        if (batch) {
          batch->instance_range.end = output + 1;
          std::uint32_t target = batch->extra_index.is_indirect_parameters_index() ? batch->extra_index.low_bits()
                                                                                  : windows.relative(output);
          work.push({*input, target}, window);
        } else if (view.gpu_culling) {
          std::optional<std::uint32_t> ind = Provider::get_batch_indirect_parameters_index(
              param, indirect, entity.main_entity, windows.relative(output));
          if (!ind) {
            buffers.unreserve_slot();
            warn_missing_indirect_record();
            continue;
          }
          if (!buffers.keeps_record(*ind)) continue;
          buffers.note_indirect_window(*ind, window);
          work.push({*input, *ind}, window);
          batch = BinnedBatch{entity, {output, output + 1}, DrawExtraIndex::indirect_parameters_index(*ind)};
        } else {
          work.push({*input, windows.relative(output)}, window);
          batch = BinnedBatch{entity, {output, output + 1}, DrawExtraIndex::none()};
        }
      }
      if (batch) batches.push_back(*batch);
    }
    for (const auto& key : phase->unbatchable_keys) {
      render_phase::UnbatchableBin& bin = phase->unbatchable_bin(key);
      for (const EntityPair& entity : bin.entities) {
        std::optional<std::uint32_t> input = Provider::get_binned_index(param, entity.main_entity);
        if (!input || !buffers.keeps(*input)) continue;
        std::uint32_t output = buffers.reserve_slot();
        const std::uint32_t window = windows.window_of(output);
        if (view.gpu_culling) {
          std::optional<std::uint32_t> ind = Provider::get_batch_indirect_parameters_index(
              param, indirect, entity.main_entity, windows.relative(output));
          if (!ind) {
            buffers.unreserve_slot();
            warn_missing_indirect_record();
            continue;
          }
          if (!buffers.keeps_record(*ind)) continue;
          buffers.note_indirect_window(*ind, window);
          work.push({*input, *ind}, window);
          bin.indices.add({*ind, DrawExtraIndex::indirect_parameters_index(*ind)});
        } else {
          work.push({*input, windows.relative(output)}, window);
          bin.indices.add({output, DrawExtraIndex::none()});
        }
      }
    }
  }
}

// Provider: get_index_and_compare_data(param, main) -> optional<pair<u32, optional<Compare>>>.
// P items: entity, pipeline, draw_function, instance_range, extra_index.
template <typename P, typename Provider, typename BD, typename BDI>
void batch_sorted_phases(BatchedInstanceBuffers<BD, BDI>& buffers, IndirectParametersBuffer& indirect,
                         render_phase::ViewSortedRenderPhases<P>& phases, std::span<const BatchView> views,
                         const typename Provider::Param& param) {
  using Compare = typename Provider::CompareData;
  struct Key {
    decltype(P::pipeline) pipeline{};
    decltype(P::draw_function) draw_function{};
    std::optional<std::uint32_t> dynamic_offset;
    Compare compare{};
    bool operator==(const Key&) const = default;
  };
  for (const BatchView& view : views) {
    auto* phase = phases.get(view.entity);
    if (!phase) continue;
    ViewWorkItemBuffer& work = buffers.work_items_for(view.entity, view.gpu_culling);
    // The open batch; plain members rather than an optional keep the compiler's flow analysis quiet.
    bool is_open = false;
    std::size_t first_item = 0;
    std::uint32_t first_slot = 0;
    std::optional<std::uint32_t> open_indirect;
    bool open_has_key = false;
    Key open_key{};
    auto close = [&](std::uint32_t end) {
      if (!is_open) return;
      P& first = phase->items[first_item];
      first.instance_range = InstanceRange{first_slot, end};
      first.extra_index =
          open_indirect ? DrawExtraIndex::indirect_parameters_index(*open_indirect) : DrawExtraIndex::none();
      is_open = false;
    };
    for (std::size_t i = 0; i < phase->items.size(); ++i) {
      P& item = phase->items[i];
      auto data = Provider::get_index_and_compare_data(param, item.entity.main_entity);
      if (!data) {
        close(buffers.data_buffer_len);
        continue;
      }
      if (!buffers.keeps(data->first)) {
        close(buffers.data_buffer_len);
        item.instance_range = InstanceRange{buffers.data_buffer_len, buffers.data_buffer_len};
        item.extra_index = DrawExtraIndex::none();
        continue;
      }
      bool has_key = data->second.has_value();
      Key key{};
      if (has_key) {
        std::optional<std::uint32_t> offset;
        if (item.extra_index.is_dynamic_offset()) offset = item.extra_index.low_bits();
        key = Key{item.pipeline, item.draw_function, offset, *data->second};
      }
      std::uint32_t slot = buffers.reserve_slot();
      const std::uint32_t window = buffers.windows.window_of(slot);
      bool joins = is_open && open_has_key && has_key && open_key == key && !buffers.windows.starts_window(slot);
      if (!joins) {
        close(slot);
        std::optional<std::uint32_t> ind;
        if (view.gpu_culling) {
          ind = Provider::get_batch_indirect_parameters_index(param, indirect, item.entity.main_entity,
                                                              buffers.windows.relative(slot));
          if (!ind) {
            // Emptied, so no draw can stand for it with stale instances.
            buffers.unreserve_slot();
            warn_missing_indirect_record();
            item.instance_range = InstanceRange{slot, slot};
            item.extra_index = DrawExtraIndex::none();
            continue;
          }
          if (!buffers.keeps_record(*ind)) {
            item.instance_range = InstanceRange{slot, slot};
            item.extra_index = DrawExtraIndex::none();
            continue;
          }
          buffers.note_indirect_window(*ind, window);
        }
        is_open = true;
        first_item = i;
        first_slot = slot;
        open_indirect = ind;
        open_has_key = has_key;
        open_key = key;
      }
      work.push({data->first, open_indirect ? *open_indirect : buffers.windows.relative(slot)}, window);
    }
    close(buffers.data_buffer_len);
  }
}

// Owns the indirect parameters and their per-frame upload, and decides the preprocessing level
// once at finish.
class BatchingPlugin final : public quorvel_app::PluginBase<BatchingPlugin> {
 public:
  void build(quorvel_app::App& app) override;
  void finish(quorvel_app::App& app) override;
};

// Reads RenderAdapter and RenderDevice; a missing one stops the program.
GpuPreprocessingSupport::Level decide_gpu_preprocessing_level(quorvel_ecs::World& world);
// Only inserts when no level is stored yet.
void init_gpu_preprocessing_support(quorvel_ecs::World& render_world);

// Grows the GPU buffer to exactly the records needed, writes them, and empties the records.
void write_indirect_parameters_buffer(quorvel_ecs::Res<renderer::RenderDevice> device,
                                      quorvel_ecs::Res<renderer::RenderQueue> queue,
                                      quorvel_ecs::ResMut<IndirectParametersBuffer> buffer);

}  // namespace quorvel_render::batching::gpu_preprocessing

QUORVEL_TYPE(quorvel_render::batching::gpu_preprocessing::BatchingPlugin);
QUORVEL_SYSTEM(quorvel_render::batching::gpu_preprocessing::write_indirect_parameters_buffer);
QUORVEL_TYPE(quorvel_render::batching::gpu_preprocessing::IndirectParametersBuffer);
QUORVEL_TYPE_TEMPLATE(quorvel_render::batching::gpu_preprocessing::BatchedInstanceBuffers);
