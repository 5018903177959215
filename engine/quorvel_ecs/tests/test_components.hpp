#pragma once
// Component types shared by the package's tests.
#include <map>
#include <string>
#include <vector>

#include "quorvel_ecs/world.hpp"

namespace ecs_test {

// Counts drops per name: each value must be dropped exactly once.
struct Tracked {
  std::string name;
  bool moved_from = false;
  static inline std::map<std::string, int> drops;
  static inline int live = 0;

  explicit Tracked(std::string n = "default") : name(std::move(n)) { ++live; }
  Tracked(Tracked&& other) noexcept : name(std::move(other.name)) {
    other.moved_from = true;
    ++live;
  }
  Tracked& operator=(Tracked&&) = delete;
  ~Tracked() {
    --live;
    if (!moved_from) ++drops[name];
  }
  static void reset() {
    drops.clear();
    live = 0;
  }
};

struct TrackedSparse : Tracked {
  static constexpr quorvel_ecs::StorageKind STORAGE = quorvel_ecs::StorageKind::SparseSet;
  using Tracked::Tracked;
  TrackedSparse(TrackedSparse&&) noexcept = default;
};

struct A {
  int value = 0;
};
struct B {
  int value = 0;
};
struct C {
  int value = 0;
};
struct D {
  int value = 0;
};
struct Marker {};
struct Sparse {
  static constexpr quorvel_ecs::StorageKind STORAGE = quorvel_ecs::StorageKind::SparseSet;
  int value = 0;
};
struct SparseMarker {
  static constexpr quorvel_ecs::StorageKind STORAGE = quorvel_ecs::StorageKind::SparseSet;
};

}  // namespace ecs_test

QUORVEL_TYPE(ecs_test::Tracked);
QUORVEL_TYPE(ecs_test::TrackedSparse);
QUORVEL_TYPE(ecs_test::A);
QUORVEL_TYPE(ecs_test::B);
QUORVEL_TYPE(ecs_test::C);
QUORVEL_TYPE(ecs_test::D);
QUORVEL_TYPE(ecs_test::Marker);
QUORVEL_TYPE(ecs_test::Sparse);
QUORVEL_TYPE(ecs_test::SparseMarker);
