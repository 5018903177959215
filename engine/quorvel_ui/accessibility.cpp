/*
 * Keeps the accessibility nodes of UI entities in step with their text, role and place on screen.
 * The label, image and button systems update a node in place where the entity has one, and
 * otherwise queue an insert through the commands. The bounds system only touches nodes that
 * already exist, projecting their position through the camera. The plugin puts all four into
 * PostUpdate.
 */
#include "quorvel_ui/accessibility.hpp"

#include <cmath>

#include "quorvel_app/main_schedule.hpp"
#include "quorvel_ecs/schedule/config.hpp"
#include "quorvel_ecs/schedule/function_sets.hpp"
#include "quorvel_ecs/world.hpp"
#include "quorvel_render/camera/camera_system.hpp"
#include "quorvel_transform/plugins.hpp"
#include "quorvel_ui/stack.hpp"

namespace quorvel_ui::accessibility {

namespace {

// Inserted when the commands are applied; an entity gone by then is passed over.
void insert_node(quorvel_ecs::Commands& commands, Entity entity, a11y::Node node) {
  // The node is moved into the command and out again when it is applied, hence mutable; the
  // command can deliver it only once.
  commands.queue([entity, node = std::move(node)](quorvel_ecs::World& world) mutable {
    if (auto e = world.get_entity_mut(entity)) e->insert(AccessibilityNode{std::move(node)});
  });
}

// Serves both images and buttons, which differ only in the role.
template <class Q>
void update_named(quorvel_ecs::Commands& commands, Q& query, const UiChildren& children,
                  widget::text::TextReader& reader, a11y::Role role) {
  for (auto [entity, existing] : query) {
    std::optional<std::string> name = label_from_ui_children(reader, children, entity);
    if (existing) {
      // Changed in place, so other properties of the node, such as its bounds, are kept.
      a11y::Node& node = existing->get_mut().node;
      node.set_role(role);
      if (name) {
        node.set_label(std::move(*name));
      } else {
        // Without this, a name would outlive the text it was taken from.
        node.clear_label();
      }
      continue;
    }
    a11y::Node node(role);
    if (name) node.set_label(std::move(*name));
    insert_node(commands, entity, std::move(node));
  }
}

}  // namespace

std::string joined_text(widget::text::TextReader& reader, Entity entity) {
  std::string out;
  // A flag is used rather than a test for empty output, so an empty first item still gets its
  // separator: "" and "b" give " b".
  bool first = true;
  for (const auto& item : reader.read(entity)) {
    if (!first) out += ' ';
    out += item.text;
    first = false;
  }
  return out;
}

// Each child with text replaces the name found before, so the last one decides. The result is
// empty only when no child has text items.
std::optional<std::string> label_from_ui_children(widget::text::TextReader& reader, const UiChildren& children,
                                                  Entity entity) {
  std::optional<std::string> name;
  children.for_each_child(entity, [&](Entity child) {
    if (reader.read(child).empty()) return;
    name = joined_text(reader, child);
  });
  return name;
}

std::optional<a11y::Rect> projected_bounds(const quorvel_render::camera::camera::Camera& camera,
                                           const quorvel_transform::components::global_transform::GlobalTransform& camera_transform,
                                           quorvel_math::Vec3 translation, quorvel_math::Vec2 size) {
  const auto& info = camera.computed.target_info;
  if (!info) return std::nullopt;
  // Applied right to left: the inverse camera transform takes world to view space, then the
  // projection takes view to clip space.
  const quorvel_math::Mat4 ndc_from_world = camera.computed.clip_from_view * camera_transform.compute_matrix().inverse();
  const quorvel_math::Vec4 clip = ndc_from_world * translation.extend(1.0f);
  // A true division: the reciprocal form rounds differently.
  const float ndc_x = clip.x / clip.w, ndc_y = clip.y / clip.w, ndc_z = clip.z / clip.w;
  // The depth test is written as a negated range so that a NaN depth, for which every comparison
  // is false, is rejected too.
  if (std::isnan(ndc_x) || std::isnan(ndc_y) || !(ndc_z >= 0.0f && ndc_z <= 1.0f)) return std::nullopt;
  // A viewport, where set, takes precedence over the size of the whole target.
  const quorvel_math::UVec2 physical = camera.viewport ? camera.viewport->physical_size : info->physical_size;
  const float w = float(physical.x) / info->scale_factor, h = float(physical.y) / info->scale_factor;
  const float x = w * ((ndc_x + 1.0f) * 0.5f);
  // Turns y over, as it points up in NDC and down in the result. With 1600x1200 physical pixels
  // and a scale factor of 2, h is 600, and ndc_y = 0.5 gives 600 - 600 * 0.75 = 150.
  const float y = h - h * ((ndc_y + 1.0f) * 0.5f);
  const float x1 = x + size.x, y1 = y + size.y;
  return a11y::Rect{double(x), double(y), double(x1), double(y1)};
}

void calc_bounds(BoundsCameras cameras, BoundsNodes nodes) {
  auto single = cameras.single();
  if (!single) return;
  const auto [camera, camera_transform] = single.value().get();
  for (auto [node, computed, transform] : nodes) {
    // Either change is reason enough; nodes at rest skip the matrix work.
    if (!computed.is_changed() && !transform.is_changed()) continue;
    const std::optional<a11y::Rect> bounds =
        projected_bounds(camera, camera_transform, transform.get().translation(), computed.get().size);
    // Leaves before get_mut, so a node without a projection keeps its bounds and is not written
    // to.
    if (!bounds) continue;
    node.get_mut().node.set_bounds(*bounds);
  }
}

// Reads the entity's own text, not that of its children, and stores it as the node's value rather
// than its label. Empty text is stored as well.
void label_changed(quorvel_ecs::Commands commands, ChangedLabels labels, widget::text::TextReader reader) {
  for (auto [entity, existing] : labels) {
    std::string text = joined_text(reader, entity);
    if (existing) {
      a11y::Node& node = existing->get_mut().node;
      node.set_role(a11y::Role::Label);
      node.set_value(std::move(text));
      continue;
    }
    a11y::Node node(a11y::Role::Label);
    node.set_value(std::move(text));
    insert_node(commands, entity, std::move(node));
  }
}

void image_changed(quorvel_ecs::Commands commands, ChangedImages images, UiChildren children,
                   widget::text::TextReader reader) {
  update_named(commands, images, children, reader, a11y::Role::Image);
}

void button_changed(quorvel_ecs::Commands commands, ChangedButtons buttons, UiChildren children,
                    widget::text::TextReader reader) {
  update_named(commands, buttons, children, reader, a11y::Role::Button);
}

void AccessibilityPlugin::build(quorvel_app::App& app) {
  using quorvel_ecs::schedule::config::SystemConfigs;
  using quorvel_ecs::schedule::function_sets::system_set;
  using quorvel_ecs::system::make_system;
  // Bounds are computed from global transforms and the camera's projection, so that system runs
  // after both have been brought up to date. Its order against the stack system is declared not to
  // matter, and the other three carry no order among themselves.
  app.add_systems(
      quorvel_app::PostUpdate{},
      SystemConfigs::group(SystemConfigs(make_system<&calc_bounds>())
                               .after(quorvel_transform::plugins::TransformPropagate{})
                               .after(quorvel_render::camera::camera_system::CameraUpdateSystem{})
                               .ambiguous_with(system_set<&stack::ui_stack_system>()),
                           SystemConfigs(make_system<&button_changed>()), SystemConfigs(make_system<&image_changed>()),
                           SystemConfigs(make_system<&label_changed>())));
}

}  // namespace quorvel_ui::accessibility
