// Render passes.

#include <algorithm>
#include <cstring>

#include "gpu/internal.hpp"
#include "gpu/encoder.hpp"

namespace gpu {

using namespace detail;

namespace {
// Turns WebGPU-style render pass calls into Vulkan dynamic rendering commands on the encoder's
// command buffer. begin_render_pass checks the descriptor, fills the attachment infos and the
// encoder's per-pass state, opens the rendering and registers the returned RenderPass as the
// current one. The recording methods first ask recording() for the encoder and do nothing when it
// gives null. The index buffer, the empty-viewport flag and the active query live in the encoder,
// so draws read what earlier calls left there. end(), or the destructor of a pass still recording,
// closes the rendering, writes the closing timestamp and clears that state.
EncoderImpl* recording(const std::shared_ptr<EncoderImpl>& enc, const RenderPass* pass, const char* what) {
  return EncoderImpl::recording(enc, pass, EncoderImpl::State::InRender, what);
}
}  // namespace

// ---------------------------------------------------------------- render pass

namespace {
// Hand-overs a pass may make; a longer pass hands its rest over at its end.
constexpr uint32_t kMaxHandovers = 64;
}

// lavapipe hands the draws binned so far to the raster threads, without waiting for them, when
// a timestamp is written after the top of the pipe; a barrier would also wait for them, and a
// render pass that continues on the same attachments would not hand anything over at all.
void EncoderImpl::count_draw() {
  // Counting from zero, the remainder test lets every handover_every-th draw through: with a value
  // of 100, draws 100, 200 and 300 write timestamps 0, 1 and 2. The cap is tested before the write
  // because the pool has kMaxHandovers slots and a slot may be written once per reset; draw 6400
  // fills the last one, slot 63.
  if (!handover_every || ++handover_draws % handover_every || handovers == kMaxHandovers) return;
  vkCmdWriteTimestamp2(cmd, VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT, handover->pool, handovers++);
}

// The order matters: the checks that can refuse the pass come before the first Vulkan command
// recorded here and before the state becomes InRender, so a refused pass leaves no half-open
// rendering behind.
RenderPass CommandEncoder::begin_render_pass(const RenderPassDescriptor& desc) {
  if (!impl_of(*this)) return RenderPass(nullptr);  // records nothing
  auto& e = *impl_of(*this);
  RenderPass pass(impl_of(*this));
  const char* what = "begin_render_pass";
  if (!e.open(what)) {
    pass.enc_ = nullptr;
    return pass;
  }
  // The pass state is filled by appending further down (pass_colors, for one), so entries left by
  // a begin that was refused halfway would shift the slots of this pass.
  e.reset_pass_state();
  std::string where = std::string(what) + " " + quoted(desc.label) + ": ";
  auto bad = [&](std::string msg) {
    e.fail(where + msg);
    pass.enc_ = nullptr;  // the pass records nothing; the encoder stays usable for the error report
    // The explicit move is needed: pass is a captured variable here, which a return statement does
    // not move by itself, and a type with a declared move constructor is not copied implicitly.
    return std::move(pass);
  };
  // Handles of another device are sorted out first, since Vulkan does not let one command buffer
  // mix objects of several devices. Empty slots are skipped but still counted, so the message
  // names the caller's own index.
  for (size_t i = 0; i < desc.color_attachments.size(); ++i)
    if (const auto& ca = desc.color_attachments[i])
      if (auto other = foreign(*e.device, ca->view, ca->resolve_target.value_or(TextureView{})))
        return bad("colour attachment " + num(i) + ": " + *other);
  if (const auto& dsa = desc.depth_stencil_attachment)
    if (auto other = foreign(*e.device, dsa->view)) return bad("the depth-stencil attachment: " + *other);
  if (desc.occlusion_query_set)
    if (auto other = foreign(*e.device, *desc.occlusion_query_set)) return bad(*other);
  // The rule on overlapping attachments needs the layer each view renders to.
  auto facts = [](const TextureView& v) {
    auto f = view_facts(v);
    if (f) f->base_layer = impl_of(v)->base_layer;
    return f;
  };
  std::vector<std::optional<validation::ColorAttachmentFacts>> color_facts;
  for (const auto& ca : desc.color_attachments) {
    // An empty slot stays in the list as an empty entry, so entry i still describes attachment i
    // of the descriptor.
    if (!ca) {
      color_facts.emplace_back();
      continue;
    }
    auto& f = color_facts.emplace_back(validation::ColorAttachmentFacts{facts(ca->view)});
    f->has_resolve_target = ca->resolve_target.has_value();
    if (ca->resolve_target) f->resolve_target = facts(*ca->resolve_target);
  }
  std::optional<validation::DepthStencilAttachmentFacts> depth_facts;
  // A depth aspect without a load operation counts as read-only, here and again for depth_ro
  // below.
  if (const auto& dsa = desc.depth_stencil_attachment)
    depth_facts = validation::DepthStencilAttachmentFacts{facts(dsa->view), dsa->depth_read_only || !dsa->depth_load,
                                                          dsa->depth_clear_value};
  // The result carries the size and sample count of the attachments. The extent then bounds the
  // render area, sets the first viewport and limits later scissor rectangles.
  auto target = validation::render_pass_attachments(color_facts, depth_facts, e.device->caps());
  if (target.is_err()) return bad(target.error().message);
  const Extent3d extent = target.value().extent;
  RenderArea area{0, 0, extent.width, extent.height};
  if (desc.render_area) {
    area = *desc.render_area;
    // The offsets are compared before they are subtracted, so the unsigned differences cannot
    // wrap. With an extent 100 wide, x 60 and width 40 pass because 40 <= 100 - 60, and width 41
    // is refused; a test on x + width could overflow.
    if (area.width == 0 || area.height == 0 || area.x > extent.width || area.y > extent.height ||
        area.width > extent.width - area.x || area.height > extent.height - area.y)
      return bad("the render area is empty or leaves the attachments");
  }

  // Each clear value as its attachment's format takes it.
  std::vector<validation::ClearColor> clears(desc.color_attachments.size());
  // Conversion can fail, so it is finished before the next loop starts adding to the encoder's
  // lists. Attachments that are loaded keep a default value here, which Vulkan ignores because
  // their load operation is not a clear.
  for (size_t i = 0; i < desc.color_attachments.size(); ++i) {
    const auto& ca = desc.color_attachments[i];
    if (!ca || ca->load != LoadOp::Clear) continue;
    auto clear = validation::clear_color(impl_of(ca->view)->format, ca->clear_value);
    if (clear.is_err()) return bad("colour attachment " + num(i) + ": " + clear.error().message);
    clears[i] = clear.value();
  }

  std::vector<VkRenderingAttachmentInfo> colors;
  for (size_t i = 0; i < desc.color_attachments.size(); ++i) {
    const auto& ca = desc.color_attachments[i];
    VkRenderingAttachmentInfo ai{VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO};
    // An empty slot still gets an info, with a null image view, so that the attachments after it
    // keep their shader output location.
    if (!ca) {
      e.pass_colors.push_back(std::nullopt);
      colors.push_back(ai);
      continue;
    }
    const auto& vi = *impl_of(ca->view);
    ai.imageView = vi.view;
    // create_texture moves images to the general layout and they are used in it here, so the pass
    // records no layout transition.
    ai.imageLayout = VK_IMAGE_LAYOUT_GENERAL;
    ai.loadOp = ca->load == LoadOp::Clear ? VK_ATTACHMENT_LOAD_OP_CLEAR : VK_ATTACHMENT_LOAD_OP_LOAD;
    ai.storeOp = ca->store == StoreOp::Store ? VK_ATTACHMENT_STORE_OP_STORE : VK_ATTACHMENT_STORE_OP_DONT_CARE;
    const auto& clear = clears[i];
    // The Vulkan clear colour is a union, so the member written must match the number type of the
    // format: a float 1.0 stored for an integer target would be read as the bits 0x3F800000.
    if (clear.type == TextureSampleType::Uint)
      std::copy(clear.u32.begin(), clear.u32.end(), ai.clearValue.color.uint32);
    else if (clear.type == TextureSampleType::Sint)
      std::copy(clear.i32.begin(), clear.i32.end(), ai.clearValue.color.int32);
    else
      std::copy(clear.f32.begin(), clear.f32.end(), ai.clearValue.color.float32);
    // The samples are averaged into this view when the rendering ends. As the pass writes to it,
    // it joins the attachment list like the colour view itself, and its view and texture are kept
    // with the encoder.
    if (ca->resolve_target) {
      const auto& rv = *ca->resolve_target;
      const auto& rvi = *impl_of(rv);
      ai.resolveMode = VK_RESOLVE_MODE_AVERAGE_BIT;
      ai.resolveImageView = rvi.view;
      ai.resolveImageLayout = VK_IMAGE_LAYOUT_GENERAL;
      e.refs.push_back(impl_of(rv));
      e.keep(rvi.texture);
      e.attachments.push_back({rvi.texture.get(), rvi.range()});
    }
    // This list keeps the empty slots; set_pipeline compares it with the colour formats of a
    // pipeline.
    e.pass_colors.push_back(vi.format);
    e.attachments.push_back({vi.texture.get(), vi.range()});
    e.refs.push_back(impl_of(ca->view));
    e.keep(vi.texture);
    colors.push_back(ai);
  }

  VkRenderingAttachmentInfo depth{VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO};
  VkRenderingAttachmentInfo stencil{VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO};
  bool has_depth = false, has_stencil = false;
  if (const auto& dsa = desc.depth_stencil_attachment) {
    const auto& vi = *impl_of(dsa->view);
    const auto& finfo = format_info(vi.format);
    e.pass_depth = vi.format;
    // An aspect without a load operation is read-only even if the caller did not say so.
    // set_pipeline hands both flags to its check, together with what the pipeline writes.
    e.depth_ro = dsa->depth_read_only || !dsa->depth_load;
    e.stencil_ro = dsa->stencil_read_only || !dsa->stencil_load;
    // The aspects are those of the Vulkan format, which can have more than the WebGPU format, as
    // when a depth-only format is backed by a combined one. create_render_pipeline derives its
    // attachment formats from the same function, so pass and pipeline agree.
    VkImageAspectFlags full = vk_full_aspects(vi.texture->vk_format);
    // For a read-only aspect a clear becomes a load and a discard becomes a store, because either
    // would destroy contents the pass has to leave as they are. A missing load operation ends as a
    // load too.
    auto fill = [&](VkRenderingAttachmentInfo& ai, std::optional<LoadOp> load, StoreOp store, bool ro) {
      ai.imageView = vi.view;
      ai.imageLayout = VK_IMAGE_LAYOUT_GENERAL;
      ai.loadOp = (!ro && load == LoadOp::Clear) ? VK_ATTACHMENT_LOAD_OP_CLEAR : VK_ATTACHMENT_LOAD_OP_LOAD;
      ai.storeOp = (!ro && store == StoreOp::Discard) ? VK_ATTACHMENT_STORE_OP_DONT_CARE : VK_ATTACHMENT_STORE_OP_STORE;
    };
    if (full & VK_IMAGE_ASPECT_DEPTH_BIT) {
      has_depth = true;
      // A depth aspect that the WebGPU format lacks is attached as read-only and without a load
      // operation, so the caller's depth settings have no effect on it. The stencil branch does
      // the same.
      fill(depth, finfo.has_depth ? dsa->depth_load : std::nullopt, dsa->depth_store, e.depth_ro || !finfo.has_depth);
      depth.clearValue.depthStencil = {dsa->depth_clear_value, dsa->stencil_clear_value};
    }
    if (full & VK_IMAGE_ASPECT_STENCIL_BIT) {
      has_stencil = true;
      fill(stencil, finfo.has_stencil ? dsa->stencil_load : std::nullopt, dsa->stencil_store,
           e.stencil_ro || !finfo.has_stencil);
      stencil.clearValue.depthStencil = {dsa->depth_clear_value, dsa->stencil_clear_value};
    }
    e.refs.push_back(impl_of(dsa->view));
    e.keep(vi.texture);
    e.attachments.push_back({vi.texture.get(), vi.range()});
    // Set when neither aspect can be written in this pass; an aspect the format does not have
    // counts as unwritable.
    if ((e.depth_ro || !finfo.has_depth) && (e.stencil_ro || !finfo.has_stencil)) e.ro_depth = vi.texture.get();
  }
  e.pass_samples = target.value().samples;
  e.pass_extent = extent;

  if (desc.timestamp_writes) {
    const auto& tw = *desc.timestamp_writes;
    if (!contains(e.device->features, Features::TIMESTAMP_QUERY))
      return bad("timestamp writes need the TIMESTAMP_QUERY feature");
    if (auto r = validation::pass_timestamp_writes(tw); r.is_err()) return bad(r.error().message);
    // Either index may be absent. Both are checked before anything is recorded, as the one for the
    // end of the pass would otherwise be found wrong when it is too late to refuse the pass.
    for (auto idx : {tw.beginning_of_pass_write_index, tw.end_of_pass_write_index})
      if (idx && !e.check_query(what, tw.query_set, *idx, QueryType::Timestamp)) {
        pass.enc_ = nullptr;
        return pass;
      }
    // Stored for end(), which writes the closing timestamp once the rendering is over.
    e.ts = tw;
  }
  if (desc.occlusion_query_set) {
    // valid() is asked first because type() reads through the handle.
    if (!desc.occlusion_query_set->valid() || desc.occlusion_query_set->type() != QueryType::Occlusion)
      return bad("the occlusion query set is invalid or not an occlusion query set");
    e.occlusion = impl_of(*desc.occlusion_query_set);
    e.refs.push_back(e.occlusion);
  }

  // Hand-overs are set up just for CPU devices, and when the caller gives a chunk size. The
  // adapter's features are asked, not the device's: the pool is internal, and the caller's own
  // timestamp feature plays no part in it.
  if (desc.cpu_raster_chunk && e.device->adapter->props.deviceType == VK_PHYSICAL_DEVICE_TYPE_CPU &&
      contains(e.device->adapter->features, Features::TIMESTAMP_QUERY)) {
    auto q = std::make_shared<QuerySetImpl>();
    q->device = e.device;
    q->desc.type = QueryType::Timestamp;
    q->desc.count = kMaxHandovers;
    VkQueryPoolCreateInfo ci{VK_STRUCTURE_TYPE_QUERY_POOL_CREATE_INFO};
    ci.queryType = VK_QUERY_TYPE_TIMESTAMP;
    ci.queryCount = kMaxHandovers;
    // A pool that cannot be created is no error for the caller. handover_every is then left alone,
    // and count_draw returns at once while it is zero.
    if (vkCreateQueryPool(e.device->dev, &ci, nullptr, &q->pool) == VK_SUCCESS) {
      // Vulkan needs a query reset before it is written, and does not allow the reset inside a
      // rendering, so it is recorded ahead of vkCmdBeginRendering.
      vkCmdResetQueryPool(e.cmd, q->pool, 0, kMaxHandovers);
      e.refs.push_back(q);
      e.handover = std::move(q);
      e.handover_every = desc.cpu_raster_chunk;
    } else {
      q->pool = VK_NULL_HANDLE;
    }
  }
  // Work recorded earlier has to be finished and visible before the attachments are touched. A
  // full barrier is not permitted inside dynamic rendering, so this is the last place for it.
  full_barrier(e.cmd);
  if (e.ts && e.ts->beginning_of_pass_write_index &&
      e.ready_query(what, impl_of(e.ts->query_set), *e.ts->beginning_of_pass_write_index))
    vkCmdWriteTimestamp2(e.cmd, VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT, impl_of(e.ts->query_set)->pool,
                         *e.ts->beginning_of_pass_write_index);
  // WebGPU matches a pipeline's targets to the attachments up to the last one either has: the
  // trailing empty ones are no attachments, and pipelines leave them out as well.
  while (!colors.empty() && !e.pass_colors[colors.size() - 1]) colors.pop_back();
  VkRenderingInfo ri{VK_STRUCTURE_TYPE_RENDERING_INFO};
  ri.renderArea = {{int32_t(area.x), int32_t(area.y)}, {area.width, area.height}};
  ri.layerCount = 1;
  ri.colorAttachmentCount = static_cast<uint32_t>(colors.size());
  ri.pColorAttachments = colors.data();
  ri.pDepthAttachment = has_depth ? &depth : nullptr;
  ri.pStencilAttachment = has_stencil ? &stencil : nullptr;
  vkCmdBeginRendering(e.cmd, &ri);
  e.state = EncoderImpl::State::InRender;
  // This is the address of the local object. If returning it moves it, the move constructor puts
  // the new address in its place.
  e.pass = &pass;
  // The viewport starts at the bottom edge and has a negative height, which turns Vulkan's
  // downward y into WebGPU's upward y. It spans the whole extent even when the render area is
  // smaller, so positions keep their meaning; the scissor is what cuts drawing down to the area.
  VkViewport vp{0.0f, float(extent.height), float(extent.width), -float(extent.height), 0.0f, 1.0f};
  vkCmdSetViewport(e.cmd, 0, 1, &vp);
  VkRect2D sc{{int32_t(area.x), int32_t(area.y)}, {area.width, area.height}};
  vkCmdSetScissor(e.cmd, 0, 1, &sc);
  // These are the WebGPU defaults. Pipelines declare viewport, scissor, blend constants and
  // stencil reference as dynamic, so all four have to be set before the first draw.
  float zero[4] = {0, 0, 0, 0};
  vkCmdSetBlendConstants(e.cmd, zero);
  vkCmdSetStencilReference(e.cmd, VK_STENCIL_FACE_FRONT_AND_BACK, 0);
  if (!desc.label.empty()) {
    // The separate counter keeps the label of the pass out of pass_debug_depth, so it does not
    // count as a group the caller opened and end() does not report it.
    int depth = 0;
    e.debug_push(desc.label, depth);
    e.pass_label = true;
  }
  return pass;
}

// The encoder knows its current pass by address, so a move has to pass the registration on.
// Without that, the new object would not count as the current pass and its destructor would not
// end it. The source is left with an empty enc_ and does nothing when destroyed.
RenderPass::RenderPass(RenderPass&& o) noexcept : enc_(std::move(o.enc_)) {
  if (enc_ && enc_->pass == &o) enc_->pass = this;
}
RenderPass::~RenderPass() {
  // Ends a pass still recording; an ended one has nothing to say.
  if (enc_ && enc_->pass == this && enc_->state == EncoderImpl::State::InRender) end();
}

// Open queries and debug groups are reported as errors and closed all the same, which keeps the
// command buffer well formed. They are closed before vkCmdEndRendering because they were opened
// inside the rendering.
void RenderPass::end() {
  auto* ep = recording(enc_, this, "end");
  if (!ep) return;
  auto& e = *ep;
  // From here on this object is not the current pass, so its destructor will not end the pass a
  // second time.
  e.pass = nullptr;
  if (e.occlusion_active) e.fail("end of render pass: an occlusion query is still active");
  if (e.pass_debug_depth > 0)
    e.fail("end of render pass: " + num(e.pass_debug_depth) + " debug group(s) were not popped");
  if (e.occlusion_active) vkCmdEndQuery(e.cmd, e.occlusion->pool, e.occlusion_index);
  e.close_statistics("render pass");
  for (; e.pass_debug_depth > 0; --e.pass_debug_depth)
    if (e.device->inst->end_label) e.device->inst->end_label(e.cmd);
  // The label of the pass was pushed before the caller's groups, so it is popped after them.
  if (e.pass_label && e.device->inst->end_label) e.device->inst->end_label(e.cmd);
  vkCmdEndRendering(e.cmd);
  e.state = EncoderImpl::State::Open;  // the end of pass write is outside the rendering
  if (e.ts && e.ts->end_of_pass_write_index &&
      e.ready_query("end", impl_of(e.ts->query_set), *e.ts->end_of_pass_write_index))
    vkCmdWriteTimestamp2(e.cmd, VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT, impl_of(e.ts->query_set)->pool,
                         *e.ts->end_of_pass_write_index);
  // Makes the results of the pass visible to whatever the encoder records next.
  full_barrier(e.cmd);
  e.reset_pass_state();
  e.state = EncoderImpl::State::Open;
}

void RenderPass::set_pipeline(const RenderPipeline& pipeline) {
  const char* what = "set_pipeline";
  auto* ep = recording(enc_, this, what);
  if (!ep || !ep->ours(what, pipeline)) return;
  auto& e = *ep;
  if (!pipeline.valid()) return e.fail(std::string(what) + ": the render pipeline is invalid");
  auto* p = impl_of(pipeline).get();
  // The formats and read-only flags of a pass do not change while it runs, so a pipeline accepted
  // once needs neither a second check nor a second bind.
  if (e.rpipe == p) return;
  // The pipeline must match the pass's attachments.
  if (auto r = validation::pipeline_fits_pass({p->color_formats, p->depth_format, p->sample_count}, p->writes_depth,
                                              p->writes_stencil, {e.pass_colors, e.pass_depth, e.pass_samples},
                                              e.depth_ro, e.stencil_ro);
      r.is_err())
    return e.fail(std::string(what) + ": " + r.error().message);
  // rpipe is a plain pointer, so the shared reference has to be stored for the pipeline to outlive
  // the caller's handle.
  e.refs.push_back(impl_of(pipeline));
  e.rpipe = p;
  // Another pipeline may read other vertex slots, so an earlier check of the vertex buffers no
  // longer counts.
  e.vbs_checked = false;
  // Records which step modes have at least one buffer with attributes. A buffer without attributes
  // is not read and sets neither flag.
  e.per_vertex_attributes = e.per_instance_attributes = false;
  for (const auto& vb : p->vertex_buffers)
    if (!vb.attributes.empty())
      (vb.step_mode == VertexStepMode::Vertex ? e.per_vertex_attributes : e.per_instance_attributes) = true;
  vkCmdBindPipeline(e.cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, p->pipeline);
  e.bind_pipeline_layout(*p->layout);
}

void RenderPass::set_bind_group(uint32_t index, const BindGroup& group, std::span<const uint32_t> offsets) {
  if (auto* e = recording(enc_, this, "set_bind_group")) e->set_bind_group(index, group, offsets, "set_bind_group");
}

void RenderPass::set_vertex_buffer(uint32_t slot, const Buffer& buffer, uint64_t offset, std::optional<uint64_t> size) {
  const char* what = "set_vertex_buffer";
  auto* ep = recording(enc_, this, what);
  if (!ep || !ep->ours(what, buffer)) return;
  auto& e = *ep;
  auto sz = validation::vertex_buffer_binding(slot, buffer_facts(buffer), offset, size, e.device->limits);
  if (sz.is_err()) return e.fail(std::string(what) + ": " + sz.error().message);
  auto& b = *impl_of(buffer);
  // Binding one buffer several times in a row adds one entry: B, B, C adds two. B, C, B adds
  // three, where the repeat costs an extra reference and nothing else.
  if (e.buffers.empty() || e.buffers.back().get() != &b) e.keep(impl_of(buffer));
  // The slot is used as an index, so this must stay behind the check above, which is given the
  // slot and the device limits. The size stored is that of the bound range, counted from the
  // offset.
  e.vbs[slot] = {&b, sz.value()};
  // An empty binding may sit at the buffer's end, where Vulkan binds nothing; no draw that
  // passes the range checks reads from it, so it is bound at the start instead.
  VkDeviceSize off = sz.value() == 0 ? 0 : offset;
  vkCmdBindVertexBuffers(e.cmd, slot, 1, &b.buffer, &off);
}

void RenderPass::set_index_buffer(const Buffer& buffer, IndexFormat format, uint64_t offset,
                                  std::optional<uint64_t> size) {
  const char* what = "set_index_buffer";
  auto* ep = recording(enc_, this, what);
  if (!ep || !ep->ours(what, buffer)) return;
  auto& e = *ep;
  auto sz = validation::index_buffer_binding(buffer_facts(buffer), format, offset, size);
  if (sz.is_err()) return e.fail(std::string(what) + ": " + sz.error().message);
  auto& b = *impl_of(buffer);
  if (e.buffers.empty() || e.buffers.back().get() != &b) e.keep(impl_of(buffer));
  e.ib = &b;
  e.ib_format = format;
  // This is the length of the bound range, not of the buffer; draw_indexed measures its index
  // range against it.
  e.ib_size = sz.value();
  // As for vertex buffers: an empty binding is bound at the start, where Vulkan takes it.
  vkCmdBindIndexBuffer(e.cmd, b.buffer, sz.value() == 0 ? 0 : offset,
                       format == IndexFormat::Uint16 ? VK_INDEX_TYPE_UINT16 : VK_INDEX_TYPE_UINT32);
}

void RenderPass::set_viewport(float x, float y, float w, float h, float min_depth, float max_depth) {
  auto* ep = recording(enc_, this, "set_viewport");
  if (!ep) return;
  auto& e = *ep;
  if (auto r = validation::viewport(x, y, w, h, min_depth, max_depth, e.device->limits); r.is_err())
    return e.fail("set_viewport: " + r.error().message);
  // WebGPU accepts a viewport of zero size, but Vulkan requires a width above zero. The flag makes
  // the draw methods skip the Vulkan draw while their checks still run, so errors do not depend on
  // the viewport.
  e.viewport_empty = w == 0 || h == 0;
  if (e.viewport_empty) return;
  // Flipped as in begin_render_pass: y 10 and h 50 become a start at 60 and a height of -50.
  VkViewport vp{x, y + h, w, -h, min_depth, max_depth};
  vkCmdSetViewport(e.cmd, 0, 1, &vp);
}

void RenderPass::set_scissor_rect(uint32_t x, uint32_t y, uint32_t w, uint32_t h) {
  auto* e = recording(enc_, this, "set_scissor_rect");
  if (!e) return;
  // The bound is the whole extent of the attachments, not the render area, so a caller that
  // limited the pass must keep the rectangle inside that area.
  if (auto r = validation::scissor_rect(x, y, w, h, e->pass_extent); r.is_err())
    return e->fail("set_scissor_rect: " + r.error().message);
  VkRect2D r{{int32_t(x), int32_t(y)}, {w, h}};
  vkCmdSetScissor(e->cmd, 0, 1, &r);
}

void RenderPass::set_blend_constant(const Color& c) {
  auto* e = recording(enc_, this, "set_blend_constant");
  if (!e) return;
  const auto v = validation::blend_constant(c);
  if (v.is_err()) return e->fail("set_blend_constant: " + v.error().message);
  vkCmdSetBlendConstants(e->cmd, v.value().data());
}

void RenderPass::set_stencil_reference(uint32_t reference) {
  if (auto* e = recording(enc_, this, "set_stencil_reference"))
    vkCmdSetStencilReference(e->cmd, VK_STENCIL_FACE_FRONT_AND_BACK, reference);
}

void RenderPass::set_push_constants(ShaderStages stages, uint32_t offset, std::span<const std::byte> data) {
  auto* ep = recording(enc_, this, "set_push_constants");
  if (!ep) return;
  auto& e = *ep;
  // The allowed ranges belong to the layout of the current pipeline, so there is nothing to check
  // or push against before one is set.
  if (!e.rpipe) return e.fail("set_push_constants: no pipeline is set");
  if (auto r = validation::push_constants(e.rpipe->layout->push_constants, stages, offset, data.size()); r.is_err())
    return e.fail("set_push_constants: " + r.error().message);
  vkCmdPushConstants(e.cmd, e.rpipe->layout->layout, vk_stages(stages), offset, static_cast<uint32_t>(data.size()),
                     data.data());
}

// The draw methods share this order: prepare the state, check the ranges, record unless the
// viewport is empty, then count. Counting comes last so that a hand-over includes the draw just
// recorded.
void RenderPass::draw(uint32_t vertex_count, uint32_t instance_count, uint32_t first_vertex, uint32_t first_instance) {
  const char* what = "draw";
  auto* ep = recording(enc_, this, what);
  if (!ep) return;
  auto& e = *ep;
  if (!e.prepare_draw(what)) return;
  if (!e.check_vertex_range(what, first_vertex, vertex_count, VertexStepMode::Vertex)) return;
  if (!e.check_vertex_range(what, first_instance, instance_count, VertexStepMode::Instance)) return;
  if (!e.viewport_empty) vkCmdDraw(e.cmd, vertex_count, instance_count, first_vertex, first_instance);
  e.count_draw();
}

// The vertices read depend on index values that are not known while recording, so no vertex range
// is checked here. The instance range is known and is checked as in draw.
void RenderPass::draw_indexed(uint32_t index_count, uint32_t instance_count, uint32_t first_index, int32_t base_vertex,
                              uint32_t first_instance) {
  const char* what = "draw_indexed";
  auto* ep = recording(enc_, this, what);
  if (!ep) return;
  auto& e = *ep;
  if (!e.prepare_draw(what)) return;
  if (!e.ib) return e.fail(std::string(what) + ": no index buffer is set");
  // The passing case without building a result; a failure is checked again for its message.
  if ((e.rpipe->strip_index_format && *e.rpipe->strip_index_format != e.ib_format) ||
      !validation::index_bytes(first_index, index_count, e.ib_format).at_most(e.ib_size)) {
    if (auto r = validation::index_range(e.rpipe->strip_index_format, e.ib_format, e.ib_size, first_index, index_count);
        r.is_err())
      return e.fail(std::string(what) + ": " + r.error().message);
  }
  if (!e.check_vertex_range(what, first_instance, instance_count, VertexStepMode::Instance)) return;
  if (!e.viewport_empty) vkCmdDrawIndexed(e.cmd, index_count, instance_count, first_index, base_vertex, first_instance);
  e.count_draw();
}

void RenderPass::draw_indirect(const Buffer& indirect, uint64_t offset) {
  auto* ep = recording(enc_, this, "draw_indirect");
  if (!ep) return;
  auto& e = *ep;
  // The arguments of one draw are four 32-bit values, hence 16 bytes; the indexed form has a fifth
  // and takes 20.
  if (!e.prepare_draw("draw_indirect") || !e.check_indirect("draw_indirect", indirect, offset, 16)) return;
  if (!e.viewport_empty) vkCmdDrawIndirect(e.cmd, impl_of(indirect)->buffer, offset, 1, 16);
  e.count_draw();
}

void RenderPass::draw_indexed_indirect(const Buffer& indirect, uint64_t offset) {
  const char* what = "draw_indexed_indirect";
  auto* ep = recording(enc_, this, what);
  if (!ep) return;
  auto& e = *ep;
  if (!e.prepare_draw(what)) return;
  if (!e.ib) return e.fail(std::string(what) + ": no index buffer is set");
  if (!e.check_indirect(what, indirect, offset, 20)) return;
  if (!e.viewport_empty) vkCmdDrawIndexedIndirect(e.cmd, impl_of(indirect)->buffer, offset, 1, 20);
  e.count_draw();
}

void RenderPass::multi_draw_indirect(const Buffer& indirect, uint64_t offset, uint32_t count) {
  const char* what = "multi_draw_indirect";
  auto* ep = recording(enc_, this, what);
  if (!ep) return;
  auto& e = *ep;
  if (!contains(e.device->features, Features::MULTI_DRAW_INDIRECT))
    return e.fail(std::string(what) + ": needs the MULTI_DRAW_INDIRECT feature");
  // The product is formed in 64 bits. A count of 268435456 times 16 is 4294967296, which in 32
  // bits would wrap to 0 and look like an empty range.
  if (!e.prepare_draw(what) || !e.check_indirect(what, indirect, offset, uint64_t(count) * 16)) return;
  // A count of zero still goes through the checks but records no draw.
  if (count && !e.viewport_empty) vkCmdDrawIndirect(e.cmd, impl_of(indirect)->buffer, offset, count, 16);
  e.count_draw();
}

void RenderPass::multi_draw_indexed_indirect(const Buffer& indirect, uint64_t offset, uint32_t count) {
  const char* what = "multi_draw_indexed_indirect";
  auto* ep = recording(enc_, this, what);
  if (!ep) return;
  auto& e = *ep;
  if (!contains(e.device->features, Features::MULTI_DRAW_INDIRECT))
    return e.fail(std::string(what) + ": needs the MULTI_DRAW_INDIRECT feature");
  if (!e.prepare_draw(what)) return;
  if (!e.ib) return e.fail(std::string(what) + ": no index buffer is set");
  // Five 32-bit values for each draw, again multiplied in 64 bits. The index ranges lie in the
  // buffer and are not known here, so what is checked is the place of the arguments.
  if (!e.check_indirect(what, indirect, offset, uint64_t(count) * 20)) return;
  if (count && !e.viewport_empty) vkCmdDrawIndexedIndirect(e.cmd, impl_of(indirect)->buffer, offset, count, 20);
  e.count_draw();
}

void RenderPass::begin_occlusion_query(uint32_t index) {
  auto* ep = recording(enc_, this, "begin_occlusion_query");
  if (!ep) return;
  auto& e = *ep;
  if (!e.occlusion) return e.fail("begin_occlusion_query: the pass has no occlusion query set");
  if (e.occlusion_active) return e.fail("begin_occlusion_query: a query is already active");
  // The index addresses a slot of the pool, so it is checked before ready_query and Vulkan get it.
  if (index >= e.occlusion->desc.count)
    return e.fail("begin_occlusion_query: index " + num(index) + " is out of range");
  if (!e.ready_query("begin_occlusion_query", e.occlusion, index)) return;
  // One occlusion query can be open at a time. The index is stored because end_occlusion_query
  // takes none, and because end() may have to close the query itself.
  e.occlusion_active = true;
  e.occlusion_index = index;
  vkCmdBeginQuery(e.cmd, e.occlusion->pool, index, 0);
}

void RenderPass::end_occlusion_query() {
  auto* ep = recording(enc_, this, "end_occlusion_query");
  if (!ep) return;
  auto& e = *ep;
  if (!e.occlusion_active) return e.fail("end_occlusion_query: no query is active");
  e.occlusion_active = false;
  vkCmdEndQuery(e.cmd, e.occlusion->pool, e.occlusion_index);
}

void RenderPass::begin_pipeline_statistics_query(const QuerySet& set, uint32_t index) {
  if (auto* e = recording(enc_, this, "begin_pipeline_statistics_query")) e->begin_statistics(set, index);
}
void RenderPass::end_pipeline_statistics_query() {
  if (auto* e = recording(enc_, this, "end_pipeline_statistics_query")) e->end_statistics();
}

void RenderPass::write_timestamp(const QuerySet& set, uint32_t index) {
  const char* what = "write_timestamp";
  auto* ep = recording(enc_, this, what);
  if (!ep) return;
  auto& e = *ep;
  // Writes between draws need a feature of their own; the writes at the start and end of a pass
  // need TIMESTAMP_QUERY.
  if (!contains(e.device->features, Features::TIMESTAMP_QUERY_INSIDE_PASSES))
    return e.fail(std::string(what) + ": needs the TIMESTAMP_QUERY_INSIDE_PASSES feature");
  if (!e.check_query(what, set, index, QueryType::Timestamp)) return;
  if (!e.ready_query(what, impl_of(set), index)) return;
  vkCmdWriteTimestamp2(e.cmd, VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT, impl_of(set)->pool, index);
}

void RenderPass::push_debug_group(std::string_view label) {
  // Groups opened here must be closed before the pass ends; end() reports the number left over and
  // closes them.
  if (auto* e = recording(enc_, this, "push_debug_group")) e->debug_push(label, e->pass_debug_depth);
}
void RenderPass::pop_debug_group() {
  if (auto* e = recording(enc_, this, "pop_debug_group")) e->debug_pop(e->pass_debug_depth, "pop_debug_group");
}
void RenderPass::insert_debug_marker(std::string_view label) {
  if (auto* e = recording(enc_, this, "insert_debug_marker")) e->debug_marker(label);
}

}  // namespace gpu
