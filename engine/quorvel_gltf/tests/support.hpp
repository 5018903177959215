/*
 * Builds test documents in memory, writes them under an application's root folder and loads them
 * back through the asset server. `Bytes` gathers buffer data for a data URI or for the binary
 * chunk of `glb`, and `write` and `write_bytes` put the finished document on disk. `load` and
 * `load_error` take a path relative to that same root and keep updating the application while they
 * wait, after which `named` and `assets` give access to what came out. A file has to be written
 * before its load is asked for.
 */
#pragma once
// An application with assets, hierarchy, transforms, scenes, animation and the glTF plugin over
// a temporary asset folder (or the show's asset folder), and helpers that write small glTF
// documents with their buffers embedded.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "quorvel_animation/plugin.hpp"
#include "quorvel_app/app.hpp"
#include "quorvel_asset/io/file.hpp"
#include "quorvel_asset/plugin.hpp"
#include "quorvel_core/name.hpp"
#include "quorvel_ecs/reflect/component_ops.hpp"
#include "quorvel_ecs/system/query.hpp"
#include "quorvel_gltf/loader.hpp"
#include "quorvel_gltf/plugin.hpp"
#include "quorvel_hierarchy/components/children.hpp"
#include "quorvel_hierarchy/components/parent.hpp"
#include "quorvel_hierarchy/plugins.hpp"
#include "quorvel_image/image.hpp"
#include "quorvel_render/mesh/components.hpp"
#include "quorvel_render/primitives.hpp"
#include "quorvel_render/view/visibility.hpp"
#include "quorvel_reflect/reflect.hpp"
#include "quorvel_scene/scene_plugin.hpp"
#include "quorvel_tasks/quorvel_tasks.hpp"
#include "quorvel_time/time.hpp"
#include "quorvel_transform/plugins.hpp"
#include "quorvel_utils/log.hpp"
#include "quorvel_utils/testing.hpp"

namespace gltf_test {

namespace fs = std::filesystem;
using quorvel_asset::Assets;
using quorvel_asset::Handle;
using quorvel_ecs::Entity;

inline void init_io_pool() {
  quorvel_tasks::IoTaskPool::get_or_init([] {
    quorvel_tasks::TaskPoolBuilder builder;
    builder.num_threads = 2;
    builder.thread_name = "IO Task Pool";
    return std::move(builder).build();
  });
}

// The show's asset folder: tests run in their package's folder; the source path is the fallback.
inline fs::path show_assets() {
  // A candidate counts only when it holds morvek.gltf, so an unrelated folder of the same name is
  // passed over. When neither does, the relative path below is returned without a check.
  for (fs::path p : {fs::path("../../velmora/assets"), fs::path(__FILE__).parent_path() / "../../../velmora/assets"})
    if (fs::exists(p / "morvek.gltf")) return fs::absolute(p);
  return "velmora/assets";
}

inline std::string base64(const std::vector<std::uint8_t>& bytes) {
  static const char* k = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  // Adding to `i` rather than subtracting from the unsigned size keeps inputs shorter than three
  // bytes out of the loop.
  for (; i + 3 <= bytes.size(); i += 3) {
    // Three bytes form one 24-bit number, cut into four 6-bit indices: 77, 97, 110 gives 19, 22,
    // 5, 46, which is "TWFu". The top index needs no mask, as nothing lies above bit 23.
    const std::uint32_t v = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
    out += {k[v >> 18], k[(v >> 12) & 63], k[(v >> 6) & 63], k[v & 63]};
  }
  // One leftover byte gives two characters and two '=' (77 becomes "TQ=="), two leftover bytes
  // give three and one '='. Empty input stays an empty string.
  if (bytes.size() - i == 1) {
    const std::uint32_t v = bytes[i] << 16;
    out += {k[v >> 18], k[(v >> 12) & 63], '=', '='};
  } else if (bytes.size() - i == 2) {
    const std::uint32_t v = (bytes[i] << 16) | (bytes[i + 1] << 8);
    out += {k[v >> 18], k[(v >> 12) & 63], k[(v >> 6) & 63], '='};
  }
  return out;
}

// Appends values as little-endian bytes.
struct Bytes {
  std::vector<std::uint8_t> data;
  template <class T>
  Bytes& put(std::initializer_list<T> values) {
    // T sets the width of each value, so name it: `put<std::uint8_t>({2, 0, 0, 0})` adds 4 bytes,
    // whereas T deduced from those literals would be int. The bytes are copied in the host's own
    // order.
    for (T v : values) {
      std::uint8_t b[sizeof(T)];
      std::memcpy(b, &v, sizeof(T));
      data.insert(data.end(), b, b + sizeof(T));
    }
    return *this;
  }
  // Pads by the size of the whole buffer, so an offset read from `data.size()` afterwards is a
  // multiple of four: 6 bytes grow to 8, and 8 stay 8.
  Bytes& pad4() {
    while (data.size() % 4) data.push_back(0);
    return *this;
  }
  // Encodes what has been put so far; later puts do not reach a string already returned. A
  // buffer's byteLength is `data.size()`, not the length of this text.
  std::string uri() const { return "data:application/octet-stream;base64," + base64(data); }
};

// A GLB container of `json` with `bin` as its binary chunk.
inline std::vector<std::uint8_t> glb(std::string json, const std::vector<std::uint8_t>& bin) {
  while (json.size() % 4) json += ' ';
  std::vector<std::uint8_t> b = bin;
  while (b.size() % 4) b.push_back(0);
  Bytes out;
  // Counted after both paddings: 5 bytes of JSON and 6 of binary become 8 and 8, so 12 + 8 + 8 + 8
  // + 8 = 44. An empty `bin` leaves out its chunk, header included.
  const std::uint32_t total = 12 + 8 + std::uint32_t(json.size()) + (b.empty() ? 0 : 8 + std::uint32_t(b.size()));
  // Three values of file header, then the length and type of the JSON chunk, whose text must
  // follow directly.
  out.put<std::uint32_t>({0x46546C67u, 2u, total, std::uint32_t(json.size()), 0x4E4F534Au});
  out.data.insert(out.data.end(), json.begin(), json.end());
  if (!b.empty()) {
    out.put<std::uint32_t>({std::uint32_t(b.size()), 0x004E4942u});
    out.data.insert(out.data.end(), b.begin(), b.end());
  }
  return out.data;
}

// Log lines that contain `text`, counted from a capture.
inline std::size_t count_lines(quorvel_utils::testing::ScopedLogCapture& log, std::string_view text) {
  // Counts messages, not occurrences: a message with the text twice adds one.
  std::size_t n = 0;
  for (const std::string& m : log.sink().messages())
    if (m.find(text) != std::string::npos) ++n;
  return n;
}

// The entities of `world` named `name`.
inline std::vector<Entity> named(quorvel_ecs::World& world, std::string_view name) {
  using D = std::tuple<Entity, const quorvel_core::Name&>;
  // Names need not be unique, so a scene spawned twice yields two entities per name; check the
  // size before indexing.
  auto state = quorvel_ecs::system::query::make_query_state<D>(world);
  std::vector<Entity> out;
  for (auto [e, n] : quorvel_ecs::system::query::query_view<D>(state, world))
    if (n.as_str() == name) out.push_back(e);
  return out;
}

class GltfApp {
 public:
  // Without `root` the application makes a temporary folder of its own. A folder passed in is not
  // removed afterwards, and `write` changes files in it.
  explicit GltfApp(std::optional<fs::path> root = std::nullopt) {
    init_io_pool();
    if (root) {
      root_ = *root;
    } else {
      root_ = owned_.emplace("quorvel_gltf").path();
    }
    quorvel_asset::io::source::AssetSourceBuilders builders;
    builders.default_source = quorvel_asset::io::file::file_source_builder(root_.string(), std::nullopt, false);
    app.insert_resource(std::move(builders));
    quorvel_asset::AssetPlugin assets;
    assets.watch_override = false;
    app.add_plugins(std::move(assets));
    app.add_plugins(quorvel_hierarchy::HierarchyPlugin{});
    app.add_plugins(quorvel_transform::plugins::TransformPlugin{});
    app.add_plugins(quorvel_scene::ScenePlugin{});
    // No time plugin is added here, so the resource is supplied by hand.
    app.insert_resource(quorvel_time::Time<>{});
    app.add_plugins(quorvel_animation::AnimationPlugin{});
    quorvel_asset::init_asset<quorvel_mesh::mesh::Mesh>(app);
    quorvel_asset::init_asset<quorvel_mesh::skinning::SkinnedMeshInverseBindposes>(app);
    quorvel_asset::init_asset<quorvel_image::image::Image>(app);
    app.add_plugins(quorvel_gltf::GltfPlugin{});
    // What the render and core plugins register for scene copies, without a GPU here.
    app.register_type_with([](quorvel_reflect::TypeRegistry& r) {
      namespace c = quorvel_ecs::reflect::component;
      using namespace quorvel_render::view::visibility;
      r.register_type_data<Visibility>(c::component_ops<Visibility>());
      r.register_type_data<InheritedVisibility>(c::component_ops<InheritedVisibility>());
      r.register_type_data<ViewVisibility>(c::component_ops<ViewVisibility>());
      r.register_type_data<quorvel_core::Name>(c::component_ops<quorvel_core::Name>());
      r.register_type_data<quorvel_render::mesh::components::Mesh3d>(
          c::component_ops<quorvel_render::mesh::components::Mesh3d>());
      r.register_type_data<quorvel_render::primitives::Aabb>(c::component_ops<quorvel_render::primitives::Aabb>());
    });
    // Tests call `update` directly instead of running the application, so these closing steps are
    // taken here, after the last plugin and type registration.
    app.finish();
    app.cleanup();
  }
  ~GltfApp() {
    // The files go before the app does, so no load may still be reading them.
    if (auto* server = app.world().get_resource<quorvel_asset::server::AssetServer>())
      server->cancel_and_wait_for_loads();
  }
  // With the copies deleted there is no implicit move either, so the application stays in the one
  // object whose destructor ends its loads.
  GltfApp(const GltfApp&) = delete;
  GltfApp& operator=(const GltfApp&) = delete;

  const fs::path& root() const { return root_; }
  void write(const std::string& name, const std::string& text) const {
    fs::create_directories((root_ / name).parent_path());
    // The stream is a temporary that closes at the end of the statement, so the file is complete
    // before a load can start.
    std::ofstream(root_ / name, std::ios::binary) << text;
  }
  void write_bytes(const std::string& name, const std::vector<std::uint8_t>& bytes) const {
    fs::create_directories((root_ / name).parent_path());
    std::ofstream(root_ / name, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  }
  quorvel_ecs::World& world() { return app.world(); }
  quorvel_asset::AssetServer& server() { return world().resource<quorvel_asset::AssetServer>(); }
  template <class A>
  Assets<A>& assets() {
    return world().resource<Assets<A>>();
  }
  // `done` is tested after each update, so at least one runs first. The sleep gives the IO threads
  // time; with the default limit, giving up takes at least five seconds.
  bool update_until(const std::function<bool()>& done, int max_updates = 5000) {
    for (int i = 0; i < max_updates; ++i) {
      app.update();
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  }
  // Loads `path` and waits for its end: the asset when it loaded, else nullptr.
  const quorvel_gltf::Gltf* load(const std::string& path, Handle<quorvel_gltf::Gltf>* keep = nullptr) {
    Handle<quorvel_gltf::Gltf> h = server().load<quorvel_gltf::Gltf>(path);
    const bool ended = update_until([&] {
      auto s = server().load_state(h.untyped_id());
      return s.is_loaded() || s.is_failed();
    });
    EXPECT_TRUE(ended) << path;
    // A failed load is reported as a test failure but does not stop the test, so callers still
    // have to check the pointer.
    if (auto e = server().load_state(h.untyped_id()).error) ADD_FAILURE() << path << ": " << e->display_format();
    if (keep) *keep = h;
    // Keeps a handle for as long as this object lives, so the returned asset does not depend on
    // the caller passing `keep`.
    held_.push_back(h);
    return assets<quorvel_gltf::Gltf>().get(h.id());
  }
  // The failure text of a load expected to fail.
  std::string load_error(const std::string& path) {
    Handle<quorvel_gltf::Gltf> h = server().load<quorvel_gltf::Gltf>(path);
    std::string text;
    // Only failure ends this wait: a document that loads uses up all the updates, fails the
    // expectation and returns empty text.
    EXPECT_TRUE(update_until([&] { return server().load_state(h.untyped_id()).is_failed(); })) << path;
    if (auto e = server().load_state(h.untyped_id()).error) text = e->display_format();
    return text;
  }

  // Declared first and so destroyed last, after the handles in `held_`.
  quorvel_app::App app;

 private:
  fs::path root_;
  std::optional<quorvel_utils::testing::TempFolder> owned_;  // removed before the app goes
  std::vector<Handle<quorvel_gltf::Gltf>> held_;
};

}  // namespace gltf_test
