/*
 * Stores a list as a vector of owned boxes and implements the shared list interface on it. Items
 * enter through `insert` or `push` and leave through `remove`, `pop` or `drain`, each passing
 * ownership along with the box. Applying, hashing and comparing are left to helpers shared by
 * lists.
 */
#pragma once
// A list of owned values.
#include "quorvel_reflect/detail/dynamic_base.hpp"

namespace quorvel_reflect::list {

class DynamicList final : public detail::DynamicBase<List> {
 public:
  DynamicList() = default;
  DynamicList(DynamicList&&) = default;
  DynamicList& operator=(DynamicList&&) = default;

  void set_represented_type(const TypeInfo* info);

  // The pointer is lent, and stays good only while the list still owns that item.
  const ReflectedValue* get(std::size_t index) const override;
  ReflectedValue* get_mut(std::size_t index) override;
  // Stops the program past the end.
  void insert(std::size_t index, Box value) override;
  Box remove(std::size_t index) override;
  // The box is stored without a null check, and item types are not compared with the represented
  // type.
  void push(Box value) override { items_.push_back(std::move(value)); }
  Box pop() override;
  std::size_t len() const override { return items_.size(); }
  std::vector<Box> drain() override;

  const TypePaths& reflect_type_paths() const override;
  ApplyResult try_apply(const ReflectedValue& other) override;
  ValueKind kind() const override { return ValueKind::List; }
  Box clone_value() const override;
  std::optional<std::uint64_t> hash_value() const override { return list_hash(*this); }
  Equality equals_value(const ReflectedValue& other) const override;
  void write_debug(std::string& out) const override;

 private:
  std::vector<Box> items_;
};

}  // namespace quorvel_reflect::list

namespace quorvel_reflect {
using list::DynamicList;
}
