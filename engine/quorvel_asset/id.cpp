/*
 * Turns asset ids into debug text and hash values. Both branch on the key's kind: an index key
 * uses its generation and slot number, a UUID key its sixteen bytes.
 */
#include "quorvel_asset/id.hpp"

#include "quorvel_utils/format.hpp"

namespace quorvel_asset::id {

std::string Uuid::hyphenated() const {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (int i = 0; i < 16; ++i) {
    // Dashes before bytes 4, 6, 8 and 10 give groups of 8-4-4-4-12 digits; 32 digits and 4 dashes
    // fill the reserved 36.
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += kHex[bytes[i] >> 4];
    out += kHex[bytes[i] & 15];
  }
  return out;
}

std::size_t hash_uuid(const Uuid& u) {
  std::uint64_t high = 0, low = 0;
  for (int i = 0; i < 8; ++i) {
    // Shifting puts the first byte highest on any machine, so the hash input does not depend on
    // byte order.
    high = (high << 8) | u.bytes[i];
    low = (low << 8) | u.bytes[8 + i];
  }
  // The inner mix matters: with a plain xor, every UUID whose two halves are equal would cancel to
  // zero and share one hash.
  return std::size_t(quorvel_ecs::component::detail::mix64(high ^ quorvel_ecs::component::detail::mix64(low)));
}

std::string AssetIndex::debug_format(bool alternate) const {
  return quorvel_utils::DebugStruct("AssetIndex", alternate)
      .field("generation", std::to_string(generation))
      .field("index", std::to_string(index))
      .finish();
}

std::string AssetKey::debug_format() const {
  if (is_index()) return quorvel_utils::DebugTuple("Index").field(index.debug_format()).finish();
  return quorvel_utils::DebugTuple("Uuid").field(uuid.hyphenated()).finish();
}

std::size_t AssetKey::hash() const {
  if (is_index()) {
    // Generation takes the upper 32 bits and the slot the lower, so distinct indexes never pack
    // alike: generation 1, index 5 gives 0x100000005.
    return std::size_t(
        quorvel_ecs::component::detail::mix64((std::uint64_t(index.generation) << 32) | std::uint64_t(index.index)));
  }
  return hash_uuid(uuid) ^ 0x5bd1e995u;
}

std::string UntypedAssetId::debug_format() const {
  if (key.is_index()) {
    return quorvel_utils::DebugStruct("Index")
        .field("type_id", detail::type_id_text(type_id))
        .field("index", key.index.debug_format())
        .finish();
  }
  return quorvel_utils::DebugStruct("Uuid")
      .field("type_id", detail::type_id_text(type_id))
      .field("uuid", key.uuid.hyphenated())
      .finish();
}

namespace detail {

void panic_type_mismatch(const std::string& type_name) {
  quorvel_utils::panic("The target AssetId<" + type_name +
                       ">'s TypeId does not match the TypeId of this UntypedAssetId");
}

std::string typed_id_text(const std::string& type_name, const AssetKey& key) {
  if (key.is_index()) {
    return "AssetId<" + type_name + ">{ index: " + std::to_string(key.index.index) +
           ", generation: " + std::to_string(key.index.generation) + "}";
  }
  return "AssetId<" + type_name + ">{uuid: " + key.uuid.hyphenated() + "}";
}

std::string type_id_text(const TypeId& type) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "TypeId(0x";
  // Shifts from 60 down to 0 print sixteen digits, leading zeros included, and read word1 only.
  for (int shift = 60; shift >= 0; shift -= 4) out += kHex[(type.word1 >> shift) & 15];
  out += ")";
  return out;
}

}  // namespace detail
}  // namespace quorvel_asset::id
