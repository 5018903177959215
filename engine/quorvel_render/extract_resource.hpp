#pragma once
// Copies a main-world resource into the render world at each extraction: inserted when the
// render world has none, overwritten in place when the main value changed. A type whose values can
// be unusable says why through `ExtractResourceFault`: such a value is not copied, the render world
// keeping its last good one, and one warning is logged until a good value comes.
#include <optional>
#include <string>
#include <utility>

#include "quorvel_app/app.hpp"
#include "quorvel_ecs/change_detection.hpp"
#include "quorvel_ecs/system/commands.hpp"
#include "quorvel_ecs/system/function_system.hpp"
#include "quorvel_ecs/system/system_param.hpp"
#include "quorvel_render/extract_param.hpp"
#include "quorvel_render/render_app.hpp"
#include "quorvel_utils/type_path.hpp"

namespace quorvel_render::extract_resource {

// Specialised by a resource whose values may be unusable: `fault` gives why ("its brightness is
// NaN"), nothing for a good value; `stand_in` is sent while no good value ever came.
template <class R>
struct ExtractResourceFault {
  static std::optional<std::string> fault(const R&) { return std::nullopt; }
  static std::optional<R> stand_in() { return std::nullopt; }
};

// Whether the refusal of the current value was told.
struct ResourceRefusal {
  bool told = false;
};

namespace detail {
// At most once per process, for every resource type together.
void log_missing_render_app(const std::string& type_path);
void log_refused_resource(const std::string& type_path, const std::string& fault, bool kept);
}  // namespace detail

template <class R>
void extract_resource(quorvel_ecs::Commands commands, Extract<std::optional<quorvel_ecs::Res<R>>> main_resource,
                      std::optional<quorvel_ecs::ResMut<R>> target, quorvel_ecs::Local<ResourceRefusal> refusal) {
  std::optional<quorvel_ecs::Res<R>>& main = *main_resource;
  if (!main) return;
  if (std::optional<std::string> fault = ExtractResourceFault<R>::fault(**main)) {
    if (!refusal->told) detail::log_refused_resource(quorvel_utils::type_path<R>(), *fault, target.has_value());
    refusal->told = true;
    if (!target) {
      if (std::optional<R> stand_in = ExtractResourceFault<R>::stand_in()) commands.insert_resource(std::move(*stand_in));
    }
    return;
  }
  refusal->told = false;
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
                                 std::optional<quorvel_ecs::ResMut<R>>, quorvel_ecs::Local<ResourceRefusal>)> {
  static inline const std::string name =
      "quorvel_render::extract_resource::extract_resource<" + quorvel_utils::type_path<R>() + ">";
};
}  // namespace quorvel_render::extract_resource::detail

template <auto F>
requires requires { quorvel_render::extract_resource::detail::ResourceSystemOf<decltype(F)>::name; }
struct quorvel_ecs::system::function_system::SystemNameOf<F> {
  static inline const std::string value = quorvel_render::extract_resource::detail::ResourceSystemOf<decltype(F)>::name;
};

QUORVEL_TYPE(quorvel_render::extract_resource::ResourceRefusal);
namespace quorvel_render {
using extract_resource::ExtractResourceFault;
using extract_resource::ExtractResourcePlugin;
}  // namespace quorvel_render
