// Compute passes.

#include <algorithm>
#include <cstring>

#include "gpu/internal.hpp"
#include "gpu/encoder.hpp"

namespace gpu {

using namespace detail;

namespace {
// Gate for the methods that record into a pass: each hands in its own `this` and goes on only if a
// non-null encoder comes back. On null they return without recording a command.
EncoderImpl* recording(const std::shared_ptr<EncoderImpl>& enc, const ComputePass* pass, const char* what) {
  return EncoderImpl::recording(enc, pass, EncoderImpl::State::InCompute, what);
}
}  // namespace

// ---------------------------------------------------------------- compute pass

ComputePass CommandEncoder::begin_compute_pass(const ComputePassDescriptor& desc) {
  if (!impl_of(*this)) return ComputePass(nullptr);  // records nothing
  auto& e = *impl_of(*this);
  // Made before the checks so that each failure path can return this same object with `enc_`
  // cleared. Such a pass is inert, and its destructor skips `end()`.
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
    if (auto r = validation::pass_timestamp_writes(tw); r.is_err()) {
      e.fail(std::string(what) + ": " + r.error().message);
      pass.enc_ = nullptr;
      return pass;
    }
    // Both indices are checked before a command is recorded, so a bad end index is refused here
    // and not first met in `end()`, after the opening timestamp was written.
    for (auto idx : {tw.beginning_of_pass_write_index, tw.end_of_pass_write_index})
      if (idx && !e.check_query(what, tw.query_set, *idx, QueryType::Timestamp)) {
        pass.enc_ = nullptr;
        return pass;
      }
    // Kept for `end()`, which writes the closing timestamp from it.
    e.ts = tw;
    // A query that is not ready loses only its timestamp; the pass still begins.
    if (tw.beginning_of_pass_write_index && e.ready_query(what, impl_of(tw.query_set), *tw.beginning_of_pass_write_index))
      vkCmdWriteTimestamp2(e.cmd, VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT, impl_of(tw.query_set)->pool,
                           *tw.beginning_of_pass_write_index);
  }
  full_barrier(e.cmd);
  e.state = EncoderImpl::State::InCompute;
  // The encoder knows its active pass by address. If returning `pass` moves it, the move
  // constructor points the encoder at the new object.
  e.pass = &pass;
  if (!desc.label.empty()) {
    // The label's group is counted in a throwaway depth, so `pass_debug_depth` covers only groups
    // the caller pushed and `end()` does not report the label as unpopped. `pass_label` tells
    // `end()` to close it.
    int depth = 0;
    e.debug_push(desc.label, depth);
    e.pass_label = true;
  }
  return pass;
}

// The moved-from pass is left with a null `enc_`, so its destructor does nothing. Without the new
// address in the encoder, the destructor of the moved-to pass would no longer match and would not
// end the pass.
ComputePass::ComputePass(ComputePass&& o) noexcept : enc_(std::move(o.enc_)) {
  if (enc_ && enc_->pass == &o) enc_->pass = this;
}
ComputePass::~ComputePass() {
  // Ends a pass still recording; an ended one has nothing to say.
  if (enc_ && enc_->pass == this && enc_->state == EncoderImpl::State::InCompute) end();
}

void ComputePass::end() {
  auto* ep = recording(enc_, this, "end");
  if (!ep) return;
  auto& e = *ep;
  // Cleared first, so the destructor, which compares this pointer with itself, will not end the
  // pass a second time.
  e.pass = nullptr;
  e.close_statistics("compute pass");
  if (e.pass_debug_depth > 0)
    e.fail("end of compute pass: " + num(e.pass_debug_depth) + " debug group(s) were not popped");
  // Groups left open are still closed after the error, to keep the command buffer's labels
  // balanced. With a depth of 2, the error says 2 and two labels end here; the pass's own label,
  // opened first, ends last.
  for (; e.pass_debug_depth > 0; --e.pass_debug_depth)
    if (e.device->inst->end_label) e.device->inst->end_label(e.cmd);
  if (e.pass_label && e.device->inst->end_label) e.device->inst->end_label(e.cmd);
  if (e.ts && e.ts->end_of_pass_write_index && e.ready_query("end", impl_of(e.ts->query_set), *e.ts->end_of_pass_write_index))
    vkCmdWriteTimestamp2(e.cmd, VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT, impl_of(e.ts->query_set)->pool,
                         *e.ts->end_of_pass_write_index);
  full_barrier(e.cmd);
  // Comes after the label and timestamp steps because they read the pass state. Returning to
  // `Open` then lets the encoder take other work.
  e.reset_pass_state();
  e.state = EncoderImpl::State::Open;
}

void ComputePass::set_pipeline(const ComputePipeline& pipeline) {
  auto* ep = recording(enc_, this, "set_pipeline");
  if (!ep || !ep->ours("set_pipeline", pipeline)) return;
  auto& e = *ep;
  if (!pipeline.valid()) return e.fail("set_pipeline: the compute pipeline is invalid");
  auto* p = impl_of(pipeline).get();
  // Setting the current pipeline again adds neither a reference nor a bind. Comparing raw
  // addresses works because `refs` holds the pipeline, so its address is not reused meanwhile.
  if (e.cpipe == p) return;
  e.refs.push_back(impl_of(pipeline));
  e.cpipe = p;
  vkCmdBindPipeline(e.cmd, VK_PIPELINE_BIND_POINT_COMPUTE, p->pipeline);
  e.bind_pipeline_layout(*p->layout);
}

void ComputePass::set_bind_group(uint32_t index, const BindGroup& group, std::span<const uint32_t> offsets) {
  if (auto* e = recording(enc_, this, "set_bind_group")) e->set_bind_group(index, group, offsets, "set_bind_group");
}

void ComputePass::set_push_constants(uint32_t offset, std::span<const std::byte> data) {
  auto* ep = recording(enc_, this, "set_push_constants");
  if (!ep) return;
  auto& e = *ep;
  // The allowed ranges and the Vulkan layout both come from the current pipeline, so it must be
  // set first.
  if (!e.cpipe) return e.fail("set_push_constants: no pipeline is set");
  if (auto r = validation::push_constants(e.cpipe->layout->push_constants, ShaderStages::COMPUTE, offset, data.size());
      r.is_err())
    return e.fail("set_push_constants: " + r.error().message);
  vkCmdPushConstants(e.cmd, e.cpipe->layout->layout, VK_SHADER_STAGE_COMPUTE_BIT, offset,
                     static_cast<uint32_t>(data.size()), data.data());
}

void ComputePass::dispatch_workgroups(uint32_t x, uint32_t y, uint32_t z) {
  const char* what = "dispatch_workgroups";
  auto* ep = recording(enc_, this, what);
  if (!ep) return;
  auto& e = *ep;
  if (!e.cpipe) return e.fail(std::string(what) + ": no pipeline is set");
  if (auto r = validation::dispatch_size(x, y, z, e.device->limits); r.is_err())
    return e.fail(std::string(what) + ": " + r.error().message);
  if (!e.flush_groups(*e.cpipe->layout, e.cpipe->min_sizes, VK_PIPELINE_BIND_POINT_COMPUTE, what)) return;
  // An empty dispatch is dropped only after the size check and the group flush, so it reports the
  // same errors as a real one. For example, 8 x 0 x 1 is checked in full and then records no
  // dispatch.
  if (x == 0 || y == 0 || z == 0) return;
  vkCmdDispatch(e.cmd, x, y, z);
  full_barrier(e.cmd);  // each dispatch sees the writes of the one before
}

void ComputePass::dispatch_workgroups_indirect(const Buffer& indirect, uint64_t offset) {
  const char* what = "dispatch_workgroups_indirect";
  auto* ep = recording(enc_, this, what);
  if (!ep) return;
  auto& e = *ep;
  if (!e.cpipe) return e.fail(std::string(what) + ": no pipeline is set");
  // The GPU reads three 32-bit counts, x, y and z, which makes 12 bytes: an offset of 16 covers
  // bytes 16 to 27.
  if (!e.check_indirect(what, indirect, offset, 12)) return;
  if (!e.flush_groups(*e.cpipe->layout, e.cpipe->min_sizes, VK_PIPELINE_BIND_POINT_COMPUTE, what)) return;
  vkCmdDispatchIndirect(e.cmd, impl_of(indirect)->buffer, offset);
  full_barrier(e.cmd);
}

void ComputePass::begin_pipeline_statistics_query(const QuerySet& set, uint32_t index) {
  if (auto* e = recording(enc_, this, "begin_pipeline_statistics_query")) e->begin_statistics(set, index);
}
void ComputePass::end_pipeline_statistics_query() {
  if (auto* e = recording(enc_, this, "end_pipeline_statistics_query")) e->end_statistics();
}

void ComputePass::write_timestamp(const QuerySet& set, uint32_t index) {
  auto* ep = recording(enc_, this, "write_timestamp");
  if (!ep) return;
  auto& e = *ep;
  // This is a separate feature from the one `begin_compute_pass` asks for, which covers only
  // timestamps at the pass's two ends.
  if (!contains(e.device->features, Features::TIMESTAMP_QUERY_INSIDE_PASSES))
    return e.fail("write_timestamp: needs the TIMESTAMP_QUERY_INSIDE_PASSES feature");
  if (!e.check_query("write_timestamp", set, index, QueryType::Timestamp)) return;
  if (!e.ready_query("write_timestamp", impl_of(set), index)) return;
  vkCmdWriteTimestamp2(e.cmd, VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT, impl_of(set)->pool, index);
}

void ComputePass::push_debug_group(std::string_view label) {
  if (auto* e = recording(enc_, this, "push_debug_group")) e->debug_push(label, e->pass_debug_depth);
}
void ComputePass::pop_debug_group() {
  // Push and pop share the pass's own depth, the one `end()` checks for groups left open.
  if (auto* e = recording(enc_, this, "pop_debug_group")) e->debug_pop(e->pass_debug_depth, "pop_debug_group");
}
void ComputePass::insert_debug_marker(std::string_view label) {
  if (auto* e = recording(enc_, this, "insert_debug_marker")) e->debug_marker(label);
}

}  // namespace gpu
