#pragma once
// Plugin groups: a named, ordered set of plugins added in one call. A group builds a
// `PluginGroupBuilder`; the caller may replace a member's settings with `set`; `finish`
// hands each enabled member, in order, to the application, which builds it at once.
//
//   app.add_plugins(DefaultPlugins().build().set(LogPlugin{...}));
#include <memory>
#include <source_location>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "quorvel_app/plugin.hpp"
#include "quorvel_utils/type_path.hpp"

namespace quorvel_app::plugin_group {

using plugin::Plugin;
using quorvel_ecs::component::TypeId;

struct PluginEntry {
  std::unique_ptr<Plugin> plugin;
  bool enabled = true;
};

class PluginGroupBuilder {
 public:
  template <class Group>
  static PluginGroupBuilder start() {
    return PluginGroupBuilder(quorvel_utils::type_path<Group>());
  }
  explicit PluginGroupBuilder(std::string group_name) : group_name_(std::move(group_name)) {}
  PluginGroupBuilder(PluginGroupBuilder&&) noexcept = default;
  PluginGroupBuilder& operator=(PluginGroupBuilder&&) noexcept = default;

  template <class P>
  requires std::is_base_of_v<Plugin, std::decay_t<P>> PluginGroupBuilder add(P&& plugin) && {
    add_boxed(std::make_unique<std::decay_t<P>>(std::forward<P>(plugin)));
    return std::move(*this);
  }
  template <class G>
  PluginGroupBuilder add_group(G group) && {
    add_builder(group.build());
    return std::move(*this);
  }
  // Replaces the settings of a member; its place and enabled flag stay.
  template <class P>
  requires std::is_base_of_v<Plugin, std::decay_t<P>> PluginGroupBuilder set(P&& plugin) && {
    set_boxed(std::make_unique<std::decay_t<P>>(std::forward<P>(plugin)), quorvel_utils::type_path<std::decay_t<P>>());
    return std::move(*this);
  }
  // Hands the enabled members, in order, to the application's registry.
  // A refused member panics at `where`, the place of the application's adding call.
  void finish(app::App& app, std::source_location where = std::source_location::current()) &&;

  void add_boxed(std::unique_ptr<Plugin> plugin);
  void add_builder(PluginGroupBuilder other);
  void set_boxed(std::unique_ptr<Plugin> plugin, const std::string& type_name);

  const std::string& group_name() const { return group_name_; }
  const std::vector<TypeId>& order() const { return order_; }
  // The entry of a member type, or null.
  const PluginEntry* entry(TypeId id) const;

 private:
  void upsert_entry(TypeId id, PluginEntry entry, std::size_t index);

  std::string group_name_;
  std::unordered_map<TypeId, PluginEntry, quorvel_ecs::component::TypeIdHash> plugins_;
  std::vector<TypeId> order_;
};

}  // namespace quorvel_app::plugin_group

namespace quorvel_app {
using plugin_group::PluginGroupBuilder;
}
