#pragma once
// The default plugin group: the engine's plugins in their fixed order, each with its default
// settings. Members of packages not built yet join at their places as those packages land.
#include "quorvel_app/plugin.hpp"
#include "quorvel_app/plugin_group.hpp"

namespace quorvel_internal::default_plugins {

struct DefaultPlugins {
  quorvel_app::PluginGroupBuilder build() const;
};

// Silences two known ambiguities between the animation and the interface layout systems in
// `PostUpdate`; does nothing unless both plugins are in the registry.
class IgnoreAmbiguitiesPlugin final : public quorvel_app::PluginBase<IgnoreAmbiguitiesPlugin> {
 public:
  void build(quorvel_app::App& app) override;
};

}  // namespace quorvel_internal::default_plugins

QUORVEL_TYPE(quorvel_internal::default_plugins::DefaultPlugins);
QUORVEL_TYPE(quorvel_internal::default_plugins::IgnoreAmbiguitiesPlugin);

namespace quorvel_internal {
using default_plugins::DefaultPlugins;
}
