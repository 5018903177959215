/*
 * Wires the interface into an app: registers its reflected types, inserts its resources when
 * absent and places its systems in `PreUpdate` and `PostUpdate`. In `PostUpdate` the work flows
 * through Prepare (target cameras, content sizes), Layout and PostLayout (text), while stacking is
 * ordered only after Prepare, and clipping after transform propagation. The order comes from these
 * sets, not from the sequence of `add_systems` calls. `build` reads the two flags of `UiPlugin`
 * and `finish` reads the rendering one again, so both must be set before the plugin is built.
 */
#include "quorvel_ui/quorvel_ui.hpp"

#include "quorvel_animation/plugin.hpp"
#include "quorvel_app/main_schedule.hpp"
#include "quorvel_ecs/reflect/registrars.hpp"
#include "quorvel_ecs/schedule/config.hpp"
#include "quorvel_reflect/reflect.hpp"
#include "quorvel_ecs/schedule/function_sets.hpp"
#include "quorvel_input/plugin.hpp"
#include "quorvel_render/camera/camera_system.hpp"
#include "quorvel_render/view/visibility/check.hpp"
#include "quorvel_text/quorvel_text.hpp"
#include "quorvel_transform/plugins.hpp"
#include "quorvel_ui/render/ui_render.hpp"

namespace quorvel_ui {

namespace plugin_detail {
using quorvel_ecs::reflect::component::register_reflected_component;
// The interface types, in the order they are registered; the text types come after the systems.
void register_ui_types(quorvel_reflect::TypeRegistry& registry) {
  register_reflected_component<BackgroundColor>(registry);
  register_reflected_component<CalculatedClip>(registry);
  register_reflected_component<ComputedNode>(registry);
  register_reflected_component<ContentSize>(registry);
  register_reflected_component<FocusPolicy>(registry);
  register_reflected_component<Interaction>(registry);
  register_reflected_component<Node>(registry);
  register_reflected_component<RelativeCursorPosition>(registry);
  register_reflected_component<ScrollPosition>(registry);
  register_reflected_component<TargetCamera>(registry);
  // `TargetCamera` refers to another entity, so on top of its component registration it gets the
  // operations that remap such a reference.
  registry.register_type_data<TargetCamera>(quorvel_ecs::reflect::component::entity_ref_remap_ops());
  register_reflected_component<ImageNode>(registry);
  register_reflected_component<ImageNodeSize>(registry);
  registry.register_type<UiRect>();
  // `UiScale` lives in the world as a resource, so it takes a plain registration plus resource
  // operations instead of the component helper.
  registry.register_type<UiScale>();
  registry.register_type_data<UiScale>(quorvel_ecs::reflect::component::resource_ops<UiScale>());
  register_reflected_component<BorderColor>(registry);
  register_reflected_component<ui_node::BorderRadius>(registry);
  register_reflected_component<Button>(registry);
  register_reflected_component<Label>(registry);
  register_reflected_component<ZIndex>(registry);
  register_reflected_component<Outline>(registry);
  registry.register_type<UiBoxShadowSamples>();
  registry.register_type<UiAntiAlias>();
}
void register_ui_text_types(quorvel_reflect::TypeRegistry& registry) {
  register_reflected_component<quorvel_text::pipeline::TextLayoutInfo>(registry);
  register_reflected_component<TextNodeFlags>(registry);
  register_reflected_component<Text>(registry);
}
}  // namespace plugin_detail

std::string UiSet::debug_text(bool) const {
  // Indexed by the numeric value of the enum, so the table must keep the order and length of
  // `Value`: `PostLayout` is 3 and picks the fourth name. A value added in the middle of the enum
  // would shift the names after it.
  static constexpr const char* names[] = {"Focus", "Prepare", "Layout", "PostLayout", "Stack"};
  return names[static_cast<int>(value_)];
}

void UiPlugin::build(quorvel_app::App& app) {
  using quorvel_ecs::schedule::config::SystemConfigs;
  using quorvel_ecs::schedule::config::SystemSetConfigs;
  using quorvel_ecs::schedule::function_sets::system_set;
  using quorvel_ecs::system::make_system;
  namespace visibility = quorvel_render::view::visibility;
  using quorvel_transform::plugins::TransformPropagate;

  quorvel_ecs::World& world = app.world();
  // Each resource is inserted only when absent, so a `UiScale` that the app set before this plugin
  // is kept instead of being reset to the default.
  if (!world.contains_resource<UiSurface>()) world.insert_resource(UiSurface{});
  if (!world.contains_resource<UiScale>()) world.insert_resource(UiScale{});
  if (!world.contains_resource<UiStack>()) world.insert_resource(UiStack{});

  app.register_type_with(&plugin_detail::register_ui_types);

  // The chain runs camera updates, Prepare, Layout and PostLayout in turn. Prepare also waits for
  // `Animation`, so animated values are in place before content is measured. Stack stays outside
  // the chain: it follows Prepare but has no order against Layout.
  app.configure_sets(quorvel_app::PostUpdate{},
                     SystemSetConfigs::group(SystemSetConfigs(quorvel_render::camera::camera_system::CameraUpdateSystem{}),
                                             SystemSetConfigs(UiSet::Prepare())
                                                 .before(UiSet::Stack())
                                                 .after(quorvel_animation::Animation{}),
                                             SystemSetConfigs(UiSet::Layout()), SystemSetConfigs(UiSet::PostLayout()))
                         .chain());
  // Focus belongs to `PreUpdate`, apart from the chain above, and waits for `InputSystem` so that
  // it works on input already updated for this frame.
  app.add_systems(quorvel_app::PreUpdate{}, SystemConfigs(make_system<&focus::ui_focus_system>())
                                                .in_set(UiSet::Focus())
                                                .after(quorvel_input::InputSystem{}));
  // Layout comes before `TransformPropagate` and clipping after it, so clipping works with global
  // transforms that already reflect the new layout. The `ambiguous_with` calls add no order; they
  // mark pairs whose relative order is left open, such as stacking against layout or clipping.
  app.add_systems(
      quorvel_app::PostUpdate{},
      SystemConfigs::group(
          SystemConfigs(make_system<&visibility::check_visibility<quorvel_ecs::With<Node>>>())
              .in_set(visibility::VisibilitySet::CheckVisibility()),
          SystemConfigs(make_system<&update::update_target_camera_system>()).in_set(UiSet::Prepare()),
          SystemConfigs(make_system<&layout::ui_layout_system>())
              .in_set(UiSet::Layout())
              .before(TransformPropagate{})
              .ambiguous_with(system_set<&quorvel_text::text2d::update_text2d_layout>())
              .ambiguous_with(system_set<&quorvel_text::text::detect_text_needs_rerender<quorvel_text::Text2d>>()),
          SystemConfigs(make_system<&stack::ui_stack_system>())
              .in_set(UiSet::Stack())
              .ambiguous_with(system_set<&update::update_clipping_system>())
              .ambiguous_with(system_set<&layout::ui_layout_system>())
              .in_set(AmbiguousWithTextSystem{}),
          SystemConfigs(make_system<&update::update_clipping_system>()).after(TransformPropagate{}),
          SystemConfigs(make_system<&widget::image::update_image_content_size_system>())
              .in_set(UiSet::Prepare())
              .in_set(AmbiguousWithTextSystem{})
              .in_set(AmbiguousWithUpdateText2DLayout{})));
  app.register_type_with(&plugin_detail::register_ui_text_types);
  namespace text = widget::text;
  // Detection and measurement are chained inside Prepare, so text is measured before Layout needs
  // its size. `text_system` sits in PostLayout, once nodes have been laid out, and also waits for
  // dropped font atlas sets to be removed.
  app.add_systems(
      quorvel_app::PostUpdate{},
      SystemConfigs::group(
          SystemConfigs::group(SystemConfigs(make_system<&quorvel_text::text::detect_text_needs_rerender<Text>>()),
                               SystemConfigs(make_system<&text::measure_text_system>()))
              .chain()
              .in_set(UiSet::Prepare())
              .ambiguous_with(system_set<&quorvel_text::text::detect_text_needs_rerender<quorvel_text::Text2d>>())
              .ambiguous_with(system_set<&quorvel_text::text2d::update_text2d_layout>())
              .ambiguous_with(system_set<&widget::image::update_image_content_size_system>()),
          SystemConfigs(make_system<&text::text_system>())
              .in_set(UiSet::PostLayout())
              .after(system_set<&quorvel_text::font_atlas_set::remove_dropped_font_atlas_sets>())
              .ambiguous_with(system_set<&quorvel_text::text::detect_text_needs_rerender<quorvel_text::Text2d>>())
              .ambiguous_with(system_set<&quorvel_text::text2d::update_text2d_layout>())
              .ambiguous_with(system_set<&quorvel_text::text2d::calculate_bounds_text2d>())));
  app.add_plugins(accessibility::AccessibilityPlugin{});
  // Declared on the set, this covers both systems placed in it above: stacking and the image
  // content size update.
  app.configure_sets(quorvel_app::PostUpdate{},
                     SystemSetConfigs(AmbiguousWithTextSystem{}).ambiguous_with(system_set<&text::text_system>()));
  // Of the systems added here, only `update_image_content_size_system` is in this set.
  app.configure_sets(quorvel_app::PostUpdate{}, SystemSetConfigs(AmbiguousWithUpdateText2DLayout{})
                                                    .ambiguous_with(system_set<&quorvel_text::text2d::update_text2d_layout>()));
  if (picking_enabled) app.add_plugins(UiPickingPlugin{});
  if (rendering_enabled) render::setup_ui_render_app(app);
}

// Tests the same flag as `build`, so the render side is finished only where it was set up;
// changing the flag between the two calls would break that pairing.
void UiPlugin::finish(quorvel_app::App& app) {
  if (rendering_enabled) render::finish_ui_render_app(app);
}

}  // namespace quorvel_ui
