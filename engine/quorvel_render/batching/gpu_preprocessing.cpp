/*
 * Chooses how much preprocessing the device supports, packs work items and indirect records into
 * byte arrays, and uploads the records. The plugin adds the record buffer and its upload system at
 * build and stores the support level at finish. Records pushed during a frame are written to the
 * GPU and then emptied, so record indices start from 0 again.
 */
#include "quorvel_render/batching/gpu_preprocessing.hpp"

#include <algorithm>

#include "quorvel_ecs/schedule/config.hpp"
#include "quorvel_render/render_app.hpp"
#include "quorvel_utils/log.hpp"

namespace quorvel_render::batching::gpu_preprocessing {

GpuPreprocessingSupport::Level decide_gpu_preprocessing_level(std::uint32_t max_compute_workgroup_size_x,
                                                              gpu::Features device_features,
                                                              gpu::DownlevelFlags adapter_flags) {
  using Level = GpuPreprocessingSupport::Level;
  // A workgroup size of 0 means that no compute pass can run.
  if (max_compute_workgroup_size_x == 0) return Level::Unsupported;
  if (!gpu::contains(device_features, gpu::Features::INDIRECT_FIRST_INSTANCE))
    return Level::PreprocessingWithoutCulling;
  // Culling needs both capabilities: indirect draws that accept a nonzero first instance, and
  // shader indices that reflect it. With only one of them the level stays without culling.
  if (gpu::contains(adapter_flags,
                    gpu::DownlevelFlags::VERTEX_AND_INSTANCE_INDEX_RESPECTS_RESPECTIVE_FIRST_VALUE_IN_INDIRECT_DRAW))
    return Level::PreprocessingAndCulling;
  return Level::PreprocessingWithoutCulling;
}

void warn_missing_indirect_record() {
  QUORVEL_WARN("quorvel_render::batching", "Not rendering mesh because its indirect parameters record is missing");
}

// Writes exactly 20 bytes in the order `decode` reads them; change both together, along with SIZE.
void IndirectParameters::encode(std::byte* out) const {
  put_u32(out, data0);
  put_u32(out + 4, instance_count);
  put_u32(out + 8, first_vertex);
  put_u32(out + 12, data1);
  put_u32(out + 16, instance_index);
}

IndirectParameters IndirectParameters::decode(const std::byte* in) {
  return {get_u32(in), get_u32(in + 4), get_u32(in + 8), get_u32(in + 12), get_u32(in + 16)};
}

// Returns a record index, not a byte offset: a push at byte 40 returns 2.
std::uint32_t IndirectParametersBuffer::push(const IndirectParameters& record) {
  std::size_t at = bytes.size();
  bytes.resize(at + IndirectParameters::SIZE);
  record.encode(&bytes[at]);
  return static_cast<std::uint32_t>(at / IndirectParameters::SIZE);
}

void ViewWorkItemBuffer::push(PreprocessWorkItem item, std::uint32_t window) {
  // Only the last span is compared, so going back to an earlier window would open another span for
  // it.
  if (spans.empty() || spans.back().window != window) {
    // Pads with zero items up to the next aligned start, and must run before the new span takes
    // `len()` as its first item. With 5 items and `align_items` 32, the list grows to 32 and the
    // span starts there.
    if (!spans.empty()) buffer.resize((len() + align_items - 1) / align_items * align_items * PreprocessWorkItem::SIZE);
    spans.push_back({window, len(), 0});
  }
  ++spans.back().count;
  // `write_buffers` compares this with the record window length to decide whether a culled view's
  // items need regrouping.
  max_output = std::max(max_output, item.output_index);
  std::size_t at = buffer.size();
  buffer.resize(at + PreprocessWorkItem::SIZE);
  put_u32(&buffer[at], item.input_index);
  put_u32(&buffer[at + 4], item.output_index);
}

GpuPreprocessingSupport::Level decide_gpu_preprocessing_level(quorvel_ecs::World& world) {
  const auto& adapter = world.resource<renderer::RenderAdapter>();
  const auto& device = world.resource<renderer::RenderDevice>();
  return decide_gpu_preprocessing_level(device.limits().max_compute_workgroup_size_x, device.features(),
                                        adapter.adapter.get_downlevel_capabilities().flags);
}

void init_gpu_preprocessing_support(quorvel_ecs::World& render_world) {
  // A level that is already stored wins over the detected one.
  if (render_world.contains_resource<GpuPreprocessingSupport>()) return;
  render_world.insert_resource(GpuPreprocessingSupport{decide_gpu_preprocessing_level(render_world)});
}

void BatchingPlugin::build(quorvel_app::App& app) {
  quorvel_app::SubApp* render_app = app.sub_app_by_label(render_app::RenderApp{});
  if (!render_app) return;
  render_app->world().insert_resource(IndirectParametersBuffer{});
  using quorvel_ecs::schedule::config::SystemConfigs;
  using quorvel_ecs::system::make_system;
  using Set = render_app::RenderSystemSet;
  render_app->add_systems(
      render_app::Render{},
      SystemConfigs(make_system<&write_indirect_parameters_buffer>()).in_set(Set(Set::Value::PrepareResourcesFlush)));
}

void BatchingPlugin::finish(quorvel_app::App& app) {
  quorvel_app::SubApp* render_app = app.sub_app_by_label(render_app::RenderApp{});
  if (!render_app) return;
  // The render world must hold the adapter and device by now, as the level is computed from them.
  init_gpu_preprocessing_support(render_app->world());
}

void write_indirect_parameters_buffer(quorvel_ecs::Res<renderer::RenderDevice> device,
                                      quorvel_ecs::Res<renderer::RenderQueue> queue,
                                      quorvel_ecs::ResMut<IndirectParametersBuffer> resource) {
  // Taking it mutably marks it changed every frame, also when nothing is uploaded.
  IndirectParametersBuffer& b = *resource;
  if (!b.bytes.empty()) {
    const std::size_t needed =
        fit_buffer_limit(*device, b.label.value_or(""), b.bytes.size() / IndirectParameters::SIZE,
                         IndirectParameters::SIZE, b.past_limit);
    // A set `changed` forces a new buffer even when the old one is large enough. Capacity then
    // follows the need and may drop, say from 100 to 40.
    if (needed > b.capacity || b.changed) {
      b.capacity = needed;
      gpu::BufferDescriptor desc;
      desc.label = b.label.value_or("");
      desc.size = std::uint64_t(needed) * IndirectParameters::SIZE;
      desc.usage = b.usage | gpu::BufferUsages::COPY_DST;
      b.buffer = device->create_buffer(desc);
      b.changed = false;
    }
    // Uploads only the records that fit, and `uploaded_len` lets readers tell which indices have
    // one.
    if (b.buffer) queue->write_buffer(*b.buffer, 0, std::span(b.bytes).first(needed * IndirectParameters::SIZE));
    b.uploaded_len = needed;
  } else {
    // The buffer and its capacity are kept for later frames, but its old records no longer count.
    b.uploaded_len = 0;
  }
  // Has to follow the upload, which reads these bytes.
  b.bytes.clear();
}

}  // namespace quorvel_render::batching::gpu_preprocessing
