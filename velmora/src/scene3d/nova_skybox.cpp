/*
 * Shows the sky sphere around the 3D camera: it waits out a countdown, grows to the panel's size
 * and is removed when the nova is switched off. manage_nova_skybox drives this from
 * NovaSkyboxState, where it also keeps the mesh and material that the rehearsal borrows. The
 * rehearsal puts a tiny copy in the scene once and removes it after some ready frames or a time
 * limit. When the authoring tool starts playing, the remembered nova state is cleared, so a nova
 * that is still enabled starts the countdown over.
 */
#include <algorithm>
#include <cmath>

#include "quorvel_hierarchy/hierarchy.hpp"
#include "quorvel_image/image_loader.hpp"
#include "quorvel_math/quat.hpp"
#include "quorvel_mesh/primitives.hpp"
#include "quorvel_render/view/visibility.hpp"
#include "velmora/src/nova_effect.hpp"

namespace velmora::scene3d::systems {

namespace {
using quorvel_math::Vec3;
using quorvel_pbr::pbr_material::StandardMaterial;
// Time for `elapsed` to go from 0 to 1; despite its name, `elapsed` holds that fraction and not
// seconds.
constexpr float kRevealSeconds = 1.5f;
// Above zero, since a zero scale would leave the transform without an inverse.
constexpr float kHiddenScale = 0.01f;
constexpr float kPi = 3.14159265f;
// The sphere's faces lie a little inside its unit vertices.
constexpr float kInscribed = 0.95f;

// The sky's sphere with its held mesh and material, never frustum-culled, under `marker`.
template <class Marker>
void spawn_sky(quorvel_ecs::Commands& commands, const NovaSkyboxState& state,
               const quorvel_transform::components::Transform& transform, Marker marker) {
  // No NotShadowCaster here, so a new sphere casts; manage_nova_skybox sets `casting` to true
  // after the call to match.
  commands.spawn(std::tuple{quorvel_render::mesh::components::Mesh3d{state.mesh},
                            quorvel_pbr::pbr_material::MeshMaterial3d<StandardMaterial>{state.material}, transform,
                            quorvel_render::view::visibility::Visibility::Visible,
                            quorvel_render::view::visibility::NoFrustumCulling{}, marker});
}

}  // namespace

void repeat_around(quorvel_image::image::ImageSampler& sampler) {
  using quorvel_image::image::ImageFilterMode;
  // The picture wraps the sphere: it repeats where its edges meet. Whatever else a meta file
  // asks of its sampler stays; without one the picture is filtered linearly.
  if (!sampler.descriptor) {
    quorvel_image::image::ImageSamplerDescriptor linear;
    linear.mag_filter = linear.min_filter = linear.mipmap_filter = ImageFilterMode::Linear;
    sampler.descriptor = linear;
  }
  using quorvel_image::image::ImageAddressMode;
  // Set on both paths, so wrap modes from a meta file are replaced too.
  sampler.descriptor->address_mode_u = sampler.descriptor->address_mode_v = sampler.descriptor->address_mode_w =
      ImageAddressMode::Repeat;
}

namespace {
StandardMaterial skybox_material(const quorvel_asset::AssetServer& server) {
  StandardMaterial m;
  m.base_color_texture =
      server.load_configured<quorvel_image::image::Image, quorvel_image::image_loader::ImageLoaderSettings>(
          "textures/nova/Render.png",
          [](quorvel_image::image_loader::ImageLoaderSettings& s) { repeat_around(s.sampler); });
  m.unlit = true;
  m.cull_mode = quorvel_pbr::pbr_material::Face::Front;  // seen from inside
  m.depth_bias = 0.01f;
  return m;
}
}  // namespace

// Whether some shadow-casting light still reaches a sphere of this radius around `centre`. One
// shadowed sun is enough, since a directional light has no range.
bool sky_can_shadow(float radius, quorvel_math::Vec3 centre,
                    const quorvel_ecs::Query<std::tuple<const quorvel_pbr::light::point_light::PointLight&,
                                                        const quorvel_transform::components::GlobalTransform&>>& points,
                    const quorvel_ecs::Query<std::tuple<const quorvel_pbr::light::spot_light::SpotLight&,
                                                        const quorvel_transform::components::GlobalTransform&>>& spots,
                    const quorvel_ecs::Query<const quorvel_pbr::light::directional_light::DirectionalLight&>& suns) {
  for (const auto& sun : suns)
    if (sun.shadows_enabled) return true;
  // Measures from the light out to the nearest part of the shell. With radius 100 and a light 20
  // from the centre the gap is 80: range 60 falls short, range 90 reaches. A light outside the
  // sphere gives a negative gap and counts as reaching, and so does a NaN, because the comparison
  // is negated.
  const auto reaches = [&](bool shadows, float range, const quorvel_transform::components::GlobalTransform& at) {
    return shadows && !(radius - (at.translation() - centre).length() > range);
  };
  for (auto [light, at] : points)
    if (reaches(light.shadows_enabled, light.range, at)) return true;
  for (auto [light, at] : spots)
    if (reaches(light.shadows_enabled, light.range, at)) return true;
  return false;
}

// Makes the held assets, turns switch changes into a countdown or a removal, then places the
// sphere for this frame. The Without filters keep the sky and camera queries apart, so moving the
// sphere can't touch the camera's transform.
void manage_nova_skybox(quorvel_ecs::Commands commands, quorvel_ecs::Res<quorvel_asset::AssetServer> server,
                        quorvel_ecs::ResMut<quorvel_asset::Assets<quorvel_mesh::mesh::Mesh>> meshes,
                        quorvel_ecs::ResMut<quorvel_asset::Assets<StandardMaterial>> materials,
                        quorvel_ecs::ResMut<NovaSkyboxState> state, quorvel_ecs::ResMut<ui::UiConfigs> ui,
                        quorvel_ecs::Res<nova::NovaConfig> config,
                        quorvel_ecs::Query<const nova::NovaEffect&, quorvel_ecs::With<nova::NovaRenderer>>,
                        quorvel_ecs::Query<std::tuple<quorvel_ecs::Entity, quorvel_transform::components::Transform&>,
                                           std::tuple<quorvel_ecs::With<components::NovaSkybox>,
                                                      quorvel_ecs::Without<components::Scene3DCamera>>>
                            skyboxes,
                        quorvel_ecs::Query<const quorvel_transform::components::Transform&,
                                           std::tuple<quorvel_ecs::With<components::Scene3DCamera>,
                                                      quorvel_ecs::Without<components::NovaSkybox>>>
                            cameras,
                        quorvel_ecs::Res<quorvel_time::Time<>> time,
                        quorvel_ecs::Query<std::tuple<const quorvel_pbr::light::point_light::PointLight&,
                                                      const quorvel_transform::components::GlobalTransform&>>
                            point_lights,
                        quorvel_ecs::Query<std::tuple<const quorvel_pbr::light::spot_light::SpotLight&,
                                                      const quorvel_transform::components::GlobalTransform&>>
                            spot_lights,
                        quorvel_ecs::Query<const quorvel_pbr::light::directional_light::DirectionalLight&> suns) {
  NovaSkyboxState& s = *state;
  // Made on the first frame, not at the first reveal: the picture then has loaded and its
  // material is ready while the sphere is still small enough to cast, so the opening's reveal
  // also makes the shadow pipeline the nova's reveal uses.
  if (!s.mesh.is_strong()) {
    // A failed build stores an empty mesh, so the handle is still set and the build is not tried
    // again every frame.
    auto mesh = quorvel_mesh::primitives::ico_sphere_mesh(4);
    s.mesh = meshes->add(mesh.is_ok() ? std::move(mesh.value()) : quorvel_mesh::mesh::Mesh{});
  }
  if (!s.material.is_strong()) s.material = materials->add(skybox_material(*server));
  const bool enabled = config->enabled;
  const float dt = time->delta_secs();
  const ui::UiConfigs& panel = ui.get();
  // Panel degrees to radians plus a half turn: a yaw of 90 gives 1.571 + 3.142 = 4.712, or 270
  // degrees.
  const quorvel_math::Quat q = quorvel_math::Quat::from_rotation_y(panel.skybox_yaw_deg * (kPi / 180.0f) + kPi);
  auto despawn_all = [&] {
    for (auto [e, t] : skyboxes) quorvel_hierarchy::hierarchy::despawn_tree(commands, e);
  };
  auto arm = [&] {
    s.counting = true;
    s.remaining = panel.skybox_countdown;
    s.elapsed = 0.0f;
  };
  // Acts only on the frame the switch goes on; holding it on does not restart the countdown. These
  // checks must come before the last_ values are updated.
  if (panel.skybox_test && !s.last_trigger) arm();
  if (enabled && !s.last_nova_enabled) {
    // Left on, the test switch would show the sky at full size at once instead of growing it.
    ui->skybox_test = false;
    arm();
    despawn_all();
  } else if (!enabled && s.last_nova_enabled) {
    s.counting = false;
    s.remaining = 0.0f;
    s.elapsed = 0.0f;
    despawn_all();
  }
  s.last_nova_enabled = enabled;
  s.last_trigger = panel.skybox_test;

  auto camera = cameras.single();
  const Vec3 centre = camera.is_ok() ? camera.value().get().translation : config->position;
  if (s.counting) {
    // Reaching zero starts the reveal in that same frame. With a countdown of 0.03 and frames of
    // 0.016, the first leaves 0.014 and waits, the second gives -0.002 and goes on. `counting`
    // stays true after the reveal, so the sphere keeps following the camera.
    s.remaining -= dt;
    if (s.remaining > 0.0f) {
      for (auto [e, t] : skyboxes) {
        *t = quorvel_transform::components::Transform::from_translation(centre).with_rotation(q).with_scale(Vec3{kHiddenScale, kHiddenScale, kHiddenScale});
        if (!s.casting) commands.entity(e).remove<quorvel_pbr::light::NotShadowCaster>();
      }
      s.casting = true;
      return;
    }
    s.elapsed = std::clamp(s.elapsed + dt / kRevealSeconds, 0.0f, 1.0f);
    const float size = std::max(panel.skybox_size, kHiddenScale);
    if (skyboxes.is_empty()) {
      const float scale = panel.skybox_test ? panel.skybox_size : kHiddenScale;
      spawn_sky(commands, s,
                quorvel_transform::components::Transform::from_translation(centre).with_rotation(q).with_scale(
                    Vec3{scale, scale, scale}),
                components::NovaSkybox{});
      s.casting = true;
      // Should the test be switched off later, the sphere then stays at full size instead of
      // growing again.
      if (panel.skybox_test) s.elapsed = 1.0f;
    } else {
      const float g = panel.skybox_test ? size : size * s.elapsed;
      // The floor matters in the first frames of a small sky: size 0.5 at `elapsed` 0.01 gives
      // 0.005, raised to 0.01.
      const float scale = std::max(g, kHiddenScale);
      // Grown past every light's reach, it would still fill each shadow cube face.
      const bool casting = sky_can_shadow(scale * kInscribed, centre, point_lights, spot_lights, suns);
      for (auto [e, t] : skyboxes) {
        *t = quorvel_transform::components::Transform::from_translation(centre).with_rotation(q).with_scale(Vec3{scale, scale, scale});
        // `casting` mirrors whether the marker is absent, so components are changed only when the
        // answer flips, not on every frame.
        if (casting == s.casting) continue;
        if (casting) {
          commands.entity(e).remove<quorvel_pbr::light::NotShadowCaster>();
        } else {
          commands.entity(e).insert(quorvel_pbr::light::NotShadowCaster{});
        }
      }
      s.casting = casting;
    }
  } else if (panel.skybox_test) {
    // Reached when the count was ended while the test switch is still on, as when the nova is
    // disabled during a test.
    despawn_all();
  }
}

// Works across frames: one run spawns the sphere, later ones count frames and despawn it, and
// `done` then ends every further run. The sphere carries NovaSkyRehearsal rather than NovaSkybox,
// so manage_nova_skybox neither moves nor despawns it.
void rehearse_nova_sky_shadow(
    quorvel_ecs::Commands commands, quorvel_ecs::Res<quorvel_asset::AssetServer> server,
    quorvel_ecs::Res<quorvel_asset::Assets<StandardMaterial>> materials, quorvel_ecs::Res<NovaSkyboxState> state,
    quorvel_ecs::Res<quorvel_time::Time<>> time,
    quorvel_ecs::Query<std::tuple<quorvel_ecs::Entity, NovaSkyRehearsal&>> rehearsals,
    quorvel_ecs::Query<const quorvel_transform::components::Transform&, quorvel_ecs::With<components::Scene3DCamera>>
        cameras,
    quorvel_ecs::Local<SkyRehearsed> done) {
  if (done->value) return;
  if (rehearsals.is_empty()) {
    auto camera = cameras.single();
    // The handles are made by manage_nova_skybox, so this is tried again on later frames until
    // they and a single camera exist.
    if (!state->mesh.is_strong() || !state->material.is_strong() || camera.is_err()) return;
    spawn_sky(commands, *state,
              quorvel_transform::components::Transform::from_translation(camera.value().get().translation)
                  .with_scale(Vec3{kHiddenScale, kHiddenScale, kHiddenScale}),
              NovaSkyRehearsal{});
    return;
  }
  // A picture that failed will never make the material ready: waiting longer gains nothing.
  const StandardMaterial* material = materials->get(state->material.id());
  bool settled = material != nullptr;
  if (material && material->base_color_texture) {
    const auto load = server->load_state(material->base_color_texture->id().untyped());
    settled = load.is_loaded() || load.is_failed();
  }
  for (auto [e, rehearsal] : rehearsals) {
    if (settled) ++rehearsal->frames_ready;
    // The limit is held against the clock's total, not the time since the spawn, and applies even
    // if the picture never settles.
    if (rehearsal->frames_ready >= kSkyRehearsalFrames || time->elapsed_secs() >= kSkyRehearsalSeconds) {
      commands.entity(e).despawn();
      done->value = true;
    }
  }
}

void trigger_nova_reset_on_play_start(quorvel_ecs::Local<WasPlaying> was,
                                      quorvel_ecs::Res<resources::AnimationTool> tool,
                                      quorvel_ecs::ResMut<nova::NovaResetRequest> request,
                                      quorvel_ecs::ResMut<NovaSkyboxState> state) {
  if (tool->is_playing && !was->value) {
    request->requested = true;
    state->counting = false;
    state->remaining = 0.0f;
    state->elapsed = 0.0f;
    // An enabled nova then looks newly enabled to manage_nova_skybox, which removes the old sphere
    // and arms the countdown again.
    state->last_nova_enabled = false;
  }
  was->value = tool->is_playing;
}

}  // namespace velmora::scene3d::systems
