// Command encoders: copies, clears, query resolves, debug groups.

#include <algorithm>
#include <cstring>

#include "gpu/internal.hpp"
#include "gpu/validation.hpp"
#include "gpu/encoder.hpp"
#include "quorvel_utils/checked.hpp"

namespace gpu {
namespace detail {

using quorvel_utils::checked_mul;

// A command buffer that was never submitted still owns its slot, so it returns the slot to the
// device's free list here. The slot has no pool when finish was called on an encoder that had
// already finished, and then there is nothing to return.
CommandBufferImpl::~CommandBufferImpl() {
  if (!submitted && slot.pool) {
    // The reset comes before the slot is listed as free: Vulkan wants a pool used by one thread at
    // a time, and once the slot is in free_cmds another thread may take it.
    vkResetCommandPool(device->dev, slot.pool, 0);
    std::lock_guard lk(device->pool_mutex);
    device->free_cmds.push_back(slot);
  }
}

// Turns a checked copy into one Vulkan region, for either copy direction. The plan counts bytes
// and rows of blocks while Vulkan counts texels: with 4x4 blocks of 16 bytes, 256 bytes per row
// become 256 / 16 * 4 = 64 texels, and 8 rows per image become 32. The plan must come from a
// validation that passed, since nothing is checked again here.
VkBufferImageCopy texel_copy_region(const TexelCopyTextureInfo& t, const TexelCopyBufferLayout& layout, Extent3d size,
                                    const validation::TexelCopyPlan& plan) {
  const auto& td = impl_of(t.texture)->desc;
  const auto& info = format_info(td.format);
  VkBufferImageCopy region{};
  region.bufferOffset = layout.offset;
  // No format's block is wider in texels than in bytes, so a row pitch in texels is at most the
  // 32-bit pitch in bytes.
  region.bufferRowLength = static_cast<uint32_t>(plan.bytes_per_row / plan.block_size * info.block_width);
  // One image needs no image pitch; texel_copy_regions splits copies whose pitch has no 32 bits.
  region.bufferImageHeight =
      size.depth_or_array_layers > 1 ? static_cast<uint32_t>(plan.rows_per_image * info.block_height) : 0;
  region.imageSubresource.aspectMask = vk_select_aspects(td.format, t.aspect);
  region.imageSubresource.mipLevel = t.mip_level;
  // For a 3D texture origin.z is a depth slice, so it goes into the offset and the copy's depth
  // into the extent; Vulkan requires layer 0 and a layer count of 1 for 3D images.
  if (td.dimension == TextureDimension::D3) {
    region.imageSubresource.baseArrayLayer = 0;
    region.imageSubresource.layerCount = 1;
    region.imageOffset = {int32_t(t.origin.x), int32_t(t.origin.y), int32_t(t.origin.z)};
    region.imageExtent = {plan.width, plan.height, size.depth_or_array_layers};
  } else {
    // Otherwise origin.z is an array layer: an origin of 2 with 3 layers covers layers 2 to 4,
    // while the offset's z stays 0 and the extent's depth 1.
    region.imageSubresource.baseArrayLayer = t.origin.z;
    region.imageSubresource.layerCount = std::max(1u, size.depth_or_array_layers);
    region.imageOffset = {int32_t(t.origin.x), int32_t(t.origin.y), 0};
    // Vulkan requires a height of 1 for 1D images, whatever the plan says.
    region.imageExtent = {plan.width, td.dimension == TextureDimension::D1 ? 1 : plan.height, 1};
  }
  return region;
}

namespace {

// The regions of a checked copy: one, or one per image where an image is more than 2^32 - 1 rows
// of texels apart, which a copy within the buffer size limit can be for tall blocks.
std::vector<VkBufferImageCopy> texel_copy_regions(const TexelCopyTextureInfo& t, const TexelCopyBufferLayout& layout,
                                                  Extent3d size, const validation::TexelCopyPlan& plan) {
  const auto& info = format_info(impl_of(t.texture)->desc.format);
  // A product that overflows 64 bits counts as UINT64_MAX and so takes the split path too. With
  // blocks 4 texels tall, 2^30 rows per image make 2^32 texel rows, one more than the 32-bit field
  // can hold.
  if (size.depth_or_array_layers <= 1 || checked_mul(plan.rows_per_image, uint64_t(info.block_height))
                                                 .value_or(UINT64_MAX) <= UINT32_MAX)
    return {texel_copy_region(t, layout, size, plan)};
  std::vector<VkBufferImageCopy> regions;
  const uint64_t image_bytes = plan.bytes_per_row * plan.rows_per_image;  // within the checked buffer range
  for (uint32_t z = 0; z < size.depth_or_array_layers; ++z) {
    // Each image becomes a copy of its own with a depth of 1, so texel_copy_region leaves the
    // image pitch at 0 and the distance between images is carried by the buffer offset alone. For
    // z = 2 the texture origin moves by 2 and the offset by 2 * image_bytes.
    TexelCopyTextureInfo image = t;
    image.origin.z += z;
    TexelCopyBufferLayout at = layout;
    at.offset += z * image_bytes;
    regions.push_back(texel_copy_region(image, at, {size.width, size.height, 1}, plan));
  }
  return regions;
}

}  // namespace

}  // namespace detail

using namespace detail;

template class Handle<detail::EncoderImpl>;

// ---------------------------------------------------------------- encoder

CommandEncoder Device::create_command_encoder(std::string label) const {
  if (!impl_of(*this)) return {};  // an empty handle has no device
  auto e = std::make_shared<EncoderImpl>();
  e->device = impl_of(*this);
  e->label = std::move(label);
  // The slot pairs a command pool with its command buffer. The encoder holds it until finish
  // passes it to the CommandBufferImpl.
  e->slot = impl_of(*this)->acquire_cmd();
  e->cmd = e->slot.cmd;
  VkCommandBufferBeginInfo bi{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
  // Promises Vulkan that the recording is submitted at most once before the command buffer is
  // reset.
  bi.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
  vkBeginCommandBuffer(e->cmd, &bi);
  full_barrier(e->cmd);  // orders against everything submitted before
  return wrap<CommandEncoder>(e);
}

// Any encoder that is not an empty handle gets a command buffer back, even after errors: the
// message is stored in it and also reported to the device. A second call yields one without a slot
// or resources, because the first call moved them out.
CommandBuffer CommandEncoder::finish() {
  if (!impl_of(*this)) return {};
  auto& e = *impl_of(*this);
  auto cb = std::make_shared<CommandBufferImpl>();
  cb->device = e.device;
  cb->label = e.label;
  if (e.state == EncoderImpl::State::InRender || e.state == EncoderImpl::State::InCompute) {
    e.fail("finish: a pass is still open");
    // Keeps the recording well-formed: no query left running, no rendering left open.
    if (e.occlusion_active) vkCmdEndQuery(e.cmd, e.occlusion->pool, e.occlusion_index);
    if (e.statistics) vkCmdEndQuery(e.cmd, e.statistics->pool, e.statistics_index);
    // Rendering ends after the queries, since Vulkan wants a query begun inside a rendering scope
    // to end inside it. A compute pass has no such scope to close.
    if (e.state == EncoderImpl::State::InRender) vkCmdEndRendering(e.cmd);
    e.reset_pass_state();
    e.state = EncoderImpl::State::Open;
  }
  if (e.state == EncoderImpl::State::Finished) e.fail("finish: the encoder is already finished");
  if (e.debug_depth != 0) e.fail("finish: " + num(e.debug_depth) + " debug group(s) were not popped");
  // vkEndCommandBuffer may run only once per recording, so a repeated finish skips this block and
  // leaves the new command buffer's slot empty.
  if (e.state != EncoderImpl::State::Finished) {
    vkEndCommandBuffer(e.cmd);
    e.state = EncoderImpl::State::Finished;
    cb->slot = e.slot;
    // Clearing the encoder's copy leaves the slot with a single owner; with two, the same pool
    // could be put up for reuse twice.
    e.slot = {};
  }
  cb->query_resets = std::move(e.query_resets);
  e.query_written.clear();
  // The references travel with the commands, so what was recorded stays alive after the encoder is
  // gone.
  cb->refs = std::move(e.refs);
  cb->buffers = std::move(e.buffers);
  cb->textures = std::move(e.textures);
  // Bind groups set again and again repeat their resources: the submit checks each once.
  auto once = [](auto& used) {
    // std::unique removes only neighbouring duplicates, hence the sort first: B, A, B becomes A,
    // B, B and then A, B. The order of recording is lost, so these lists say what is used, not
    // when.
    std::sort(used.begin(), used.end());
    used.erase(std::unique(used.begin(), used.end()), used.end());
  };
  once(cb->buffers);
  once(cb->textures);
  if (e.error) {
    cb->error = "Command encoder " + quoted(e.label) + ": " + *e.error;
    e.device->validation(*cb->error);
  }
  return wrap<CommandBuffer>(cb);
}

void CommandEncoder::copy_buffer_to_buffer(const Buffer& src, uint64_t src_offset, const Buffer& dst,
                                           uint64_t dst_offset, uint64_t size) {
  if (!impl_of(*this)) return;  // an empty handle records nothing
  auto& e = *impl_of(*this);
  const char* what = "copy_buffer_to_buffer";
  if (!e.open(what) || !e.ours(what, src, dst)) return;
  if (!src.valid() || !dst.valid()) return e.fail(std::string(what) + ": a buffer is invalid");
  auto &s = *impl_of(src), &d = *impl_of(dst);
  // Tested separately because valid() does not cover it: a buffer can be destroyed after it was
  // created without error.
  if (s.destroyed || d.destroyed) return e.fail(std::string(what) + ": a buffer is destroyed");
  if (auto r =
          validation::buffer_copy({s.label, s.size, s.usage}, src_offset, {d.label, d.size, d.usage}, dst_offset, size);
      r.is_err())
    return e.fail(std::string(what) + ": " + r.error().message);
  // Compares the implementations, so two handles to one buffer count as the same. This refuses
  // ranges that do not overlap as well, such as bytes 0 to 16 copied to 256.
  if (&s == &d) return e.fail(std::string(what) + ": source and destination are the same buffer");
  // Kept before the test for an empty copy, so a copy of zero bytes still ties both buffers to the
  // encoder. Vulkan does not accept a region of size 0, so nothing is recorded for it.
  e.keep(impl_of(src));
  e.keep(impl_of(dst));
  if (size == 0) return;
  VkBufferCopy region{src_offset, dst_offset, size};
  vkCmdCopyBuffer(e.cmd, s.buffer, d.buffer, 1, &region);
  // Each recorded buffer command ends with a full barrier, so the next command can use the result
  // without tracking which buffer was written.
  full_barrier(e.cmd);
}

void CommandEncoder::copy_buffer_to_texture(const TexelCopyBufferInfo& src, const TexelCopyTextureInfo& dst,
                                            Extent3d size) {
  if (!impl_of(*this)) return;  // an empty handle records nothing
  auto& e = *impl_of(*this);
  const char* what = "copy_buffer_to_texture";
  if (!e.open(what) || !e.ours(what, src.buffer, dst.texture)) return;
  const auto held = hold_images({impl_of(dst.texture).get()});  // as checked (destroyed or not) until recorded
  auto plan = validation::buffer_to_texture(buffer_facts(src.buffer), src.layout, copy_facts(dst), size);
  if (plan.is_err()) return e.fail(std::string(what) + ": " + plan.error().message);
  e.keep(impl_of(src.buffer));
  e.keep(impl_of(dst.texture));
  // An empty plan has to stop here, as Vulkan takes no region with a zero extent; both resources
  // are already kept by then.
  if (plan.value().empty) return;
  auto regions = texel_copy_regions(dst, src.layout, size, plan.value());
  // The regions run in rising z order, so the first and last together bound the layers touched,
  // also when the copy was split per image. The final true marks the image as the side written to.
  const auto& t = *impl_of(dst.texture);
  const CopiedImage image =
      copied_image(t.image, t.vk_format, regions.front().imageSubresource, regions.back().imageSubresource, true);
  // The copy command names TRANSFER_DST_OPTIMAL as the image's layout, so it must stay between the
  // begin and end calls, which get the same image description.
  begin_image_copies(e.cmd, {image});
  vkCmdCopyBufferToImage(e.cmd, impl_of(src.buffer)->buffer, t.image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                         static_cast<uint32_t>(regions.size()), regions.data());
  end_image_copies(e.cmd, {image});
}

// The mirror of copy_buffer_to_texture: the same plan and regions, with the texture as the side
// read, hence the false passed to copied_image and the TRANSFER_SRC_OPTIMAL layout.
void CommandEncoder::copy_texture_to_buffer(const TexelCopyTextureInfo& src, const TexelCopyBufferInfo& dst,
                                            Extent3d size) {
  if (!impl_of(*this)) return;  // an empty handle records nothing
  auto& e = *impl_of(*this);
  const char* what = "copy_texture_to_buffer";
  if (!e.open(what) || !e.ours(what, src.texture, dst.buffer)) return;
  // Taken before the validation, so that the texture's state cannot change between the check and
  // the recording.
  const auto held = hold_images({impl_of(src.texture).get()});
  auto plan = validation::texture_to_buffer(copy_facts(src), buffer_facts(dst.buffer), dst.layout, size);
  if (plan.is_err()) return e.fail(std::string(what) + ": " + plan.error().message);
  e.keep(impl_of(dst.buffer));
  e.keep(impl_of(src.texture));
  if (plan.value().empty) return;
  auto regions = texel_copy_regions(src, dst.layout, size, plan.value());
  const auto& t = *impl_of(src.texture);
  const CopiedImage image =
      copied_image(t.image, t.vk_format, regions.front().imageSubresource, regions.back().imageSubresource, false);
  begin_image_copies(e.cmd, {image});
  vkCmdCopyImageToBuffer(e.cmd, t.image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, impl_of(dst.buffer)->buffer,
                         static_cast<uint32_t>(regions.size()), regions.data());
  end_image_copies(e.cmd, {image});
}

void CommandEncoder::copy_texture_to_texture(const TexelCopyTextureInfo& src, const TexelCopyTextureInfo& dst,
                                             Extent3d size) {
  if (!impl_of(*this)) return;  // an empty handle records nothing
  auto& e = *impl_of(*this);
  const char* what = "copy_texture_to_texture";
  if (!e.open(what) || !e.ours(what, src.texture, dst.texture)) return;
  const auto held = hold_images({impl_of(src.texture).get(), impl_of(dst.texture).get()});
  auto sf = copy_facts(src), df = copy_facts(dst);
  // The last argument tells the validation that both sides are one texture. Testing sf.texture
  // first keeps two absent textures from counting as the same one.
  if (auto r = validation::texture_copy(sf, df, size, sf.texture && sf.texture == df.texture); r.is_err())
    return e.fail(std::string(what) + ": " + r.error().message);
  auto &s = *impl_of(src.texture), &d = *impl_of(dst.texture);
  e.keep(impl_of(src.texture));
  e.keep(impl_of(dst.texture));
  if (size.width == 0 || size.height == 0 || size.depth_or_array_layers == 0) return;
  VkImageCopy region{};
  // Fills one side of the region from that side's own texture, since mip level, aspect and the
  // meaning of origin.z can differ between the two. As in texel_copy_region, z is an offset for 3D
  // textures and a base layer otherwise.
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
  // Cuts the copy at the edge of the source mip, which a size given in whole blocks can pass: in a
  // mip 10 texels wide with blocks of 4, a copy of 4 from x = 8 becomes 2. The inner min keeps the
  // unsigned subtraction from wrapping: an origin of 12 leaves 0, not a huge width.
  uint32_t w = std::min(size.width, sv.width - std::min(sv.width, src.origin.x));
  uint32_t h = std::min(size.height, sv.height - std::min(sv.height, src.origin.y));
  region.extent = {w, h, s.desc.dimension == TextureDimension::D3 ? size.depth_or_array_layers : 1};
  if (w == 0 || h == 0) return;
  // The validation above keeps a copy within one texture to subresources apart.
  const CopiedImage from = copied_image(s.image, s.vk_format, region.srcSubresource, region.srcSubresource, false);
  const CopiedImage to = copied_image(d.image, d.vk_format, region.dstSubresource, region.dstSubresource, true);
  // Both images are passed in one call each way, because the copy needs the source and destination
  // layouts in place at the same time.
  begin_image_copies(e.cmd, {from, to});
  vkCmdCopyImage(e.cmd, s.image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, d.image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1,
                 &region);
  end_image_copies(e.cmd, {from, to});
}

void CommandEncoder::clear_buffer(const Buffer& buffer, uint64_t offset, std::optional<uint64_t> size) {
  if (!impl_of(*this)) return;  // an empty handle records nothing
  auto& e = *impl_of(*this);
  const char* what = "clear_buffer";
  if (!e.open(what) || !e.ours(what, buffer)) return;
  // On success the result is the number of bytes to clear, already worked out when the caller gave
  // no size. The fill below uses that value and not the optional.
  auto sz = validation::buffer_clear(buffer_facts(buffer), offset, size);
  if (sz.is_err()) return e.fail(std::string(what) + ": " + sz.error().message);
  auto& b = *impl_of(buffer);
  e.keep(impl_of(buffer));
  if (sz.value() == 0) return;
  // vkCmdFillBuffer takes only a size above zero and, like the offset, a multiple of 4, so this
  // line relies on the checks above.
  vkCmdFillBuffer(e.cmd, b.buffer, offset, sz.value(), 0);
  full_barrier(e.cmd);
}

void CommandEncoder::resolve_query_set(const QuerySet& set, uint32_t first, uint32_t count, const Buffer& dst,
                                       uint64_t dst_offset) {
  if (!impl_of(*this)) return;  // an empty handle records nothing
  auto& e = *impl_of(*this);
  const char* what = "resolve_query_set";
  if (!e.open(what) || !e.ours(what, set, dst)) return;
  // An invalid set is passed as a null description, which the validation has to refuse, as the
  // code after it uses the set and the buffer without further tests.
  if (auto r = validation::query_resolve(set.valid() ? &impl_of(set)->desc : nullptr, first, count, buffer_facts(dst),
                                         dst_offset);
      r.is_err())
    return e.fail(std::string(what) + ": " + r.error().message);
  const auto& qs = impl_of(set);
  auto& q = *qs;
  auto& b = *impl_of(dst);
  e.refs.push_back(impl_of(set));
  e.keep(impl_of(dst));
  // Vulkan accepts neither a fill of size 0 nor a copy without regions, so an empty resolve only
  // keeps its resources.
  if (count == 0) return;
  // A statistics query holds one value per counted statistic.
  const uint64_t stride = 8 * uint64_t(query_values(q.desc));
  // Unwritten queries resolve to zero: the results go to the set's scratch buffer with their
  // availability, where Vulkan leaves an unwritten query's zeros, and from there to the buffer.
  // The queries are reset afterwards for their next use. The rule above fitted count * stride
  // into the buffer and count into the set.
  const uint64_t with_availability = stride + 8;
  vkCmdFillBuffer(e.cmd, q.scratch, 0, uint64_t(count) * with_availability, 0);
  // Without this barrier the zero fill could land after the query results and wipe them.
  full_barrier(e.cmd);
  // There is no wait flag, so a query that was never written cannot stall the GPU. Without the
  // partial flag Vulkan also leaves the value of an unavailable query untouched, which is why the
  // zeros survive.
  vkCmdCopyQueryPoolResults(e.cmd, q.pool, first, count, q.scratch, 0, with_availability,
                            VK_QUERY_RESULT_64_BIT | VK_QUERY_RESULT_WITH_AVAILABILITY_BIT);
  full_barrier(e.cmd);
  std::vector<VkBufferCopy> regions(count);
  // Drops the availability word behind each result by copying only stride bytes. With one value
  // per query the stride is 8 and each scratch entry 16 bytes, so query 2 goes from scratch offset
  // 32 to dst_offset + 16.
  for (uint32_t i = 0; i < count; ++i) regions[i] = {i * with_availability, dst_offset + i * stride, stride};
  vkCmdCopyBuffer(e.cmd, q.scratch, b.buffer, count, regions.data());
  // The reset must follow the copy of the results, since resetting makes them unavailable.
  e.reset_queries(qs, first, count);
  // Covers the scratch buffer as well as the destination: a later resolve of the same set fills
  // the scratch from offset 0 again and must not overtake this copy.
  full_barrier(e.cmd);
}

void CommandEncoder::write_timestamp(const QuerySet& set, uint32_t index) {
  if (!impl_of(*this)) return;  // an empty handle records nothing
  auto& e = *impl_of(*this);
  const char* what = "write_timestamp";
  if (!e.open(what)) return;
  if (!contains(e.device->features, Features::TIMESTAMP_QUERY_INSIDE_ENCODERS))
    return e.fail(std::string(what) + ": needs the TIMESTAMP_QUERY_INSIDE_ENCODERS feature");
  // The set and index are checked before ready_query touches the query, and a refusal by either
  // one records no timestamp.
  if (!e.check_query(what, set, index, QueryType::Timestamp)) return;
  if (!e.ready_query(what, impl_of(set), index)) return;
  // With the ALL_COMMANDS stage the time is taken once the commands recorded earlier have
  // completed, not when the GPU first reaches this one.
  vkCmdWriteTimestamp2(e.cmd, VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT, impl_of(set)->pool, index);
}

void CommandEncoder::push_debug_group(std::string_view label) {
  if (!impl_of(*this)) return;  // an empty handle records nothing
  // Works on the encoder's own depth counter, which finish requires to be back at zero.
  if (impl_of(*this)->open("push_debug_group")) impl_of(*this)->debug_push(label, impl_of(*this)->debug_depth);
}
void CommandEncoder::pop_debug_group() {
  if (!impl_of(*this)) return;  // an empty handle records nothing
  if (impl_of(*this)->open("pop_debug_group"))
    impl_of(*this)->debug_pop(impl_of(*this)->debug_depth, "pop_debug_group");
}
void CommandEncoder::insert_debug_marker(std::string_view label) {
  if (!impl_of(*this)) return;  // an empty handle records nothing
  // A marker opens no group, so it leaves the depth alone and needs no matching call.
  if (impl_of(*this)->open("insert_debug_marker")) impl_of(*this)->debug_marker(label);
}

}  // namespace gpu
