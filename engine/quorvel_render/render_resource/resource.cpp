/*
 * Draws ids for GPU objects from one atomic counter per kind, so a number is unique only within
 * its kind.
 */
#include "quorvel_render/render_resource/resource.hpp"

#include <array>
#include <atomic>

#include "quorvel_utils/panic.hpp"

namespace quorvel_render::render_resource::detail {

namespace {
// In the order of IdKind, whose values index both arrays.
constexpr std::array<const char*, 8> kNames = {"BufferId",         "TextureId",        "TextureViewId",
                                               "SamplerId",        "BindGroupId",      "BindGroupLayoutId",
                                               "RenderPipelineId", "ComputePipelineId"};
std::array<std::atomic<std::uint32_t>, 8> g_counters = {1, 1, 1, 1, 1, 1, 1, 1};
}  // namespace

std::uint32_t next_id(IdKind kind) {
  auto index = static_cast<std::size_t>(kind);
  // Relaxed order is enough: only the number must be unique, and no other memory is published
  // through it.
  std::uint32_t id = g_counters[index].fetch_add(1, std::memory_order_relaxed);
  if (id == 0) quorvel_utils::panic(std::string("The system ran out of unique `") + kNames[index] + "`s.");
  return id;
}

}  // namespace quorvel_render::render_resource::detail
