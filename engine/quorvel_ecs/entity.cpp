/*
 * Hands out entity ids and recycles their indices: freeing advances the generation in the index's
 * record, so old ids stop matching, and puts the index on the free list. Shared reservations only
 * move an atomic cursor down that list and then past the end of the records, until `flush` makes
 * them real. Calls that change the free list reset the cursor to its size, so pending reservations
 * must be flushed first.
 */
#include "quorvel_ecs/entity.hpp"

#include <algorithm>
#include <new>

#if defined(__linux__)
#include <sys/mman.h>
#endif

#include "quorvel_utils/log.hpp"
#include "quorvel_utils/panic.hpp"

namespace quorvel_ecs::entity {

namespace {
constexpr uint64_t kMaxIndex = 0xFFFFFFFFull;
constexpr uintptr_t kHugePage = uintptr_t(2) << 20;
constexpr size_t kFreeListJump = 4096;
}  // namespace

void detail::advise_huge_pages(void* data, size_t bytes) {
#if defined(MADV_HUGEPAGE)
  if (bytes < 2 * kHugePage) return;
  // The start rounds up and the end rounds down, so the advice stays inside the block: 5 MiB
  // starting at address 3 MiB gives 4 MiB to 8 MiB.
  uintptr_t begin = (reinterpret_cast<uintptr_t>(data) + kHugePage - 1) & ~(kHugePage - 1);
  uintptr_t end = (reinterpret_cast<uintptr_t>(data) + bytes) & ~(kHugePage - 1);
  if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
  (void)data;
  (void)bytes;
#endif
}

void* detail::allocate_huge_aligned(size_t bytes) {
  if (bytes < kHugePage) return ::operator new(bytes);
  size_t rounded = (bytes + kHugePage - 1) & ~(kHugePage - 1);
  void* p = ::operator new(rounded, std::align_val_t(kHugePage));
#if defined(MADV_HUGEPAGE)
  madvise(p, rounded, MADV_HUGEPAGE);
#endif
  return p;
}

// Needs the byte count given at allocation: the same threshold decides here which delete matches
// the new that was used.
void detail::free_huge_aligned(void* data, size_t bytes) {
  if (bytes < kHugePage) {
    ::operator delete(data);
    return;
  }
  ::operator delete(data, std::align_val_t(kHugePage));
}

std::optional<Entity> Entity::try_from_bits(uint64_t bits) {
  // One signed comparison makes both checks: a set top bit turns the number negative, and a zero
  // generation leaves it at most 0xFFFFFFFF. 0x100000005 passes as index 5, generation 1.
  if (int64_t(bits) > int64_t(kMaxIndex)) return from_bits_unchecked(bits);
  return std::nullopt;
}

std::string Entity::debug_format() const {
  if (*this == PLACEHOLDER) return "PLACEHOLDER";
  return std::to_string(index()) + "v" + std::to_string(generation()) + "#" + std::to_string(bits_);
}

std::string Entity::to_string() const {
  if (*this == PLACEHOLDER) return "PLACEHOLDER";
  return std::to_string(index()) + "v" + std::to_string(generation());
}

uint32_t advance_generation(uint32_t generation, uint32_t k) {
  uint32_t s = (generation & 0x7FFFFFFFu) + (k & 0x7FFFFFFFu);
  // A carry into the top bit means the sum passed 2,147,483,647, and adding one steps over 0:
  // 0x7FFFFFFF advanced by 1 goes to 0x80000000, 0x80000001, then 1 after the mask.
  if (s & 0x80000000u) s += 1;
  return s & 0x7FFFFFFFu;
}

Entity Entities::alloc_slow() {
  live_count_ += 1;
  if (!free_list_.empty()) {
    uint32_t index = free_list_.back();
    free_list_.pop_back();
    reserve_cursor_.store(int64_t(free_list_.size()), std::memory_order_relaxed);
    return Entity::from_raw_parts(index, records_[index].generation);
  }
  if (records_.size() > kMaxIndex) quorvel_utils::panic("too many entities");
  uint32_t index = uint32_t(records_.size());
  records_.push_back(EntityRecord{});
  return Entity::from_raw_parts(index, 1);
}

void Entities::grow_free_list() {
  size_t want = std::max<size_t>(free_list_.capacity() * 2, 64);
  // Past a few thousand entries, straight to the most it can hold (one entry per record): a
  // mass despawn then copies nothing and touches each page of the list once.
  if (want >= kFreeListJump) want = std::max(want, records_.capacity());
  free_list_.reserve(want);
}

Entity Entities::reserve_entity() const {
  // The atomic step gives each caller a different value. With two free entries and 10 records,
  // successive calls read 2, 1, 0 and -1, and take free list slots 1 and 0, then new indices 10
  // and 11.
  int64_t n = reserve_cursor_.fetch_sub(1, std::memory_order_relaxed);
  if (n > 0) {
    uint32_t index = free_list_[size_t(n - 1)];
    return Entity::from_raw_parts(index, records_[index].generation);
  }
  uint64_t index = uint64_t(records_.size()) + uint64_t(-n);
  if (index > kMaxIndex) quorvel_utils::panic("too many entities");
  return Entity::from_raw_parts(uint32_t(index), 1);
}

std::optional<EntityPlace> Entities::free(Entity entity) {
  QUORVEL_ASSERT(entity.index() < records_.size());
  EntityRecord& r = records_[entity.index()];
  // A second free of the same id stops here, before anything changes.
  if (r.generation != entity.high_word()) return std::nullopt;
  r.generation = advance_generation(r.generation, 1);
  if (r.generation == 1) {
    QUORVEL_WARN("quorvel_ecs::entity", "Entity(", entity.index(),
                 ") generation wrapped on Entities::free, aliasing may occur");
  }
  EntityPlace old = r.place;
  r.place = EntityPlace::invalid();
  if (free_list_.size() == free_list_.capacity()) grow_free_list();
  free_list_.push_back(entity.index());
  reserve_cursor_.store(int64_t(free_list_.size()), std::memory_order_relaxed);
  live_count_ -= 1;
  return old;
}

AllocAtOutcome Entities::alloc_at(Entity entity) {
  uint32_t index = entity.index();
  AllocAtOutcome outcome{AllocAtKind::WasFree, EntityPlace::invalid()};
  if (index >= records_.size()) {
    // Indices skipped over become free: with 3 records, asking for index 6 lists 3, 4 and 5 and
    // grows the records to 7.
    for (size_t i = records_.size(); i < index; ++i) free_list_.push_back(uint32_t(i));
    reserve_cursor_.store(int64_t(free_list_.size()), std::memory_order_relaxed);
    records_.resize(size_t(index) + 1);
    live_count_ += 1;
  } else {
    // A linear search, so the cost grows with the free list. The last entry then fills the hole,
    // which changes the order in which indices are reused.
    auto it = std::find(free_list_.begin(), free_list_.end(), index);
    if (it != free_list_.end()) {
      *it = free_list_.back();
      free_list_.pop_back();
      reserve_cursor_.store(int64_t(free_list_.size()), std::memory_order_relaxed);
      live_count_ += 1;
    } else if (!records_[index].place.is_valid()) {
      // allocated but unplaced: no count change
    } else if (records_[index].generation == entity.high_word()) {
      outcome = {AllocAtKind::Exists, records_[index].place};
    } else {
      return {AllocAtKind::WrongGeneration, EntityPlace::invalid()};
    }
  }
  records_[index].generation = entity.high_word();
  return outcome;
}

bool Entities::contains(Entity entity) const {
  if (entity.index() < records_.size()) {
    return (records_[entity.index()].generation & 0x7FFFFFFFu) == entity.generation();
  }
  int64_t cursor = reserve_cursor_.load(std::memory_order_relaxed);
  if (cursor > 0) return false;
  // Reserved indices past the records have no record before the flush: with 10 records and a
  // cursor of -3, indices 10 to 12 count, at generation 1.
  uint64_t m = uint64_t(-cursor);
  return uint64_t(entity.index()) < uint64_t(records_.size()) + m && entity.generation() == 1;
}

bool Entities::reserve_generations(uint32_t index, uint32_t count) {
  // A placed entity's id would stop matching if its generation moved.
  if (index < records_.size() && !records_[index].place.is_valid()) {
    records_[index].generation = advance_generation(records_[index].generation, count);
    return true;
  }
  return false;
}

std::optional<Entity> Entities::resolve_from_index(uint32_t index) const {
  if (index >= records_.size() || !records_[index].place.is_valid()) return std::nullopt;
  return Entity::from_raw_parts(index, records_[index].generation);
}

void DeadIdMapper::scope(Entities& entities, EntityMapping& map,
                         const std::function<void(DeadIdMapper&)>& work) {
  DeadIdMapper mapper(map, entities.alloc());
  work(mapper);
  // The free comes first because it needs the record to still match `dead_start_`. From generation
  // 1 with three ids mapped, 1 to 3 are used; the free moves the record to 2 and the reservation
  // to 5, past them all.
  QUORVEL_ASSERT_TEXT(entities.free(mapper.dead_start_).has_value(), "entities.free(self.dead_start).is_some()");
  QUORVEL_ASSERT_TEXT(entities.reserve_generations(mapper.dead_start_.index(), mapper.generations_),
                      "entities.reserve_generations(self.dead_start.index(), self.generations)");
}

Entity DeadIdMapper::map_entity(Entity entity) {
  if (auto it = map_.find(entity); it != map_.end()) return it->second;
  Entity dead = Entity::from_raw_parts(dead_start_.index(), advance_generation(dead_start_.high_word(), generations_));
  generations_ = (generations_ + 1) & 0x7FFFFFFFu;
  map_.emplace(entity, dead);
  return dead;
}

}  // namespace quorvel_ecs::entity
