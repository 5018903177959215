/*
 * Turns each pass command into one line of text and appends it to the command list, so the list
 * reads back in call order. Each method formats its arguments with the small number helpers and
 * joins them through call. Pipelines, bind groups and buffers appear by id alone, and nothing is
 * checked or executed.
 */
#include "quorvel_render/render_phase/pass_recorder.hpp"

namespace quorvel_render::render_phase::pass_recorder {

namespace {
// Each argument must convert to std::string. The comma fold runs left to right, so the text keeps
// argument order: "draw" with "3", "1", "0", "0" gives "draw(3, 1, 0, 0)".
template <class... Ts>
std::string call(const char* name, const Ts&... args) {
  std::string out = name;
  out += "(";
  bool first = true;
  auto add = [&](const std::string& text) {
    if (!first) out += ", ";
    out += text;
    first = false;
  };
  (add(args), ...);
  return out + ")";
}
std::string num(std::uint64_t v) { return std::to_string(v); }
// Kept apart from num because a negative value converted to unsigned would wrap: -1 would read
// 18446744073709551615.
std::string signed_num(std::int64_t v) { return std::to_string(v); }
// std::to_string prints six decimals, so 0.5 starts as "0.500000" and ends as "0.5". For 100 the
// trimming stops at the point, which is then dropped, leaving "100" with its own zeros.
// Differences beyond the sixth decimal are lost.
std::string real(float v) {
  std::string s = std::to_string(v);
  while (s.size() > 1 && s.back() == '0') s.pop_back();
  if (!s.empty() && s.back() == '.') s.pop_back();
  return s;
}
}  // namespace

void RenderPassRecorder::set_pipeline(const RenderPipeline& pipeline) {
  commands.push_back(call("set_pipeline", num(pipeline.id().value)));
}

void RenderPassRecorder::set_bind_group(std::uint32_t index, const BindGroup& group,
                                        std::span<const std::uint32_t> offsets) {
  std::string list = "[";
  // Offsets are bracketed to stay one argument: index 1, group 7 and offsets 0 and 256 read
  // "set_bind_group(1, 7, [0, 256])". No offsets read "[]".
  for (std::size_t i = 0; i < offsets.size(); ++i) list += (i ? ", " : "") + num(offsets[i]);
  commands.push_back(call("set_bind_group", num(index), num(group.id().value), list + "]"));
}

void RenderPassRecorder::set_vertex_buffer(std::uint32_t slot, const BufferSlice& slice) {
  // The slice must carry a buffer, as its id is read through the pointer.
  commands.push_back(call("set_vertex_buffer", num(slot), num(slice.buffer->id().value), num(slice.offset),
                          slice.size ? num(*slice.size) : std::string("all")));
}

void RenderPassRecorder::set_index_buffer(const BufferSlice& slice, gpu::IndexFormat format) {
  commands.push_back(call("set_index_buffer", num(slice.buffer->id().value), num(slice.offset),
                          std::string(format == gpu::IndexFormat::Uint16 ? "u16" : "u32")));
}

void RenderPassRecorder::set_viewport(float x, float y, float w, float h, float min_depth, float max_depth) {
  commands.push_back(call("set_viewport", real(x), real(y), real(w), real(h), real(min_depth), real(max_depth)));
}

void RenderPassRecorder::set_scissor_rect(std::uint32_t x, std::uint32_t y, std::uint32_t w, std::uint32_t h) {
  commands.push_back(call("set_scissor_rect", num(x), num(y), num(w), num(h)));
}

void RenderPassRecorder::set_push_constants(gpu::ShaderStages stages, std::uint32_t offset,
                                            std::span<const std::byte> data) {
  // Records the byte count but not the bytes, so two pushes that differ only in content read the
  // same. The stages appear as their numeric flag value.
  commands.push_back(
      call("set_push_constants", num(std::uint64_t(std::uint32_t(stages))), num(offset), num(data.size())));
}

void RenderPassRecorder::draw(std::uint32_t vertices, std::uint32_t instances, std::uint32_t first_vertex,
                              std::uint32_t first_instance) {
  commands.push_back(call("draw", num(vertices), num(instances), num(first_vertex), num(first_instance)));
}

void RenderPassRecorder::draw_indexed(std::uint32_t indices, std::uint32_t instances, std::uint32_t first_index,
                                      std::int32_t base_vertex, std::uint32_t first_instance) {
  // The base vertex is the one signed argument and may be negative.
  commands.push_back(call("draw_indexed", num(indices), num(instances), num(first_index),
                          signed_num(base_vertex), num(first_instance)));
}

void RenderPassRecorder::draw_indirect(const render_resource::Buffer& indirect, std::uint64_t offset) {
  commands.push_back(call("draw_indirect", num(indirect.id().value), num(offset)));
}

void RenderPassRecorder::draw_indexed_indirect(const render_resource::Buffer& indirect, std::uint64_t offset) {
  commands.push_back(call("draw_indexed_indirect", num(indirect.id().value), num(offset)));
}

// Only adds a line; later commands would still be recorded after it.
void RenderPassRecorder::end() { commands.push_back("end()"); }

}  // namespace quorvel_render::render_phase::pass_recorder
