/*
 * Names an asset by slot or by UUID and lets that name be compared, hashed, printed, reflected and
 * passed between typed and type-erased forms. The choice between slot and UUID lives in one tagged
 * key that both id types wrap, so their equality and hashing build on the key's. A typed id widens
 * to an untyped one implicitly; the way back either checks the type id or skips the check. The
 * std::hash specializations forward to each type's own hash().
 */
#pragma once
// Asset ids: a generational slot of one asset type's dense storage or a fixed UUID. `AssetId<A>`
// carries its type only at compile time, `UntypedAssetId` adds the type id, `AssetKey` has no type.
#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "quorvel_ecs/component.hpp"
#include "quorvel_utils/panic.hpp"
#include "quorvel_utils/type_path.hpp"
#include "quorvel_utils/reflect_enums.hpp"

namespace quorvel_asset::id {

using quorvel_ecs::component::TypeId;

// 16 bytes, most significant first.
struct Uuid {
  std::array<std::uint8_t, 16> bytes{};

  static constexpr Uuid from_u128(std::uint64_t high, std::uint64_t low) {
    Uuid u;
    for (int i = 0; i < 8; ++i) {
      // The cast keeps the low eight bits of each shift. For the high word 0x97128bb12588480b, i =
      // 0 shifts by 56 and stores 0x97, while i = 7 shifts by 0 and stores 0x0b.
      u.bytes[i] = std::uint8_t(high >> (56 - 8 * i));
      u.bytes[8 + i] = std::uint8_t(low >> (56 - 8 * i));
    }
    return u;
  }
  // Hyphenated lowercase 8-4-4-4-12.
  std::string hyphenated() const;
  std::string debug_format() const { return hyphenated(); }
  std::string display_format() const { return hyphenated(); }
  constexpr bool operator==(const Uuid&) const = default;
};
std::size_t hash_uuid(const Uuid& u);

// The id every default handle names.
inline constexpr Uuid kDefaultUuid = Uuid::from_u128(0x97128bb12588480bull, 0xbdc687b4adbec477ull);

struct AssetIndex {
  std::uint32_t generation = 0;
  std::uint32_t index = 0;
  // Both fields must match: index 5 at generation 0 and index 5 at generation 1 are different ids.
  constexpr bool operator==(const AssetIndex&) const = default;
  // "AssetIndex { generation: 0, index: 5 }"
  std::string debug_format(bool alternate = false) const;
};

// The id without its type.
struct AssetKey {
  enum class Kind : std::uint8_t { Index, Uuid };
  // A default key is the default UUID, not slot 0, so it never equals a key of kind Index.
  Kind kind = Kind::Uuid;
  AssetIndex index{};
  Uuid uuid = kDefaultUuid;

  static constexpr AssetKey of_index(AssetIndex i) { return AssetKey{Kind::Index, i, Uuid{}}; }
  static constexpr AssetKey of_uuid(Uuid u) { return AssetKey{Kind::Uuid, AssetIndex{}, u}; }
  constexpr bool is_index() const { return kind == Kind::Index; }
  constexpr bool operator==(const AssetKey& o) const {
    // Only the member selected by `kind` counts, whatever the other one holds. hash() has to
    // follow the same rule, or equal keys could land in different buckets.
    return kind == o.kind && (kind == Kind::Index ? index == o.index : uuid == o.uuid);
  }
  // "Index(AssetIndex { generation: 0, index: 5 })" / "Uuid(<uuid>)"
  std::string debug_format() const;
  std::size_t hash() const;
};

namespace detail {
[[noreturn]] void panic_type_mismatch(const std::string& type_name);
std::string typed_id_text(const std::string& type_name, const AssetKey& key);
std::string type_id_text(const TypeId& type);
// Typed and untyped ids both hash through here, so an id and its untyped() form hash alike. Only
// word1 of the type id is mixed in; types that share it merely collide, and equality still
// separates them. With a 64-bit size_t, key_hash 0 and word1 1 give 0x9e3779b97f4a7c16.
inline std::size_t mix_hash(std::size_t key_hash, const TypeId& type) {
  return key_hash ^ (std::size_t(type.word1) + 0x9e3779b97f4a7c15ull + (key_hash << 6) + (key_hash >> 2));
}
}  // namespace detail

struct UntypedAssetId {
  TypeId type_id{};
  AssetKey key{};

  constexpr bool operator==(const UntypedAssetId&) const = default;
  // "Index { type_id: .., index: AssetIndex { .. } }" / "Uuid { type_id: .., uuid: .. }"
  std::string debug_format() const;
  std::size_t hash() const { return detail::mix_hash(key.hash(), type_id); }
};

template <class A>
struct AssetId {
  AssetKey key{};  // default: the default UUID

  AssetId() = default;
  // Explicit because a key says nothing about its type: the caller has to state that it belongs to
  // `A`.
  constexpr explicit AssetId(AssetKey k) : key(k) {}
  constexpr AssetId(AssetIndex index) : key(AssetKey::of_index(index)) {}  // NOLINT
  constexpr AssetId(Uuid uuid) : key(AssetKey::of_uuid(uuid)) {}           // NOLINT

  // The same value as a default-constructed id, so the two cannot be told apart.
  static AssetId invalid() { return AssetId(kDefaultUuid); }
  static TypeId type_id() { return quorvel_ecs::component::type_id_of<A>(); }

  constexpr bool is_index() const { return key.is_index(); }
  UntypedAssetId untyped() const { return UntypedAssetId{type_id(), key}; }
  operator UntypedAssetId() const { return untyped(); }  // NOLINT
  // The strict conversion: stops the program when the type ids differ.
  static AssetId from_untyped(const UntypedAssetId& id) {
    // The check comes before the key is used, and the panic does not return, so a key of another
    // type never becomes an AssetId<A>.
    if (!(id.type_id == type_id())) detail::panic_type_mismatch(quorvel_utils::type_path<A>());
    return AssetId(id.key);
  }
  // Trusts the caller that the id is of `A`.
  static constexpr AssetId from_untyped_unchecked(const UntypedAssetId& id) { return AssetId(id.key); }

  // Comparing keys is enough, since both operands have the same `A` at compile time.
  constexpr bool operator==(const AssetId& o) const { return key == o.key; }
  // "AssetId<T>{ index: 5, generation: 0}" / "AssetId<T>{uuid: ..}"
  std::string debug_format() const { return detail::typed_id_text(quorvel_utils::type_path<A>(), key); }
  std::string display_format() const { return debug_format(); }
  std::size_t hash() const { return detail::mix_hash(key.hash(), type_id()); }
};

struct AssetIdHash {
  template <class T>
  std::size_t operator()(const T& id) const {
    return id.hash();
  }
};

}  // namespace quorvel_asset::id

template <class A>
struct std::hash<quorvel_asset::id::AssetId<A>> {
  std::size_t operator()(const quorvel_asset::id::AssetId<A>& id) const { return id.hash(); }
};
template <>
struct std::hash<quorvel_asset::id::UntypedAssetId> {
  std::size_t operator()(const quorvel_asset::id::UntypedAssetId& id) const { return id.hash(); }
};
template <>
struct std::hash<quorvel_asset::id::AssetKey> {
  std::size_t operator()(const quorvel_asset::id::AssetKey& k) const { return k.hash(); }
};

QUORVEL_TYPE_AS(quorvel_asset::id::Uuid, "uuid::Uuid");
QUORVEL_REFLECT(quorvel_asset::id::AssetIndex, generation, index);
QUORVEL_TYPE(quorvel_asset::id::UntypedAssetId);
// An id reflects as an enum: `Index { index }` or `Uuid { uuid }`.
template <class A>
struct quorvel_utils::TypePathOf<quorvel_asset::id::AssetId<A>> {
  using T = quorvel_asset::id::AssetId<A>;
  using Key = quorvel_asset::id::AssetKey;
  static std::string make() {
    return ::quorvel_utils::generic_type_path("quorvel_asset::id::AssetId", {std::string_view(type_path<A>())});
  }
  // The numbering 0 for Index and 1 for Uuid is repeated in the name, index, construction and
  // payload functions below; change them together.
  static constexpr std::size_t reflect_variant_count = 2;
  static std::string_view reflect_variant_name(std::size_t i) { return i == 0 ? "Index" : "Uuid"; }
  static std::size_t reflect_variant_index(const T& id) { return id.key.kind == Key::Kind::Index ? 0 : 1; }
  static T reflect_make_variant(std::size_t i) {
    // Each variant starts from a valid placeholder, slot 0 of generation 0 or the default UUID,
    // whose payload can then be overwritten through the accessors below.
    return T(i == 0 ? Key::of_index({}) : Key::of_uuid(quorvel_asset::id::kDefaultUuid));
  }
  // Neither accessor checks or changes `kind`. Writing the index of an id whose kind is Uuid
  // leaves its identity as it was, so the variant has to be chosen first.
  static quorvel_asset::id::AssetIndex& index(T& id) { return id.key.index; }
  static quorvel_asset::id::Uuid& uuid(T& id) { return id.key.uuid; }
  static constexpr auto reflect_payloads() {
    return std::tuple{TaggedPayload<0, &index>{"index"}, TaggedPayload<1, &uuid>{"uuid"}};
  }
};

namespace quorvel_asset {
using id::AssetId;
using id::AssetIndex;
using id::AssetKey;
using id::UntypedAssetId;
using id::Uuid;
}  // namespace quorvel_asset
