#pragma once
// A headless application with the show's resources, an asset server over a scratch folder, a
// fixed time step and one primary window: enough for the overlay and credits systems.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>

#include "quorvel_app/app.hpp"
#include "quorvel_asset/io/file.hpp"
#include "quorvel_asset/plugin.hpp"
#include "quorvel_audio/audio_source.hpp"
#include "quorvel_audio/plugin.hpp"
#include "quorvel_core/quorvel_core.hpp"
#include "quorvel_image/image.hpp"
#include "quorvel_time/plugin.hpp"
#include "quorvel_time/update.hpp"
#include "quorvel_transform/plugins.hpp"
#include "quorvel_window/window.hpp"
#include "velmora/src/show_resources.hpp"
#include "velmora/tests/support.hpp"

namespace velmora_test {

class OverlayApp : public ::testing::Test {
 protected:
  ScratchFolder folder;
  quorvel_app::App app;
  quorvel_ecs::Entity window;

  // With `audio`, sound plays through SDL's disk driver into a file of the scratch folder (or
  // through `driver`: "dummy" is a machine without a sound device).
  explicit OverlayApp(bool audio = false, std::chrono::nanoseconds step = std::chrono::milliseconds(50),
                      const char* driver = "disk") {
    app.add_plugins(quorvel_core::TaskPoolPlugin{});
    app.add_plugins(quorvel_time::TimePlugin{});
    app.world().insert_resource(quorvel_time::TimeUpdateStrategy{
        quorvel_time::TimeUpdateStrategy::ByDuration{quorvel_utils::Duration::from_nanos(step.count())}});
    quorvel_asset::io::source::AssetSourceBuilders builders;
    std::filesystem::create_directories("assets");
    builders.default_source =
        quorvel_asset::io::file::file_source_builder((std::filesystem::current_path() / "assets").string(), std::nullopt);
    app.insert_resource(std::move(builders));
    quorvel_asset::AssetPlugin assets;
    assets.watch_override = false;
    app.add_plugins(std::move(assets));
    quorvel_asset::init_asset<quorvel_image::image::Image>(app);
    if (audio) {
      ::setenv("SDL_AUDIODRIVER", driver, 1);
      ::setenv("SDL_DISKAUDIOFILE", (std::filesystem::current_path() / "played.raw").c_str(), 1);
      app.add_plugins(quorvel_transform::plugins::TransformPlugin{});
      app.add_plugins(quorvel_audio::AudioPlugin{});
    } else {
      quorvel_asset::init_asset<quorvel_audio::audio_source::AudioSource>(app);
    }
    velmora::insert_show_resources(world());
    quorvel_window::window::Window w;
    w.resolution.set_physical_size(1280, 720);
    window = world().spawn(std::tuple{std::move(w), quorvel_window::window::PrimaryWindow{}}).id();
  }
  quorvel_ecs::World& world() { return app.world(); }
  quorvel_window::window::Window& win() { return *world().get_mut<quorvel_window::window::Window>(window); }
  // The only entity with component T.
  template <class T>
  quorvel_ecs::Entity only() {
    quorvel_ecs::Entity found = quorvel_ecs::entity::PLACEHOLDER;
    int count = 0;
    for (std::uint32_t i = 0; i < 256; ++i) {
      const quorvel_ecs::Entity e = quorvel_ecs::Entity::from_raw_parts(i, 1);
      if (world().contains_entity(e) && world().get<T>(e)) {
        found = e;
        ++count;
      }
    }
    EXPECT_EQ(count, 1) << quorvel_utils::type_path<T>();
    return found;
  }
};

}  // namespace velmora_test
