/*
 * Splits the sorted transmissive items into steps and defines the order and hash of opaque 3D bin
 * keys. Steps are first cut evenly by count, then each cut is moved forward so that it never falls
 * inside a batch. The ordering and the hash both build on the shared material-mesh key and add the
 * lightmap image last.
 */
#include "quorvel_core_pipeline/core_3d.hpp"

#include <algorithm>

namespace quorvel_core_pipeline::core_3d {

// Ranges are contiguous, cover every item and differ in length by at most one, the longer ones
// first: 7 items in 3 steps give 0-3, 3-5 and 5-7. With more steps than items each item gets its
// own range, and zero of either gives none.
std::vector<std::pair<std::size_t, std::size_t>> transmissive_step_ranges(std::size_t items, std::size_t steps) {
  std::vector<std::pair<std::size_t, std::size_t>> out;
  if (items == 0 || steps == 0) return out;
  const std::size_t count = std::min(steps, items);
  const std::size_t base = items / count;
  std::size_t extra = items % count;
  std::size_t start = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t end = std::min(start + base + (extra > 0 ? 1 : 0), items);
    if (extra > 0) --extra;
    out.emplace_back(start, end);
    start = end;
  }
  return out;
}

std::vector<std::pair<std::size_t, std::size_t>> transmissive_batch_steps(const std::vector<Transmissive3d>& items,
                                                                          std::size_t steps) {
  const std::size_t n = items.size();
  // Where the batch each position belongs to ends; an emptied item stands alone.
  std::vector<std::size_t> batch_end(n);
  for (std::size_t i = 0; i < n;) {
    const auto& range = items[i].instance_range;
    // A batch's first item carries the instance range of the whole batch, so its length is also
    // the number of positions to skip.
    const std::size_t len = range.end > range.start ? range.end - range.start : 1;
    const std::size_t end = std::min(n, i + len);
    for (std::size_t j = i; j < end; ++j) batch_end[j] = end;
    i = end;
  }
  std::vector<std::pair<std::size_t, std::size_t>> out;
  std::size_t start = 0;
  for (auto [unused, end] : transmissive_step_ranges(n, steps)) {
    (void)unused;
    // With 6 items, 2 steps and a batch over positions 2 to 4, the even cut at 3 moves to 5,
    // giving 0-5 and 5-6. A cut at the very end needs no move.
    if (end > 0 && end < n) end = std::max(end, batch_end[end - 1]);
    // A step whose items were all taken by an earlier, extended one is dropped, so fewer steps
    // than asked for may come back.
    if (end > start) out.emplace_back(start, end);
    start = std::max(start, end);
  }
  return out;
}

}  // namespace quorvel_core_pipeline::core_3d

namespace quorvel_core_pipeline::core_3d {

std::strong_ordering Opaque3dBinKey::operator<=>(const Opaque3dBinKey& other) const {
  const MaterialMeshBinKey a{pipeline, draw_function, asset_id, material_bind_group_id};
  const MaterialMeshBinKey b{other.pipeline, other.draw_function, other.asset_id, other.material_bind_group_id};
  if (auto c = a <=> b; c != 0) return c;
  const bool has_a = lightmap_image.has_value(), has_b = other.lightmap_image.has_value();
  // Between otherwise equal keys, the one without a lightmap sorts first.
  if (has_a != has_b) return has_a ? std::strong_ordering::greater : std::strong_ordering::less;
  if (!has_a) return std::strong_ordering::equal;
  return prepass::compare_asset_ids(*lightmap_image, *other.lightmap_image);
}

}  // namespace quorvel_core_pipeline::core_3d

std::size_t std::hash<quorvel_core_pipeline::core_3d::Opaque3dBinKey>::operator()(
    const quorvel_core_pipeline::core_3d::Opaque3dBinKey& key) const {
  std::size_t h = std::hash<quorvel_core_pipeline::prepass::MaterialMeshBinKey>{}(
      {key.pipeline, key.draw_function, key.asset_id, key.material_bind_group_id});
  // The added 1 lets an image whose hash is 0 contribute something other than the 0 used for no
  // lightmap.
  h ^= (key.lightmap_image ? key.lightmap_image->hash() + 1 : 0) + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2);
  return h;
}
