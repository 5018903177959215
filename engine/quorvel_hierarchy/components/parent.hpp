#pragma once
// The link from a child to its parent entity.
#include "quorvel_ecs/entity.hpp"
#include "quorvel_utils/type_path.hpp"

namespace quorvel_hierarchy::components::parent {

using quorvel_ecs::Entity;

// No hooks: only the link operations keep it in step with the parent's `Children`.
struct Parent {
  Entity parent = quorvel_ecs::PLACEHOLDER;

  Entity get() const { return parent; }
  // The one unnamed field ("0"), for reflection and entity remapping.
  template <class Self, class F>
  static void visit_fields(Self& self, F&& f) {
    f("0", self.parent);
  }
  bool operator==(const Parent&) const = default;
};

}  // namespace quorvel_hierarchy::components::parent

QUORVEL_REFLECT_TUPLE_STRUCT(quorvel_hierarchy::components::parent::Parent, parent);
