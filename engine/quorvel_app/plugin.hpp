#pragma once
// Plugins: every feature configures the application through one. A plugin is built the
// moment it is added; the runners then wait until every plugin is ready, call the finish
// steps, then the clean-up steps.
//
//   class MyPlugin final : public quorvel_app::plugin::PluginBase<MyPlugin> {
//    public:
//     void build(App& app) override { app.add_systems(Update(), make_system<&my_system>()); }
//   };
//   QUORVEL_TYPE(my::MyPlugin);  // the plugin's name
#include <cstdint>
#include <memory>
#include <string>

#include "quorvel_ecs/component.hpp"
#include "quorvel_utils/type_path.hpp"

namespace quorvel_app::app {
class App;
}

namespace quorvel_app::plugin {

using app::App;
using quorvel_ecs::component::TypeId;

// Ordered by value; the application-wide state is the smallest over all sub-applications.
// `Ready` is only ever computed, never stored.
enum class PluginsState : std::uint8_t { Adding = 0, Ready = 1, Finished = 2, Cleaned = 3 };

class Plugin {
 public:
  virtual ~Plugin() = default;
  // The concrete type's identity; a group keeps one entry per plugin type.
  virtual TypeId type_identity() const = 0;
  // Called exactly once, when the plugin is added.
  virtual void build(App& app) = 0;
  // Polled by the runners until true.
  virtual bool ready(App& /*app*/) { return true; }
  virtual void finish(App& /*app*/) {}
  virtual void cleanup(App& /*app*/) {}
  // The full type path by default; uniqueness goes by this name.
  virtual std::string name() const = 0;
  virtual bool is_unique() const { return true; }
};

// The identity and the name from the plugin's declared type path.
template <class Self>
class PluginBase : public Plugin {
 public:
  TypeId type_identity() const override { return quorvel_ecs::component::type_id_of<Self>(); }
  std::string name() const override { return quorvel_utils::type_path<Self>(); }
};

// Stands in a plugin's registry slot while that plugin builds.
class PlaceholderPlugin final : public PluginBase<PlaceholderPlugin> {
 public:
  void build(App& /*app*/) override {}
};

}  // namespace quorvel_app::plugin

QUORVEL_TYPE(quorvel_app::plugin::PlaceholderPlugin);

namespace quorvel_app {
using app::App;
using plugin::Plugin;
using plugin::PluginBase;
using plugin::PluginsState;
}  // namespace quorvel_app
