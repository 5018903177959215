#pragma once
// The transform plugin and its system sets. `TransformPropagate` is public: systems ordered
// before it see last frame's GlobalTransform, systems after it this frame's.
// `PropagateTransformsSet`, nested in it, holds propagate_transforms.
#include "quorvel_app/plugin.hpp"
#include "quorvel_ecs/schedule/set.hpp"
#include "quorvel_utils/type_path.hpp"

namespace quorvel_transform::plugins {

struct TransformPropagate final : quorvel_ecs::schedule::set::SystemSetBase<TransformPropagate> {};
struct PropagateTransformsSet final : quorvel_ecs::schedule::set::SystemSetBase<PropagateTransformsSet> {};

// Both transform systems in PostStartup (start-up spawns are placed before the first Update)
// and in PostUpdate (each frame's changes), plus the valid-parent check for GlobalTransform.
class TransformPlugin final : public quorvel_app::PluginBase<TransformPlugin> {
 public:
  void build(quorvel_app::App& app) override;
};

}  // namespace quorvel_transform::plugins

QUORVEL_TYPE(quorvel_transform::plugins::TransformPropagate);
QUORVEL_TYPE(quorvel_transform::plugins::PropagateTransformsSet);
QUORVEL_TYPE(quorvel_transform::plugins::TransformPlugin);
