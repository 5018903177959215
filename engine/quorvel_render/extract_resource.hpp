#pragma once
// Copies a main-world resource into the render world at each extraction: inserted when the
// render world has none, overwritten in place when the main value changed.
#include <optional>
#include <string>

#include "quorvel_app/app.hpp"
#include "quorvel_ecs/change_detection.hpp"
#include "quorvel_ecs/system/commands.hpp"
#include "quorvel_ecs/system/function_system.hpp"
#include "quorvel_render/extract_param.hpp"
#include "quorvel_render/render_app.hpp"
#include "quorvel_utils/type_path.hpp"

namespace quorvel_render::extract_resource {

namespace detail {
// At most once per process, for every resource type together.
void log_missing_render_app(const std::string& type_path);
}  // namespace detail

template <class R>
void extract_resource(quorvel_ecs::Commands commands, Extract<std::optional<quorvel_ecs::Res<R>>> main_resource,
                      std::optional<quorvel_ecs::ResMut<R>> target) {
  std::optional<quorvel_ecs::Res<R>>& main = *main_resource;
  if (!main) return;
  if (!target) {
    commands.insert_resource(R(**main));
  } else if (main->is_changed()) {
    **target = R(**main);
  }
}

template <class R>
class ExtractResourcePlugin final : public quorvel_app::plugin::Plugin {
 public:
  quorvel_ecs::component::TypeId type_identity() const override {
    return quorvel_ecs::component::type_id_of<ExtractResourcePlugin>();
  }
  std::string name() const override {
    return quorvel_utils::generic_type_path("quorvel_render::extract_resource::ExtractResourcePlugin",
                                            {quorvel_utils::type_path<R>()});
  }
  void build(quorvel_app::App& app) override {
    quorvel_app::SubApp* render_app = app.sub_app_by_label(RenderApp{});
    if (!render_app) {
      detail::log_missing_render_app(quorvel_utils::type_path<R>());
      return;
    }
    render_app->add_systems(ExtractSchedule{}, quorvel_ecs::schedule::config::SystemConfigs(
                                                   quorvel_ecs::system::make_system<&extract_resource<R>>()));
  }
};

}  // namespace quorvel_render::extract_resource

namespace quorvel_render::extract_resource::detail {
template <class Fn>
struct ResourceSystemOf {};
template <class R>
struct ResourceSystemOf<void (*)(quorvel_ecs::Commands, Extract<std::optional<quorvel_ecs::Res<R>>>,
                                 std::optional<quorvel_ecs::ResMut<R>>)> {
  static inline const std::string name =
      "quorvel_render::extract_resource::extract_resource<" + quorvel_utils::type_path<R>() + ">";
};
}  // namespace quorvel_render::extract_resource::detail

template <auto F>
requires requires { quorvel_render::extract_resource::detail::ResourceSystemOf<decltype(F)>::name; }
struct quorvel_ecs::system::function_system::SystemNameOf<F> {
  static inline const std::string value = quorvel_render::extract_resource::detail::ResourceSystemOf<decltype(F)>::name;
};

namespace quorvel_render {
using extract_resource::ExtractResourcePlugin;
}  // namespace quorvel_render
