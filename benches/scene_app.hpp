// The application the scene benches spawn into, made afresh for each round: assets read from /tmp
// without watching, the hierarchy and the scenes.
#pragma once

#include <malloc.h>

#include <functional>
#include <memory>

#include "quorvel_app/app.hpp"
#include "quorvel_asset/io/file.hpp"
#include "quorvel_asset/plugin.hpp"
#include "quorvel_hierarchy/plugins.hpp"
#include "quorvel_scene/scene_plugin.hpp"
#include "quorvel_tasks/quorvel_tasks.hpp"

namespace bench_support {

// With glibc's defaults a fresh application's larger buffers come from fresh mappings,
// page-faulted anew, until a first large free has raised the mapping threshold, so a round's
// figure would depend on what ran before it in the process. A running application's heap stays
// warm: keep freed memory in the heap. Also starts the IO task pool the asset server needs.
inline void keep_freed_memory() {
  mallopt(M_MMAP_THRESHOLD, 256 << 20);
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  quorvel_tasks::IoTaskPool::get_or_init([] { return quorvel_tasks::TaskPoolBuilder().build(); });
}

// `before_scenes` adds the plugins the bench needs ahead of the scene plugin.
inline std::unique_ptr<quorvel_app::App> scene_bench_app(
    const std::function<void(quorvel_app::App&)>& before_scenes = {}) {
  auto app = std::make_unique<quorvel_app::App>();
  quorvel_asset::io::source::AssetSourceBuilders builders;
  builders.default_source = quorvel_asset::io::file::file_source_builder("/tmp", std::nullopt, false);
  app->insert_resource(std::move(builders));
  quorvel_asset::AssetPlugin assets;
  assets.watch_override = false;
  app->add_plugins(std::move(assets));
  app->add_plugins(quorvel_hierarchy::HierarchyPlugin{});
  if (before_scenes) before_scenes(*app);
  app->add_plugins(quorvel_scene::ScenePlugin{});
  return app;
}

}  // namespace bench_support
