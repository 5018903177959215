#include "quorvel_reflect/map.hpp"

#include "quorvel_utils/format.hpp"
#include "quorvel_utils/panic.hpp"

namespace quorvel_reflect::map {
namespace {

constexpr std::string_view kNotComparable =
    "underlying type does not reflect `PartialEq` and hence doesn't support equality checks";

bool keys_equal(const ReflectedValue& a, const ReflectedValue& b) {
  const Equality e = a.equals_value(b);
  if (e == Equality::NotComparable) quorvel_utils::panic(kNotComparable);
  return e == Equality::Equal;
}

}  // namespace

std::uint64_t required_hash(const ReflectedValue& value) {
  if (std::optional<std::uint64_t> h = value.hash_value()) return *h;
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

void DynamicMap::set_represented_type(const TypeInfo* info) {
  if (info) type_info::check_kind(*info, ValueKind::Map);
  represented_ = info;
}

std::optional<std::size_t> DynamicMap::find(const ReflectedValue& key, std::uint64_t hash) const {
  auto [begin, end] = index_.equal_range(hash);
  for (auto it = begin; it != end; ++it) {
    if (keys_equal(key, *entries_[it->second].first)) return it->second;
  }
  return std::nullopt;
}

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

std::optional<std::pair<const ReflectedValue*, ReflectedValue*>> DynamicMap::get_at_mut(std::size_t index) {
  if (index >= entries_.size()) return std::nullopt;
  return std::pair<const ReflectedValue*, ReflectedValue*>{entries_[index].first.get(), entries_[index].second.get()};
}

std::vector<std::pair<Box, Box>> DynamicMap::drain() {
  std::vector<std::pair<Box, Box>> out = std::move(entries_);
  entries_.clear();
  index_.clear();
  return out;
}

Box DynamicMap::insert(Box key, Box value) {
  if (key->equals_value(*key) != Equality::Equal) {
    quorvel_utils::panic("keys inserted in `Map`-like types are expected to reflect `PartialEq`");
  }
  const std::uint64_t hash = required_hash(*key);
  if (std::optional<std::size_t> at = find(*key, hash)) {
    entries_[*at].first = std::move(key);
    std::swap(entries_[*at].second, value);
    return value;
  }
  entries_.emplace_back(std::move(key), std::move(value));
  index_.emplace(hash, entries_.size() - 1);
  return nullptr;
}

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
  const std::size_t pos = found->second;
  index_.erase(found);
  std::pair<Box, Box> removed = std::move(entries_[pos]);
  const std::size_t last = entries_.size() - 1;
  if (pos != last) {
    entries_[pos] = std::move(entries_[last]);
    auto [mb, me] = index_.equal_range(required_hash(*entries_[pos].first));
    auto moved = me;
    for (auto it = mb; it != me; ++it) {
      if (it->second == last) {
        moved = it;
        break;
      }
    }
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
