/*
 * Orders and hashes the keys that sort prepass draws into bins, and switches multisampling off on
 * deferred cameras. Order, hash and the defaulted equality must look at the same four fields, or
 * equal keys could end up in different bins.
 */
#include "quorvel_core_pipeline/prepass.hpp"

#include "quorvel_utils/log.hpp"

namespace quorvel_core_pipeline::prepass {

namespace {
std::strong_ordering compare_type_ids(const quorvel_ecs::component::TypeId& a,
                                      const quorvel_ecs::component::TypeId& b) {
  if (auto c = a.word0 <=> b.word0; c != 0) return c;
  return a.word1 <=> b.word1;
}
}  // namespace

std::strong_ordering compare_asset_ids(const quorvel_asset::id::UntypedAssetId& a,
                                       const quorvel_asset::id::UntypedAssetId& b) {
  if (auto c = compare_type_ids(a.type_id, b.type_id); c != 0) return c;
  const bool a_index = a.key.is_index(), b_index = b.key.is_index();
  if (a_index != b_index) return a_index ? std::strong_ordering::less : std::strong_ordering::greater;
  // Both keys are of the same kind from here on, so testing one of them is enough.
  if (a_index) {
    if (auto c = a.key.index.generation <=> b.key.index.generation; c != 0) return c;
    return a.key.index.index <=> b.key.index.index;
  }
  // Byte-wise over the stored big-endian bytes is the big-endian order.
  return a.key.uuid.bytes <=> b.key.uuid.bytes;
}

std::strong_ordering MaterialMeshBinKey::operator<=>(const MaterialMeshBinKey& other) const {
  if (auto c = pipeline.id <=> other.pipeline.id; c != 0) return c;
  if (auto c = draw_function.index <=> other.draw_function.index; c != 0) return c;
  if (auto c = compare_asset_ids(asset_id, other.asset_id); c != 0) return c;
  const bool a = material_bind_group_id.has_value(), b = other.material_bind_group_id.has_value();
  if (a != b) return a ? std::strong_ordering::greater : std::strong_ordering::less;
  // Both groups are absent, so the keys are equal; past this line both hold a value and may be
  // dereferenced.
  if (!a) return std::strong_ordering::equal;
  return material_bind_group_id->value <=> other.material_bind_group_id->value;
}

void check_msaa(quorvel_ecs::Query<quorvel_ecs::Mut<quorvel_render::view::Msaa>,
                                   std::tuple<quorvel_ecs::query::filter::With<quorvel_render::camera::Camera>,
                                              quorvel_ecs::query::filter::With<DeferredPrepass>>>
                    cameras) {
  for (auto msaa : cameras) {
    // Reading through the const side leaves an `Off` camera unmarked.
    if (msaa.get() == quorvel_render::view::Msaa::Off) continue;
    // The next run finds the camera already at `Off` and skips it, so the warning comes once each
    // time multisampling is turned on.
    QUORVEL_WARN("quorvel_core_pipeline::core_3d",
                 "MSAA is incompatible with deferred rendering and has been disabled.");
    *msaa = quorvel_render::view::Msaa::Off;
  }
}

}  // namespace quorvel_core_pipeline::prepass

std::size_t std::hash<quorvel_core_pipeline::prepass::MaterialMeshBinKey>::operator()(
    const quorvel_core_pipeline::prepass::MaterialMeshBinKey& k) const {
  std::size_t h = std::hash<std::size_t>{}(k.pipeline.id);
  // Shifting the running hash into each step makes the result depend on the order of the fields,
  // not just on their values.
  auto mix = [&h](std::size_t v) { h ^= v + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2); };
  mix(k.draw_function.index);
  mix(k.asset_id.hash());
  // Adding one keeps bind group 0, mixed in as 1, apart from an absent group, mixed in as 0.
  mix(k.material_bind_group_id ? std::size_t(k.material_bind_group_id->value) + 1 : 0);
  return h;
}
