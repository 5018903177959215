/*
 * Runs the nova from its countdown to the last star leaving its radius, plus the bang picture
 * shown at the burst. Enabling it spawns a central star and a separate entity holding NovaEffect,
 * whose state update_nova_system steps through Countdown, Shrinking, Exploding and Finished. The
 * burst fills NovaEffect::stars and spawns one entity per star; the vector is what moves, and the
 * entities copy their positions from it by index. Star materials are made ahead from a stored seed
 * that the burst replays. A reset rewinds the nova in place, while disabling despawns it.
 */
#include "velmora/src/nova_effect.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "quorvel_audio/audio.hpp"
#include "quorvel_audio/audio_source.hpp"
#include "quorvel_color/color.hpp"
#include "quorvel_hierarchy/child_builder.hpp"
#include "quorvel_hierarchy/hierarchy.hpp"
#include "quorvel_mesh/index.hpp"
#include "quorvel_mesh/primitives.hpp"
#include "quorvel_mesh/vertex.hpp"
#include "quorvel_utils/log.hpp"
#include "velmora/src/random.hpp"

namespace velmora::nova {

namespace {
constexpr const char* kNovaTarget = "velmora::nova";
constexpr const char* kBangTexture = "textures/nova/Bang.png";
constexpr const char* kBangSound = "audio/bang.ogg";
constexpr float kTwoPi = 6.2831855f;
constexpr float kPi = 3.14159265f;
using quorvel_color::color::LinearRgba;
using quorvel_color::color::Srgba;
using quorvel_pbr::pbr_material::MeshMaterial3d;
using quorvel_render::mesh::components::Mesh3d;

// A failed build yields an empty mesh, for which star_bounds returns its defaults, so no star is
// hidden on its account.
Mesh icosphere(std::uint32_t subdivisions) {
  auto mesh = quorvel_mesh::primitives::ico_sphere_mesh(subdivisions);
  return mesh.is_ok() ? std::move(mesh.value()) : Mesh{};
}

LinearRgba linear_of(Srgba c) { return quorvel_color::Color(c).to_linear(); }

StandardMaterial central_star_material() {
  StandardMaterial m;
  m.base_color = quorvel_color::Color(LinearRgba{1.0f, 1.0f, 1.0f, 1.0f});
  m.emissive = linear_of(Srgba{2.0f, 2.0f, 2.0f, 1.0f});
  return m;
}

// Brightness is the only input, so two stars with equal brightness can use the same material; the
// burst relies on this when it takes materials made ahead.
StandardMaterial star_material(float b) {
  StandardMaterial m;
  m.base_color = quorvel_color::Color(Srgba{b, b, b, 1.0f});
  m.emissive = linear_of(Srgba{b / 2.0f, b / 2.0f, b / 2.0f, 1.0f});
  return m;
}

void build_nova(quorvel_ecs::Commands& commands, quorvel_asset::Handle<Mesh> mesh,
                quorvel_asset::Handle<StandardMaterial> material, const NovaConfig& config) {
  const Entity central = commands
                             .spawn(std::tuple{Mesh3d{mesh}, MeshMaterial3d<StandardMaterial>{material},
                                               Transform::from_translation(config.position), CentralStar{}})
                             .id();
  // The effect and its central star are separate entities joined only by this id, so removing one
  // leaves the other in place.
  NovaEffect effect;
  effect.central_star = central;
  // Copied once: a later change to explosion_countdown reaches this nova only through a reset.
  effect.countdown = config.explosion_countdown;
  commands.spawn(std::tuple{NovaRenderer{std::move(mesh), std::move(material)}, std::move(effect)});
}

Mesh bang_quad() {
  using quorvel_mesh::vertex::VertexAttributeValues;
  Mesh mesh(quorvel_mesh::mesh::PrimitiveTopology::TriangleList, quorvel_asset::render_asset::RenderAssetUsages::all());
  mesh.insert_attribute(Mesh::ATTRIBUTE_POSITION,
                        VertexAttributeValues::Float32x3({{-0.5f, -0.5f, 0}, {0.5f, -0.5f, 0}, {0.5f, 0.5f, 0}, {-0.5f, 0.5f, 0}}));
  mesh.insert_attribute(Mesh::ATTRIBUTE_NORMAL, VertexAttributeValues::Float32x3({{0, 0, 1}, {0, 0, 1}, {0, 0, 1}, {0, 0, 1}}));
  mesh.insert_attribute(Mesh::ATTRIBUTE_UV_0, VertexAttributeValues::Float32x2({{0, 0}, {1, 0}, {1, 1}, {0, 1}}));
  // Two counter-clockwise triangles sharing the 0-2 diagonal, facing +z and so towards a camera
  // that looks along -z.
  mesh.insert_indices(quorvel_mesh::index::Indices::U32({0, 1, 2, 0, 2, 3}));
  return mesh;
}

// The burst's stars, drawn star by star (direction, size, brightness) in one fixed order.
std::vector<NovaStar> draw_stars(random::SeededRng& rng, const NovaConfig& config) {
  std::vector<NovaStar> stars;
  stars.reserve(config.star_count);
  for (std::uint32_t i = 0; i < config.star_count; ++i) {
    // make_stars_ahead and the burst both run these draws from the same seed. Adding, dropping or
    // swapping a draw in only one of them would change the brightness values, and the prepared
    // materials would no longer match.
    const float theta = rng.range(0.0f, kTwoPi);
    const float phi = rng.range(0.0f, kPi);
    const float size = rng.range(config.star_size_min, config.star_size_max);
    const float brightness = rng.range(0.5f, 1.0f);
    const Vec3 d = Vec3{std::cos(theta) * std::sin(phi), std::sin(theta) * std::sin(phi), std::cos(phi)}.normalize();
    stars.push_back(NovaStar{config.position, d * config.speed, size, brightness});
  }
  return stars;
}

using quorvel_render::view::visibility::Visibility;

Visibility star_visibility(bool enclosed) { return enclosed ? Visibility::Hidden : Visibility::Inherited; }

void spawn_explosion(NovaEffect& effect, const NovaConfig& config, quorvel_ecs::Commands& commands,
                     Assets<Mesh>& meshes, Assets<StandardMaterial>& materials,
                     const quorvel_asset::AssetServer& server, const SceneCameras& cameras, const ui::UiConfigs& ui,
                     NovaStarsAhead* ahead) {
  // A prepared set serves one burst. With none, or a used one, the stars come from a fresh seed
  // and their mesh and materials are made on the spot.
  const bool made_ahead = ahead && !ahead->used;
  random::SeededRng rng(made_ahead ? ahead->seed : random::os_seed());
  // Written as a negation so that NaN limits warn as well; equal limits count as an empty range
  // too.
  if (!(config.star_size_min < config.star_size_max))
    QUORVEL_WARN(kNovaTarget, "Nova: rango de tamaño vacío (", config.star_size_min, "..", config.star_size_max,
                 "), se usa el mínimo");
  effect.stars = draw_stars(rng, config);
  // The subdivision count matches the one in make_stars_ahead, so both paths give stars of the
  // same shape.
  const auto mesh = made_ahead ? ahead->mesh : meshes.add(icosphere(2));
  const Mesh* shape = meshes.get(mesh.id());
  effect.star_bounds = shape ? star_bounds(*shape) : StarBounds{};
  // All stars still share config.position here, so this first test hides those small enough to fit
  // inside a larger one before they are ever drawn.
  const std::vector<bool> enclosed = enclosed_stars(effect.stars, effect.star_bounds);
  effect.any_enclosed = std::find(enclosed.begin(), enclosed.end(), true) != enclosed.end();
  for (std::size_t i = 0; i < effect.stars.size(); ++i) {
    const NovaStar& s = effect.stars[i];
    // A star whose brightness was drawn ahead takes the material made for it then.
    const bool ready = made_ahead && i < ahead->materials.size() && ahead->brightness[i] == s.brightness;
    // NovaStarEntity{i} ties the entity to slot i of effect.stars, so the vector must keep its
    // order while these entities live. If star_count was raised after the set was prepared, stars
    // past its end get new materials here.
    commands.spawn(std::tuple{Mesh3d{mesh},
                              MeshMaterial3d<StandardMaterial>{ready ? ahead->materials[i]
                                                                     : materials.add(star_material(s.brightness))},
                              Transform::from_translation(s.position).with_scale(Vec3{s.size, s.size, s.size}),
                              star_visibility(enclosed[i]), NovaStarEntity{i}});
  }
  // Only a reset replaces a used set. Switching the nova off and on without one makes the next
  // burst create its own assets.
  if (made_ahead) ahead->used = true;
  QUORVEL_INFO(kNovaTarget, "Nova: iniciando explosión con ", effect.stars.size(), " estrellas");
  spawn_bang_fx(commands, meshes, materials, server, cameras, ui);
  commands.spawn(std::tuple{
      quorvel_audio::audio::AudioPlayer<>{server.load<quorvel_audio::audio_source::AudioSource>(kBangSound)},
      quorvel_audio::audio::PlaybackSettings::ONCE});
}
}  // namespace

// The inner radius is the smallest distance from the origin to a face's plane, the outer one the
// largest vertex distance. A mesh that is not an indexed triangle list with positions gets the
// defaults, whose inner radius of 0 turns hiding off.
StarBounds star_bounds(const Mesh& mesh) {
  const auto* values = mesh.attribute(Mesh::ATTRIBUTE_POSITION);
  const auto* positions = values ? values->elements<std::array<float, 3>>() : nullptr;
  const auto& indices = mesh.indices();
  if (!positions || positions->empty() || !indices || indices->len() < 3 ||
      mesh.primitive_topology() != quorvel_mesh::mesh::PrimitiveTopology::TriangleList)
    return {};
  const auto at = [&](std::size_t i) {
    const auto& p = (*positions)[indices->get(i)];
    return Vec3{p[0], p[1], p[2]};
  };
  // Starts at the largest float so that the first face replaces it; the length check above
  // guarantees at least one face.
  StarBounds b{std::numeric_limits<float>::max(), 0.0f};
  for (const auto& p : *positions) b.outer = std::max(b.outer, Vec3{p[0], p[1], p[2]}.length());
  for (std::size_t t = 0; t + 2 < indices->len(); t += 3) {
    // The cross product is not normalised, so its length is divided out below. For the corners
    // (1,0,0), (0,1,0), (0,0,1) n is (1,1,1), n.a is 1 and the distance is 1/sqrt(3), about 0.577.
    const Vec3 a = at(t), n = (at(t + 1) - a).cross(at(t + 2) - a);
    const float len = n.length();
    // A face that holds the centre or has no area leaves no inner ball to speak of.
    b.inner = len > 0.0f ? std::min(b.inner, std::abs(n.dot(a)) / len) : 0.0f;
  }
  return b;
}

// Marks, by original index, each star that fits inside a bigger one. The cost is quadratic at
// worst, which is why callers stop asking once nothing is enclosed.
std::vector<bool> enclosed_stars(const std::vector<NovaStar>& stars, StarBounds bounds) {
  std::vector<bool> out(stars.size(), false);
  if (!(bounds.inner > 0.0f)) return out;
  std::vector<std::size_t> by_size(stars.size());
  for (std::size_t i = 0; i < by_size.size(); ++i) by_size[i] = i;
  // Largest first, so that only earlier entries need testing as containers. Indices are sorted
  // rather than stars because the result and the star entities use the original order.
  std::stable_sort(by_size.begin(), by_size.end(), [&](std::size_t a, std::size_t b) { return stars[a].size > stars[b].size; });
  // A thousandth of the larger star keeps depth rounding from ever letting the inner one through.
  constexpr float kMargin = 0.999f;
  // Starts at 1 because the largest star has nothing that could hold it.
  for (std::size_t k = 1; k < by_size.size(); ++k) {
    const NovaStar& s = stars[by_size[k]];
    for (std::size_t j = 0; j < k; ++j) {
      const NovaStar& big = stars[by_size[j]];
      // How far apart the centres may be with the small star still inside. With inner 0.9 and
      // outer 1, a 0.5 star around a 0.1 star leaves 0.5 x 0.9 x 0.999 - 0.1, about 0.35.
      const float room = big.size * bounds.inner * kMargin - s.size * bounds.outer;
      if (room <= 0.0f) break;  // smaller stars further on have less room
      // The container may itself be hidden; it then lies inside a still larger star, so the chain
      // ends at a visible one.
      if ((s.position - big.position).length() <= room) {
        out[by_size[k]] = true;
        break;
      }
    }
  }
  return out;
}

float star_speed(float dist, const NovaConfig& c) {
  const float f = std::pow(1.0f - std::min(dist / c.nova_size, 1.0f), c.ease_out);
  return c.speed * (1.0f - 0.8f * (1.0f - f));
}

void move_stars(std::vector<NovaStar>& stars, const NovaConfig& c, float dt) {
  for (NovaStar& s : stars) {
    const float factor = star_speed((s.position - c.position).length(), c);
    // Speed comes from the current settings each frame, so changing them alters stars already in
    // flight. A zero velocity has no direction to normalise, so that star stays put.
    if (s.velocity.length_squared() > 0.0f) s.position = s.position + s.velocity.normalize() * (factor * dt);
  }
}

BangFrame bang_frame(const BangFx& fx, float age) {
  float t = age / fx.duration;
  // A zero duration gives infinity, or NaN at age 0; both end up as 1, a flash that is over.
  t = std::isnan(t) ? 1.0f : std::min(t, 1.0f);
  // Most of the growth comes early: t = 0.1 gives 0.5 and t = 0.5 about 0.97. The formula stops
  // just short of 1, hence the separate case at the end.
  const float grow = t < 1.0f ? 1.0f - std::pow(2.0f, -10.0f * t) : 1.0f;
  float a = fx.alpha;
  // fade_start is a fraction of the life, not seconds. With 0.7, t = 0.85 is halfway through the
  // fade and leaves half the alpha.
  if (t >= fx.fade_start) a = fx.alpha * (1.0f - std::clamp((t - fx.fade_start) / (1.0f - fx.fade_start), 0.0f, 1.0f));
  return {grow * fx.scale_max, a, t >= 1.0f || a <= 0.0f};
}

namespace {

// False when there is no scene camera to put the flash in front of.
bool spawn_bang(quorvel_ecs::Commands& commands, Assets<Mesh>& meshes, Assets<StandardMaterial>& materials,
                const quorvel_asset::AssetServer& server, const SceneCameras& cameras, const BangFx& fx) {
  auto camera = cameras.single();
  // rehearse_bang_fx keeps this false and tries again on its next run; spawn_bang_fx drops it, so
  // a burst without a camera simply has no bang picture.
  if (camera.is_err()) return false;
  StandardMaterial m;
  m.base_color_texture = server.load<quorvel_image::image::Image>(kBangTexture);
  m.base_color = quorvel_color::Color(Srgba{1.0f, 1.0f, 1.0f, fx.alpha});
  // update_bang_fx fades the flash through the alpha of base_color, which needs blending to show.
  m.alpha_mode = quorvel_render::alpha::AlphaMode::Blend();
  m.unlit = true;
  // Each flash gets its own material, so fading one leaves another untouched. It starts at scale 0
  // to stay unseen until update_bang_fx first sizes it.
  const Entity flash =
      commands
          .spawn(std::tuple{Mesh3d{meshes.add(bang_quad())}, MeshMaterial3d<StandardMaterial>{materials.add(std::move(m))},
                            Transform::from_xyz(0.0f, 0.0f, -0.5f).with_scale(Vec3{0, 0, 0}), fx})
          .id();
  // As the camera's child it stays half a unit in front of the view however the camera moves.
  quorvel_hierarchy::child_builder::add_child(commands, camera.value().get(), flash);
  return true;
}

}  // namespace

// The panel's values are copied into the flash, so changing them later affects the next flash, not
// this one.
void spawn_bang_fx(quorvel_ecs::Commands& commands, Assets<Mesh>& meshes, Assets<StandardMaterial>& materials,
                   const quorvel_asset::AssetServer& server, const SceneCameras& cameras, const ui::UiConfigs& ui) {
  (void)spawn_bang(commands, meshes, materials, server, cameras,
                   BangFx{0.0f, ui.bang_duration, ui.bang_fade_start, ui.bang_scale_max, ui.bang_opacity});
}

NovaStarsAhead make_stars_ahead(Assets<Mesh>& meshes, Assets<StandardMaterial>& materials, const NovaConfig& config) {
  NovaStarsAhead ahead;
  ahead.seed = random::os_seed();
  random::SeededRng rng(ahead.seed);
  ahead.mesh = meshes.add(icosphere(2));
  // Only brightness and materials are kept. Positions, velocities and sizes are drawn again at the
  // burst, so changes to those settings still take effect.
  for (const NovaStar& s : draw_stars(rng, config)) {
    ahead.brightness.push_back(s.brightness);
    ahead.materials.push_back(materials.add(star_material(s.brightness)));
  }
  return ahead;
}

void preload_nova_assets(quorvel_ecs::Commands commands, Res<quorvel_asset::AssetServer> server,
                         ResMut<Assets<Mesh>> meshes, ResMut<Assets<StandardMaterial>> materials,
                         Res<NovaConfig> config) {
  commands.insert_resource(NovaPreload{server->load<quorvel_image::image::Image>(kBangTexture),
                                       server->load<quorvel_audio::audio_source::AudioSource>(kBangSound)});
  commands.insert_resource(make_stars_ahead(*meshes, *materials, *config));
}

void rehearse_bang_fx(quorvel_ecs::Commands commands, ResMut<Assets<Mesh>> meshes,
                      ResMut<Assets<StandardMaterial>> materials, Res<quorvel_asset::AssetServer> server,
                      SceneCameras cameras, Res<ui::UiConfigs> ui, quorvel_ecs::Local<BangRehearsed> rehearsed) {
  if (rehearsed->value) return;
  // The latch is set only by a successful spawn, so this keeps trying until there is a camera and
  // then never runs again. fade_start is a fraction, so at 0.7 the fade begins 2.1 s into the 3 s.
  rehearsed->value = spawn_bang(commands, *meshes, *materials, *server, cameras,
                                BangFx{0.0f, kBangRehearsalSeconds, ui->bang_fade_start, ui->bang_scale_max, ui->bang_opacity});
}

void setup_nova(quorvel_ecs::Commands commands, ResMut<Assets<Mesh>> meshes, ResMut<Assets<StandardMaterial>> materials,
                Res<NovaConfig> config) {
  QUORVEL_INFO(kNovaTarget, "Configurando sistema Nova");
  auto mesh = meshes->add(icosphere(4));
  auto material = materials->add(central_star_material());
  // The resource takes copies of the handles before the originals are moved into build_nova.
  commands.insert_resource(NovaCentralAssets{mesh, material});
  if (config->enabled) build_nova(commands, std::move(mesh), std::move(material), *config);
}

void spawn_nova_on_enable(quorvel_ecs::Commands commands, ResMut<Assets<Mesh>> meshes,
                          ResMut<Assets<StandardMaterial>> materials, Res<NovaConfig> config,
                          Query<Entity, With<NovaRenderer>> novas, std::optional<Res<NovaCentralAssets>> held) {
  // An existing NovaRenderer means the nova is already there; without this test each enabled frame
  // would spawn another.
  if (!config->enabled || !novas.is_empty()) return;
  if (held)
    build_nova(commands, (*held)->mesh, (*held)->material, *config);
  else
    build_nova(commands, meshes->add(icosphere(4)), materials->add(central_star_material()), *config);
}

void despawn_nova_on_disable(quorvel_ecs::Commands commands, Res<NovaConfig> config, quorvel_ecs::Local<WasEnabled> was,
                             Query<Entity, With<NovaRenderer>> novas, Query<Entity, With<CentralStar>> centrals,
                             Query<Entity, With<NovaStarEntity>> stars) {
  // Acts only on the change from enabled to disabled; was holds the value from the previous run
  // and starts false, so a nova that begins disabled triggers nothing.
  if (!config->enabled && was->value) {
    // The three kinds are spawned as separate entities without a common parent, so each needs its
    // own pass.
    for (Entity e : novas) quorvel_hierarchy::hierarchy::despawn_tree(commands, e);
    for (Entity e : centrals) quorvel_hierarchy::hierarchy::despawn_tree(commands, e);
    for (Entity e : stars) quorvel_hierarchy::hierarchy::despawn_tree(commands, e);
    QUORVEL_INFO(kNovaTarget, "Nova: entidades eliminadas al desactivar");
  }
  was->value = config->enabled;
}

void sync_nova_config_from_ui(Res<ui::UiConfigs> ui, Res<scene3d::resources::AnimationTool> tool,
                              ResMut<NovaConfig> config) {
  // During playback, or while the scrub position differs from the current time, NovaConfig keeps
  // the values it has instead of taking the panel's.
  if (tool->is_playing || tool->scrub_time != tool->current_time) return;
  *config = ui->nova;
}

// Steps each nova by one frame, with at most one state change per call. Both entity queries write
// Transform, and Without<CentralStar> keeps them from overlapping.
void update_nova_system(Res<quorvel_time::Time<>> time, Res<NovaConfig> config,
                        Query<NovaEffect&, With<NovaRenderer>> effects,
                        Query<std::tuple<Transform&, CentralStar&>> centrals,
                        Query<std::tuple<Transform&, Visibility&, const NovaStarEntity&>, Without<CentralStar>> star_entities,
                        quorvel_ecs::Commands commands, ResMut<Assets<Mesh>> meshes,
                        ResMut<Assets<StandardMaterial>> materials, Res<quorvel_asset::AssetServer> server,
                        SceneCameras cameras, Res<ui::UiConfigs> ui, std::optional<ResMut<NovaStarsAhead>> ahead) {
  const NovaConfig& c = *config;
  // Disabled means frozen: countdown and stars keep their values until the nova is enabled again,
  // reset or despawned.
  if (!c.enabled) return;
  const float dt = time->delta_secs();
  for (auto effect : effects) {
    NovaEffect& e = *effect;
    switch (e.state) {
      case NovaState::Countdown:
        // Time left over is not carried on: 0.010 s remaining and a 0.016 s frame start the
        // shrinking on the next frame, from zero.
        e.countdown -= dt;
        if (e.countdown > 0.0f) break;
        e.state = NovaState::Shrinking;
        QUORVEL_INFO(kNovaTarget, "Nova: iniciando reducción de estrella central");
        break;
      case NovaState::Shrinking: {
        if (!e.central_star) break;
        auto central = centrals.get(*e.central_star);
        // Without its central star the effect stays in Shrinking and does not burst.
        if (central.is_err()) break;
        auto [transform, star] = central.value().get();
        star->shrink_elapsed += dt;
        const float t = std::min(star->shrink_elapsed / star->shrink_duration, 1.0f);
        // Shrinks to a twentieth, not to nothing: 0.25 s into the default 0.5 s the scale is
        // 0.525, and at the end 0.05.
        star->scale = 1.0f - 0.95f * t;
        transform->scale = Vec3{star->scale, star->scale, star->scale};
        // exploded allows one burst per central star until a reset replaces the component.
        if (t < 1.0f || star->exploded) break;
        star->exploded = true;
        e.state = NovaState::Exploding;
        e.stars.clear();
        spawn_explosion(e, c, commands, *meshes, *materials, *server, cameras, *ui, ahead ? &**ahead : nullptr);
        break;
      }
      case NovaState::Exploding: {
        move_stars(e.stars, c, dt);
        // Tested after the move, so it matches the positions written below. Once nothing is
        // enclosed the pairwise test is skipped for an all-false list of the same length.
        const std::vector<bool> enclosed =
            e.any_enclosed ? enclosed_stars(e.stars, e.star_bounds) : std::vector<bool>(e.stars.size(), false);
        for (auto [transform, visibility, star] : star_entities) {
          // A reset empties e.stars, so an entity whose index no longer has a slot is passed over.
          if (star.index >= e.stars.size()) continue;
          transform->translation = e.stars[star.index].position;
          if (e.any_enclosed && visibility.get() != star_visibility(enclosed[star.index]))
            *visibility = star_visibility(enclosed[star.index]);
        }
        // Updated after the loop on purpose: in the frame where the last enclosed star comes free
        // the flag is still true, so the loop makes that star visible. Clearing it earlier would
        // leave the star hidden.
        e.any_enclosed = std::find(enclosed.begin(), enclosed.end(), true) != enclosed.end();
        // An empty list counts as all out, so a burst of zero stars finishes on its first
        // Exploding frame.
        const bool all_out = std::all_of(e.stars.begin(), e.stars.end(), [&](const NovaStar& s) {
          return (s.position - c.position).length() > c.nova_size;
        });
        if (all_out) {
          e.state = NovaState::Finished;
          QUORVEL_INFO(kNovaTarget, "Nova: explosión completada");
        }
        break;
      }
      // The star entities stay where they stopped until a reset or a disable removes them.
      case NovaState::Finished: break;
    }
  }
}

void process_nova_reset_request(quorvel_ecs::Commands commands, Query<NovaEffect&, With<NovaRenderer>> effects,
                                Query<std::tuple<Transform&, CentralStar&>> centrals,
                                Query<Entity, With<NovaStarEntity>> stars, ResMut<ui::UiConfigs> ui,
                                ResMut<scene3d::systems::NovaSkyboxState> skybox,
                                Query<Entity, With<scene3d::components::NovaSkybox>> skyboxes, Res<NovaConfig> config,
                                ResMut<NovaResetRequest> request, ResMut<Assets<Mesh>> meshes,
                                ResMut<Assets<StandardMaterial>> materials,
                                std::optional<ResMut<NovaStarsAhead>> ahead) {
  if (!request.get().requested) return;
  // The next burst gets its own stars, made now rather than when it bursts.
  if (ahead && (*ahead)->used) **ahead = make_stars_ahead(*meshes, *materials, *config);
  for (Entity e : stars) quorvel_hierarchy::hierarchy::despawn_tree(commands, e);
  skybox->remaining = 0.0f;
  skybox->elapsed = 0.0f;
  skybox->counting = false;
  skybox->last_nova_enabled = false;
  ui->skybox_test = false;
  // This clears the panel's copy, not NovaConfig, which follows through sync_nova_config_from_ui
  // and so not during playback. A nova that stays enabled is rewound below; otherwise
  // despawn_nova_on_disable removes it.
  ui->nova.enabled = false;
  ui->nova.running = false;
  for (Entity e : skyboxes) commands.despawn(e);
  if (auto only = effects.single(); only.is_ok()) {
    NovaEffect& e = *only.value().get();
    e.state = NovaState::Countdown;
    // Taken from the current settings, so a countdown changed since the nova was spawned applies
    // from here.
    e.countdown = config->explosion_countdown;
    e.stars.clear();
    if (e.central_star) {
      if (auto central = centrals.get(*e.central_star); central.is_ok()) {
        auto [transform, star] = central.value().get();
        // The configured position may have moved since the star was spawned. The fresh CentralStar
        // below also clears exploded and shrink_elapsed, without which the next countdown could
        // not end in a burst.
        transform->translation = config->position;
        transform->scale = Vec3{1, 1, 1};
        *star = CentralStar{};
      }
    }
  }
  request->requested = false;
  QUORVEL_INFO(kNovaTarget, "Nova reseteada (por solicitud)");
}

void motion_blur_during_nova_explosion(
    quorvel_ecs::Commands commands, Query<const NovaEffect&, With<NovaRenderer>>,
    Query<std::tuple<Entity, quorvel_ecs::Option<const quorvel_core_pipeline::motion_blur::MotionBlur&>>,
          With<scene3d::components::Scene3DCamera>>
        cameras,
    Res<ui::UiConfigs>) {
  // Does not depend on the nova's state: a scene camera found with MotionBlur loses it on any run.
  // The optional query also matches cameras without it, which are skipped.
  for (auto [e, blur] : cameras)
    if (blur) commands.entity(e).remove<quorvel_core_pipeline::motion_blur::MotionBlur>();
}

void bang_fx_test_spawner(quorvel_ecs::Commands commands, ResMut<Assets<Mesh>> meshes,
                          ResMut<Assets<StandardMaterial>> materials, Res<quorvel_asset::AssetServer> server,
                          SceneCameras cameras, Res<ui::UiConfigs> ui, Query<Entity, With<BangFx>> flashes) {
  // While the test is on, a new flash follows as soon as the last has gone. A flash from a burst
  // or the rehearsal also counts and holds it back.
  if (ui->bang_test && flashes.is_empty()) spawn_bang_fx(commands, *meshes, *materials, *server, cameras, *ui);
}

void update_bang_fx(Res<quorvel_time::Time<>> time,
                    Query<std::tuple<Entity, Transform&, const BangFx&, const MeshMaterial3d<StandardMaterial>&>> flashes,
                    ResMut<Assets<StandardMaterial>> materials, quorvel_ecs::Commands commands) {
  const float dt = time->delta_secs();
  for (auto [e, transform, fx, material] : flashes) {
    const float age = fx.age + dt;
    const BangFrame f = bang_frame(fx, age);
    transform->scale = Vec3{f.scale, f.scale, f.scale};
    // If the material is gone the flash still grows and ends on time, only without fading.
    if (StandardMaterial* m = materials->get_mut(material.handle.id()))
      m->base_color = quorvel_color::Color(Srgba{1.0f, 1.0f, 1.0f, f.alpha});
    if (f.done) {
      quorvel_hierarchy::hierarchy::despawn_tree(commands, e);
    } else {
      // The query gives fx read-only, so the new age goes back as a replaced component. This
      // happens only while the flash lives, so nothing is inserted on an entity that was just
      // despawned.
      BangFx next = fx;
      next.age = age;
      commands.entity(e).insert(next);
    }
  }
}

}  // namespace velmora::nova
