#pragma once
// A set of owned values placed by their hash.
#include <unordered_map>

#include "quorvel_reflect/detail/dynamic_base.hpp"
#include "quorvel_utils/hash.hpp"

namespace quorvel_reflect::set {

class DynamicSet final : public detail::DynamicBase<Set> {
 public:
  DynamicSet() = default;
  DynamicSet(DynamicSet&&) = default;
  DynamicSet& operator=(DynamicSet&&) = default;

  void set_represented_type(const TypeInfo* info);

  const ReflectedValue* get(const ReflectedValue& value) const override;
  std::size_t len() const override { return values_.size(); }
  std::vector<const ReflectedValue*> iter() const override;
  std::vector<Box> drain() override;
  bool insert(Box value) override;
  bool remove(const ReflectedValue& value) override;

  const TypePaths& reflect_type_paths() const override;
  void apply(const ReflectedValue& other) override { set_apply(*this, other); }
  ApplyResult try_apply(const ReflectedValue& other) override;
  ValueKind kind() const override { return ValueKind::Set; }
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
  using Table = std::unordered_multimap<std::uint64_t, Box, KeyedHash>;
  Table::const_iterator find(const ReflectedValue& value, std::uint64_t hash) const;
  Table values_;
};

}  // namespace quorvel_reflect::set

namespace quorvel_reflect {
using set::DynamicSet;
}
