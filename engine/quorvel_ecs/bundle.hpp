/*
 * Turns a bundle type into a flat list of component ids and moves its values in and out in that
 * same order. register_bundle looks the type up by slot and, on a miss, register_new_bundle walks
 * the type through BundleTraits, registers each component and hands the ids to BundleRegistry.
 * BundleTraits recurses through nested tuples, and its walk, write and take share one order, so a
 * value's position matches its id's position among the explicit components.
 */
#pragma once
// Bundles: a component, or a (possibly nested) tuple of components, spawned, inserted or
// removed as one; each bundle type is described once by a BundleInfo.
#include <cstdint>
#include <span>
#include <string>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "quorvel_ecs/archetype.hpp"
#include "quorvel_ecs/component.hpp"

namespace quorvel_ecs::bundle {

using archetype::BundleId;

enum class InsertPolicy : uint8_t { Replace = 0, Keep = 1 };

// One vector holds both kinds of component: the first explicit_count_ ids are the bundle's own, in
// bundle order, and the rest are required ones. With 2 own and 3 required ids, explicit_components
// is positions 0 to 1 and required_components is positions 2 to 4.
class BundleInfo {
 public:
  // Stops the program when the list names a component twice.
  static BundleInfo make(const std::string& bundle_type_name, const component::Components& components,
                         std::vector<ComponentId> component_ids, BundleId id);

  BundleId id() const { return id_; }
  const std::vector<ComponentId>& contributed_components() const { return component_ids_; }
  std::span<const ComponentId> explicit_components() const {
    return std::span<const ComponentId>(component_ids_).first(explicit_count_);
  }
  std::span<const ComponentId> required_components() const {
    return std::span<const ComponentId>(component_ids_).subspan(explicit_count_);
  }
  // Parallel to required_components(): entry i constructs the component at position i there.
  const std::vector<component::ComponentConstructor>& required_constructors() const { return required_constructors_; }
  size_t explicit_count() const { return explicit_count_; }

 private:
  BundleId id_ = 0;
  std::vector<ComponentId> component_ids_;
  std::vector<component::ComponentConstructor> required_constructors_;
  size_t explicit_count_ = 0;
};

class BundleRegistry {
 public:
  // No bounds check: the id must come from this registry. The reference points into a vector, so
  // it lasts only until the next bundle is added.
  const BundleInfo& get(BundleId id) const { return infos_[id]; }
  size_t len() const { return infos_.size(); }
  std::optional<BundleId> get_id(component::TypeId type) const {
    auto it = by_type_.find(type);
    if (it == by_type_.end()) return std::nullopt;
    return it->second;
  }
  std::optional<BundleId> get_id_by_slot(uint32_t slot) const {
    size_t id = by_slot_.get(slot);
    if (id == component::SlotIds::kNone) return std::nullopt;
    return id;
  }
  template <class B>
  std::optional<BundleId> get_id_for() const {
    size_t id = by_slot_.get_for<B>();
    if (id == component::SlotIds::kNone) return std::nullopt;
    return id;
  }
  BundleId add(component::TypeId type, const std::string& name, const component::Components& components,
               std::vector<ComponentId> ids);
  // The bundle of these components in this order, described once per list. Stops the
  // program when the list names a component twice.
  BundleId init_dynamic(const component::Components& components, std::span<const ComponentId> ids);

 private:
  struct IdsHash {
    size_t operator()(const std::vector<ComponentId>& ids) const;
  };
  std::vector<BundleInfo> infos_;
  std::unordered_map<component::TypeId, BundleId, component::TypeIdHash> by_type_;
  component::SlotIds by_slot_;
  // Dynamic bundles only; add does not write here, so a typed bundle and a dynamic one with the
  // same list have separate ids.
  std::unordered_map<std::vector<ComponentId>, BundleId, IdsHash> by_ids_;
};

template <class T>
struct is_tuple : std::false_type {};
template <class... Ts>
struct is_tuple<std::tuple<Ts...>> : std::true_type {};

// A single component is a bundle of one; a tuple is the bundle of its members in order.
template <class B>
struct BundleTraits {
  static_assert(!std::is_reference_v<B> && !std::is_const_v<B>, "a bundle holds values");
  static constexpr size_t count = 1;
  template <class F>
  static void for_each_type(F&& f) {
    // Passes the type as a template argument, so a walk needs no bundle value.
    f.template operator()<B>();
  }
  template <class W>
  static void write(B&& value, W& writer) {
    writer(std::move(value));
  }
  template <class G>
  static B take(G& taker) {
    return taker.template take<B>();
  }
};

template <class... Ts>
struct BundleTraits<std::tuple<Ts...>> {
  // Counts leaves, not direct members: a tuple of A and a tuple of B and C gives 1 + 2 = 3. The 0
  // covers an empty tuple.
  static constexpr size_t count = (BundleTraits<Ts>::count + ... + 0);
  template <class F>
  static void for_each_type(F&& f) {
    (BundleTraits<Ts>::for_each_type(f), ...);
  }
  template <class W>
  static void write(std::tuple<Ts...>&& value, W& writer) {
    // `value` has a name and is thus an lvalue, so the members bind as plain references and each
    // is moved on its own. The comma fold runs left to right, which keeps the writes in bundle
    // order.
    std::apply([&](Ts&... members) { (BundleTraits<Ts>::write(std::move(members), writer), ...); }, value);
  }
  template <class G>
  static std::tuple<Ts...> take(G& taker) {
    // Braced initialisation evaluates left to right: values are taken in bundle order.
    return std::tuple<Ts...>{BundleTraits<Ts>::take(taker)...};
  }
};

// Kept out of line so that the inlined look-up in register_bundle stays small.
template <class B>
[[gnu::noinline]] BundleId register_new_bundle(BundleRegistry& bundles, component::Components& components,
                                               storage::sparse_set::SparseSets& storages);

template <class B>
inline BundleId register_bundle(BundleRegistry& bundles, component::Components& components,
                                storage::sparse_set::SparseSets& storages) {
  if (auto id = bundles.get_id_for<B>()) [[likely]]
    return *id;
  return register_new_bundle<B>(bundles, components, storages);
}

template <class B>
BundleId register_new_bundle(BundleRegistry& bundles, component::Components& components,
                             storage::sparse_set::SparseSets& storages) {
  // Looks again, now with the slot from type_slot, before building anything: add appends a new
  // BundleInfo without checking for an earlier one.
  if (auto id = bundles.get_id_by_slot(component::type_slot<B>())) return *id;
  component::TypeId type = component::type_id_of<B>();
  std::vector<ComponentId> ids;
  ids.reserve(BundleTraits<B>::count);
  // Ids are pushed in walk order, nested tuples flattened, and this becomes the order of
  // explicit_components().
  BundleTraits<B>::for_each_type(
      [&]<class T>() { ids.push_back(components.template register_component<T>(storages)); });
  return bundles.add(type, quorvel_utils::type_path<B>(), components, std::move(ids));
}

}  // namespace quorvel_ecs::bundle

namespace quorvel_ecs {
using bundle::InsertPolicy;
}
