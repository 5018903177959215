/*
 * Keeps a sequence as a vector of owned boxes behind the shared array interface. `get` and
 * `get_mut` hand out pointers into those boxes, while applying, hashing and comparing go to free
 * helpers that work on the array as a whole. No method inserts a single item: the contents arrive
 * through the constructor or a move.
 */
#pragma once
// A fixed-length sequence of owned values.
#include "quorvel_reflect/detail/dynamic_base.hpp"

namespace quorvel_reflect::array {

class DynamicArray final : public detail::DynamicBase<Array> {
 public:
  explicit DynamicArray(std::vector<Box> items = {}) : items_(std::move(items)) {}
  // Declaring the moves suppresses the implicit copies, so a duplicate has to come from
  // `clone_value`.
  DynamicArray(DynamicArray&&) = default;
  DynamicArray& operator=(DynamicArray&&) = default;

  // Only the pointer is kept, so the type info must outlive its use here.
  void set_represented_type(const TypeInfo* info);

  const ReflectedValue* get(std::size_t index) const override;
  ReflectedValue* get_mut(std::size_t index) override;
  std::size_t len() const override { return items_.size(); }
  std::vector<Box> drain() override;

  const TypePaths& reflect_type_paths() const override;
  void apply(const ReflectedValue& other) override { array_apply(*this, other); }
  ApplyResult try_apply(const ReflectedValue& other) override;
  ValueKind kind() const override { return ValueKind::Array; }
  Box clone_value() const override;
  std::optional<std::uint64_t> hash_value() const override { return array_hash(*this); }
  Equality equals_value(const ReflectedValue& other) const override;
  void write_debug(std::string& out) const override;

 private:
  std::vector<Box> items_;
};

}  // namespace quorvel_reflect::array

namespace quorvel_reflect {
using array::DynamicArray;
}
