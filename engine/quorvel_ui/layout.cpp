/*
 * Turns the interface hierarchy into laid-out nodes once per run of `ui_layout_system`. Roots are
 * first grouped by camera, then nodes, measures, child lists and removals are brought into
 * `UiSurface`, and only then is each camera laid out and its results walked by
 * `update_node_geometry`. The walk goes from parent to child, since a child's translation needs
 * its parent's size and scroll. Lengths from the layout are in physical pixels, while scroll
 * offsets are logical; `inv`, one over the scale factor, converts between them.
 */
#include "quorvel_ui/layout.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <span>

#include "quorvel_utils/log.hpp"

namespace quorvel_ui::layout {

using experimental::ghost_hierarchy::warn_parent_cycle;
using quorvel_render::camera::camera::Camera;
using ui_node::Val;

namespace layout_detail {

// A length against the node and its viewport: `px` is what a Px value resolves to, and
// percentages are of `percent_base`.
float resolve_length(const Val& v, float px, float percent_base, Vec2 viewport) {
  // `px` comes ready scaled from the caller, because corners hold a scale factor and outlines its
  // inverse. The other units need no scaling, as their bases are already physical: 25 percent of a
  // 200 pixel base is 50.
  switch (v.kind) {
    case Val::Kind::Auto: return 0.0f;
    case Val::Kind::Px: return px;
    case Val::Kind::Percent: return percent_base * v.value / 100.0f;
    case Val::Kind::Vw: return viewport.x * v.value / 100.0f;
    case Val::Kind::Vh: return viewport.y * v.value / 100.0f;
    case Val::Kind::VMin: return std::min(viewport.x, viewport.y) * v.value / 100.0f;
    case Val::Kind::VMax: return std::max(viewport.x, viewport.y) * v.value / 100.0f;
  }
  // Reached only by a `kind` outside the enumerators; it counts as no length, like Auto.
  return 0.0f;
}

// Percentages of the smaller side.
float resolve_corner(const Val& v, float min_side, Vec2 viewport, float scale) {
  return resolve_length(v, v.value * scale, min_side, viewport);
}

// Percentages of the node's width.
float resolve_outline(const Val& v, Vec2 size, Vec2 viewport, float inv) {
  // Dividing by the inverse scale multiplies by the scale: with `inv` 0.5, an outline of 3 logical
  // pixels is 6 physical ones.
  return resolve_length(v, v.value / inv, size.x, viewport);
}

// Clamped to [0, bound]; a NaN corner stays NaN.
float clamp_corner(float r, float bound) {
  // Both comparisons are false for NaN, which therefore falls through to the last return.
  if (r < 0.0f) return 0.0f;
  if (r > bound) return bound;
  return r;
}

}  // namespace layout_detail

// A corner may take at most half the smaller side, so two corners on one side can meet but not
// overlap. For a 200 x 100 node the bound is 50: at scale 2 a corner of 30 px resolves to 60 and
// is cut to 50, while 20 percent gives 20.
ui_node::ResolvedBorderRadius resolve_border_radius(const ui_node::BorderRadius& radius, Vec2 node_size,
                                                    Vec2 viewport_size, float scale_factor) {
  using namespace layout_detail;
  const float m = std::min(node_size.x, node_size.y);
  const float bound = 0.5f * m;
  auto one = [&](const Val& v) { return clamp_corner(resolve_corner(v, m, viewport_size, scale_factor), bound); };
  return {one(radius.top_left), one(radius.top_right), one(radius.bottom_left), one(radius.bottom_right)};
}

// Visits `entity` and its descendants, writing each node's results before its children are
// emitted. The layout must already have been computed, as this only reads it from `surface`.
// Without a `viewport_size` the first node's own size serves as the viewport for itself and the
// nodes below.
void update_node_geometry(quorvel_ecs::Commands& commands, Entity entity, const UiSurface& surface,
                          std::optional<Vec2> viewport_size, const GeometryQuery& geometry, const UiChildren& children,
                          float inv, Vec2 parent_size, Vec2 parent_scroll, quorvel_utils::log::WarnWhileBad* warned) {
  // What a node hands to its children; `parent_scroll` is in whole physical pixels.
  struct Above {
    std::optional<Vec2> viewport_size;
    Vec2 parent_size, parent_scroll;
  };
  children.walk(
      entity, Above{viewport_size, parent_size, parent_scroll}, [&](Entity entity, const Above& above, auto&& emit) {
        // These names hide the function's parameters on purpose: from here on they mean the values
        // of this node's parent, not those of the starting node.
        const auto [viewport_size, parent_size, parent_scroll] = above;
        auto item = geometry.get(entity);
        // Returning before `emit` skips the whole subtree, here and for a node without a layout
        // below.
        if (!item) return;
        auto found = surface.node_layout(entity);
        if (!found) return;
        auto [computed, transform, node, border_radius, outline, scroll] = item.value().get();
        const ::layout::Layout& l = found->layout;
        // Translations are taken from the parent's centre, in f32: past 2^24 pixels they lose
        // whole pixels, and a node 1e38 wide puts its children's centres outside it. Sizes and
        // places beyond that are drawn at the bound, which no view reaches.
        constexpr float kMaxExtent = 16777216.0f;
        auto bounded = [&](float v) { return std::clamp(v, -kMaxExtent, kMaxExtent); };
        const Vec2 size{bounded(l.size.width), bounded(l.size.height)};
        const Vec2 location{bounded(l.location.x), bounded(l.location.y)};
        // The comparisons are true exactly when bounding altered a value. `check` is also called
        // with false for nodes within bounds, so the tracker sees both states; a null `warned`
        // bounds without a message.
        if (warned && warned->check(entity.to_bits(), "size", size.x != l.size.width || size.y != l.size.height ||
                                                                   location.x != l.location.x ||
                                                                   location.y != l.location.y)) {
          QUORVEL_WARN("quorvel_ui::layout", "Node ", entity.to_string(), "'s layout (", l.size.width, " x ",
                       l.size.height, " at ", l.location.x, ", ", l.location.y, ") reaches past ", kMaxExtent,
                       " pixels (from its min_width, width, min_height, height or a child's); it is drawn within them.");
        }
        // Layout places a node by its top left corner, `Transform` by its centre relative to the
        // parent's centre. A 50 wide child at x 10 in a 200 wide parent gets 10 + 0.5 * (50 - 200)
        // = -65. A root has a parent size of zero, so its centre is measured from the origin.
        const Vec2 centre{location.x - parent_scroll.x + 0.5f * (size.x - parent_size.x),
                          location.y - parent_scroll.y + 0.5f * (size.y - parent_size.y)};

        // Reads go around change detection; only real changes mark the components.
        const ui_node::ComputedNode& current = computed.bypass_change_detection();
        if (current.size != size || current.unrounded_size != found->unrounded_size ||
            current.inverse_scale_factor != inv) {
          // Dereferencing `computed` is what marks the component, so it happens only inside this
          // branch.
          ui_node::ComputedNode& c = *computed;
          c.size = size;
          c.unrounded_size = found->unrounded_size;
          c.inverse_scale_factor = inv;
        }
        // Border, padding, corners and outline are written on each visit without marking
        // `ComputedNode`; a change in these alone is not seen by change detection.
        ui_node::ComputedNode& quiet = computed.bypass_change_detection();
        quiet.border = {l.border.left, l.border.right, l.border.top, l.border.bottom};
        quiet.padding = {l.padding.left, l.padding.right, l.padding.top, l.padding.bottom};
        // Only the starting node can lack a viewport; its descendants receive this one through
        // `Above`.
        const Vec2 viewport = viewport_size ? *viewport_size : size;
        // `resolve_border_radius` takes the scale itself, hence the inverse of `inv`.
        if (border_radius) quiet.border_radius = resolve_border_radius(*border_radius, size, viewport, 1.0f / inv);
        if (outline) {
          // A node that is not displayed gets no outline width. `fmax` turns negative and NaN
          // results into 0.
          quiet.outline_width =
              node.display == ui_node::Display::None
                  ? 0.0f
                  : std::fmax(layout_detail::resolve_outline(outline->width, size, viewport, inv), 0.0f);
          quiet.outline_offset = std::fmax(layout_detail::resolve_outline(outline->offset, size, viewport, inv), 0.0f);
        }
        const auto& t = transform.bypass_change_detection().translation;
        // Compared first so that a node that has not moved leaves its `Transform` unmarked.
        // Rotation and scale are not touched.
        if (t.x != centre.x || t.y != centre.y) transform->translation = {centre.x, centre.y, 0.0f};

        // An axis that is not set to Scroll keeps a request of 0, whatever its stored offset.
        Vec2 request{0, 0};
        if (scroll) {
          if (node.overflow.x == ui_node::OverflowAxis::Scroll) request.x = scroll->offset_x;
          if (node.overflow.y == ui_node::OverflowAxis::Scroll) request.y = scroll->offset_y;
        }
        // The furthest logical offset is the overflow times `inv`: content of 500 in a node of 300
        // at `inv` 0.5 allows 100. Content that fits allows 0.
        const Vec2 largest{std::fmax(l.content_size.width - size.x, 0.0f) * inv,
                           std::fmax(l.content_size.height - size.y, 0.0f) * inv};
        // `fmax` returns its other operand for NaN, so a NaN offset becomes 0 and then differs
        // from the request below.
        const Vec2 clamped{std::fmin(std::fmax(request.x, 0.0f), largest.x),
                           std::fmin(std::fmax(request.y, 0.0f), largest.y)};
        // The query gives only read access to `ScrollPosition`, so the corrected offset goes
        // through a command. The entity is looked up again there, as it may be gone by then. The
        // insert writes both axes.
        if (clamped.x != request.x || clamped.y != request.y) {
          commands.queue([entity, clamped](quorvel_ecs::World& world) {
            if (auto e = world.get_entity_mut(entity)) e->insert(ui_node::ScrollPosition{clamped.x, clamped.y});
          });
        }
        // Rounded so that children shift by whole physical pixels: 10.3 logical pixels at `inv`
        // 0.5 are 20.6, which becomes 21. The clamped offset is used at once, without waiting for
        // the command.
        const Vec2 physical_scroll{std::round(clamped.x / inv), std::round(clamped.y / inv)};
        children.for_each_child(entity, [&](Entity child) { emit(child, Above{viewport, size, physical_scroll}); });
      });
}

namespace layout_detail {

// Deepest first in the hierarchy, so that each child list goes to a node not yet under its
// own parent in the layout tree: the tree's walks along a node's ancestors (its loop check and
// its dirty marks) then stay short, and a first layout is linear in the nodes. Depths are
// worked out once per entity, a walk up stopping at the first one known; the members of a
// Parent loop are warned of and left out.
void order_deepest_first(std::vector<Entity>& nodes, const LayoutParents& parents, const UiChildren& children) {
  if (nodes.empty()) return;
  // `kOpen` marks an entity on the chain now being walked, `kLoop` a member of a loop. Both sit at
  // the top of the range, away from real depths.
  constexpr std::uint32_t kOpen = ~0u, kLoop = ~0u - 1;
  quorvel_ecs::entity::EntityHashMap<std::uint32_t> depth;
  std::vector<Entity> chain;
  for (Entity e : nodes) {
    chain.clear();
    std::uint32_t base = 0;
    std::size_t loop_from = ~std::size_t(0);
    for (Entity x = e;;) {
      // A fresh entry is marked open and the walk goes on up; an existing one ends it. Earlier
      // chains have been closed by then, so an open entry must be on this chain and means a loop.
      auto [it, fresh] = depth.try_emplace(x, kOpen);
      if (!fresh) {
        if (it->second == kOpen) {
          loop_from = std::size_t(std::find(chain.begin(), chain.end(), x) - chain.begin());
        } else if (it->second != kLoop) {
          // The known ancestor is not on the chain, so the chain's top lies one below it. Above a
          // loop, `base` stays 0 and depths are counted from just under the loop.
          base = it->second + 1;
        }
        break;
      }
      chain.push_back(x);
      auto parent = parents.get(x);
      if (!parent) break;
      x = parent.value().get()->get();
    }
    std::size_t known = chain.size();
    // False when no loop was met, as `loop_from` then holds the largest value. For D under B, with
    // B and C each other's parent, the chain is D, B, C and `loop_from` is 1: B and C are marked,
    // and D gets depth 0.
    if (loop_from < chain.size()) {
      warn_parent_cycle(children.world(), std::span<const Entity>(chain).subspan(loop_from));
      for (std::size_t i = loop_from; i < chain.size(); ++i) depth[chain[i]] = kLoop;
      known = loop_from;
    }
    // Runs from the top of the chain down. For C under B under A the chain is C, B, A, giving A 0,
    // B 1 and C 2 with a `base` of 0.
    for (std::size_t i = known; i-- > 0;) depth[chain[i]] = base + std::uint32_t(known - 1 - i);
  }
  // Each listed entity was walked above, so `depth[e]` finds an entry and adds none.
  std::erase_if(nodes, [&](Entity e) { return depth[e] == kLoop; });
  std::stable_sort(nodes.begin(), nodes.end(), [&](Entity a, Entity b) { return depth[a] > depth[b]; });
}

}  // namespace layout_detail

// The order of the steps matters: cameras need their roots grouped first, child lists need the
// layout nodes to exist, and geometry is read only after its camera has been laid out.
void ui_layout_system(
    quorvel_ecs::Commands commands, quorvel_ecs::Local<UiLayoutSystemBuffers> buffers,
    LayoutPrimaryWindows primary_window, LayoutCameras cameras, quorvel_ecs::Res<UiScale> ui_scale,
    quorvel_ecs::event::EventReader<quorvel_window::event::WindowScaleFactorChanged> scale_factor_events,
    quorvel_ecs::event::EventReader<quorvel_window::event::WindowResized> resize_events,
    quorvel_ecs::ResMut<UiSurface> ui_surface, UiRootNodes ui_root_nodes, LayoutNodes node_query,
    LayoutComputedNodes computed_node_query, LayoutParents parents, UiChildren ui_children,
    UiLayoutSystemRemovedComponentParam removed, GeometryQuery geometry,
    std::optional<quorvel_ecs::ResMut<UiTextBlocks>> text_blocks, widget::text::TextBlockAccess shaped_blocks) {
  auto& [camera_query, default_camera_param] = cameras;
  auto& [removed_cameras, removed_children, removed_content_sizes, removed_nodes] = removed;
  UiLayoutSystemBuffers& b = *buffers;
  UiSurface& surface = *ui_surface;

  const std::optional<Entity> default_camera = default_camera_param.get();
  // `take` returns true for a refused value; the rest of the pass uses `b.ui_scale.value`, not the
  // resource, so a bad scale never reaches the layout.
  if (b.ui_scale.take(ui_scale->value)) {
    QUORVEL_WARN("quorvel_ui::layout", "UiScale ", ui_scale->value, " is refused: it must lie in ", UiScaleInUse::MIN,
                 " to ", UiScaleInUse::MAX, "; the last good scale ", b.ui_scale.value, " is kept.");
  }

  b.resized_window_set.clear();
  for (const auto& e : resize_events.read()) b.resized_window_set.insert(e.window);

  // The root lists go back to the pool before the map is cleared, which keeps their storage for
  // reuse.
  for (auto& [camera, entry] : b.camera_layouts) {
    entry.root_nodes.clear();
    b.root_node_pool.push_back(std::move(entry.root_nodes));
  }
  b.camera_layouts.clear();

  std::optional<Entity> primary;
  if (auto single = primary_window.single()) primary = std::get<0>(single.value().get());

  ui_root_nodes.for_each_root([&](Entity root) {
    auto item = node_query.get(root);
    if (!item) return;
    const ui_node::TargetCamera* target = std::get<3>(item.value().get());
    // An explicit `TargetCamera` wins over the default camera. A root that ends up with neither is
    // left out of this run's camera entries.
    const std::optional<Entity> camera = target ? std::optional(target->camera) : default_camera;
    if (!camera) {
      if (camera_query.is_empty()) {
        QUORVEL_WARN("quorvel_ui::layout",
                     "No camera found to render UI to. To fix this, add at least one camera to the scene.");
      } else {
        QUORVEL_WARN("quorvel_ui::layout",
                     "Multiple cameras found, causing UI target ambiguity. To fix this, add an explicit `TargetCamera` "
                     "component to the root UI node ",
                     root.debug_format());
      }
      return;
    }
    auto found = camera_query.get(*camera);
    if (!found) {
      QUORVEL_WARN("quorvel_ui::layout", "TargetCamera (of root UI node ", root.debug_format(),
                   ") is pointing to a camera ", camera->debug_format(), " which doesn't exist");
      return;
    }
    auto it = b.camera_layouts.find(*camera);
    // The first root of a camera builds its entry; later roots only join the list.
    if (it == b.camera_layouts.end()) {
      const Camera& c = std::get<1>(found.value().get());
      CameraLayoutEntry entry;
      // A camera's own viewport takes precedence over the size of its target. Without target info
      // the scale stays 1 before `UiScale`, and without a viewport too the size stays 0 x 0.
      if (c.computed.target_info) {
        entry.physical_size = c.viewport ? c.viewport->physical_size : c.computed.target_info->physical_size;
        entry.scale_factor = c.computed.target_info->scale_factor;
      } else if (c.viewport) {
        entry.physical_size = c.viewport->physical_size;
      }
      // The two scales multiply: a target at 2.0 with a `UiScale` of 1.5 lays out at 3.0.
      entry.scale_factor *= b.ui_scale.value;
      if (auto target_window = c.target.normalize(primary)) {
        if (const Entity* w = target_window->window_entity()) entry.resized = b.resized_window_set.contains(*w);
      }
      if (!b.root_node_pool.empty()) {
        entry.root_nodes = std::move(b.root_node_pool.back());
        b.root_node_pool.pop_back();
      }
      it = b.camera_layouts.emplace(*camera, std::move(entry)).first;
    }
    it->second.root_nodes.push_back(root);
  });

  // Done before nodes are sent, so a measure that arrives with a new `ContentSize` in the same run
  // is set after the old one is removed.
  removed_content_sizes.read([&](Entity e) { surface.remove_node_measure(e); });

  const bool scale_events = !scale_factor_events.is_empty();
  const bool scale_changed = ui_scale.is_changed();
  const ui_node::Node default_node{};
  for (auto [entity, node, content, target] : node_query) {
    const std::optional<Entity> camera = target ? std::optional(target->camera) : default_camera;
    auto entry = camera ? b.camera_layouts.find(*camera) : b.camera_layouts.end();
    // A node whose camera has no entry, here judged by its own `TargetCamera` or the default, is
    // given a default style with fallback metrics, so that it still has a layout node.
    if (entry == b.camera_layouts.end()) {
      surface.insert_or_update_node(convert::ViewportMetrics::FALLBACK, entity, default_node, std::nullopt);
      continue;
    }
    // Lengths are resolved to physical pixels when a style is sent, so a resize or scale change
    // resends nodes that did not change themselves. A waiting measure also counts, even if its
    // component is not marked.
    const bool send = entry->second.resized || scale_events || scale_changed || node.is_changed() ||
                      (content && (content->is_changed() || content->bypass_change_detection().measure.has_value()));
    if (!send) continue;
    const auto metrics = convert::ViewportMetrics::of(
        entry->second.scale_factor, {float(entry->second.physical_size.x), float(entry->second.physical_size.y)});
    std::optional<ContentMeasure> measure;
    if (content) {
      // The measure is handed over to the surface. A moved-from optional still holds a value, so
      // without the reset the node would be sent again on each run.
      measure = std::move((*content)->measure);
      (*content)->measure.reset();
    }
    surface.insert_or_update_node(metrics, entity, *node, std::move(measure));
  }
  // The events were only tested for presence above; unless cleared they would count as new in the
  // next run.
  scale_factor_events.clear();

  std::vector<Entity> gone;
  removed_cameras.read([&](Entity e) { gone.push_back(e); });
  surface.remove_cameras(gone);

  for (auto [camera, c] : camera_query) {
    auto entry = b.camera_layouts.find(camera);
    if (entry == b.camera_layouts.end()) {
      // A camera that has lost its last root must be given an empty list, or its former roots
      // would stay attached.
      surface.set_camera_roots(camera, {});
    } else {
      surface.set_camera_roots(camera, entry->second.root_nodes);
    }
  }

  removed_children.read([&](Entity e) { surface.clear_node_children(e); });

  // An entity whose `Node` was removed keeps its `ComputedNode` but has lost its layout node.
  std::vector<Entity>& changed = b.children_changed;
  changed.clear();
  for (Entity entity : computed_node_query) {
    if (auto parent = parents.get(entity)) {
      const auto& link = parent.value().get();
      // Tied to a changed link, so a misplaced node is reported when it is attached and not on
      // each run.
      if (link.is_changed() && !ui_children.is_interface_entity(link->get())) {
        QUORVEL_WARN("quorvel_ui::layout", "Node (", entity.to_string(),
                     ") is in a non-UI entity hierarchy. You are using an entity with UI components as a child of an "
                     "entity without UI components, your UI layout may be broken.");
      }
    }
    if (ui_children.children_changed(entity)) changed.push_back(entity);
  }
  layout_detail::order_deepest_first(changed, parents, ui_children);
  auto sync_children = [&] {
    for (Entity entity : changed) {
      if (!surface.node_of(entity)) continue;
      // Returns the child that would have closed a loop, if there was one.
      const std::optional<Entity> refused = surface.set_node_children(entity, ui_children.children_list(entity));
      if (!refused) continue;
      // Children that disagree with the parents (edited by hand) close a loop the parents do not
      // show: the node, its ancestors up to the child, and the child.
      std::vector<Entity> loop{entity};
      // If C lists A as a child while the parents run from C to B to A, the walk gathers C, B, A.
      // The size limit ends it when the parents themselves loop.
      for (auto up = parents.get(entity); up && loop.back() != *refused && loop.size() <= surface.entity_to_node.size();
           up = parents.get(loop.back())) {
        loop.push_back(up.value().get()->get());
      }
      // The walk never met the child, so only the two entities known to disagree are named.
      if (loop.back() != *refused) loop = {entity, *refused};
      warn_parent_cycle(ui_children.world(), loop);
    }
  };
  sync_children();

  gone.clear();
  removed_nodes.read([&](Entity e) {
    // A `Node` removed and added again before this run is still in the query, and keeps its layout
    // node.
    if (!node_query.contains(e)) gone.push_back(e);
  });
  surface.remove_nodes(gone);

  // Again after the removals; lists that did not change are not set again.
  sync_children();

  auto& [block_query, font_system] = shaped_blocks;
  widget::text::ShapedTextBlocks shaped(block_query, font_system ? &font_system->bypass_change_detection() : nullptr);
  // Lent blocks are used only if the resource exists and its pointer is set; otherwise `shaped`
  // answers, which must outlive the loop below.
  measurement::TextBlocks* text = text_blocks && (*text_blocks)->blocks ? (*text_blocks)->blocks.get() : &shaped;
  for (auto& [camera, entry] : b.camera_layouts) {
    surface.layout_camera(camera, entry.physical_size, text);
    const float inv = 1.0f / entry.scale_factor;
    for (Entity root : entry.root_nodes) {
      // Roots start with no parent size, no scroll and no viewport, so each root's own size
      // becomes the viewport for its subtree.
      update_node_geometry(commands, root, surface, std::nullopt, geometry, ui_children, inv, {0, 0}, {0, 0},
                           &b.size_warned);
    }
    entry.root_nodes.clear();
    b.root_node_pool.push_back(std::move(entry.root_nodes));
  }
  b.camera_layouts.clear();
}

}  // namespace quorvel_ui::layout
