#pragma once
// `AnimationPlugin`: clip and graph assets, the graph-file loader, and the six animation
// systems chained in `PostUpdate` inside the `Animation` set, before transform propagation.
#include "quorvel_app/plugin.hpp"
#include "quorvel_ecs/schedule/set.hpp"
#include "quorvel_utils/type_path.hpp"

namespace quorvel_animation {

struct Animation final : quorvel_ecs::schedule::set::SystemSetBase<Animation> {};

struct AnimationPlugin final : quorvel_app::PluginBase<AnimationPlugin> {
  void build(quorvel_app::App& app) override;
};

}  // namespace quorvel_animation

QUORVEL_TYPE(quorvel_animation::Animation);
QUORVEL_TYPE(quorvel_animation::AnimationPlugin);
