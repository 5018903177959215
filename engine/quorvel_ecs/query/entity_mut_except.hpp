#pragma once
// `EntityMutExcept<Ts...>`: as a query data term, mutable access to every component of the
// matched entity except the listed types, reached by type or by component id, so that code
// which learns the component only at run time (reflected properties) can write it. The term
// declares write access to every component but the listed ones; any other term of the same
// query touching a component it covers is refused when the query is built.
//
//   Query<std::tuple<Entity, const Target&, EntityMutExcept<Target, Player>>> targets;
#include <array>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <vector>

#include "quorvel_ecs/change_detection.hpp"
#include "quorvel_ecs/query/fetch.hpp"

namespace quorvel_ecs::query::entity_mut_except {

using fetch::Ticks;
using storage::table::Table;

// What every `EntityMutExcept` item needs, whatever its excluded types.
class EntityAccessExcept {
 public:
  Entity id() const { return entity_; }

 protected:
  EntityAccessExcept(World* world, Table* table, Entity entity, entity::TableRow row, Ticks ticks)
      : world_(world), table_(table), entity_(entity), row_(row), ticks_(ticks) {}

  struct Located {
    void* value = nullptr;
    Tick* added = nullptr;
    Tick* changed = nullptr;
  };
  // Null when the entity lacks the component or it is among `excluded`.
  Located locate(ComponentId id, std::span<const ComponentId> excluded) const;

  void* get_mut_by_id(ComponentId id, std::span<const ComponentId> excluded) {
    Located found = locate(id, excluded);
    if (found.changed) *found.changed = ticks_.this_run();
    return found.value;
  }
  template <class T>
  const T* get(std::span<const ComponentId> excluded) const {
    auto id = world_->components().template component_id<T>();
    return id ? static_cast<const T*>(locate(*id, excluded).value) : nullptr;
  }
  template <class T>
  std::optional<Mut<T>> get_mut(std::span<const ComponentId> excluded) {
    auto id = world_->components().template component_id<T>();
    if (!id) return std::nullopt;
    Located found = locate(*id, excluded);
    if (!found.value) return std::nullopt;
    return Mut<T>(static_cast<T*>(found.value), found.added, found.changed, ticks_);
  }

 private:
  World* world_;
  Table* table_;
  Entity entity_;
  entity::TableRow row_;
  Ticks ticks_;
};

template <class... Excluded>
class EntityMutExcept : public EntityAccessExcept {
 public:
  using ExcludedIds = std::array<ComponentId, sizeof...(Excluded)>;
  EntityMutExcept(World* world, Table* table, Entity entity, entity::TableRow row, Ticks ticks,
                  const ExcludedIds& excluded)
      : EntityAccessExcept(world, table, entity, row, ticks), excluded_(excluded) {}

  // The component, or null when the entity lacks it or it is one of the excluded ones.
  const void* get_by_id(ComponentId id) const { return locate(id, excluded_).value; }
  // The same, marking the component changed at the running system's tick.
  void* get_mut_by_id(ComponentId id) { return EntityAccessExcept::get_mut_by_id(id, excluded_); }
  bool contains_id(ComponentId id) const { return locate(id, excluded_).value != nullptr; }

  // Excluded types are refused without a look-up.
  template <class T>
  const T* get() const {
    if constexpr ((std::is_same_v<T, Excluded> || ...))
      return nullptr;
    else
      return EntityAccessExcept::get<T>(excluded_);
  }
  // A handle that marks the component changed on its first mutable use.
  template <class T>
  std::optional<Mut<T>> get_mut() {
    if constexpr ((std::is_same_v<T, Excluded> || ...))
      return std::nullopt;
    else
      return EntityAccessExcept::get_mut<T>(excluded_);
  }

  // "`EntityMutExcept<(A, B)>`", the term's name in conflict messages.
  static const std::string& term_text() {
    static const std::string text =
        "`EntityMutExcept<" +
        quorvel_utils::tuple_type_path({std::string_view(quorvel_utils::type_path<Excluded>())...}) + ">`";
    return text;
  }

 private:
  // Held by value: an item outlives the fetch state it was made from (a looked-up one always).
  ExcludedIds excluded_;
};

}  // namespace quorvel_ecs::query::entity_mut_except

namespace quorvel_ecs::query::fetch {

template <class... Excluded>
struct DataTerm<entity_mut_except::EntityMutExcept<Excluded...>> {
  using Item = entity_mut_except::EntityMutExcept<Excluded...>;
  // Sparse-set components are found through their sets, so tables suffice.
  static constexpr bool kSparse = false;
  static constexpr bool kReadOnly = false;
  struct Fetch {
    World* world = nullptr;
    Table* table = nullptr;
    typename Item::ExcludedIds excluded{};
  };
  static void describe(World& w, std::vector<TermDesc>& out) {
    TermDesc t{state::TermKind::WriteAllExcept, 0, &Item::term_text(), {}};
    t.excluded = {w.register_component<Excluded>()...};
    out.push_back(std::move(t));
  }
  static std::string name() {
    return "quorvel_ecs::query::entity_mut_except::EntityMutExcept<" +
           quorvel_utils::tuple_type_path({std::string_view(quorvel_utils::type_path<Excluded>())...}) + ">";
  }
  static Fetch init(World* w, const ComponentId*&) {
    return Fetch{w, nullptr, {*w->components().template component_id<Excluded>()...}};
  }
  static void set_table(Fetch& f, Table& t, const archetype::Archetype*) { f.table = &t; }
  static Item fetch(const Fetch& f, Ticks ticks, Entity e, entity::TableRow row) {
    return Item(f.world, f.table, e, row, ticks, f.excluded);
  }
};

}  // namespace quorvel_ecs::query::fetch

namespace quorvel_ecs {
using query::entity_mut_except::EntityMutExcept;
}
