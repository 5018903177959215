/*
 * Joins the audio package to an application: it registers the reflected types, inserts the
 * starting settings, orders the playback systems and opens an output device. The opened stream
 * stays in a resource of its own, while `AudioOutput` carries just a handle to it. A separate
 * system watches that stream for failure. Without a device an empty `AudioOutput` goes in instead,
 * and the rest of the setup is the same.
 */
#include "quorvel_audio/plugin.hpp"

#include <memory>
#include <optional>
#include <string>

#include "audio/output.hpp"
#include "quorvel_ecs/reflect/component_ops.hpp"
#include "quorvel_reflect/reflect.hpp"
#include "quorvel_transform/plugins.hpp"
#include "quorvel_utils/log.hpp"

namespace quorvel_audio {

namespace detail {
// The open stream lives as long as the application's world; for the show that is the whole
// run. Not reflected: nothing reads it but its destructor.
struct KeptOutputStream {
  // Not null: `build` fills it from `make_shared`, and the system below dereferences it without a
  // test.
  std::shared_ptr<::audio::OutputStream> stream;
  std::string device;  // its name; empty for the host's default
};

// An output that stops taking the stream (a write fails, the device goes) is reported once;
// the mixer runs on, so sounds still end and nothing waits on them.
void report_failed_output(quorvel_ecs::change_detection::Res<KeptOutputStream> kept,
                          quorvel_ecs::Local<bool> reported) {
  // `reported` keeps its value from one run to the next, so once it is set the stream is not asked
  // again.
  if (*reported || !kept->stream->failed()) return;
  *reported = true;
  // An empty name gives "default audio device"; a device named Desk gives "audio device 'Desk'".
  const std::string name = kept->device.empty() ? "default audio device" : "audio device '" + kept->device + "'";
  QUORVEL_ERROR("quorvel_audio::audio_output", "The ", name,
                " failed: its output can no longer be written. Sounds play on unheard.");
}
}  // namespace detail
}  // namespace quorvel_audio

QUORVEL_TYPE(quorvel_audio::detail::KeptOutputStream);
QUORVEL_SYSTEM(quorvel_audio::detail::report_failed_output);

namespace quorvel_audio {
namespace {

using quorvel_ecs::schedule::config::SystemConfigs;
using quorvel_ecs::schedule::config::SystemSetConfigs;
using quorvel_ecs::system::make_system;

// Attaches the operations that let reflection reach a live value: resource operations for the
// world-wide settings, component operations for what sits on entities.
void register_type_data(quorvel_reflect::TypeRegistry& registry) {
  using quorvel_ecs::reflect::component::component_ops;
  using quorvel_ecs::reflect::component::resource_ops;
  registry.register_type_data<GlobalVolume>(resource_ops<GlobalVolume>());
  registry.register_type_data<SpatialListener>(component_ops<SpatialListener>());
  registry.register_type_data<DefaultSpatialScale>(resource_ops<DefaultSpatialScale>());
  registry.register_type_data<PlaybackSettings>(component_ops<PlaybackSettings>());
}

// Turns a failed open into nullopt, so that `open_output` can simply go on to the next device.
std::optional<::audio::OutputStream> open_on(const ::audio::Device& device) {
  auto stream = ::audio::OutputStream::try_open(device);
  if (stream.is_err()) return std::nullopt;
  return std::move(stream).unwrap();
}

// The default device, else the first listed device that opens; `opened` names it.
std::optional<::audio::OutputStream> open_output(::audio::Device& opened) {
  // The list is tried only when a default device exists but does not open; with no default the
  // result is nullopt straight away.
  if (auto device = ::audio::default_output_device()) {
    if (auto stream = open_on(*device)) {
      // Written only on success, so after nullopt `opened` still holds what the caller passed in.
      opened = *device;
      return stream;
    }
    auto devices = ::audio::output_devices();
    if (devices.is_err()) return std::nullopt;
    for (const ::audio::Device& d : devices.value()) {
      if (auto stream = open_on(d)) {
        opened = d;
        return stream;
      }
    }
  }
  return std::nullopt;
}

}  // namespace

void AudioPlugin::build(quorvel_app::App& app) {
  app.register_type<Volume>()
      .register_type<GlobalVolume>()
      .register_type<SpatialListener>()
      .register_type<DefaultSpatialScale>()
      .register_type<PlaybackMode>()
      .register_type<PlaybackSettings>()
      .register_type_with(&register_type_data);
  // Inserting replaces an earlier value, so the plugin's fields win over resources the application
  // put in before.
  app.insert_resource(initial_global_volume);
  app.insert_resource(DefaultSpatialScale{initial_spatial_scale});
  // The condition and the order sit on the set itself, so systems that join it later, such as
  // those of `add_playable_source`, get both.
  app.configure_sets(quorvel_app::PostUpdate{}, SystemSetConfigs(AudioPlaySet{})
                                                    .run_if(make_system<&audio_output::audio_output_available>())
                                                    .after(quorvel_transform::plugins::TransformPropagate{}));
  app.add_systems(quorvel_app::PostUpdate{},
                  SystemConfigs::group(make_system<&audio_output::update_emitter_positions>(),
                                       make_system<&audio_output::update_listener_positions>())
                      .in_set(AudioPlaySet{}));
  // Without sync points: the starts' commands apply where they did before.
  const auto starts = quorvel_ecs::schedule::set::intern_system_set(AudioStartSet{});
  // Both source kinds start inside this bracket of hold and release, so a tone and a file queued
  // in the same update fall between the two.
  app.add_systems(quorvel_app::PostUpdate{},
                  SystemConfigs(make_system<&audio_output::hold_audio_starts>())
                      .in_set(AudioPlaySet{})
                      .before_without_sync(starts));
  app.add_systems(quorvel_app::PostUpdate{},
                  SystemConfigs(make_system<&audio_output::release_audio_starts>())
                      .in_set(AudioPlaySet{})
                      .after_without_sync(starts));
  // An output inserted before the plugin stays as it is, and no device is opened for it.
  if (!app.world().contains_resource<AudioOutput>()) {
    ::audio::Device device;
    std::optional<::audio::OutputStream> stream = open_output(device);
    if (!stream) {
      QUORVEL_WARN("quorvel_audio::audio_output", "No audio device found.");
      // The resource exists with or without a device, so readers test its handle and not its
      // presence.
      app.insert_resource(AudioOutput{});
    } else {
      auto kept = std::make_shared<::audio::OutputStream>(std::move(*stream));
      // The handle is taken before `kept` is moved from in the next statement; the other way round
      // this would dereference a null pointer.
      app.insert_resource(AudioOutput{kept->handle()});
      app.insert_resource(detail::KeptOutputStream{std::move(kept), std::move(device.name)});
      // Added only here, because its parameter needs the resource inserted just above.
      app.add_systems(quorvel_app::PostUpdate{}, SystemConfigs(make_system<&detail::report_failed_output>()));
    }
  }
  add_playable_source<AudioSource>(app);
  // Only `AudioSource` has a loader, as its values come from files; a `Pitch` is added to its
  // assets by code.
  quorvel_asset::register_asset_loader(app, quorvel_asset::server::erase_loader(AudioLoader{}));
  add_playable_source<Pitch>(app);
}

}  // namespace quorvel_audio
