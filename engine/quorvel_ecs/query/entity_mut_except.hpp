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
  EntityAccessExcept(World* world, Table* table, Entity entity, entity::TableRow row, Ticks ticks,
                     const ComponentId* excluded, size_t excluded_len)
      : world_(world),
        table_(table),
        entity_(entity),
        row_(row),
        ticks_(ticks),
        excluded_(excluded),
        excluded_len_(excluded_len) {}

  Entity id() const { return entity_; }

  // The component, or null when the entity lacks it or it is one of the excluded ones.
  const void* get_by_id(ComponentId id) const { return locate(id).value; }
  // The same, marking the component changed at the running system's tick.
  void* get_mut_by_id(ComponentId id) {
    Located found = locate(id);
    if (found.changed) *found.changed = ticks_.this_run();
    return found.value;
  }
  bool contains_id(ComponentId id) const { return locate(id).value != nullptr; }

  template <class T>
  const T* get() const {
    auto id = world_->components().template component_id<T>();
    return id ? static_cast<const T*>(locate(*id).value) : nullptr;
  }
  // A handle that marks the component changed on its first mutable use.
  template <class T>
  std::optional<Mut<T>> get_mut() {
    auto id = world_->components().template component_id<T>();
    if (!id) return std::nullopt;
    Located found = locate(*id);
    if (!found.value) return std::nullopt;
    return Mut<T>(static_cast<T*>(found.value), found.added, found.changed, ticks_);
  }

 private:
  struct Located {
    void* value = nullptr;
    Tick* added = nullptr;
    Tick* changed = nullptr;
  };
  Located locate(ComponentId id) const;

  World* world_;
  Table* table_;
  Entity entity_;
  entity::TableRow row_;
  Ticks ticks_;
  const ComponentId* excluded_;
  size_t excluded_len_;
};

template <class... Excluded>
class EntityMutExcept : public EntityAccessExcept {
 public:
  using EntityAccessExcept::EntityAccessExcept;

  // Excluded types are refused without a look-up.
  template <class T>
  const T* get() const {
    if constexpr ((std::is_same_v<T, Excluded> || ...))
      return nullptr;
    else
      return EntityAccessExcept::get<T>();
  }
  template <class T>
  std::optional<Mut<T>> get_mut() {
    if constexpr ((std::is_same_v<T, Excluded> || ...))
      return std::nullopt;
    else
      return EntityAccessExcept::get_mut<T>();
  }

  // "`EntityMutExcept<(A, B)>`", the term's name in conflict messages.
  static const std::string& term_text() {
    static const std::string text =
        "`EntityMutExcept<" +
        quorvel_utils::tuple_type_path({std::string_view(quorvel_utils::type_path<Excluded>())...}) + ">`";
    return text;
  }
};

}  // namespace quorvel_ecs::query::entity_mut_except

namespace quorvel_ecs::query::fetch {

template <class... Excluded>
struct DataTerm<entity_mut_except::EntityMutExcept<Excluded...>> {
  using Item = entity_mut_except::EntityMutExcept<Excluded...>;
  // Sparse-set components are found through their sets, so tables suffice.
  static constexpr bool kSparse = false;
  struct Fetch {
    World* world = nullptr;
    Table* table = nullptr;
    std::array<ComponentId, sizeof...(Excluded)> excluded{};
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
    return Item(f.world, f.table, e, row, ticks, f.excluded.data(), f.excluded.size());
  }
};

}  // namespace quorvel_ecs::query::fetch

namespace quorvel_ecs {
using query::entity_mut_except::EntityMutExcept;
}
