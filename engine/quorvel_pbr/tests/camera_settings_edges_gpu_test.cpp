// Camera-wide numbers at the edges of a float (NaN, the infinities, +-1e38, -1, 0, a denormal)
// through extraction to the pictures of two HDR cameras read back on lavapipe as half floats.
// Camera A holds the setting under test, camera B sees the same lit quad without it. A refused
// value keeps A's last good picture bit for bit, with one warning naming the camera or volume and
// the setting; a drawable one changes A alone; B never changes, no pixel stops being finite and
// the GPU layer says nothing.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "offscreen_draw_support.hpp"
#include "quorvel_pbr/fog.hpp"
#include "quorvel_pbr/light/directional_light.hpp"
#include "quorvel_pbr/light/spot_light.hpp"
#include "quorvel_pbr/material.hpp"
#include "quorvel_pbr/pbr_material.hpp"
#include "quorvel_pbr/volumetric_fog.hpp"
#include "quorvel_render/camera/camera.hpp"
#include "quorvel_render/mesh/components.hpp"
#include "quorvel_transform/components/transform.hpp"
#include "quorvel_utils/testing.hpp"

namespace camera_settings_edges_gpu_test {
namespace {

using quorvel_ecs::Entity;
using quorvel_pbr::fog::DistanceFog;
using quorvel_pbr::fog::FogFalloff;
using quorvel_pbr::pbr_material::StandardMaterial;
using quorvel_pbr::volumetric_fog::FogVolume;
using quorvel_pbr::volumetric_fog::VolumetricFog;
using quorvel_pbr::volumetric_fog::VolumetricLight;
using quorvel_transform::components::transform::Transform;
using quorvel_utils::log::LevelFilter;
using offscreen_draw::all_finite;
using offscreen_draw::gpu_messages;
using offscreen_draw::Picture;
using offscreen_draw::same_bits;

constexpr float kNan = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();
// 1e38 is finite, so a setting that keeps the default range must draw it, while one capped at
// kBrightest must refuse it. The last value, 1e-40, lies below the smallest normal float and still
// passes a lowest bound of 0.
constexpr std::array<float, 8> kEdges = {kNan, kInf, -kInf, 1e38f, -1e38f, -1.0f, 0.0f, 1e-40f};

// The text is searched for in log messages as well as shown in traces, so its format matters:
// 1e38f gives "1e+38" and the denormal 1e-40f gives "9.99995e-41".
std::string describe(float v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
  char text[32];
  std::snprintf(text, sizeof text, "%g", double(v));
  return text;
}
// The fault expected for `v` when the setting must lie in [lowest, highest].
std::optional<std::string> expected(const std::string& name, float v, float lowest, float highest) {
  // NaN goes first because every ordered comparison with it is false: the range check below would
  // let it through as drawable. Infinities come next, so they get their own wording whatever the
  // range is.
  if (std::isnan(v)) return "its " + name + " is NaN";
  if (std::isinf(v)) return "its " + name + " is " + (v > 0 ? "infinite" : "-infinite");
  // Both bounds are inclusive: with a lowest of 0, the value 0 passes and -1 gives "its density is
  // -1, outside". The text stops at "outside", so whatever a message says after that word is not
  // compared.
  if (v < lowest || v > highest) return "its " + name + " is " + describe(v) + ", outside";
  return std::nullopt;
}

// One camera-wide number: where it lives, how to set it, the range it is kept to.
struct Setting {
  // Goes into the expected fault text, so it has to be spelled as the warning spells it, channel
  // included ("color red").
  std::string name;
  // Writes the value on the entity given to sweep as holder; a setter for a world resource ignores
  // that entity.
  std::function<void(quorvel_ecs::World&, Entity, float)> set;
  // The default range takes every finite float, leaving NaN and the infinities as the refused
  // values. The lower bound is -max() because min() is the smallest positive normal float.
  float lowest = -std::numeric_limits<float>::max();
  float highest = std::numeric_limits<float>::max();
};

// g++ 12 at -O2 takes the material's empty texture handles for uninitialised (a false alarm).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
// Two cameras look at one lit scene: A is the base fixture's `camera`, B is added in SetUp. A test
// gives A, a fog volume or a resource a good state, lists the settings to try, and leaves the
// stepping, comparing and restoring to sweep.
class CameraSettingsEdges : public offscreen_draw::OffscreenDraw {
 protected:
  void SetUp() override {
    OffscreenDraw::SetUp();
    start_app(16);
    auto& views = app.world().get_resource_mut<quorvel_render::camera::manual_texture_view::ManualTextureViews>()->views;
    // Manual views are keyed from 1 and the array from 0: targets[0] becomes view 1, camera A's
    // output, and targets[1] becomes view 2, camera B's.
    for (std::uint32_t i = 0; i < 2; ++i) {
      targets[i] = core3d_test::gpu_context().resources.device.create_texture(
          {"hdr output",
           {size, size, 1},
           1,
           1,
           gpu::TextureDimension::D2,
           gpu::TextureFormat::Rgba16Float,
           gpu::TextureUsages::RENDER_ATTACHMENT | gpu::TextureUsages::TEXTURE_BINDING | gpu::TextureUsages::COPY_SRC,
           {}});
      views[i + 1] = {targets[i].create_view(), size, size, gpu::TextureFormat::Rgba16Float};
    }
    // Set before the copy below, so that B is an HDR camera too.
    app.world().get_mut<quorvel_render::camera::Camera>(camera)->hdr = true;
    // Camera B: camera A's copy on its own target, drawn after it.
    quorvel_render::camera::Camera b = *app.world().get<quorvel_render::camera::Camera>(camera);
    b.target = quorvel_render::camera::RenderTarget::texture_view({2});
    b.order = 1;
    // B has an Exposure of its own and gets none of the fog components the tests insert on A. That
    // separation is what lets sweep demand an identical picture from B throughout.
    other = app.world()
                .spawn(std::tuple{quorvel_core_pipeline::core_3d::camera_3d::Camera3d{}, b,
                                  quorvel_render::view::Msaa::Off, quorvel_core_pipeline::tonemapping::Tonemapping::None,
                                  quorvel_core_pipeline::tonemapping::DebandDither::Disabled,
                                  quorvel_render::camera::Exposure{0.0f}})
                .id();
    // Left lit, unlike a plain unlit quad, so the picture depends on the sun below and on the
    // camera's exposure.
    StandardMaterial grey;
    grey.base_color = quorvel_color::Color(quorvel_color::LinearRgba{0.6f, 0.6f, 0.6f, 1});
    app.world().spawn(std::tuple{quorvel_render::mesh::Mesh3d{add(offscreen_draw::facing_quad(6.0f))},
                                 quorvel_pbr::material::MeshMaterial3d<StandardMaterial>{add(grey)},
                                 Transform::from_xyz(0, 0, -12)});
    quorvel_pbr::light::directional_light::DirectionalLight sun;
    sun.illuminance = 3.0f;
    app.world().spawn(std::tuple{sun, Transform::IDENTITY.looking_at({0.3f, -0.2f, -1.0f}, {0, 1, 0})});
  }
  // Camera A's picture and camera B's.
  std::array<Picture, 2> pictures(int updates = 4) {
    // Both textures are read after the same updates, so the two pictures belong to the same frame.
    for (int i = 0; i < updates; ++i) app.update();
    return {offscreen_draw::read_sampled_texture(targets[0].gpu()), offscreen_draw::read_sampled_texture(targets[1].gpu())};
  }

  // Each setting at each edge value on `holder`, from its good state `reset`: refused values keep
  // A's last good picture with one warning naming `who` and the setting; B never changes.
  void sweep(const std::vector<Setting>& settings, Entity holder, const std::string& who,
             const std::function<void()>& reset,
             const std::function<std::optional<std::string>(float)>& fault_of = {}) {
    // The good state goes in before the reference pictures are taken, so the caller need not have
    // applied it. It must restore everything any setter in the list touches.
    reset();
    const auto good = pictures();
    // A failed assertion here returns from sweep alone; the calling test carries on with its next
    // statement.
    ASSERT_TRUE(all_finite(good[0]) && all_finite(good[1]));
    for (const Setting& s : settings) {
      for (float v : kEdges) {
        SCOPED_TRACE(s.name + " = " + describe(v));
        // A fresh capture for each value makes the record count below belong to that value alone.
        quorvel_utils::testing::ScopedLogCapture logs(LevelFilter::Warn);
        s.set(app.world(), holder, v);
        // Six frames run with the value still in place, so a warning repeated on each frame would
        // break the count of one below.
        const auto seen = pictures(6);
        // Copied before the reset further down, so anything logged while the good value returns is
        // not counted.
        const auto records = logs->records();
        EXPECT_TRUE(all_finite(seen[0]));
        EXPECT_TRUE(same_bits(seen[1], good[1]));
        // An empty fault_of tests false and the setting's own range decides; a given one replaces
        // the range check entirely.
        if (const auto fault = fault_of ? fault_of(v) : expected(s.name, v, s.lowest, s.highest)) {
          EXPECT_TRUE(same_bits(seen[0], good[0]));
          // The loop below passes over an empty list without a word, so this count is what catches
          // a missing warning.
          EXPECT_EQ(records.size(), 1u);
          for (const auto& r : records) {
            EXPECT_NE(r.message.find(who), std::string::npos) << r.message;
            EXPECT_NE(r.message.find(*fault), std::string::npos) << r.message << "\nexpected: " << *fault;
          }
        } else {
          // A drawable value may give any finite picture, but it must leave the log empty from
          // Warn upwards.
          for (const auto& r : records) ADD_FAILURE() << "a drawable value was warned about: " << r.message;
        }
        // Compared with an empty list rather than tested for emptiness, so a failure prints the
        // messages themselves.
        EXPECT_EQ(gpu_messages(), std::vector<std::string>{});
        // The frames after the reset matter as much as the reset: they carry the good value
        // through to the render world before the next edge value is set. Otherwise a drawable
        // value just tried could be the last good one, and the next refused value would keep that
        // picture instead of good[0].
        reset();
        EXPECT_TRUE(same_bits(pictures(2)[0], good[0]));
      }
    }
  }

  // Index 0 is camera A's output and index 1 camera B's, the order pictures returns them in.
  std::array<quorvel_render::render_resource::Texture, 2> targets;
  Entity other;
};
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

// The largest finite half float, (2 - 2^-10) * 2^15, which is the most a channel of the
// Rgba16Float targets can hold.
constexpr float kBrightest = 65504.0f;

// Dereferences the lookup unchecked, so the entity must already have a DistanceFog.
DistanceFog& fog_of(quorvel_ecs::World& w, Entity e) { return *w.get_mut<DistanceFog>(e); }

TEST_F(CameraSettingsEdges, DistanceFogOutsideWhatItCanDrawKeepsTheLastGoodFog) {
  // Builds a whole new fog on each call, so assigning it also undoes a setter that switched the
  // falloff to another kind.
  const auto good_fog = [] {
    DistanceFog f;
    f.color = quorvel_color::Color(quorvel_color::LinearRgba{0.5f, 0.6f, 0.7f, 0.8f});
    f.directional_light_color = quorvel_color::Color(quorvel_color::LinearRgba{1.0f, 0.9f, 0.5f, 0.5f});
    f.falloff.value = FogFalloff::Exponential{0.05f};
    return f;
  };
  // "density" appears twice because two falloff kinds have a field of that name. "start" and "end"
  // keep the default range: a start of 1e38 beyond the end of 30, or an end of -1 before the start
  // of 1, still has to draw without a warning.
  const std::vector<Setting> settings = {
      {"color red",
       [](quorvel_ecs::World& w, Entity e, float v) {
         fog_of(w, e).color = quorvel_color::Color(quorvel_color::LinearRgba{v, 0.6f, 0.7f, 0.8f});
       },
       0.0f, kBrightest},
      {"color alpha",
       [](quorvel_ecs::World& w, Entity e, float v) {
         // Alpha is a fraction, so its upper bound is 1 where the colour channels go up to
         // kBrightest.
         fog_of(w, e).color = quorvel_color::Color(quorvel_color::LinearRgba{0.5f, 0.6f, 0.7f, v});
       },
       0.0f, 1.0f},
      {"directional_light_color green",
       [](quorvel_ecs::World& w, Entity e, float v) {
         fog_of(w, e).directional_light_color = quorvel_color::Color(quorvel_color::LinearRgba{1.0f, v, 0.5f, 0.5f});
       },
       0.0f, kBrightest},
      {"directional_light_exponent",
       [](quorvel_ecs::World& w, Entity e, float v) { fog_of(w, e).directional_light_exponent = v; }, 0.0f},
      {"density", [](quorvel_ecs::World& w, Entity e, float v) { fog_of(w, e).falloff.value = FogFalloff::Exponential{v}; },
       0.0f},
      {"density",
       [](quorvel_ecs::World& w, Entity e, float v) { fog_of(w, e).falloff.value = FogFalloff::ExponentialSquared{v}; },
       0.0f},
      {"start", [](quorvel_ecs::World& w, Entity e, float v) { fog_of(w, e).falloff.value = FogFalloff::Linear{v, 30.0f}; }},
      {"end", [](quorvel_ecs::World& w, Entity e, float v) { fog_of(w, e).falloff.value = FogFalloff::Linear{1.0f, v}; }},
      {"extinction blue",
       [](quorvel_ecs::World& w, Entity e, float v) {
         // One channel varies while the others stay at ordinary values, so a fault can be pinned
         // on the channel named.
         fog_of(w, e).falloff.value = FogFalloff::Atmospheric{{0.05f, 0.05f, v}, {0.02f, 0.02f, 0.02f}};
       },
       0.0f},
      {"inscattering red",
       [](quorvel_ecs::World& w, Entity e, float v) {
         fog_of(w, e).falloff.value = FogFalloff::Atmospheric{{0.05f, 0.05f, 0.05f}, {v, 0.02f, 0.02f}};
       },
       0.0f},
  };
  // Has to come before sweep, whose setters and reset write through the component without checking
  // that it is there.
  app.world().entity_mut(camera).insert(std::tuple{good_fog()});
  sweep(settings, camera, "Camera " + camera.to_string() + "'s distance fog",
        [&] { *app.world().get_mut<DistanceFog>(camera) = good_fog(); });
}

TEST_F(CameraSettingsEdges, AFogVolumeOutsideWhatItCanDrawKeepsItsLastGoodCopy) {
  // The volume spawned below is in the world both cameras share. VolumetricFog goes on camera A
  // alone, which is why B's picture can be required to stay the same.
  VolumetricFog fog;
  fog.ambient_intensity = 0.05f;
  fog.step_count = 16;
  app.world().entity_mut(camera).insert(std::tuple{fog});
  quorvel_pbr::light::spot_light::SpotLight spot;
  spot.intensity = 6000;
  spot.shadows_enabled = true;  // only shadowed lights scatter in fog
  // The aim is 0.5 to the side of straight down, so the direction is not parallel to the up vector
  // given to looking_at.
  app.world().spawn(
      std::tuple{spot, Transform::from_xyz(0, 2.5f, -6).looking_at({0.5f, -2.5f, -6}, {0, 1, 0}), VolumetricLight{}});
  const auto good_volume = [] {
    FogVolume v;
    v.fog_color = quorvel_color::LinearRgba{1.0f, 0.8f, 0.6f, 1};
    v.density_factor = 0.5f;
    return v;
  };
  // Centred at z -6, in front of the quad at z -12.
  Transform box = Transform::from_xyz(0, 0, -6);
  box.scale = {6, 6, 6};
  const Entity volume = app.world().spawn(std::tuple{good_volume(), box}).id();
  // The member pointer is captured by value because the returned setter outlives this call; a
  // reference to m would dangle.
  auto field = [](float FogVolume::*m) {
    return [m](quorvel_ecs::World& w, Entity e, float v) { w.get_mut<FogVolume>(e)->*m = v; };
  };
  // The float just below 1, about 0.99999994. It turns the inclusive check into an open range: the
  // edge value -1 is less than -0.99999994 and so counts as refused, while 0 and 1e-40 are drawn.
  const float most_asymmetric = std::nextafter(1.0f, 0.0f);
  const std::vector<Setting> settings = {
      {"fog_color green",
       [](quorvel_ecs::World& w, Entity e, float v) {
         w.get_mut<FogVolume>(e)->fog_color = quorvel_color::LinearRgba{1.0f, v, 0.6f, 1};
       },
       0.0f, kBrightest},
      {"density_factor", field(&FogVolume::density_factor), 0.0f},
      {"absorption", field(&FogVolume::absorption), 0.0f},
      {"scattering", field(&FogVolume::scattering), 0.0f},
      {"scattering_asymmetry", field(&FogVolume::scattering_asymmetry), -most_asymmetric, most_asymmetric},
      {"light_tint red",
       [](quorvel_ecs::World& w, Entity e, float v) {
         w.get_mut<FogVolume>(e)->light_tint = quorvel_color::LinearRgba{v, 1.0f, 1.0f, 1};
       },
       0.0f, kBrightest},
      {"light_intensity", field(&FogVolume::light_intensity), 0.0f, kBrightest},
  };
  // The holder is the volume, not a camera, so the warning must name the volume even though the
  // effect is judged on camera A's picture.
  sweep(settings, volume, "Fog volume " + volume.to_string(), [&] { *app.world().get_mut<FogVolume>(volume) = good_volume(); });
}

TEST_F(CameraSettingsEdges, AnExposureOrClearColourThatCannotBeDrawnKeepsTheLastGoodOne) {
  // 2^-v / 1.2: infinite at -1e38, zero (a black picture, still finite) at +1e38.
  auto exposure_fault = [](float v) -> std::optional<std::string> {
    // With the full finite range, this reports NaN and the infinities and nothing else.
    if (auto f = expected("exposure_value", v, -std::numeric_limits<float>::max(), std::numeric_limits<float>::max())) {
      return f;
    }
    // Exact equality works because kEdges holds the same literal. The neighbouring edges stay
    // finite: -1 gives 2 / 1.2, about 1.67, and 0 gives about 0.83.
    if (v == -1e38f) return "its linear exposure (2^-exposure_value / 1.2) is infinite";
    return std::nullopt;
  };
  const std::vector<Setting> exposure = {
      {"exposure_value",
       [](quorvel_ecs::World& w, Entity e, float v) { w.get_mut<quorvel_render::camera::Exposure>(e)->exposure_value = v; }},
  };
  sweep(exposure, camera, "Camera " + camera.to_string() + "'s exposure",
        [&] { app.world().get_mut<quorvel_render::camera::Exposure>(camera)->exposure_value = 0.0f; },
        exposure_fault);
  using quorvel_render::camera::clear_color::ClearColorConfig;
  // The range is symmetric, so a red of -1 must draw here, where the fog colours refuse it. Of the
  // edge values, NaN, the infinities and +-1e38 are refused.
  const std::vector<Setting> clear = {
      {"color red",
       [](quorvel_ecs::World& w, Entity e, float v) {
         w.get_mut<quorvel_render::camera::Camera>(e)->clear_color =
             ClearColorConfig::custom(quorvel_color::Color(quorvel_color::LinearRgba{v, 0.1f, 0.2f, 1}));
       },
       -kBrightest, kBrightest},
  };
  // Starts from the good exposure, since the sweep before it ends each value with its reset. It
  // takes reference pictures of its own, because the clear colour changes here.
  sweep(clear, camera, "Camera " + camera.to_string() + "'s clear colour", [&] {
    app.world().get_mut<quorvel_render::camera::Camera>(camera)->clear_color =
        ClearColorConfig::custom(quorvel_color::Color(quorvel_color::LinearRgba{0.3f, 0.1f, 0.2f, 1}));
  });
  // The application's clear colour, which camera A takes and camera B does not.
  app.world().get_mut<quorvel_render::camera::Camera>(camera)->clear_color = ClearColorConfig{};
  const std::vector<Setting> resource = {
      {"color red",
       [](quorvel_ecs::World& w, Entity, float v) {
         w.get_resource_mut<quorvel_render::camera::clear_color::ClearColor>()->color =
             quorvel_color::Color(quorvel_color::LinearRgba{v, 0.1f, 0.2f, 1});
       },
       -kBrightest, kBrightest},
  };
  // The camera is passed just to fill the holder parameter, which the setter ignores. The warning
  // is expected to name the resource, not the camera that uses it.
  sweep(resource, camera, "Resource quorvel_render::camera::clear_color::ClearColor", [&] {
    app.world().get_resource_mut<quorvel_render::camera::clear_color::ClearColor>()->color =
        quorvel_color::Color(quorvel_color::LinearRgba{0.1f, 0.3f, 0.2f, 1});
  });
}

}  // namespace
}  // namespace camera_settings_edges_gpu_test
