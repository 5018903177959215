#pragma once
// Which entities may be drawn, and by which views: the requested, inherited and per-view
// visibility of an entity, the lists each view found visible, and the visibility system sets.
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "quorvel_ecs/component.hpp"
#include "quorvel_ecs/entity.hpp"
#include "quorvel_ecs/schedule/set.hpp"
#include "quorvel_render/view/visibility/render_layers.hpp"
#include "quorvel_utils/type_path.hpp"

namespace quorvel_render::view::visibility {

using quorvel_ecs::Entity;

struct InheritedVisibility {
  bool value = false;

  static constexpr InheritedVisibility HIDDEN() { return {false}; }
  static constexpr InheritedVisibility VISIBLE() { return {true}; }
  bool get() const { return value; }
  std::string debug_format() const { return value ? "InheritedVisibility(true)" : "InheritedVisibility(false)"; }
  bool operator==(const InheritedVisibility&) const = default;
};

struct ViewVisibility {
  bool value = false;

  static constexpr ViewVisibility HIDDEN() { return {false}; }
  bool get() const { return value; }
  void set() { value = true; }
  std::string debug_format() const { return value ? "ViewVisibility(true)" : "ViewVisibility(false)"; }
  bool operator==(const ViewVisibility&) const = default;
};

// What the user asks for; a `Hidden` entity hides its `Inherited` descendants. A record over
// the enumeration so that it can carry its required components.
struct Visibility {
  enum class Kind : std::uint8_t { Inherited = 0, Hidden = 1, Visible = 2 };
  Kind kind = Kind::Inherited;

  static const Visibility Inherited;
  static const Visibility Hidden;
  static const Visibility Visible;

  using Requires = quorvel_ecs::component::Requires<InheritedVisibility, ViewVisibility>;
  std::string debug_format() const;
  constexpr bool operator==(const Visibility&) const = default;
};
inline constexpr Visibility Visibility::Inherited{Visibility::Kind::Inherited};
inline constexpr Visibility Visibility::Hidden{Visibility::Kind::Hidden};
inline constexpr Visibility Visibility::Visible{Visibility::Kind::Visible};

// An entity with it is never culled by the view frustum and gets no computed bounding box.
struct NoFrustumCulling {
  bool operator==(const NoFrustumCulling&) const = default;
};

// One list per check instance, keyed by the type of that instance's filter.
struct VisibleEntities {
  using Kind = quorvel_ecs::component::TypeId;
  std::unordered_map<Kind, std::vector<Entity>, quorvel_ecs::component::TypeIdHash> entities;

  template <class F>
  static Kind kind_of() {
    return quorvel_ecs::component::type_id_of<F>();
  }
  // Empties (creating when new) the list of one kind and returns it.
  std::vector<Entity>& clear(Kind kind) {
    auto& list = entities[kind];
    list.clear();
    return list;
  }
  const std::vector<Entity>& get(Kind kind) const;
  template <class F>
  const std::vector<Entity>& get() const {
    return get(kind_of<F>());
  }
  template <class F>
  std::vector<Entity>& get_mut() {
    return entities[kind_of<F>()];
  }
  std::size_t len(Kind kind) const { return get(kind).size(); }
  std::string debug_format() const;
};

// The render world's copy of a view's lists: each entry the render entity and its main entity.
struct RenderVisibleEntities {
  using Kind = quorvel_ecs::component::TypeId;
  struct Pair {
    Entity render;
    Entity main;
    bool operator==(const Pair&) const = default;
  };
  std::unordered_map<Kind, std::vector<Pair>, quorvel_ecs::component::TypeIdHash> entities;

  const std::vector<Pair>& get(Kind kind) const;
  template <class F>
  const std::vector<Pair>& get() const {
    return get(quorvel_ecs::component::type_id_of<F>());
  }
};

// The visibility sets of `PostUpdate`; the first three run in any order, then `CheckVisibility`.
class VisibilitySet final : public quorvel_ecs::schedule::set::SystemSetBase<VisibilitySet> {
 public:
  enum class Value : std::uint8_t {
    CalculateBounds = 0,
    UpdateFrusta = 1,
    VisibilityPropagate = 2,
    CheckVisibility = 3
  };
  constexpr explicit VisibilitySet(Value value) : value_(value) {}
  static VisibilitySet CalculateBounds() { return VisibilitySet(Value::CalculateBounds); }
  static VisibilitySet UpdateFrusta() { return VisibilitySet(Value::UpdateFrusta); }
  static VisibilitySet VisibilityPropagate() { return VisibilitySet(Value::VisibilityPropagate); }
  static VisibilitySet CheckVisibility() { return VisibilitySet(Value::CheckVisibility); }
  Value value() const { return value_; }
  bool operator==(const VisibilitySet& other) const { return value_ == other.value_; }
  void hash_fields(quorvel_ecs::label::LabelHasher& hasher) const { hasher.write(static_cast<std::uint8_t>(value_)); }
  std::string debug_text(bool pretty) const;

 private:
  Value value_;
};

}  // namespace quorvel_render::view::visibility

QUORVEL_REFLECT_ENUM(quorvel_render::view::visibility::Visibility, Inherited, Hidden, Visible);
QUORVEL_REFLECT_DEFAULT(quorvel_render::view::visibility::Visibility);
QUORVEL_REFLECT_TUPLE_STRUCT(quorvel_render::view::visibility::InheritedVisibility, value);
QUORVEL_REFLECT_DEFAULT(quorvel_render::view::visibility::InheritedVisibility);
QUORVEL_REFLECT_TUPLE_STRUCT(quorvel_render::view::visibility::ViewVisibility, value);
QUORVEL_REFLECT_DEFAULT(quorvel_render::view::visibility::ViewVisibility);
QUORVEL_REFLECT(quorvel_render::view::visibility::NoFrustumCulling);
QUORVEL_REFLECT_DEFAULT(quorvel_render::view::visibility::NoFrustumCulling);
QUORVEL_REFLECT(quorvel_render::view::visibility::VisibleEntities);
QUORVEL_REFLECT_DEFAULT(quorvel_render::view::visibility::VisibleEntities);
QUORVEL_TYPE(quorvel_render::view::visibility::RenderVisibleEntities);
QUORVEL_TYPE(quorvel_render::view::visibility::VisibilitySet);
