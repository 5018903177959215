#pragma once
// A map of owned keys and values in insertion order, found through a hash index.
#include <unordered_map>

#include "quorvel_reflect/detail/dynamic_base.hpp"
#include "quorvel_utils/hash.hpp"

namespace quorvel_reflect::map {

class DynamicMap final : public detail::DynamicBase<Map> {
 public:
  DynamicMap() = default;
  DynamicMap(DynamicMap&&) = default;
  DynamicMap& operator=(DynamicMap&&) = default;

  void set_represented_type(const TypeInfo* info);

  const ReflectedValue* get(const ReflectedValue& key) const override;
  ReflectedValue* get_mut(const ReflectedValue& key) override;
  std::optional<Entry> get_at(std::size_t index) const override;
  std::optional<std::pair<const ReflectedValue*, ReflectedValue*>> get_at_mut(std::size_t index) override;
  std::size_t len() const override { return entries_.size(); }
  std::vector<std::pair<Box, Box>> drain() override;
  Box insert(Box key, Box value) override;
  Box remove(const ReflectedValue& key) override;

  const TypePaths& reflect_type_paths() const override;
  ApplyResult try_apply(const ReflectedValue& other) override;
  ValueKind kind() const override { return ValueKind::Map; }
  Box clone_value() const override;
  std::optional<std::uint64_t> hash_value() const override { return std::nullopt; }
  Equality equals_value(const ReflectedValue& other) const override;
  void write_debug(std::string& out) const override;

 private:
  // Key hashes (the integer itself for integers) come from the file: mixed with the process's
  // keys, so that no file picks keys that share a bucket.
  struct KeyedHash {
    std::size_t operator()(std::uint64_t h) const noexcept {
      return static_cast<std::size_t>(quorvel_utils::hash::keyed_mix(h));
    }
  };
  std::optional<std::size_t> find(const ReflectedValue& key, std::uint64_t hash) const;

  std::vector<std::pair<Box, Box>> entries_;
  std::unordered_multimap<std::uint64_t, std::size_t, KeyedHash> index_;
};

// The hash a map key or set value is placed by: its own `hash_value`, or, for floats and
// composites of hashable parts that have none, a hash of the contents that agrees with
// `equals_value` (so `0.0` and `-0.0` meet, and a tuple read from a file finds the concrete pair).
// Nothing for maps, sets and opaque types without a hash.
std::optional<std::uint64_t> key_hash(const ReflectedValue& value);

// `key_hash`, stopping the program when there is none.
std::uint64_t required_hash(const ReflectedValue& value);

}  // namespace quorvel_reflect::map

namespace quorvel_reflect {
using map::DynamicMap;
}
