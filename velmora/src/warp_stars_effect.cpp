/*
 * Simulates a field of stars in depth and redraws it as one flat mesh of dots or streaks. Setup
 * spawns an entity with the star list and an empty mesh; later systems fit the list to the wanted
 * count, move the stars and replace the mesh. The run state comes from the starfield's own
 * timeline or, when that is not in charge, from the animation run in WarpStarsConfig. Stars are
 * drawn from seeds built on their index, so equal settings give equal stars.
 */
#include "velmora/src/warp_stars_effect.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include "quorvel_color/color.hpp"
#include "quorvel_math/quat.hpp"
#include "quorvel_mesh/index.hpp"
#include "quorvel_mesh/vertex.hpp"
#include "quorvel_pbr/material.hpp"
#include "quorvel_render/mesh/components.hpp"
#include "quorvel_render/view/visibility.hpp"
#include "quorvel_utils/log.hpp"
#include "velmora/src/random.hpp"

namespace velmora::warp_stars {

namespace {

constexpr const char* kTarget = "velmora::warp_stars";
constexpr float kTwoPi = 6.2831855f;
constexpr float kDegToRad = 0.017453292f;
using quorvel_math::Quat;
using quorvel_math::Vec3;
using quorvel_mesh::vertex::VertexAttributeValues;

// (x, y) at depth z, area-uniform over the ring between the centre gap and the view's edge.
Vec3 annulus(const WarpStarsConfig& c, float z, float angle, float u) {
  // Half the visible width at depth z. With a view of 800 by 600, a focal length of 200 and z =
  // 10, hw is 20 and hh is 15; at intensity 1, a gap of 50 and star size 2, inner is 10 / 200 *
  // (50 + 4) = 2.7, so g is 0.18.
  const float hw = c.viewport_width / c.focal_length_px * z * 0.5f;
  const float hh = c.viewport_height / c.focal_length_px * z * 0.5f;
  const float inner =
      z / c.focal_length_px *
      (std::max(c.animation.intensity, 0.0f) * c.center_gap_radius + std::max(2.0f * c.star_size, 0.0f));
  // Measured against the shorter half-extent, so the gap is kept along both axes of the ellipse.
  float g = inner / std::max(std::min(hw, hh), 0.00001f);
  // The cap leaves a thin ring when the gap would fill the view. std::clamp would let a NaN
  // through, hence the separate test.
  g = std::isfinite(g) ? std::clamp(g, 0.0f, 0.95f) : 0.95f;
  // The root evens out the area: u = 0 lands on the inner edge g, u = 1 on the view's edge.
  const float rho = std::sqrt(g * g + (1.0f - g * g) * u);
  return {std::cos(angle) * hw * rho, std::sin(angle) * hh * rho, z};
}

// Puts a star back at depth z. The seed rests on the spawn seed and index alone, so a star returns
// with the same angle and brightness each time; seed 42 and star 3 give 3042. Its delay, jitter
// and active flag are left as they are.
void respawn_at(WarpStar& star, const WarpStarsConfig& c, std::size_t i, float z) {
  random::SeededRng rng(c.spawn_seed + static_cast<std::uint64_t>(i) * 1000u);
  const float angle = rng.range(0.0f, kTwoPi);
  const float u = rng.next_unit();
  star.brightness = rng.range(0.3f, 1.0f);
  star.position = annulus(c, z, angle, u);
}

// The three vertex lists must be equally long, with indices counted into them. Empty lists give a
// mesh with the same attributes and nothing to draw.
Mesh star_mesh(std::vector<std::array<float, 3>> positions, std::vector<std::array<float, 3>> normals,
               std::vector<std::array<float, 2>> uvs, std::vector<std::uint32_t> indices) {
  Mesh mesh(quorvel_mesh::mesh::PrimitiveTopology::TriangleList, quorvel_asset::render_asset::RenderAssetUsages::all());
  mesh.insert_attribute(Mesh::ATTRIBUTE_POSITION, VertexAttributeValues::Float32x3(std::move(positions)));
  mesh.insert_attribute(Mesh::ATTRIBUTE_NORMAL, VertexAttributeValues::Float32x3(std::move(normals)));
  mesh.insert_attribute(Mesh::ATTRIBUTE_UV_0, VertexAttributeValues::Float32x2(std::move(uvs)));
  mesh.insert_indices(quorvel_mesh::index::Indices::U32(std::move(indices)));
  return mesh;
}

StandardMaterial starfield_material() {
  StandardMaterial m;
  m.base_color = quorvel_color::Color(quorvel_color::color::LinearRgba{1.0f, 1.0f, 1.0f, 1.0f});
  m.emissive = quorvel_color::Color(quorvel_color::color::Srgba{2.4f, 2.4f, 3.0f, 1.0f}).to_linear();
  m.unlit = true;
  return m;
}

// A file's start time or duration that is no number of seconds counts as zero.
float checked_seconds(float v, const char* what) {
  // The finite test comes first to turn away NaN and infinity; negative values fall through to the
  // warning as well.
  if (std::isfinite(v) && v >= 0.0f) return v;
  QUORVEL_WARN(kTarget, "Starfield: ", what, " no válido (", v, "), se usa 0");
  return 0.0f;
}

}  // namespace

// The order of the draws is part of the result: moving one changes the stars a given seed
// produces.
WarpStar generate_star(const WarpStarsConfig& c, std::size_t i) {
  random::SeededRng rng(c.spawn_seed + static_cast<std::uint64_t>(i));
  WarpStar s;
  // At 100 stars per second, star 250 waits 2.5 seconds. Without a rate the delay takes a draw of
  // its own, which shifts the draws after it, so the same seed then gives other positions.
  s.spawn_delay = c.spawn_rate > 0.0f ? static_cast<float>(i) / c.spawn_rate : rng.range(0.0f, 2.0f);
  const float z = rng.range(kNearDepth, kFarDepth);
  const float angle = rng.range(0.0f, kTwoPi);
  const float u = rng.next_unit();
  s.brightness = rng.range(0.3f, 1.0f);
  s.gap_jitter = rng.range(0.9f, 1.1f);
  s.position = annulus(c, z, angle, u);
  return s;
}

void respawn_far(WarpStar& star, const WarpStarsConfig& c, std::size_t i) { respawn_at(star, c, i, kFarDepth); }
void respawn_near(WarpStar& star, const WarpStarsConfig& c, std::size_t i) { respawn_at(star, c, i, kNearDepth); }

Mesh empty_star_mesh() { return star_mesh({}, {}, {}, {}); }

std::size_t wanted_star_count(const WarpStarsConfig& c) { return std::min<std::size_t>(c.max_stars, kStarLimit); }

// Projects the active stars to pixels around the centre and builds the geometry afresh. The vertex
// lists grow together, because the indices of a star count from the list's size before it was
// added.
Mesh build_star_mesh(const StarField& field, const WarpStarsConfig& c) {
  std::vector<std::array<float, 3>> positions, normals;
  std::vector<std::array<float, 2>> uvs;
  std::vector<std::uint32_t> indices;
  const bool reverse = c.reverse_direction;
  const float intensity = c.animation.intensity;
  for (const WarpStar& s : field.stars) {
    const float z = s.position.z;
    // Written as a negated comparison so that a NaN depth is skipped too; it also keeps the
    // division below away from zero.
    if (!s.active || !(z > 0.0f) || (reverse && z < 0.5f)) continue;
    // The perspective division: x = 20 at z = 10 with a focal length of 200 lands 400 pixels out
    // before scaling, the edge of an 800-pixel view.
    const float px = s.position.x / z * c.focal_length_px * c.scale;
    const float py = s.position.y / z * c.focal_length_px * c.scale;
    if (std::isnan(px) || std::isnan(py)) continue;
    // Maps depth 1 to 0 and depth 100 to 1. A star at z = 10 has t of about 0.09, so depth is
    // about 0.91 forwards and 0.09 in reverse.
    const float t = (z - 1.0f) / 99.0f;
    const float depth = reverse ? t : 1.0f - t;
    // Brightness decides here when a star shows, not its colour: at 0.5 a forward star appears
    // once depth passes 0.02, at about z = 98.
    if (std::clamp(depth * s.brightness, 0.0f, 1.0f) <= 0.01f) continue;
    const auto b = static_cast<std::uint32_t>(positions.size());
    if (field.warp) {
      const float r = std::sqrt(px * px + py * py);
      // A star in the exact centre has no outward direction; pointing up avoids dividing by zero.
      float dx = 0.0f, dy = 1.0f;
      if (r > 0.001f) dx = px / r, dy = py / r;
      if (reverse) dx = -dx, dy = -dy;
      // For depth 0.91, star size 2, length factor 0.5, a star 100 pixels out and intensity 1,
      // this is about 0.91 * 1 * 1 * 1 * 35 = 32 pixels. The clamps keep near-zero or huge factors
      // from making the streak vanish or run away.
      float length = std::clamp(depth, 0.2f, 3.0f) * (c.star_size * c.line_length_multiplier) *
                     std::clamp(r / 100.0f, 0.1f, 2.0f) * std::clamp(intensity, 0.1f, 10.0f) * 35.0f;
      // In reverse the streak points inwards, so it is cut at the gap's edge: a star 60 pixels out
      // with a gap of 50 gets 10 at most, and one inside the gap gets none.
      if (reverse)
        length = std::min(length, std::max(r - std::max(intensity, 0.0f) * c.center_gap_radius * s.gap_jitter, 0.0f));
      // Both are half widths, so the streak is star_size wide at the star and a tenth of that at
      // its tip.
      const float w = c.star_size * 0.5f, tip = c.star_size * 0.05f;
      const float nx = -dy, ny = dx;
      const float tx = px + dx * length, ty = py + dy * length;
      positions.push_back({px + w * nx, py + w * ny, 0.0f});
      positions.push_back({px - w * nx, py - w * ny, 0.0f});
      positions.push_back({tx - tip * nx, ty - tip * ny, 0.0f});
      positions.push_back({tx + tip * nx, ty + tip * ny, 0.0f});
      uvs.insert(uvs.end(), {{0.0f, 0.0f}, {1.0f, 0.0f}, {1.0f, 1.0f}, {0.0f, 1.0f}});
      // The corners were added going round the outline, so two triangles sharing the diagonal from
      // b to b + 2 fill it.
      indices.insert(indices.end(), {b, b + 1, b + 2, b, b + 2, b + 3});
    } else {
      positions.push_back({px, py, 0.0f});
      uvs.push_back({0.5f, 0.5f});
      for (int k = 0; k < 8; ++k) {
        const float a = kTwoPi * static_cast<float>(k) / 8.0f;
        const float ca = std::cos(a), sa = std::sin(a);
        positions.push_back({px + ca * c.star_size, py + sa * c.star_size, 0.0f});
        uvs.push_back({0.5f + 0.5f * ca, 0.5f + 0.5f * sa});
      }
      // A fan of eight triangles around the centre vertex b. The remainder closes it: for k = 8
      // the next rim vertex is b + 1 again.
      for (std::uint32_t k = 1; k <= 8; ++k) indices.insert(indices.end(), {b, b + k, b + (k % 8) + 1});
    }
  }
  normals.assign(positions.size(), {0.0f, 0.0f, 1.0f});
  return star_mesh(std::move(positions), std::move(normals), std::move(uvs), std::move(indices));
}

// Moves the field by dt seconds. Time advances first, so a star whose delay has just run out
// starts moving in this same step.
void move_field(StarField& f, const WarpStarsConfig& c, float dt) {
  f.time += dt;
  // With dt 0.05, base speed 20, intensity 1 and a warp factor of 3, a step covers 3 units of
  // depth.
  const float step = dt * c.base_speed * f.intensity * (f.warp ? c.warp_speed_multiplier : 1.0f);
  const float k = std::max(f.intensity, 0.0f);
  for (std::size_t i = 0; i < f.stars.size(); ++i) {
    WarpStar& s = f.stars[i];
    if (!s.active) {
      if (f.time < s.spawn_delay) continue;
      s.active = true;
    }
    // Tests the star as it stands when called, after the move. The pixel gap is scaled to the
    // star's depth: 50 pixels at z = 10 and focal length 200 are 2.5 units.
    const auto in_gap = [&] {
      const float gap = s.gap_jitter * k * c.center_gap_radius * s.position.z / c.focal_length_px;
      return s.position.x * s.position.x + s.position.y * s.position.y < gap * gap;
    };
    // x and y stay fixed while z changes, so a reversed star drifts towards the centre on screen
    // and starts over near the camera when it meets the gap.
    if (c.reverse_direction) {
      s.position.z += step;
      if (in_gap()) respawn_near(s, c, i);
      if (s.position.z >= kFarDepth) respawn_near(s, c, i);
    } else {
      s.position.z -= step;
      if (s.position.z <= kNearDepth) respawn_far(s, c, i);
      if (in_gap()) respawn_far(s, c, i);
    }
  }
}

Transform starfield_transform(const WarpStarsConfig& c, const Transform* camera) {
  const Quat q = Quat::from_euler(quorvel_math::EulerRot::XYZ, c.rotation.x * kDegToRad, -c.rotation.y * kDegToRad,
                                  c.rotation.z * kDegToRad);
  Transform t;
  // The offset is turned by the camera's rotation, so the field keeps its place in view as the
  // camera turns. Without a camera the same values are used directly as the placement.
  if (camera) {
    t.translation = camera->translation + camera->rotation * c.position;
    t.rotation = camera->rotation * q;
  } else {
    t.translation = c.position;
    t.rotation = q;
  }
  t.scale = Vec3{c.scale, c.scale, c.scale};
  return t;
}

// Returns whether c was changed. A zero side, as a minimised window may report, is ignored,
// because it would squash the view to nothing.
bool follow_window_size(WarpStarsConfig& c, std::uint32_t width, std::uint32_t height) {
  const float w = static_cast<float>(width), h = static_cast<float>(height);
  if (width == 0 || height == 0 || (w == c.viewport_width && h == c.viewport_height)) return false;
  // One report moves a value by a factor of two at most.
  const auto towards = [](float current, float target) {
    // Going from 800 to 1920 is a ratio of 2.4, so this report gives 1600 and a later one can
    // reach 1920. A current value of zero or less takes the target directly.
    const float r = current > 0.0f ? target / current : 1.0f;
    if (r > 2.0f) return current * 2.0f;
    if (r < 0.5f) return current / 2.0f;
    return target;
  };
  c.viewport_width = towards(c.viewport_width, w);
  c.viewport_height = towards(c.viewport_height, h);
  // Derived from the limited height, not from the window's: a height of 900 gives 450.
  c.focal_length_px = std::clamp(c.viewport_height / 2.0f, 50.0f, 2000.0f);
  return true;
}

// The renderer component keeps the mesh handle, through which render_warp_stars later replaces
// this empty mesh in place.
void setup_warp_stars(quorvel_ecs::Commands commands, ResMut<Assets<Mesh>> meshes,
                      ResMut<Assets<StandardMaterial>> materials, Res<WarpStarsConfig> config) {
  auto material = materials->add(starfield_material());
  auto mesh = meshes->add(empty_star_mesh());
  StarField field;
  const std::size_t n = wanted_star_count(*config);
  field.stars.reserve(n);
  for (std::size_t i = 0; i < n; ++i) field.stars.push_back(generate_star(*config, i));
  // The bounds of the first, empty mesh would hide the moving stars for good.
  commands.spawn(std::tuple{quorvel_render::mesh::components::Mesh3d{mesh},
                            quorvel_pbr::pbr_material::MeshMaterial3d<StandardMaterial>{material}, Transform{},
                            std::move(field), WarpStarsRenderer{mesh, material},
                            quorvel_render::view::visibility::NoFrustumCulling{}});
}

void update_star_count(Res<WarpStarsConfig> config, Fields fields, quorvel_ecs::Local<WarnedStarCount> warned) {
  const std::size_t m = wanted_star_count(*config);
  // Remembering the refused number limits the warning to one per new request instead of one per
  // run of the system.
  if (m < config->max_stars && warned->value != config->max_stars) {
    QUORVEL_WARN(kTarget, "Starfield: ", config->max_stars, " estrellas pedidas, se limitan a ", m);
    warned->value = config->max_stars;
  }
  for (auto field : fields) {
    const std::size_t n = field.get().stars.size();
    if (n == m) continue;
    StarField& f = *field;
    if (n > m) {
      // Trimming drops the highest indices, so the remaining stars keep the seeds and delays tied
      // to theirs.
      f.stars.resize(m);
    } else {
      f.stars.reserve(m);
      // The field's time is not reset: an added star 600 with a delay of 6 seconds shows at once
      // if the field has run longer.
      for (std::size_t i = n; i < m; ++i) f.stars.push_back(generate_star(*config, i));
    }
  }
}

void update_warp_stars(Res<quorvel_time::Time<>> time, Res<scene3d::resources::AnimationTool> tool,
                       ResMut<WarpStarsConfig> config, Fields fields) {
  float dt = time->delta_secs();
  if (dt > 0.1f) QUORVEL_INFO(kTarget, "¡SALTO DE TIEMPO DETECTADO! Delta Time: ", dt);
  // After a stall the stars move on by a bounded step instead of leaping through the field.
  dt = std::min(dt, kMaxStep);
  WarpStarsConfig& c = *config;
  const bool own_clock = c.timeline_in_control() && !tool->is_playing;
  scene3d::StarfieldConfig& run = c.animation;
  // The run's clock ticks here only when neither the tool's playback nor the own timeline is in
  // charge. A duration of zero ends the run on its first tick.
  if (run.enabled && !c.timeline_in_control() && !tool->is_playing) {
    run.elapsed += dt;
    if (run.elapsed >= checked_seconds(run.duration, "duración")) {
      run.enabled = false;
      run.elapsed = 0.0f;
    }
  }
  for (auto field : fields) {
    StarField& f = *field;
    // A change of direction restarts the whole field: stars go back to the depth they now enter
    // from and wait for their delays again.
    if (c.reverse_direction != c.last_reverse_direction) {
      f.time = 0.0f;
      for (std::size_t i = 0; i < f.stars.size(); ++i) {
        WarpStar& s = f.stars[i];
        s.active = false;
        s.spawn_delay = c.spawn_rate > 0.0f ? static_cast<float>(i) / c.spawn_rate : 0.0f;
        if (c.reverse_direction)
          respawn_near(s, c, i);
        else
          respawn_far(s, c, i);
      }
    }
    // With the own clock in charge, the timeline system writes these fields instead, and copying
    // the run here would overwrite them.
    if (!own_clock) {
      const bool was = f.active;
      f.active = run.enabled;
      f.intensity = run.enabled ? run.intensity : 0.0f;
      f.warp = run.warp_enabled;
      // On the switch from off to on, the field joins the run at its elapsed time: at 2 seconds
      // and 100 stars per second, the stars due by then appear together.
      if (f.active && !was) f.time = checked_seconds(run.elapsed, "tiempo de inicio");
    }
    if (!f.active) {
      f.time = 0.0f;
      continue;
    }
    move_field(f, c, dt);
  }
  // Noted after the loop; inside it, a second field would no longer see the change.
  c.last_reverse_direction = c.reverse_direction;
}

void update_independent_starfield_timeline(Res<quorvel_time::Time<>> time,
                                           Res<scene3d::resources::AnimationTool> tool,
                                           ResMut<WarpStarsConfig> config, Fields fields) {
  if (tool->is_playing || !config->independent_timeline) return;
  WarpStarsConfig& c = *config;
  // Stopped but still selected: the fields and the run are switched off on each pass, so the stars
  // stay hidden until the timeline runs again.
  if (!c.timeline_running) {
    for (auto field : fields) {
      field->active = false;
      field->time = 0.0f;
    }
    c.animation.enabled = false;
    return;
  }
  const float dt = time->delta_secs();
  c.timeline_elapsed += dt;
  if (c.timeline_duration > 0.0f && c.timeline_elapsed >= c.timeline_duration) {
    // Starts over from zero, dropping the overshoot. Without looping the timeline also gives up
    // control.
    c.timeline_elapsed = 0.0f;
    if (!c.timeline_loop) {
      c.independent_timeline = false;
      c.timeline_running = false;
      return;
    }
  }
  // The run's clock is advanced by the motion alone: counted here as well, the stars would
  // appear at twice their spawn rate.
  for (auto field : fields) {
    StarField& f = *field;
    if (!f.active) f.time = 0.0f;
    f.active = true;
    f.intensity = c.timeline_intensity;
    f.warp = c.timeline_warp;
  }
  // Replaces the configured base speed on each pass. move_field multiplies by the intensity again,
  // so intensity 1 gives 20 units per second before warp and intensity 2 gives 80.
  c.base_speed = c.timeline_intensity * 20.0f;
  c.animation.enabled = true;
}

void render_warp_stars(ResMut<Assets<Mesh>> meshes,
                       Query<std::tuple<const StarField&, const WarpStarsRenderer&>, With<WarpStarsRenderer>> fields,
                       Res<WarpStarsConfig> config) {
  for (auto [field, renderer] : fields) {
    if (!meshes->contains(renderer.mesh.id())) continue;
    // The negated test also treats a NaN intensity as nothing to show. Inserting the empty mesh
    // clears the stars drawn before.
    if (!field.active || !(field.intensity > 0.0f))
      meshes->insert(renderer.mesh.id(), empty_star_mesh());
    else
      meshes->insert(renderer.mesh.id(), build_star_mesh(field, *config));
  }
}

void sync_config_with_window_state(
    Query<const quorvel_window::window::Window&, quorvel_ecs::Changed<quorvel_window::window::Window>> windows,
    ResMut<WarpStarsConfig> config) {
  for (const auto& window : windows) {
    // Works on a copy, so the config is written only when the size really changed something.
    const WarpStarsConfig& seen = *config;
    WarpStarsConfig next = seen;
    if (follow_window_size(next, window.resolution.physical_width, window.resolution.physical_height))
      *config = next;
    return;  // the first changed window only
  }
}

void update_starfield_transform(
    Res<WarpStarsConfig> config,
    Query<const Transform&, std::tuple<With<scene3d::components::Scene3DCamera>, Without<WarpStarsRenderer>>> cameras,
    Query<Transform&, With<WarpStarsRenderer>> fields) {
  // If no single camera is found, the null pointer makes starfield_transform place the field
  // without one.
  auto camera = cameras.single();
  const Transform placed = starfield_transform(*config, camera.is_ok() ? &camera.value().get() : nullptr);
  for (auto t : fields) *t = placed;
}

}  // namespace velmora::warp_stars

namespace velmora::scene3d::systems {

// Switches the run off when it has no source left: no snapshots, no playback and no own timeline.
// The last test matters because that timeline sets the same flag for itself.
void starfield_animation_system(quorvel_ecs::Res<resources::AnimationTool> tool,
                                quorvel_ecs::ResMut<warp_stars::WarpStarsConfig> config) {
  if (tool->animation.snapshots.empty() && !tool->is_playing && !config->timeline_in_control())
    config->animation.enabled = false;
}

}  // namespace velmora::scene3d::systems
