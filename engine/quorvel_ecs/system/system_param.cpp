/*
 * Does the type-independent work behind resource parameters: records what a system reads or
 * writes, tests that a value is present, and fetches it with its ticks. init_res runs at set-up
 * and returns the id that check_res and fetch_res take at each later step. Conflicts are judged
 * against what earlier parameters left in the same metadata, so the order of initialisation
 * decides which parameter is named as the previous one.
 */
#include "quorvel_ecs/system/system_param.hpp"

#include "quorvel_utils/log.hpp"
#include "quorvel_utils/panic.hpp"

namespace quorvel_ecs::system::system_param {

using world::detail::WorldInternals;

void report_unavailable(ParamWarningPolicy policy, std::string_view system_name, std::string_view param_type_name) {
  switch (policy) {
    case ParamWarningPolicy::Silent: return;
    case ParamWarningPolicy::WarnOnce:
      // One call site for every report, so the facade settles its interest once.
      QUORVEL_WARN("quorvel_ecs::system::function_system", system_name,
                   " did not run because it requested inaccessible system parameter ",
                   quorvel_utils::short_type_name(param_type_name));
      return;
    // Fatal lands here, as would a byte that matches no enumerator, so an unknown policy stops the
    // program instead of skipping the system.
    default:
      quorvel_utils::panic(std::string(system_name) + " could not access system parameter " +
                           quorvel_utils::short_type_name(param_type_name));
  }
}

namespace detail {

namespace {
[[noreturn]] void panic_b0002(const std::string& kind, const std::string& type_name, const SystemMetadata& meta,
                              const std::string& previous) {
  quorvel_utils::panic("error[B0002]: " + kind + "<" + type_name + "> in system " + std::string(meta.name) +
                       " conflicts with a previous " + previous + "<" + type_name +
                       "> access. Consider removing the duplicate access. See: " + world::error_page_url("b0002"));
}
}  // namespace

ComponentId init_res(World& world, SystemMetadata& meta, ComponentId id, const std::string& type_name, bool write) {
  // The slot is created even when the world holds no such value yet, because its
  // archetype-component id is needed for the access records below.
  storage::resource::ResourceSlot& slot =
      WorldInternals::storages(world).resources.init_storage(id, world.components(), WorldInternals::archetypes(world));
  const Access& combined = meta.access_set.union_access;
  if (!write) {
    // A read clashes with an earlier write alone, so two Res of one type in a system are accepted.
    if (combined.has_resource_write(id)) panic_b0002("Res", type_name, meta, "ResMut");
    meta.access_set.add_resource_read(id);
    meta.archetype_access.add_resource_read(slot.archetype_component_id());
  } else {
    // The write test must come first: a recorded write also counts as a read, so with the order
    // swapped an earlier ResMut would be reported as Res.
    if (combined.has_resource_write(id)) panic_b0002("ResMut", type_name, meta, "ResMut");
    if (combined.has_resource_read(id)) panic_b0002("ResMut", type_name, meta, "Res");
    meta.access_set.add_resource_write(id);
    meta.archetype_access.add_resource_write(slot.archetype_component_id());
  }
  return id;
}

bool check_res(ComponentId id, const SystemMetadata& meta, SharedWorldView world, const std::string& param_type_name) {
  const storage::resource::ResourceSlot* slot = WorldInternals::storages(world.world()).resources.get(id);
  // A slot may exist and be empty, since set-up creates it without a value; both conditions are
  // needed.
  if (slot && slot->is_present()) return true;
  report_unavailable(meta.param_warning_policy, meta.name, param_type_name);
  return false;
}

std::optional<world::ResourceHandle> fetch_res(ComponentId id, SharedWorldView world) {
  storage::resource::ResourceSlot* slot = WorldInternals::storages(world.world_unchecked()).resources.get_mut(id);
  if (!slot || !slot->is_present()) return std::nullopt;
  auto ref = slot->get_with_ticks();
  if (!ref) return std::nullopt;
  return world::ResourceHandle{ref->value, ref->added, ref->changed, Tick{}, Tick{}};
}

void panic_missing_resource(const SystemMetadata& meta, const std::string& type_name) {
  quorvel_utils::panic("Resource requested by " + std::string(meta.name) + " does not exist: " + type_name);
}

}  // namespace detail
}  // namespace quorvel_ecs::system::system_param
