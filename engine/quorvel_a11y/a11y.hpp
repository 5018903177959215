#pragma once
// The platform-neutral accessibility vocabulary: whether a tree is wanted and who keeps it up to
// date, the entity holding the accessibility focus, tree nodes and requested actions.
#include <atomic>
#include <memory>
#include <optional>

#include "a11y/node.hpp"
#include "quorvel_app/plugin.hpp"
#include "quorvel_ecs/entity.hpp"
#include "quorvel_utils/type_path.hpp"

namespace quorvel_a11y {

// True once an assistive technology has asked for any window's tree. Copies share one flag: the
// OS callback sets it on the main thread while the bridge's run condition reads it elsewhere.
class AccessibilityRequested {
 public:
  AccessibilityRequested() : flag_(std::make_shared<std::atomic<bool>>(false)) {}
  bool get() const { return flag_->load(std::memory_order_seq_cst); }
  void set(bool value) const { flag_->store(value, std::memory_order_seq_cst); }

 private:
  std::shared_ptr<std::atomic<bool>> flag_;
};

// Whether the engine's bridge pushes tree updates.
struct ManageAccessibilityUpdates {
  bool value = true;
  bool get() const { return value; }
  void set(bool v) { value = v; }
};

// The entity whose node holds the accessibility focus; none means the primary window.
struct Focus {
  std::optional<quorvel_ecs::Entity> entity;
  friend bool operator==(const Focus&, const Focus&) = default;
};

// Makes an entity a node of the accessibility tree.
struct AccessibilityNode {
  a11y::Node node;
};

// An action an assistive technology asked for.
struct ActionRequest {
  a11y::ActionRequest request;
};

class AccessibilityPlugin final : public quorvel_app::plugin::PluginBase<AccessibilityPlugin> {
 public:
  void build(quorvel_app::App& app) override;
};

}  // namespace quorvel_a11y

QUORVEL_TYPE(quorvel_a11y::AccessibilityRequested);
QUORVEL_TYPE(quorvel_a11y::ManageAccessibilityUpdates);
QUORVEL_REFLECT_TUPLE_STRUCT(quorvel_a11y::Focus, entity);
QUORVEL_REFLECT_DEFAULT(quorvel_a11y::Focus);
QUORVEL_TYPE(quorvel_a11y::AccessibilityNode);
QUORVEL_TYPE(quorvel_a11y::ActionRequest);
QUORVEL_TYPE(quorvel_a11y::AccessibilityPlugin);
