#pragma once
// The ordered list of a parent's children.
#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>

#include "quorvel_ecs/entity.hpp"
#include "quorvel_utils/type_path.hpp"

namespace quorvel_hierarchy::components::children {

using quorvel_ecs::Entity;

// Up to 8 ids inline; a longer list moves to a heap buffer whose capacity is a power of two.
class ChildList {
 public:
  static constexpr size_t kInline = 8;

  ChildList() = default;
  ChildList(std::initializer_list<Entity> ids) : ChildList(std::span<const Entity>(ids.begin(), ids.size())) {}
  explicit ChildList(std::span<const Entity> ids);
  ChildList(const ChildList& other) : ChildList(other.span()) {}
  ChildList(ChildList&& other) noexcept;
  ChildList& operator=(const ChildList& other);
  ChildList& operator=(ChildList&& other) noexcept;
  ~ChildList();

  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  size_t capacity() const { return heap_ ? capacity_ : kInline; }
  bool spilled() const { return heap_ != nullptr; }
  const Entity* data() const { return heap_ ? heap_ : inline_.data(); }
  Entity* data() { return heap_ ? heap_ : inline_.data(); }
  const Entity* begin() const { return data(); }
  const Entity* end() const { return data() + size_; }
  Entity operator[](size_t i) const { return data()[i]; }
  std::span<const Entity> span() const { return {data(), size_}; }
  bool contains(Entity e) const;

  // A full list grows to the smallest power of two above its length.
  void push_back(Entity e);
  // Appends in order, growing at most once, to the smallest power of two that holds all.
  void append(std::span<const Entity> ids);
  // Removes every entry for which `remove` is true; the others keep their order.
  template <class F>
  void erase_if(F&& remove) {
    Entity* d = data();
    size_t kept = 0;
    for (size_t i = 0; i < size_; ++i) {
      if (!remove(d[i])) d[kept++] = d[i];
    }
    size_ = uint32_t(kept);
  }
  void erase_all(Entity e) {
    erase_if([e](Entity x) { return x == e; });
  }
  void clear() { size_ = 0; }

  friend bool operator==(const ChildList& a, const ChildList& b);

 private:
  void grow_to(size_t capacity);

  Entity* heap_ = nullptr;
  uint32_t size_ = 0;
  uint32_t capacity_ = 0;  // of the heap buffer
  std::array<Entity, kInline> inline_{};
};

// No hooks: only the link operations keep it in step with the children's `Parent`.
struct Children {
  ChildList list;

  size_t size() const { return list.size(); }
  bool empty() const { return list.empty(); }
  const Entity* begin() const { return list.begin(); }
  const Entity* end() const { return list.end(); }
  Entity operator[](size_t i) const { return list[i]; }
  std::span<const Entity> span() const { return list.span(); }
  // The one unnamed field ("0"), for reflection and entity remapping.
  template <class Self, class F>
  static void visit_fields(Self& self, F&& f) {
    f("0", self.list);
  }
  bool operator==(const Children&) const = default;
};

}  // namespace quorvel_hierarchy::components::children

QUORVEL_TYPE(quorvel_hierarchy::components::children::ChildList);
QUORVEL_REFLECT_TUPLE_STRUCT(quorvel_hierarchy::components::children::Children, list);
