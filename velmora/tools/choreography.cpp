#include "velmora/tools/choreography.hpp"

#include "velmora/src/scene3d/animation_file.hpp"

namespace velmora_choreography {

namespace {

using velmora::scene3d::AnimationSnapshot;
using V = quorvel_math::Vec3;

// Values every snapshot shares unless it says otherwise: the astronaut in front of the
// camera, lights on, bloom on, the starfield placed far behind the scene (negative z).
AnimationSnapshot base(const char* name, float duration) {
  AnimationSnapshot s;
  s.name = name;
  s.duration = duration;
  s.position = V{0.0f, 0.0f, 0.0f};
  s.rotation = V{0.0f, 0.0f, 0.0f};
  s.model_animation_speed = 1.0f;
  s.camera_config.position = V{0.0f, 1.2f, 6.0f};
  s.camera_config.rotation = V{-8.0f, 0.0f, 0.0f};
  s.camera_config.fov = 60.0f;
  s.camera_config.near = 0.1f;
  s.camera_config.far = 2000.0f;
  s.lighting_config.enabled = true;
  s.bloom_config.enabled = true;
  s.bloom_config.intensity = 0.3f;
  s.starfield_config.position = V{0.0f, 0.0f, -100.0f};
  s.starfield_config.rotation = V{0.0f, 0.0f, 0.0f};
  s.starfield_config.max_stars = 2000;
  s.starfield_config.spawn_rate = 300.0f;
  s.tunnel_config.position = V{0.0f, 0.0f, -15.0f};
  s.tunnel_config.rotation = V{0.0f, 0.0f, 0.0f};
  s.tunnel_config.scale = V{2.0f, 2.0f, 1.5f};
  s.overlay_config.enabled = false;
  s.blackhole_position = V{-2.5f, 1.0f, -4.0f};
  s.blackhole_config.visible = false;
  s.blackhole_config.scale = 0.3f;
  return s;
}

}  // namespace

velmora::scene3d::AnimationData show_animation() {
  std::vector<AnimationSnapshot> s;

  // The nova's settings, for its own snapshots and the opening.
  velmora::scene3d::NovaSnapshotConfig nova_config;
  nova_config.position = V{0.0f, 0.0f, -6.0f};
  nova_config.explosion_countdown = 3.0f;
  nova_config.star_count = 500;
  nova_config.nova_size = 20.0f;
  nova_config.skybox_countdown = 4.0f;
  nova_config.skybox_size = 200.0f;
  nova_config.skybox_yaw_deg = 30.0f;
  nova_config.enabled = true;

  // The black opening: the fade-in's black covers the frame, and the tunnel, the black hole and
  // the nova's sky are drawn once under it, so their pipelines are ready before anything is
  // seen. The nova's star waits longer than the opening lasts: nothing bursts or sounds there.
  AnimationSnapshot opening = base("opening", kBlackUntil);
  opening.position = V{0.0f, -0.3f, 0.0f};
  opening.tunnel_config.visible = true;
  opening.blackhole_config.visible = true;
  opening.nova_config = nova_config;
  opening.nova_config->explosion_countdown = 2.0f * kBlackUntil;
  opening.nova_config->skybox_countdown = 0.5f;
  s.push_back(opening);

  // The astronaut floats into view while the opening fades in.
  AnimationSnapshot arrival = base("arrival", 7.0f - kBlackUntil);
  arrival.position = V{0.0f, -0.3f, 0.0f};
  s.push_back(arrival);

  // Warp: the starfield streaks past, the astronaut turns, bloom rises.
  AnimationSnapshot warp = base("warp", 6.0f);
  warp.rotation = V{0.0f, 120.0f, 0.0f};
  warp.bloom_config.intensity = 0.6f;
  warp.starfield_config.enabled = true;
  warp.starfield_config.warp_enabled = true;
  warp.starfield_config.intensity = 1.0f;
  warp.starfield_config.duration = 6.0f;
  warp.starfield_config.line_length_multiplier = 1.5f;
  s.push_back(warp);

  // The tunnel, first texture, then the second.
  AnimationSnapshot tunnel_a = base("tunnel", 4.0f);
  tunnel_a.rotation = V{0.0f, 240.0f, 0.0f};
  tunnel_a.camera_config.position = V{0.0f, 0.4f, 4.0f};
  tunnel_a.camera_config.rotation = V{0.0f, 0.0f, 0.0f};
  tunnel_a.tunnel_config.visible = true;
  tunnel_a.tunnel_config.scroll_speed = 2.0f;
  tunnel_a.tunnel_config.selected_texture_index = 0;
  s.push_back(tunnel_a);

  AnimationSnapshot tunnel_b = tunnel_a;
  tunnel_b.name = "tunnel_switch";
  tunnel_b.rotation = V{0.0f, 360.0f, 0.0f};
  tunnel_b.tunnel_config.selected_texture_index = 1;
  tunnel_b.tunnel_config.scroll_speed = 3.0f;
  s.push_back(tunnel_b);

  // The frame-sequence overlay at the right edge, with its sound and a shake, while the black
  // hole appears and grows.
  AnimationSnapshot hole = base("black_hole", 7.0f);
  hole.blackhole_config.visible = true;
  hole.blackhole_config.scale = 0.3f;
  hole.overlay_config.enabled = true;
  hole.overlay_config.start_frame = 0;
  hole.overlay_config.end_frame = 9;
  hole.overlay_config.duration_per_frame = 0.12f;
  hole.overlay_config.loop_sequence = true;
  hole.overlay_config.shake_intensity = 0.2f;
  hole.overlay_config.audio_file = "asustado.ogg";
  s.push_back(hole);

  // The flash: one triangle of white, peaking at half its duration.
  AnimationSnapshot flash = base("flash", 2.0f);
  flash.blackhole_config.visible = true;
  flash.blackhole_config.scale = 2.5f;
  flash.flash_config.enabled = true;
  flash.flash_config.duration = 1.8f;
  flash.flash_config.intensity = 1.0f;
  s.push_back(flash);

  // The nova: countdown, explosion with its bang, then its sky.
  AnimationSnapshot nova = base("nova", 10.0f);
  nova.camera_config.position = V{0.0f, 1.0f, 8.0f};
  nova.camera_config.rotation = V{-5.0f, 0.0f, 0.0f};
  nova.bloom_config.intensity = 0.8f;
  nova.nova_config = nova_config;
  s.push_back(nova);

  // The camera pulls back under the nova's sky.
  AnimationSnapshot farewell = base("farewell", 6.0f);
  farewell.camera_config.position = V{0.0f, 2.0f, 14.0f};
  farewell.camera_config.rotation = V{-10.0f, 10.0f, 0.0f};
  farewell.nova_config = nova_config;
  s.push_back(farewell);

  // The end of the timeline: entered only once playback has stopped (its timestamp is the
  // total), so the finale track plays out over the last image and raises the credits.
  AnimationSnapshot finale = farewell;
  finale.name = "finale";
  finale.duration = 0.0f;
  finale.camera_config.position = V{0.0f, 2.5f, 18.0f};
  velmora::scene3d::AudioFinaleConfig ending;
  ending.enabled = true;
  ending.credits_enabled = true;
  ending.audio_file = "morvek_final1.ogg";
  ending.credits_duration = 30.0f;
  finale.audio_finale = ending;
  s.push_back(finale);

  float t = 0.0f;
  for (AnimationSnapshot& snap : s) {
    snap.timestamp = t;
    t += snap.duration;
  }
  return velmora::scene3d::AnimationData{"New Animation", std::move(s), t, false};
}

velmora::scene3d::master_timeline::MasterTimelineData show_master_timeline() {
  const auto animation = show_animation();
  velmora::scene3d::master_timeline::MasterTimelineData data;
  data.entries.push_back({animation.name, animation.total_duration});
  data.total_duration = animation.total_duration;
  data.auto_play = true;
  return data;
}

std::vector<Section> show_sections() {
  static const velmora::scene3d::AnimationData animation = show_animation();
  std::vector<Section> out;
  for (const AnimationSnapshot& s : animation.snapshots) out.push_back({s.name, s.timestamp});
  return out;
}

std::string_view section_at(float show_time) {
  static const std::vector<Section> sections = show_sections();
  std::string_view name = sections.front().name;
  for (const Section& s : sections) {
    if (show_time >= s.start) name = s.name;
  }
  return name;
}

Texts show_texts() {
  Texts out;
  auto animation = velmora::scene3d::animation_file::write_animation_document(show_animation());
  if (animation.is_err()) {
    out.error = animation.error().message;
    return out;
  }
  auto timeline = velmora::scene3d::master_timeline::write_master_timeline_document(show_master_timeline());
  if (timeline.is_err()) {
    out.error = timeline.error().message;
    return out;
  }
  out.animation = std::move(animation.value());
  out.master_timeline = std::move(timeline.value());
  return out;
}

}  // namespace velmora_choreography
