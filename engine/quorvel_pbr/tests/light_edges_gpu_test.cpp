// Every number of a light at the edges of a float (NaN, the infinities, +-1e38, -1, 0, a
// denormal), set on one light among good items, through extraction to the picture read back on
// lavapipe as half floats. Two grey quads 60 units away are lit by a good directional light and
// the ambient light; the light under test sits near the camera, its range far short of them. A
// light with a number the GPU cannot use is left out: the quads keep their pixels bit for bit,
// one warning names the light, and the GPU layer says nothing. A finite light is drawn as given.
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
#include "quorvel_math/quat.hpp"
#include "quorvel_pbr/light/ambient_light.hpp"
#include "quorvel_pbr/light/cascade.hpp"
#include "quorvel_pbr/light/directional_light.hpp"
#include "quorvel_pbr/light/point_light.hpp"
#include "quorvel_pbr/light/spot_light.hpp"
#include "quorvel_pbr/material.hpp"
#include "quorvel_pbr/pbr_material.hpp"
#include "quorvel_render/camera/camera.hpp"
#include "quorvel_render/mesh/components.hpp"
#include "quorvel_transform/components/transform.hpp"
#include "quorvel_utils/settings_check.hpp"
#include "quorvel_utils/testing.hpp"

namespace light_edges_gpu_test {
namespace {

using quorvel_ecs::Entity;
using quorvel_pbr::light::ambient_light::AmbientLight;
using quorvel_pbr::light::cascade::CascadeShadowConfig;
using quorvel_pbr::light::directional_light::DirectionalLight;
using quorvel_pbr::light::point_light::PointLight;
using quorvel_pbr::light::spot_light::SpotLight;
using quorvel_pbr::pbr_material::StandardMaterial;
using quorvel_transform::components::transform::Transform;
using quorvel_utils::log::LevelFilter;
using offscreen_draw::all_finite;
using offscreen_draw::gpu_messages;
using offscreen_draw::Picture;
using offscreen_draw::same_bits;

constexpr float kNan = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr std::array<float, 8> kEdges = {kNan, kInf, -kInf, 1e38f, -1e38f, -1.0f, 0.0f, 1e-40f};

std::string describe(float v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
  return std::to_string(v);
}
// The end of the fault for a number that is not finite.
std::optional<std::string> not_finite(const std::string& name, float v) {
  if (std::isnan(v)) return "its " + name + " is NaN";
  if (std::isinf(v)) return "its " + name + " is " + (v > 0 ? "infinite" : "-infinite");
  return std::nullopt;
}

// One number of one kind of light: how to set it and the fault expected for a value (nothing
// when the light is drawn).
struct Field {
  const char* name;
  std::function<void(quorvel_ecs::World&, Entity, float)> set;
  std::function<std::optional<std::string>(float)> fault;
};

template <class Light>
std::function<void(quorvel_ecs::World&, Entity, float)> member(float Light::*m) {
  return [m](quorvel_ecs::World& w, Entity e, float v) { w.get_mut<Light>(e)->*m = v; };
}
std::function<std::optional<std::string>(float)> plain(const std::string& name) {
  return [name](float v) { return not_finite(name, v); };
}
// The red channel, times the light's `strength` on the GPU, where 1e38 of it may overflow.
template <class Light>
Field red(const char* product, float strength) {
  return {"color red",
          [](quorvel_ecs::World& w, Entity e, float v) {
            w.get_mut<Light>(e)->color = quorvel_color::Color(quorvel_color::LinearRgba{v, 0.5f, 0.5f, 1});
          },
          [product, strength](float v) -> std::optional<std::string> {
            if (auto f = not_finite("color red", v)) return f;
            return not_finite(std::string("color x ") + product, v * strength);
          }};
}
// An unnormalised quaternion: its matrix squares the components, so 1e38 overflows there.
Field rotation() {
  return {"rotation",
          [](quorvel_ecs::World& w, Entity e, float v) {
            w.get_mut<Transform>(e)->rotation = quorvel_math::Quat::from_xyzw(v, 0, 0, 1);
          },
          [](float v) -> std::optional<std::string> {
            if (!std::isfinite(v) || std::fabs(v) == 1e38f) return "its transform holds a number that is not finite";
            return std::nullopt;
          }};
}

// The emitting sphere's radius: never negative.
std::optional<std::string> radius_fault(float v) {
  if (std::isfinite(v) && v < 0.0f) return "its radius is -";
  return not_finite("radius", v);
}

// A cascade setting: at +-1e38 the cascades fitted from it hold infinities.
std::function<std::optional<std::string>(float)> cascade(const std::string& name) {
  return [name](float v) -> std::optional<std::string> {
    if (std::fabs(v) == 1e38f) return "its cascades are not finite";
    return not_finite(name, v);
  };
}

struct Kind {
  const char* name;  // as the warning says it
  std::function<Entity(quorvel_ecs::World&)> spawn;
  std::vector<Field> fields;
};

// g++ 12 at -O2 takes the material's empty texture handles for uninitialised (a false alarm).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
class LightEdges : public offscreen_draw::OffscreenDraw {
 protected:
  void SetUp() override {
    OffscreenDraw::SetUp();
    start_app(16);
    // An HDR target read back whole, so that a NaN or an infinity shows as itself.
    hdr_output = core3d_test::gpu_context().resources.device.create_texture(
        {"hdr output",
         {size, size, 1},
         1,
         1,
         gpu::TextureDimension::D2,
         gpu::TextureFormat::Rgba16Float,
         gpu::TextureUsages::RENDER_ATTACHMENT | gpu::TextureUsages::TEXTURE_BINDING | gpu::TextureUsages::COPY_SRC,
         {}});
    app.world().get_resource_mut<quorvel_render::camera::manual_texture_view::ManualTextureViews>()->views[1] = {
        hdr_output.create_view(), size, size, gpu::TextureFormat::Rgba16Float};
    app.world().get_mut<quorvel_render::camera::Camera>(camera)->hdr = true;
    StandardMaterial grey;
    grey.base_color = quorvel_color::Color(quorvel_color::LinearRgba{0.6f, 0.6f, 0.6f, 1});
    const auto material = add(grey);
    const auto quad = add(offscreen_draw::facing_quad(9.0f));
    for (float x : {-10.0f, 10.0f}) {
      app.world().spawn(std::tuple{quorvel_render::mesh::Mesh3d{quad},
                                   quorvel_pbr::material::MeshMaterial3d<StandardMaterial>{material},
                                   Transform::from_xyz(x, 0, -62)});
    }
    DirectionalLight sun;
    sun.illuminance = 2.0f;
    app.world().spawn(std::tuple{sun, Transform::IDENTITY.looking_at({0.3f, -0.2f, -1.0f}, {0, 1, 0})});
    app.world().get_resource_mut<AmbientLight>()->brightness = 20.0f;
  }
  Picture picture(int updates = 4) {
    for (int i = 0; i < updates; ++i) app.update();
    return offscreen_draw::read_sampled_texture(hdr_output.gpu());
  }

  // A light at its field's edge value: left out with one warning when faulty, else drawn, and
  // in both cases nothing else changes, no pixel stops being finite and the GPU layer is silent.
  void sweep(const Kind& kind, const Picture& without, bool reaches_quads) {
    for (const Field& field : kind.fields) {
      for (float v : kEdges) {
        SCOPED_TRACE(std::string(kind.name) + " " + field.name + " = " + describe(v));
        const Entity light = kind.spawn(app.world());
        const Picture good = picture();
        if (!reaches_quads) {
          EXPECT_TRUE(same_bits(good, without));
        }
        quorvel_utils::testing::ScopedLogCapture logs(LevelFilter::Warn);
        field.set(app.world(), light, v);
        const Picture seen = picture(6);
        const auto records = logs->records();
        const std::optional<std::string> fault = field.fault(v);
        EXPECT_TRUE(all_finite(seen));
        if (fault) {
          EXPECT_TRUE(same_bits(seen, without));
          EXPECT_EQ(records.size(), 1u);
          for (const auto& r : records) {
            EXPECT_NE(r.message.find(std::string(kind.name) + " " + light.to_string()), std::string::npos) << r.message;
            EXPECT_NE(r.message.find(*fault), std::string::npos) << r.message << "\nexpected: " << *fault;
          }
        } else {
          for (const auto& r : records) ADD_FAILURE() << "a drawable light was warned about: " << r.message;
          if (!reaches_quads) {
            EXPECT_TRUE(same_bits(seen, without));
          }
        }
        EXPECT_EQ(gpu_messages(), std::vector<std::string>{});
        app.world().despawn(light);
        picture(2);
      }
    }
  }

  quorvel_render::render_resource::Texture hdr_output;
};
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

TEST_F(LightEdges, PointAndSpotLightsWithNumbersTheGpuCannotUseAreLeftOutAndNamed) {
  const Picture without = picture();
  ASSERT_TRUE(all_finite(without));
  ASSERT_NE(without[8 * 16 + 2][0], 0.0f);  // the left quad is lit
  const Kind point{"Point light",
                   [](quorvel_ecs::World& w) {
                     PointLight p;
                     p.shadows_enabled = true;
                     return w.spawn(std::tuple{p, Transform::from_xyz(0, 0, -2)}).id();
                   },
                   {red<PointLight>("intensity", PointLight{}.intensity / 12.566371f),
                    {"intensity", member(&PointLight::intensity), plain("intensity")},
                    {"radius", member(&PointLight::radius), radius_fault},
                    {"shadow_depth_bias", member(&PointLight::shadow_depth_bias), plain("shadow_depth_bias")},
                    {"shadow_normal_bias", member(&PointLight::shadow_normal_bias), plain("shadow_normal_bias")},
                    {"shadow_map_near_z", member(&PointLight::shadow_map_near_z), plain("shadow_map_near_z")},
                    rotation()}};
  sweep(point, without, false);
  const Kind spot{"Spot light",
                  [](quorvel_ecs::World& w) {
                    SpotLight s;
                    s.shadows_enabled = true;
                    return w.spawn(std::tuple{s, Transform::from_xyz(0, 0, -2).looking_at({0, 0, -10}, {0, 1, 0})}).id();
                  },
                  {red<SpotLight>("intensity", SpotLight{}.intensity / 12.566371f),
                   {"intensity", member(&SpotLight::intensity), plain("intensity")},
                   {"radius", member(&SpotLight::radius), radius_fault},
                   {"shadow_depth_bias", member(&SpotLight::shadow_depth_bias), plain("shadow_depth_bias")},
                   {"shadow_normal_bias", member(&SpotLight::shadow_normal_bias), plain("shadow_normal_bias")},
                   {"inner_angle", member(&SpotLight::inner_angle), plain("inner_angle")},
                   {"outer_angle", member(&SpotLight::outer_angle),
                    [](float v) -> std::optional<std::string> {
                      if (v == 0.0f || v == 1e-40f) return "its outer_angle is " + quorvel_utils::settings_check::shown(v) + ", a cone too narrow";
                      return not_finite("outer_angle", v);
                    }},
                   rotation()}};
  sweep(spot, without, false);
}

TEST_F(LightEdges, DirectionalLightsWithNumbersTheGpuCannotUseAreLeftOutAndNamed) {
  const Picture without = picture();
  ASSERT_TRUE(all_finite(without));
  auto config = [](void (*change)(CascadeShadowConfig&, float)) {
    return [change](quorvel_ecs::World& w, Entity e, float v) { change(*w.get_mut<CascadeShadowConfig>(e), v); };
  };
  const Kind directional{
      "Directional light",
      [](quorvel_ecs::World& w) {
        DirectionalLight d;
        d.illuminance = 1.0f;
        d.shadows_enabled = true;
        return w.spawn(std::tuple{d, Transform::IDENTITY.looking_at({-0.3f, -0.4f, -1.0f}, {0, 1, 0})}).id();
      },
      {red<DirectionalLight>("illuminance", 1.0f),
       {"illuminance", member(&DirectionalLight::illuminance), plain("illuminance")},
       {"shadow_depth_bias", member(&DirectionalLight::shadow_depth_bias), plain("shadow_depth_bias")},
       {"shadow_normal_bias", member(&DirectionalLight::shadow_normal_bias), plain("shadow_normal_bias")},
       rotation(),
       {"cascade bound", config([](CascadeShadowConfig& c, float v) { c.bounds[0] = v; }), cascade("cascade bound")},
       {"cascade minimum_distance", config([](CascadeShadowConfig& c, float v) { c.minimum_distance = v; }),
        cascade("cascade minimum_distance")},
       {"cascade overlap_proportion", config([](CascadeShadowConfig& c, float v) { c.overlap_proportion = v; }),
        cascade("cascade overlap_proportion")}}};
  sweep(directional, without, true);
}

TEST_F(LightEdges, AmbientLightWithNumbersTheGpuCannotUseKeepsItsLastGoodValue) {
  const Picture last_good = picture();
  ASSERT_TRUE(all_finite(last_good));
  struct AmbientField {
    const char* name;
    std::function<void(AmbientLight&, float)> set;
    std::function<std::optional<std::string>(float)> fault;
  };
  const float brightness = 20.0f;
  const std::vector<AmbientField> fields = {
      {"brightness", [](AmbientLight& a, float v) { a.brightness = v; }, plain("brightness")},
      {"color red",
       [](AmbientLight& a, float v) { a.color = quorvel_color::Color(quorvel_color::LinearRgba{v, 1, 1, 1}); },
       [brightness](float v) -> std::optional<std::string> {
         if (auto f = not_finite("color red", v)) return f;
         return not_finite("color x brightness", v * brightness);
       }},
  };
  for (const AmbientField& field : fields) {
    for (float v : kEdges) {
      SCOPED_TRACE(std::string(field.name) + " = " + describe(v));
      quorvel_utils::testing::ScopedLogCapture logs(LevelFilter::Warn);
      field.set(*app.world().get_resource_mut<AmbientLight>(), v);
      const Picture seen = picture(6);
      const auto records = logs->records();
      EXPECT_TRUE(all_finite(seen));
      if (const std::optional<std::string> fault = field.fault(v)) {
        EXPECT_TRUE(same_bits(seen, last_good));
        EXPECT_EQ(records.size(), 1u);
        for (const auto& r : records) {
          EXPECT_NE(r.message.find("AmbientLight"), std::string::npos) << r.message;
          EXPECT_NE(r.message.find(*fault), std::string::npos) << r.message << "\nexpected: " << *fault;
        }
      } else {
        for (const auto& r : records) ADD_FAILURE() << "a drawable ambient light was warned about: " << r.message;
      }
      EXPECT_EQ(gpu_messages(), std::vector<std::string>{});
      *app.world().get_resource_mut<AmbientLight>() =
          AmbientLight{quorvel_color::Color(quorvel_color::LinearRgba{1, 1, 1, 1}), brightness};
      EXPECT_TRUE(same_bits(picture(2), last_good));
    }
  }
}

}  // namespace
}  // namespace light_edges_gpu_test
