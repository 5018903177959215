/*
 * Runs a real application over an asset folder so tests can drive AssetServer and see what comes
 * out. Constructing AssetApp sets up the IO pool, the file source, the plugin and the asset types,
 * in that order; with_loaders then adds the text loaders. Each update runs one application update
 * and at once copies new events into log and failures, which tests read instead of the queues. The
 * loaders turn file bytes into notes whose content shows what was read and by which loader.
 */
#pragma once
// Shared by the server tests: a text asset with dependencies and labels, its loader, and an
// application over a temporary asset folder.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "io_test_support.hpp"
#include "quorvel_app/app.hpp"
#include "quorvel_asset/io/embedded.hpp"
#include "quorvel_asset/io/file.hpp"
#include "quorvel_asset/plugin.hpp"
#include "quorvel_ecs/event/collections.hpp"
#include "quorvel_tasks/quorvel_tasks.hpp"
#include "quorvel_utils/testing.hpp"

namespace server_test {

using namespace quorvel_asset;
using id::TypeId;

// "dep: <path>" lines request dependencies, "label: <name>" lines make labelled sub-notes,
// "fail" fails the load; the rest is the text.
struct Note {
  std::string text;
  std::vector<Handle<Note>> deps = {};
};
struct Other {
  std::string text;
};
// AssetApp never passes this to init_asset, so it stands for a type with a name that the
// application does not know.
struct Unregistered {};

}  // namespace server_test

QUORVEL_TYPE(server_test::Note);
QUORVEL_TYPE(server_test::Other);
QUORVEL_TYPE(server_test::Unregistered);

namespace server_test {

inline void init_pool() {
  // Every AssetApp comes through here, but the pool is shared by the process. More than one thread
  // matters: a test that holds one load while a newer one finishes needs at least two.
  quorvel_tasks::IoTaskPool::get_or_init([] {
    quorvel_tasks::TaskPoolBuilder builder;
    builder.num_threads = 4;
    builder.thread_name = "IO Task Pool";
    return std::move(builder).build();
  });
}

// The events of one asset type, in the order they reached the queue.
template <class A>
struct EventLog {
  // One past the id of the last event copied. Starting at 0 lets the event with id 0 through.
  std::size_t seen = 0;
  std::vector<AssetEvent<A>> events;
  void collect(quorvel_ecs::world::World& world) {
    const auto* queue = world.get_resource<quorvel_ecs::event::Events<AssetEvent<A>>>();
    if (!queue) return;
    // An event can still be queued at the next collect, so the id check skips those already
    // copied. With ids 0 and 1 copied, seen is 2; a queue then holding 1 and 2 adds only 2.
    // Reading the older buffer first keeps ids ascending, which this check relies on.
    for (const auto* seq : {&queue->older_events, &queue->newer_events}) {
      for (const auto& instance : seq->events) {
        if (instance.id >= seen) {
          events.push_back(instance.event);
          seen = instance.id + 1;
        }
      }
    }
  }
};

class AssetApp {
 public:
  explicit AssetApp(const std::filesystem::path& root, bool watch = false,
                    MetaFileCheck check = MetaFileCheck::always()) {
    init_pool();
    io::source::AssetSourceBuilders builders;
    // The watch flag goes both to the source and to the plugin's override below, so the two agree.
    builders.default_source = io::file::file_source_builder(root.string(), std::nullopt, watch);
    app.insert_resource(std::move(builders));
    AssetPlugin plugin;
    plugin.watch_override = watch;
    plugin.meta_file_check = std::move(check);
    app.add_plugins(std::move(plugin));
    init_asset<Note>(app);
    init_asset<Other>(app);
  }
  // Registers the test loaders.
  AssetApp& with_loaders();

  AssetServer& server() { return app.world().resource<AssetServer>(); }
  Assets<Note>& notes() { return app.world().resource<Assets<Note>>(); }
  void update() {
    app.update();
    log.collect(app.world());
    collect_failures();
  }
  // Updates until `done` holds; false when it never did.
  bool update_until(const std::function<bool()>& done, int max_updates = 5000) {
    // The condition is tested after an update, so at least one update runs even if it held
    // beforehand. The default limit sleeps for at least 5 seconds in total before giving up.
    for (int i = 0; i < max_updates; ++i) {
      update();
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  }
  bool settled(UntypedAssetId id) {
    auto state = server().load_state(id);
    // A failed load is settled at once. A loaded one also waits until its dependencies, at any
    // depth, are no longer loading; a dependency that failed does not keep it waiting.
    return state.is_failed() || (state.is_loaded() && !server().recursive_dependency_load_state(id).is_loading());
  }

  quorvel_app::App app;
  EventLog<Note> log;
  std::vector<std::string> failures;  // display texts of the untyped failure events

 private:
  void collect_failures() {
    const auto* queue = app.world().get_resource<quorvel_ecs::event::Events<UntypedAssetLoadFailedEvent>>();
    if (!queue) return;
    for (const auto& instance : queue->newer_events.events) {
      if (instance.id >= failures_seen_) {
        failures.push_back(instance.event.error.display_format());
        failures_seen_ = instance.id + 1;
      }
    }
  }
  // One past the id of the last failure copied, used as EventLog::seen is.
  std::size_t failures_seen_ = 0;
};

}  // namespace server_test

namespace server_test {

struct NoteError {
  std::string message;
  std::string display_format() const { return message; }
};

inline std::string read_all(io::source::Reader& reader) {
  std::vector<std::uint8_t> bytes;
  (void)reader.read_to_end(bytes);
  return std::string(bytes.begin(), bytes.end());
}

// The text's lines, without their line ends.
inline std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  // Empty text gives no lines, and a final line end adds no empty one: "a\n\nb\n" gives "a", ""
  // and "b".
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// The text, with "dep: <path>" lines as dependencies and "label: <name>" lines as labelled
// sub-notes whose text is their name.
struct NoteLoader {
  using Asset = Note;
  using Settings = meta::EmptySettings;
  std::vector<std::string> extensions() const { return {"note"}; }
  quorvel_utils::Result<Note, NoteError> load(io::source::Reader& reader, const Settings&, LoadContext& context) const {
    Note note;
    for (const std::string& line : lines_of(read_all(reader))) {
      // Lines are handled in order and the first failure ends the load, so dependencies named
      // above a "fail" line have already been requested.
      if (line == "fail") return quorvel_utils::Err(NoteError{"the note asked to fail"});
      // Searching at position 0 only makes this a prefix test. The prefix has five characters, so
      // "dep: b.note" requests "b.note".
      if (line.rfind("dep: ", 0) == 0) {
        auto dep = context.load_from_file_text<Note>(line.substr(5));
        if (dep.is_err()) return quorvel_utils::Err(NoteError{dep.error().display_format()});
        note.deps.push_back(std::move(dep).unwrap());
      } else if (line.rfind("label: ", 0) == 0) {
        // "label: x" adds a sub-note labelled "x" with the text "x"; the line adds nothing to the
        // parent's own text.
        std::string name = line.substr(7);
        context.add_labeled_asset<Note>(name, Note{name, {}});
      } else {
        // Line ends are not put back, so "a\nb" loads as "ab".
        note.text += line;
      }
    }
    return note;
  }
};

// Upper-cases the text; named by meta files.
struct ShoutLoader {
  using Asset = Note;
  using Settings = meta::EmptySettings;
  std::vector<std::string> extensions() const { return {"shout"}; }
  quorvel_utils::Result<Note, NoteError> load(io::source::Reader& reader, const Settings&, LoadContext&) const {
    std::string text = read_all(reader);
    // toupper is undefined for negative values other than EOF, which a signed char gives for bytes
    // above 127; hence the cast.
    for (char& c : text) c = char(std::toupper(static_cast<unsigned char>(c)));
    return Note{text, {}};
  }
};

struct OtherLoader {
  using Asset = Other;
  using Settings = meta::EmptySettings;
  std::vector<std::string> extensions() const { return {"other"}; }
  quorvel_utils::Result<Other, NoteError> load(io::source::Reader& reader, const Settings&, LoadContext&) const {
    return Other{read_all(reader)};
  }
};

struct LateLoader {
  using Asset = Note;
  using Settings = meta::EmptySettings;
  std::vector<std::string> extensions() const { return {"late"}; }
  quorvel_utils::Result<Note, NoteError> load(io::source::Reader& reader, const Settings&, LoadContext&) const {
    // The prefix lets a test tell from the text that this loader made the note.
    return Note{"late:" + read_all(reader), {}};
  }
};

}  // namespace server_test

QUORVEL_TYPE(server_test::NoteLoader);
QUORVEL_TYPE(server_test::ShoutLoader);
QUORVEL_TYPE(server_test::OtherLoader);
QUORVEL_TYPE(server_test::LateLoader);

namespace server_test {
// Defined down here because it constructs the loaders, which must be complete types by then.
// LateLoader is left out, so a test that wants it registers it at a moment of its choosing.
inline AssetApp& AssetApp::with_loaders() {
  register_asset_loader(app, server::erase_loader(NoteLoader{}));
  register_asset_loader(app, server::erase_loader(ShoutLoader{}));
  register_asset_loader(app, server::erase_loader(OtherLoader{}));
  return *this;
}
}  // namespace server_test
