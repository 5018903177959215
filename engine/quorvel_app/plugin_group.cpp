/*
 * Keeps a group as two parts that change together: a map from plugin type to entry, and a list of
 * types that gives the order. Adding goes through `upsert_entry`, which keeps one entry per type
 * and moves a re-added plugin to its newest place. `finish` empties both while passing the enabled
 * plugins to the application.
 */
#include "quorvel_app/plugin_group.hpp"

#include "quorvel_app/app.hpp"
#include "quorvel_utils/log.hpp"
#include "quorvel_utils/panic.hpp"

namespace quorvel_app::plugin_group {

namespace {
constexpr std::string_view kTarget = "quorvel_app::plugin_group";
}

void PluginGroupBuilder::add_boxed(std::unique_ptr<Plugin> plugin) {
  TypeId id = plugin->type_identity();
  // The index is taken before the push, so `upsert_entry` can spare the new slot: adding A to [A,
  // B] gives [A, B, A], and erasing slot 0 leaves [B, A].
  std::size_t index = order_.size();
  order_.push_back(id);
  upsert_entry(id, PluginEntry{std::move(plugin), true}, index);
}

void PluginGroupBuilder::add_builder(PluginGroupBuilder other) {
  for (TypeId id : other.order_) {
    auto it = other.plugins_.find(id);
    if (it == other.plugins_.end()) quorvel_utils::panic("called `Option::unwrap()` on a `None` value");
    PluginEntry entry = std::move(it->second);
    other.plugins_.erase(it);
    // Here the id is pushed after the call, so an older slot of the same type goes first; the
    // entry brings its own enabled flag along.
    upsert_entry(id, std::move(entry), order_.size());
    order_.push_back(id);
  }
}

void PluginGroupBuilder::set_boxed(std::unique_ptr<Plugin> plugin, const std::string& type_name) {
  auto it = plugins_.find(plugin->type_identity());
  if (it == plugins_.end()) quorvel_utils::panic(type_name + " does not exist in this PluginGroup");
  it->second.plugin = std::move(plugin);
}

const PluginEntry* PluginGroupBuilder::entry(TypeId id) const {
  auto it = plugins_.find(id);
  return it == plugins_.end() ? nullptr : &it->second;
}

void PluginGroupBuilder::upsert_entry(TypeId id, PluginEntry entry, std::size_t index) {
  auto it = plugins_.find(id);
  if (it == plugins_.end()) {
    plugins_.emplace(id, std::move(entry));
    return;
  }
  PluginEntry replaced = std::move(it->second);
  it->second = std::move(entry);
  // Replacing a disabled plugin is silent.
  if (replaced.enabled) {
    QUORVEL_WARN(kTarget, "You are replacing plugin '", replaced.plugin->name(), "' that was not disabled.");
  }
  for (std::size_t i = 0; i < order_.size(); ++i) {
    if (i != index && order_[i] == id) {
      order_.erase(order_.begin() + static_cast<std::ptrdiff_t>(i));
      break;
    }
  }
}

void PluginGroupBuilder::finish(app::App& app, std::source_location where) && {
  for (TypeId id : order_) {
    auto it = plugins_.find(id);
    if (it == plugins_.end()) continue;
    // Taken out of the map first, so ownership passes on and a disabled entry is simply destroyed.
    PluginEntry entry = std::move(it->second);
    plugins_.erase(it);
    if (!entry.enabled) continue;
    QUORVEL_DEBUG(kTarget, "added plugin: ", entry.plugin->name());
    auto result = app.add_boxed_plugin(std::move(entry.plugin));
    if (!result) {
      quorvel_utils::panic("Error adding plugin " + result.error().plugin_name + " in group " + group_name_ +
                               ": plugin was already added in application",
                           where);
    }
  }
  plugins_.clear();
  order_.clear();
}

}  // namespace quorvel_app::plugin_group
