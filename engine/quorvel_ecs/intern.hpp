#pragma once
// Label interning: every distinct label value is copied once into storage that lives for the
// rest of the process, and from then on the label is that copy's address. Comparing and
// hashing interned labels then costs two words instead of a call into the value.
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>

#include "quorvel_ecs/label.hpp"

namespace quorvel_ecs::intern {

template <class L>
concept InternableLabel = requires(const L& label, label::LabelHasher& hasher) {
  { label.boxed_copy() } -> std::same_as<std::unique_ptr<L>>;
  { label.equality_view() } -> std::same_as<const label::EquatableLabel&>;
  label.hash_into(hasher);
};

// The handle of an interned label value: the address of its permanent copy (whose virtual
// table is its table of operations). Copied freely, never freed.
template <class L>
class InternedLabel {
 public:
  const L& operator*() const { return *ptr_; }
  const L* operator->() const { return ptr_; }
  const L* get() const { return ptr_; }

  // Two interned copies never share an address (every copy is its own heap object), so the
  // address alone also settles the type: no call into the values.
  bool operator==(const InternedLabel&) const = default;

 private:
  template <class>
  friend class LabelInterner;
  explicit InternedLabel(const L* ptr) : ptr_(ptr) {}
  const L* ptr_;
};

struct InternedLabelHash {
  template <class L>
  std::size_t operator()(const InternedLabel<L>& label) const {
    auto z = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(label.get()));
    z = (z ^ (z >> 33)) * 0xFF51AFD7ED558CCDull;
    return static_cast<std::size_t>(z ^ (z >> 33));
  }
};

// One interner per label kind; the process-wide ones are reached through
// `intern_system_set` and `intern_schedule_label`. Lookups of known values share the lock;
// only the first interning of a value takes it exclusively.
template <class L>
class LabelInterner {
  static_assert(InternableLabel<L>);

 public:
  LabelInterner() = default;
  // Handles die with their interner; the process-wide interners are never destroyed, so
  // their copies live for the whole run.
  ~LabelInterner() {
    for (auto& entry : set_) delete entry.second;
  }
  LabelInterner(const LabelInterner&) = delete;
  LabelInterner& operator=(const LabelInterner&) = delete;

  InternedLabel<L> intern(const L& value) {
    std::uint64_t hash = 0;
    bool hashed = false;
    {
      std::shared_lock read(lock_);
      if (!set_.empty()) {
        hash = hash_of(value);
        hashed = true;
        if (const L* hit = find(hash, value)) return InternedLabel<L>(hit);
      }
    }
    // A panic while the write lock is held unwinds through the guard; the set is only
    // touched by the final insertion, so later callers see a consistent set.
    std::unique_lock write(lock_);
    if (!set_.empty()) {  // another thread may have stored it meanwhile
      if (!hashed) hash = hash_of(value);
      if (const L* hit = find(hash, value)) return InternedLabel<L>(hit);
    }
    const L* stored = value.boxed_copy().release();
    set_.emplace(hash_of(*stored), stored);
    return InternedLabel<L>(stored);
  }

  // Number of distinct values interned so far.
  std::size_t size() const {
    std::shared_lock read(lock_);
    return set_.size();
  }

 private:
  struct WordHash {
    std::size_t operator()(std::uint64_t h) const { return static_cast<std::size_t>(h); }
  };

  static std::uint64_t hash_of(const L& value) {
    label::LabelHasher hasher;
    value.hash_into(hasher);
    return hasher.finish();
  }

  const L* find(std::uint64_t hash, const L& value) const {
    auto [first, last] = set_.equal_range(hash);
    for (auto it = first; it != last; ++it) {
      if (value.equality_view().equals(it->second->equality_view())) return it->second;
    }
    return nullptr;
  }

  mutable std::shared_mutex lock_;
  // Keyed by the label's hash; equal hashes are told apart by `equals`.
  std::unordered_multimap<std::uint64_t, const L*, WordHash> set_;
};

}  // namespace quorvel_ecs::intern

template <class L>
struct std::hash<quorvel_ecs::intern::InternedLabel<L>> {
  std::size_t operator()(const quorvel_ecs::intern::InternedLabel<L>& label) const {
    return quorvel_ecs::intern::InternedLabelHash{}(label);
  }
};
