#pragma once
// Entity ids and the allocator that hands them out, takes them back and keeps where each
// entity's components live.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "quorvel_utils/hash.hpp"
#include "quorvel_utils/type_path.hpp"

namespace quorvel_ecs::entity {

// Index in the low 32 bits, a 31-bit generation (never 0) above it, the top bit a kind flag
// that is 0 for entities.
class Entity {
 public:
  constexpr Entity() = default;
  static constexpr Entity from_raw_parts(uint32_t index, uint32_t generation) {
    Entity e;
    e.bits_ = (uint64_t(generation) << 32) | index;
    return e;
  }
  static constexpr Entity from_bits_unchecked(uint64_t bits) {
    Entity e;
    e.bits_ = bits;
    return e;
  }
  // A stored number is an entity when its generation half is non-zero and the kind flag clear.
  static std::optional<Entity> try_from_bits(uint64_t bits);
  static constexpr const char* kInvalidBitsText = "The given id is not a valid entity.";

  constexpr uint32_t index() const { return uint32_t(bits_); }
  // The 31-bit generation, as read and printed.
  constexpr uint32_t generation() const { return uint32_t(bits_ >> 32) & 0x7FFFFFFFu; }
  // The full high word, as compared for identity by the allocator.
  constexpr uint32_t high_word() const { return uint32_t(bits_ >> 32); }
  constexpr uint64_t to_bits() const { return bits_; }

  constexpr bool operator==(const Entity&) const = default;
  constexpr auto operator<=>(const Entity&) const = default;

  std::string debug_format() const;  // 5v2#8589934597, or PLACEHOLDER
  std::string to_string() const;     // 5v2, or PLACEHOLDER

 private:
  uint64_t bits_ = 0x1FFFFFFFFull;
};

inline constexpr Entity PLACEHOLDER = Entity::from_raw_parts(0xFFFFFFFFu, 1);

// Entity-keyed maps multiply the id by a fixed odd constant; no seed.
struct EntityHash {
  size_t operator()(Entity e) const { return size_t(e.to_bits() * 0x9E3779B900000001ull); }
};
template <class V>
using EntityHashMap = std::unordered_map<Entity, V, EntityHash>;

// For ids that outside input names (a scene file's entities): a keyed mix, so that no file picks
// ids that share a bucket.
struct KeyedEntityHash {
  size_t operator()(Entity e) const { return size_t(quorvel_utils::hash::keyed_mix(e.to_bits())); }
};
// From the entities of copied data to those of the target world.
using EntityMapping = std::unordered_map<Entity, Entity, KeyedEntityHash>;

using ArchetypeId = uint32_t;
using ArchetypeRow = uint32_t;
using TableId = uint32_t;
using TableRow = uint32_t;
inline constexpr uint32_t kInvalidU32 = 0xFFFFFFFFu;

// What an entity's record keeps: the table row follows from the archetype row (the same row
// while the archetype owns its table, else the archetype's member list holds it).
struct EntityPlace {
  ArchetypeId archetype_id = kInvalidU32;
  ArchetypeRow archetype_row = kInvalidU32;

  static constexpr EntityPlace invalid() { return {}; }
  constexpr bool is_valid() const { return archetype_id != kInvalidU32; }
  constexpr bool operator==(const EntityPlace&) const = default;
};

struct EntityLocation {
  ArchetypeId archetype_id = kInvalidU32;
  ArchetypeRow archetype_row = kInvalidU32;
  // The table is the archetype's.
  TableRow table_row = kInvalidU32;

  static constexpr EntityLocation invalid() { return {}; }
  constexpr bool is_valid() const { return archetype_id != kInvalidU32; }
  constexpr EntityPlace place() const { return {archetype_id, archetype_row}; }
  constexpr bool operator==(const EntityLocation&) const = default;
};

// 12 bytes: a million entities' records fit in 12 MB.
struct EntityRecord {
  uint32_t generation = 1;
  EntityPlace place;
};
static_assert(sizeof(EntityRecord) == 12);

enum class AllocAtKind : uint8_t { Exists = 0, WasFree = 1, WrongGeneration = 2 };
struct AllocAtOutcome {
  AllocAtKind kind;
  EntityPlace place;  // meaningful for Exists
};

namespace detail {
// Asks for huge pages over the 2 MiB-aligned part of a large block: random look-ups into a
// million records then miss the TLB far less, and filling it faults far fewer pages.
void advise_huge_pages(void* data, size_t bytes);
template <class T>
struct LargeArrayAllocator {
  using value_type = T;
  LargeArrayAllocator() = default;
  template <class U>
  LargeArrayAllocator(const LargeArrayAllocator<U>&) {}
  T* allocate(size_t n) {
    T* p = std::allocator<T>().allocate(n);
    advise_huge_pages(p, n * sizeof(T));
    return p;
  }
  void deallocate(T* p, size_t n) { std::allocator<T>().deallocate(p, n); }
  template <class U>
  bool operator==(const LargeArrayAllocator<U>&) const {
    return true;
  }
};
// Blocks of 2 MiB and more start on a 2 MiB boundary and are whole huge pages: first touches
// then fault a few huge pages rather than hundreds of small ones.
void* allocate_huge_aligned(size_t bytes);
void free_huge_aligned(void* data, size_t bytes);
template <class T>
struct HugePageAllocator {
  using value_type = T;
  HugePageAllocator() = default;
  template <class U>
  HugePageAllocator(const HugePageAllocator<U>&) {}
  T* allocate(size_t n) { return static_cast<T*>(allocate_huge_aligned(n * sizeof(T))); }
  void deallocate(T* p, size_t n) { free_huge_aligned(p, n * sizeof(T)); }
  template <class U>
  bool operator==(const HugePageAllocator<U>&) const {
    return true;
  }
};
}  // namespace detail

// Advances a generation by k, skipping 0: after 2,147,483,647 comes 1.
uint32_t advance_generation(uint32_t generation, uint32_t k);

class Entities {
 public:
  Entities() = default;
  Entities(const Entities&) = delete;
  Entities& operator=(const Entities&) = delete;

  Entity alloc() {
    if (free_list_.empty() && records_.size() <= 0xFFFFFFFFull) {
      live_count_ += 1;
      uint32_t index = uint32_t(records_.size());
      records_.push_back(EntityRecord{});
      return Entity::from_raw_parts(index, 1);
    }
    return alloc_slow();
  }
  // Shared access only: safe from any number of threads while nobody allocates or frees.
  Entity reserve_entity() const;
  std::optional<EntityPlace> free(Entity entity);
  // `free` for an entity known to be alive and placed, without handing back its location.
  [[gnu::always_inline]] void free_placed(Entity entity) {
    EntityRecord& r = records_[entity.index()];
    uint32_t next = r.generation + 1;
    if (next > 0x7FFFFFFFu) [[unlikely]] {
      (void)free(entity);
      return;
    }
    r.generation = next;
    r.place = EntityPlace::invalid();
    if (free_list_.size() == free_list_.capacity()) [[unlikely]]
      grow_free_list();
    free_list_.push_back(entity.index());
    reserve_cursor_.store(int64_t(free_list_.size()), std::memory_order_relaxed);
    live_count_ -= 1;
  }
  AllocAtOutcome alloc_at(Entity entity);
  bool contains(Entity entity) const;
  // Places every reserved entity through `place(entity, place to fill)`.
  template <class F>
  void flush(F&& place);
  bool needs_flush() const { return reserve_cursor_.load(std::memory_order_relaxed) != int64_t(free_list_.size()); }
  bool reserve_generations(uint32_t index, uint32_t count);

  // The place when the index exists, the generations are equal and it is placed.
  std::optional<EntityPlace> get(Entity entity) const {
    if (const EntityPlace* p = find(entity)) return *p;
    return std::nullopt;
  }
  // As `get`, without the copy: for hot look-ups, where an optional's copy through memory
  // costs more than the look-up.
  const EntityPlace* find(Entity entity) const {
    // Bounds by address: the record count itself would divide by the record's 12 bytes.
    const EntityRecord* r = records_.data() + entity.index();
    if (r >= records_.data() + records_.size()) return nullptr;
    if (r->generation != entity.high_word() || !r->place.is_valid()) return nullptr;
    return &r->place;
  }
  // As `find`, with the place possibly invalid (an entity reserved but not yet placed): for a
  // caller whose next step answers the invalid archetype id by itself.
  const EntityPlace* find_maybe_unplaced(Entity entity) const {
    const EntityRecord* r = records_.data() + entity.index();
    if (r >= records_.data() + records_.size()) return nullptr;
    if (r->generation != entity.high_word()) return nullptr;
    return &r->place;
  }
  void set(uint32_t index, EntityPlace place) { records_[index].place = place; }
  void set(uint32_t index, const EntityLocation& location) { records_[index].place = location.place(); }
  EntityPlace& location_mut(uint32_t index) { return records_[index].place; }
  // The entity currently using an index, if it is placed.
  std::optional<Entity> resolve_from_index(uint32_t index) const;

  uint32_t len() const { return live_count_; }
  size_t total_count() const { return records_.size(); }
  std::span<const uint32_t> free_list() const { return free_list_; }
  int64_t reserve_cursor() const { return reserve_cursor_.load(std::memory_order_relaxed); }
  void reserve_records(size_t additional) { records_.reserve(records_.size() + additional); }

 private:
  Entity alloc_slow();
  void grow_free_list();

  std::vector<EntityRecord, detail::LargeArrayAllocator<EntityRecord>> records_;
  std::vector<uint32_t, detail::HugePageAllocator<uint32_t>> free_list_;
  mutable std::atomic<int64_t> reserve_cursor_{0};
  uint32_t live_count_ = 0;
};

template <class F>
void Entities::flush(F&& place) {
  int64_t cursor = reserve_cursor_.load(std::memory_order_relaxed);
  size_t split;
  if (cursor < 0) {
    size_t old_len = records_.size();
    size_t added = size_t(-cursor);
    records_.resize(old_len + added);
    live_count_ += uint32_t(added);
    for (size_t i = old_len; i < old_len + added; ++i) {
      EntityRecord& r = records_[i];
      place(Entity::from_raw_parts(uint32_t(i), r.generation), r.place);
    }
    reserve_cursor_.store(0, std::memory_order_relaxed);
    split = 0;
  } else {
    split = size_t(cursor);
  }
  live_count_ += uint32_t(free_list_.size() - split);
  for (size_t p = split; p < free_list_.size(); ++p) {
    uint32_t index = free_list_[p];
    EntityRecord& r = records_[index];
    place(Entity::from_raw_parts(index, r.generation), r.place);
  }
  free_list_.resize(split);
  reserve_cursor_.store(int64_t(split), std::memory_order_relaxed);
}

// Maps the entity ids of copied data onto ids that never name a live entity of the target.
class DeadIdMapper {
 public:
  // Runs `work(mapper)` with a fresh dead id range taken from `entities`.
  static void scope(Entities& entities, EntityMapping& map, const std::function<void(DeadIdMapper&)>& work);
  Entity map_entity(Entity entity);

 private:
  DeadIdMapper(EntityMapping& map, Entity dead_start) : map_(map), dead_start_(dead_start) {}
  EntityMapping& map_;
  Entity dead_start_;
  uint32_t generations_ = 0;
};

}  // namespace quorvel_ecs::entity

namespace quorvel_ecs {
using entity::Entity;
using entity::EntityLocation;
using entity::EntityPlace;
using entity::PLACEHOLDER;
}  // namespace quorvel_ecs

QUORVEL_TYPE(quorvel_ecs::entity::Entity);
