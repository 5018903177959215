#pragma once
// `UiPlugin`: the interface resources and the interface update systems in `PreUpdate` and
// `PostUpdate` (layout, text measurement and layout, accessibility), with the interface picking
// back end under its flag.
#include <cstdint>
#include <string>

#include "quorvel_app/app.hpp"
#include "quorvel_app/plugin.hpp"
#include "quorvel_ecs/schedule/set.hpp"
#include "quorvel_ui/accessibility.hpp"
#include "quorvel_ui/focus.hpp"
#include "quorvel_ui/layout.hpp"
#include "quorvel_ui/picking_backend.hpp"
#include "quorvel_ui/stack.hpp"
#include "quorvel_ui/ui_scale.hpp"
#include "quorvel_ui/update.hpp"
#include "quorvel_ui/widget/button.hpp"
#include "quorvel_ui/widget/image.hpp"
#include "quorvel_ui/widget/label.hpp"
#include "quorvel_ui/widget/text.hpp"

namespace quorvel_ui {

class UiSet final : public quorvel_ecs::schedule::set::SystemSetBase<UiSet> {
 public:
  enum class Value : std::uint8_t { Focus, Prepare, Layout, PostLayout, Stack };
  constexpr explicit UiSet(Value value) : value_(value) {}
  static UiSet Focus() { return UiSet(Value::Focus); }
  static UiSet Prepare() { return UiSet(Value::Prepare); }
  static UiSet Layout() { return UiSet(Value::Layout); }
  static UiSet PostLayout() { return UiSet(Value::PostLayout); }
  static UiSet Stack() { return UiSet(Value::Stack); }
  Value value() const { return value_; }
  bool operator==(const UiSet& other) const { return value_ == other.value_; }
  void hash_fields(quorvel_ecs::label::LabelHasher& hasher) const { hasher.write(static_cast<std::uint8_t>(value_)); }
  std::string debug_text(bool) const;

 private:
  Value value_;
};

struct AmbiguousWithTextSystem final : quorvel_ecs::schedule::set::SystemSetBase<AmbiguousWithTextSystem> {};
struct AmbiguousWithUpdateText2DLayout final
    : quorvel_ecs::schedule::set::SystemSetBase<AmbiguousWithUpdateText2DLayout> {};

class UiPlugin final : public quorvel_app::PluginBase<UiPlugin> {
 public:
  // The interface render set-up: nodes drawn over every 2D and 3D camera.
  bool rendering_enabled = true;
  // Adds `UiPickingPlugin`.
  bool picking_enabled = true;
  void build(quorvel_app::App& app) override;
  void finish(quorvel_app::App& app) override;
};

using picking_backend::UiPickingPlugin;
using stack::UiStack;

}  // namespace quorvel_ui

QUORVEL_TYPE(quorvel_ui::UiSet);
QUORVEL_TYPE(quorvel_ui::AmbiguousWithTextSystem);
QUORVEL_TYPE(quorvel_ui::AmbiguousWithUpdateText2DLayout);
QUORVEL_TYPE(quorvel_ui::UiPlugin);
