/*
 * Implements a map whose keys and values are reflected values of any hashable kind. Entries sit in
 * a vector, and a multimap from key hash to vector position finds them, so every change must keep
 * both in step. A lookup hashes the key with `required_hash`, then compares it with each entry
 * under that hash. Keys without a hash of their own get one from `key_hash`, which walks their
 * contents. Keys that cannot be hashed or compared stop the program.
 */
#include "quorvel_reflect/map.hpp"

#include <cstring>

#include "quorvel_utils/format.hpp"
#include "quorvel_utils/panic.hpp"

namespace quorvel_reflect::map {
namespace {

namespace rd = reflected_value::detail;

constexpr std::string_view kNotComparable =
    "underlying type does not reflect `PartialEq` and hence doesn't support equality checks";

// Treats "not comparable" as fatal, because reading it as "different" would let a lookup miss a
// key or store it twice.
bool keys_equal(const ReflectedValue& a, const ReflectedValue& b) {
  const Equality e = a.equals_value(b);
  if (e == Equality::NotComparable) quorvel_utils::panic(kNotComparable);
  return e == Equality::Equal;
}

constexpr std::uint64_t kKeyMultiplier = 0x5851f42d4c957f2dULL;

// The state is mixed with each new hash before multiplying, so the order of calls matters.
std::uint64_t fold(std::uint64_t state, std::uint64_t h) { return rd::folded_multiply(state ^ h, kKeyMultiplier); }
// A member's hash joins its composite through the process's keys: with a fixed fold a file
// could pick the second field of a pair to cancel the first and give every key one hash.
std::uint64_t member(std::uint64_t h) { return quorvel_utils::hash::keyed_mix(h); }

// Hashes the bits of the value. Both zeros compare equal but differ in their sign bit, so they are
// brought to one form first.
std::uint64_t float_hash(double v) {
  if (v == 0.0) v = 0.0;  // -0.0 equals 0.0
  std::uint64_t bits = 0;
  std::memcpy(&bits, &v, sizeof bits);
  return bits;
}

// Members in order, each by `key_hash`; nothing when one has none.
template <class Get>
std::optional<std::uint64_t> sequence_key_hash(ValueKind kind, std::size_t len, Get get) {
  // Seeding with the kind and length gives the tuple (1, 2) and the list [1, 2] different starting
  // inputs, as it does sequences of different length.
  std::uint64_t state = fold(static_cast<std::uint64_t>(kind) + 1, static_cast<std::uint64_t>(len));
  for (std::size_t i = 0; i < len; ++i) {
    const std::optional<std::uint64_t> h = key_hash(*get(i));
    if (!h) return std::nullopt;
    state = fold(state, member(*h));
  }
  return rd::finish_hash(state);
}

}  // namespace

// Recurses through composites, and one member without a hash leaves the whole key without one.
// Whatever `equals_value` treats as equal must hash alike, or a lookup searches under the wrong
// hash and misses the entry.
std::optional<std::uint64_t> key_hash(const ReflectedValue& value) {
  switch (value.kind()) {
    case ValueKind::Opaque:
      // The value's own hash comes first; the float cases are reached only when it has none. A
      // float is widened, so 1.5f and 1.5 give the same bits.
      if (std::optional<std::uint64_t> h = value.hash_value()) return h;
      if (const float* f = value.try_as_concrete<float>()) return float_hash(static_cast<double>(*f));
      if (const double* d = value.try_as_concrete<double>()) return float_hash(*d);
      return std::nullopt;
    case ValueKind::Tuple: {
      const auto& t = static_cast<const Tuple&>(value);
      return sequence_key_hash(ValueKind::Tuple, t.field_len(), [&](std::size_t i) { return t.field(i); });
    }
    case ValueKind::TupleStruct: {
      const auto& t = static_cast<const TupleStruct&>(value);
      return sequence_key_hash(ValueKind::TupleStruct, t.field_len(), [&](std::size_t i) { return t.field(i); });
    }
    case ValueKind::List: {
      const auto& l = static_cast<const List&>(value);
      return sequence_key_hash(ValueKind::List, l.len(), [&](std::size_t i) { return l.get(i); });
    }
    case ValueKind::Array: {
      const auto& a = static_cast<const Array&>(value);
      return sequence_key_hash(ValueKind::Array, a.len(), [&](std::size_t i) { return a.get(i); });
    }
    case ValueKind::Struct: {
      // Structs compare field by name, so the fields are summed, not folded in order.
      const auto& s = static_cast<const Struct&>(value);
      // Addition does not depend on order, so {x: 1, y: 2} and {y: 2, x: 1} reach the same sum.
      // Folding each name with its value keeps {x: 2, y: 1} from simply adding the same terms.
      std::uint64_t sum = 0;
      for (std::size_t i = 0; i < s.field_len(); ++i) {
        const std::optional<std::uint64_t> h = key_hash(*s.field_at(i));
        if (!h) return std::nullopt;
        sum += fold(rd::hash_text(s.name_at(i).value_or("")), member(*h));
      }
      return rd::finish_hash(fold(fold(static_cast<std::uint64_t>(ValueKind::Struct) + 1, s.field_len()), sum));
    }
    case ValueKind::Enum: {
      const auto& e = static_cast<const Enum&>(value);
      // The variant is identified by its name; its position takes no part in the hash.
      std::uint64_t state = fold(static_cast<std::uint64_t>(ValueKind::Enum) + 1, rd::hash_text(e.variant_name()));
      std::uint64_t sum = 0;
      for (std::size_t i = 0; i < e.field_len(); ++i) {
        const std::optional<std::uint64_t> h = key_hash(*e.field_at(i));
        if (!h) return std::nullopt;
        // Named fields by name, positional ones by position.
        const std::optional<std::string_view> name = e.name_at(i);
        sum += fold(name ? rd::hash_text(*name) : static_cast<std::uint64_t>(i), member(*h));
      }
      return rd::finish_hash(fold(state, sum));
    }
    case ValueKind::Map:
    case ValueKind::Set: return std::nullopt;
  }
  return std::nullopt;
}

// Tries `key_hash` and otherwise panics, choosing the message by whether the value is dynamic and
// whether it represents a known type.
std::uint64_t required_hash(const ReflectedValue& value) {
  if (std::optional<std::uint64_t> h = key_hash(value)) return *h;
  if (!value.is_dynamic()) {
    quorvel_utils::panic(
        quorvel_utils::concat("the given key of type `", value.type_path(), "` does not support hashing"));
  }
  if (const TypeInfo* represented = value.represented_type_info()) {
    quorvel_utils::panic(quorvel_utils::concat("the dynamic type `", value.type_path(), "` (representing `",
                                               represented->type_path(), "`) does not support hashing"));
  }
  quorvel_utils::panic(quorvel_utils::concat("the dynamic type `", value.type_path(), "` does not support hashing"));
}

// Null clears the represented type; other type info must describe a map.
void DynamicMap::set_represented_type(const TypeInfo* info) {
  if (info) type_info::check_kind(*info, ValueKind::Map);
  represented_ = info;
}

// Different keys can share a hash, so each candidate is compared in full. `hash` must be the
// `required_hash` of `key`, the value entries are indexed by.
std::optional<std::size_t> DynamicMap::find(const ReflectedValue& key, std::uint64_t hash) const {
  auto [begin, end] = index_.equal_range(hash);
  for (auto it = begin; it != end; ++it) {
    if (keys_equal(key, *entries_[it->second].first)) return it->second;
  }
  return std::nullopt;
}

// A missing key gives null, but a key that has no hash panics even if the map is empty.
const ReflectedValue* DynamicMap::get(const ReflectedValue& key) const {
  std::optional<std::size_t> at = find(key, required_hash(key));
  return at ? entries_[*at].second.get() : nullptr;
}

ReflectedValue* DynamicMap::get_mut(const ReflectedValue& key) {
  std::optional<std::size_t> at = find(key, required_hash(key));
  return at ? entries_[*at].second.get() : nullptr;
}

std::optional<Map::Entry> DynamicMap::get_at(std::size_t index) const {
  if (index >= entries_.size()) return std::nullopt;
  return Entry{entries_[index].first.get(), entries_[index].second.get()};
}

// The key is handed out as const because changing it would leave its entry filed under an old
// hash.
std::optional<std::pair<const ReflectedValue*, ReflectedValue*>> DynamicMap::get_at_mut(std::size_t index) {
  if (index >= entries_.size()) return std::nullopt;
  return std::pair<const ReflectedValue*, ReflectedValue*>{entries_[index].first.get(), entries_[index].second.get()};
}

std::vector<std::pair<Box, Box>> DynamicMap::drain() {
  std::vector<std::pair<Box, Box>> out = std::move(entries_);
  entries_.clear();
  // The index must be emptied along with the entries, or its positions would point past the end of
  // the vector.
  index_.clear();
  return out;
}

// Returns the replaced value, or null when the key is new. `key` must not be null, as it is
// dereferenced at once.
Box DynamicMap::insert(Box key, Box value) {
  // A key that does not equal itself could never be found again, so it is refused before anything
  // changes.
  if (key->equals_value(*key) != Equality::Equal) {
    quorvel_utils::panic("keys inserted in `Map`-like types are expected to reflect `PartialEq`");
  }
  const std::uint64_t hash = required_hash(*key);
  if (std::optional<std::size_t> at = find(*key, hash)) {
    // The new key replaces the equal old one too. Both have the same hash, so the index entry
    // stays correct.
    entries_[*at].first = std::move(key);
    std::swap(entries_[*at].second, value);
    return value;
  }
  entries_.emplace_back(std::move(key), std::move(value));
  // The position is that of the entry just appended, hence the size minus one.
  index_.emplace(hash, entries_.size() - 1);
  return nullptr;
}

// Fills the gap with the last entry instead of shifting the rest, so only one index position needs
// changing. Removing A from [A, B, C] gives [C, B], with C's position going from 2 to 0. A missing
// key gives null.
Box DynamicMap::remove(const ReflectedValue& key) {
  const std::uint64_t hash = required_hash(key);
  auto [begin, end] = index_.equal_range(hash);
  auto found = end;
  for (auto it = begin; it != end; ++it) {
    if (keys_equal(key, *entries_[it->second].first)) {
      found = it;
      break;
    }
  }
  if (found == end) return nullptr;
  // Copied before the erase, which invalidates the iterator.
  const std::size_t pos = found->second;
  index_.erase(found);
  std::pair<Box, Box> removed = std::move(entries_[pos]);
  const std::size_t last = entries_.size() - 1;
  if (pos != last) {
    entries_[pos] = std::move(entries_[last]);
    // The moved key is hashed again to find its index entry, which is told apart from others under
    // that hash by its old position, `last`.
    auto [mb, me] = index_.equal_range(required_hash(*entries_[pos].first));
    auto moved = me;
    for (auto it = mb; it != me; ++it) {
      if (it->second == last) {
        moved = it;
        break;
      }
    }
    // Reached when the key now hashes differently than at insertion, which would leave its index
    // entry out of reach.
    if (moved == me) {
      quorvel_utils::panic(
          "key inserted in a `DynamicMap` is no longer present, this means its reflected `Hash` might be incorrect");
    }
    moved->second = pos;
  }
  entries_.pop_back();
  return std::move(removed.second);
}

const TypePaths& DynamicMap::reflect_type_paths() const {
  static const TypePaths& paths = detail::dynamic_paths("DynamicMap");
  return paths;
}

ApplyResult DynamicMap::try_apply(const ReflectedValue& other) { return map_try_apply(*this, other); }

// Keys and values are cloned in the same order, so each position and hash in the copied index fits
// the new entries without hashing again.
Box DynamicMap::clone_value() const {
  auto out = std::make_unique<DynamicMap>();
  out->entries_.reserve(entries_.size());
  for (const auto& [k, v] : entries_) out->entries_.emplace_back(k->clone_value(), v->clone_value());
  out->index_ = index_;
  out->represented_ = represented_;
  return out;
}

Equality DynamicMap::equals_value(const ReflectedValue& other) const { return map_equals(*this, other); }

void DynamicMap::write_debug(std::string& out) const {
  out += "DynamicMap(";
  write_map_debug(out, *this);
  out += ')';
}

}  // namespace quorvel_reflect::map
