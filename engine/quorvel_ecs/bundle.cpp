/*
 * Builds the description of a bundle and files it under an id that is its index in the registry.
 * Typed bundles enter through add and are found by type or slot; dynamic ones enter through
 * init_dynamic and are found by their exact id list. Both pass through BundleInfo::make, which
 * rejects duplicates and appends the required components.
 */
#include "quorvel_ecs/bundle.hpp"

#include <algorithm>
#include <unordered_set>

#include "quorvel_utils/panic.hpp"

namespace quorvel_ecs::bundle {

BundleInfo BundleInfo::make(const std::string& bundle_type_name, const component::Components& components,
                            std::vector<ComponentId> component_ids, BundleId id) {
  std::vector<ComponentId> sorted = component_ids;
  std::sort(sorted.begin(), sorted.end());
  sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
  if (sorted.size() < component_ids.size()) {
    std::unordered_set<ComponentId> seen;
    std::string names;
    for (ComponentId c : component_ids) {
      if (!seen.insert(c).second) {
        if (!names.empty()) names += ", ";
        names += components.get_info(c).name();
      }
    }
    quorvel_utils::panic("Bundle " + bundle_type_name + " has duplicate components: " + names);
  }

  BundleInfo info;
  info.id_ = id;
  // Read before the required ids are appended below: it marks where they start.
  info.explicit_count_ = component_ids.size();
  std::unordered_map<ComponentId, component::ComponentConstructor, component::SeededIdHash> merged;
  // try_emplace keeps the first constructor, so when two components require the same one, the
  // earlier in bundle order decides.
  for (ComponentId c : component_ids) {
    for (const auto& [required, entry] : components.get_info(c).required_components()) {
      merged.try_emplace(required, entry.constructor);
    }
  }
  // A component the bundle names itself needs no constructor.
  for (ComponentId c : component_ids) merged.erase(c);
  // One pass fills both lists, so constructor i belongs to required component i. Their order is
  // the map's, not sorted.
  for (auto& [required, constructor] : merged) {
    component_ids.push_back(required);
    info.required_constructors_.push_back(constructor);
  }
  info.component_ids_ = std::move(component_ids);
  return info;
}

BundleId BundleRegistry::add(component::TypeId type, const std::string& name, const component::Components& components,
                             std::vector<ComponentId> ids) {
  BundleId id = infos_.size();
  infos_.push_back(BundleInfo::make(name, components, std::move(ids), id));
  by_type_.emplace(type, id);
  by_slot_.set_if_absent(component::type_slot_of(type), id);
  return id;
}

size_t BundleRegistry::IdsHash::operator()(const std::vector<ComponentId>& ids) const {
  size_t h = ids.size();
  // Depends on order, as key equality does: {1, 2} and {2, 1} become two bundles.
  for (ComponentId c : ids) h = (h ^ c) * 0x100000001b3ull;
  return h;
}

BundleId BundleRegistry::init_dynamic(const component::Components& components, std::span<const ComponentId> ids) {
  std::vector<ComponentId> key(ids.begin(), ids.end());
  if (auto it = by_ids_.find(key); it != by_ids_.end()) return it->second;
  std::string name = "(";
  for (ComponentId c : ids) name += (name.size() > 1 ? ", " : "") + components.get_info(c).name();
  name += ")";
  BundleId id = infos_.size();
  infos_.push_back(BundleInfo::make(name, components, key, id));
  by_ids_.emplace(std::move(key), id);
  return id;
}

}  // namespace quorvel_ecs::bundle
