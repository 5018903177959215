/*
 * Carries distance fog from cameras to one GPU record per view. During extraction each camera's
 * fog is checked, and good settings are copied to the camera's render entity. Later in the frame
 * prepare_fog packs a record for every extracted view into the buffer held by FogMeta and gives
 * the view its offset into it. Extraction keeps two locals between frames: the last batch size and
 * the cameras already warned about. FogPlugin registers the shader and types and puts both systems
 * in their schedules.
 */
#include "quorvel_pbr/render/fog.hpp"

#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "quorvel_asset/assets.hpp"
#include "quorvel_ecs/reflect/component_ops.hpp"
#include "quorvel_ecs/system/function_system.hpp"
#include "quorvel_pbr/render/per_view_uniforms.hpp"
#include "quorvel_reflect/reflect.hpp"
#include "quorvel_render/camera/camera.hpp"
#include "quorvel_render/extract_component.hpp"
#include "quorvel_render/extract_param.hpp"
#include "quorvel_render/render_app.hpp"
#include "quorvel_render/render_resource/shader.hpp"
#include "quorvel_render/sync_world.hpp"
#include "quorvel_utils/log.hpp"
#include "quorvel_utils/settings_check.hpp"

namespace quorvel_pbr::render::fog {

namespace gpu_record = quorvel_render::render_resource::gpu_record;
using quorvel_pbr::fog::DistanceFog;
using quorvel_pbr::fog::FogFalloff;

namespace {
// The record holds linear components, so a colour given in another space is converted here and not
// in the shader.
quorvel_math::Vec4 linear(const quorvel_color::color::Color& c) {
  const auto l = c.to_linear();
  return {l.red, l.green, l.blue, l.alpha};
}
}  // namespace

// Starts from the zeroed record, so fields a falloff does not use stay zero. The mode tells the
// shader how to read be and bi: a linear falloff from 5 to 20 gives mode 1, be (5, 20, 0) and bi
// (0, 0, 0).
GpuFog GpuFog::from(const DistanceFog* fog) {
  GpuFog g;
  if (!fog) return g;
  g.base_color = linear(fog->color);
  g.directional_light_color = linear(fog->directional_light_color);
  g.directional_light_exponent = fog->directional_light_exponent;
  std::visit(
      [&](const auto& f) {
        using F = std::decay_t<decltype(f)>;
        if constexpr (std::is_same_v<F, FogFalloff::Linear>) {
          g.mode = FOG_MODE_LINEAR;
          g.be = {f.start, f.end, 0};
        } else if constexpr (std::is_same_v<F, FogFalloff::Exponential>) {
          g.mode = FOG_MODE_EXPONENTIAL;
          g.be = {f.density, 0, 0};
        } else if constexpr (std::is_same_v<F, FogFalloff::ExponentialSquared>) {
          g.mode = FOG_MODE_EXPONENTIAL_SQUARED;
          g.be = {f.density, 0, 0};
        } else {
          // The remaining alternative is the atmospheric one. A falloff added to the variant would
          // land here too, and would not compile without extinction and inscattering members.
          g.mode = FOG_MODE_ATMOSPHERIC;
          g.be = f.extinction;
          g.bi = f.inscattering;
        }
      },
      fog->falloff.value);
  return g;
}

// The calls must follow the field order of record::FOG, and out must have room for 64 bytes. Each
// three-component vector is followed by a scalar that fills its fourth word: be lies at 32, the
// exponent at 44, bi at 48 and the mode at 60.
void GpuFog::write(std::span<std::byte> out) const {
  gpu_record::Writer w(record::FOG, gpu_record::Space::Uniform, out);
  w.vec4(base_color).vec4(directional_light_color).vec3(be).f32(directional_light_exponent).vec3(bi).u32(mode);
}

// Views without fog are in the query too and arrive with a null pointer, so they get an off record
// and an offset like the others.
void prepare_fog(quorvel_ecs::Commands commands, quorvel_ecs::Res<quorvel_render::renderer::RenderDevice> device,
                 quorvel_ecs::Res<quorvel_render::renderer::RenderQueue> queue, quorvel_ecs::ResMut<FogMeta> fog_meta,
                 FogViews views) {
  // The writer needs the number of records before the first one is written, hence a separate
  // counting pass over the same query.
  std::size_t count = 0;
  for (auto item : views) {
    (void)item;
    ++count;
  }
  auto writer = per_view_uniforms::RecordWriter::make(fog_meta->fog_records, *device, FOG_UNIFORM_SIZE, count);
  // Without a writer no record is written and no view gets a new offset this frame.
  if (!writer) return;
  for (auto [entity, fog] : views) {
    GpuFog::from(fog).write(writer->slot());
    // The offset must be read before advance, which moves the writer on to the next view's record.
    commands.entity(entity).insert(std::tuple{ViewFogUniformOffset{writer->offset()}});
    writer->advance();
  }
  // One upload after the loop sends the records together.
  writer->upload(*queue);
}

// Checks the linear values, since those are what the record stores. The order of the entries
// decides which fault is named when there are several.
std::optional<std::string> distance_fog_fault(const DistanceFog& fog) {
  using quorvel_utils::settings_check::first_fault;
  // Past the half floats' range a colour is an infinity in the picture.
  constexpr float kBrightest = 65504.0f;
  const quorvel_color::LinearRgba c = fog.color.to_linear(), d = fog.directional_light_color.to_linear();
  if (auto f = first_fault({{"color red", c.red, 0.0f, kBrightest},
                            {"color green", c.green, 0.0f, kBrightest},
                            {"color blue", c.blue, 0.0f, kBrightest},
                            {"color alpha", c.alpha, 0.0f, 1.0f},
                            {"directional_light_color red", d.red, 0.0f, kBrightest},
                            {"directional_light_color green", d.green, 0.0f, kBrightest},
                            {"directional_light_color blue", d.blue, 0.0f, kBrightest},
                            {"directional_light_color alpha", d.alpha, 0.0f, 1.0f},
                            {"directional_light_exponent", fog.directional_light_exponent, 0.0f}})) {
    return f;
  }
  // A negative density or extinction makes the fog grow with distance past any number.
  return std::visit(
      [](const auto& f) -> std::optional<std::string> {
        using F = std::decay_t<decltype(f)>;
        if constexpr (std::is_same_v<F, FogFalloff::Linear>) {
          // No bounds are given, so any finite distances pass, negative ones included.
          return first_fault({{"start", f.start}, {"end", f.end}});
        } else if constexpr (std::is_same_v<F, FogFalloff::Atmospheric>) {
          return first_fault({{"extinction red", f.extinction.x, 0.0f},
                              {"extinction green", f.extinction.y, 0.0f},
                              {"extinction blue", f.extinction.z, 0.0f},
                              {"inscattering red", f.inscattering.x, 0.0f},
                              {"inscattering green", f.inscattering.y, 0.0f},
                              {"inscattering blue", f.inscattering.z, 0.0f}});
        } else {
          // Both exponential falloffs come here. A density of 0 is accepted.
          return first_fault({{"density", f.density, 0.0f}});
        }
      },
      fog.falloff.value);
}

namespace {
struct PreviousFogCount {
  std::size_t value = 0;
};

// The cameras whose refused fog was told.
struct FogRefusals {
  quorvel_utils::settings_check::Refusals<quorvel_ecs::Entity, quorvel_ecs::entity::EntityHash> told;
};

// Only cameras' fog reaches the render world. Refused fog is not sent: the render entity keeps
// its last good copy, or has none.
void extract_distance_fog(
    quorvel_ecs::Commands commands, quorvel_ecs::Local<PreviousFogCount> previous,
    quorvel_ecs::Local<FogRefusals> refusals,
    quorvel_render::Extract<quorvel_ecs::Query<
        std::tuple<quorvel_ecs::Entity, const quorvel_render::sync_world::RenderEntity&, const DistanceFog&>,
        quorvel_ecs::query::filter::With<quorvel_render::camera::Camera>>>
        cameras) {
  std::vector<std::pair<quorvel_ecs::Entity, std::tuple<DistanceFog>>> values;
  // Last frame's count is a good guess at this frame's, and spares the vector from growing step by
  // step.
  values.reserve(previous->value);
  for (auto [camera, render_entity, fog] : *cameras) {
    if (auto fault = distance_fog_fault(fog)) {
      // A camera is warned about once for as long as its fog stays bad, not once a frame.
      if (refusals->told.tell(camera)) {
        QUORVEL_WARN("quorvel_pbr::render::fog", "Camera ", camera.to_string(), "'s distance fog is refused: ", *fault,
                     "; its last good settings are kept.");
      }
      continue;
    }
    // Good settings clear the mark, so a later fault on the same camera is reported again.
    refusals->told.forgive(camera);
    // Keyed by the render world's entity, not the camera's own, because the batch is applied
    // there.
    values.emplace_back(render_entity.id(), std::tuple<DistanceFog>(fog));
  }
  // Cameras that no longer match the query, whether despawned or stripped of their fog, are
  // dropped so the set does not grow without end.
  refusals->told.retain([&](quorvel_ecs::Entity camera) { return cameras->contains(camera); });
  previous->value = values.size();
  commands.insert_or_spawn_batch(std::move(values));
}

void register_fog_types(quorvel_reflect::TypeRegistry& registry) {
  registry.register_type_data<DistanceFog>(quorvel_ecs::reflect::component::component_ops<DistanceFog>());
}
}  // namespace

void FogPlugin::build(quorvel_app::App& app) {
  quorvel_render::render_resource::shader::load_internal_shader(
      app, quorvel_render::render_resource::shader::internal_shader_id(FOG_SHADER_HANDLE),
      "engine/quorvel_pbr/render/fog.cpp", "fog.wgsl", FOG_WGSL);
  app.register_type<DistanceFog>()
      .register_type<FogFalloff>()
      .register_type<FogFalloff::Linear>()
      .register_type<FogFalloff::Exponential>()
      .register_type<FogFalloff::ExponentialSquared>()
      .register_type<FogFalloff::Atmospheric>()
      .register_type_with(&register_fog_types);
  // The extraction query asks for a RenderEntity, which a camera with fog gets through this
  // synchronisation.
  app.add_plugins(quorvel_render::sync_world::SyncComponentPlugin<DistanceFog>{});
  quorvel_app::SubApp* render_app = app.sub_app_by_label(quorvel_render::RenderApp{});
  // The shader and the reflected types are registered by now, so an app without rendering can
  // still use fog settings as data.
  if (!render_app) return;
  using quorvel_ecs::schedule::config::SystemConfigs;
  using quorvel_ecs::system::make_system;
  render_app->add_systems(quorvel_render::ExtractSchedule{}, SystemConfigs(make_system<&extract_distance_fog>()));
  // An existing FogMeta is left in place together with its buffer.
  if (!render_app->world().contains_resource<FogMeta>()) render_app->world().insert_resource(FogMeta{});
  render_app->add_systems(quorvel_render::Render{},
                          SystemConfigs(make_system<&prepare_fog>())
                              .in_set(quorvel_render::RenderSystemSet(
                                  quorvel_render::RenderSystemSet::Value::PrepareResources)));
}

}  // namespace quorvel_pbr::render::fog

QUORVEL_TYPE(quorvel_pbr::render::fog::PreviousFogCount);
QUORVEL_TYPE(quorvel_pbr::render::fog::FogRefusals);
QUORVEL_SYSTEM(quorvel_pbr::render::fog::extract_distance_fog);
