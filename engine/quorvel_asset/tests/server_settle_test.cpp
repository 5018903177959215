// Loads that once stayed `Loading` for ever: a labelled load overtaken by a newer load of its
// file, a labelled load cancelled while it held its file's record, a labelled request of the
// wrong type, and loads waiting for a loader that was only preregistered. Each ends `Loaded`
// or `Failed`.
#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "server_support.hpp"

namespace server_test {

// Holds every load while armed, until released.
struct LoadGate {
  std::mutex mutex;
  std::condition_variable changed;
  bool armed = false;
  int inside = 0;

  void pass() {
    std::unique_lock lock(mutex);
    if (!armed) return;
    ++inside;
    changed.notify_all();
    changed.wait(lock, [&] { return !armed; });
  }
  void arm() {
    std::lock_guard lock(mutex);
    armed = true;
    inside = 0;
  }
  void release() {
    std::lock_guard lock(mutex);
    armed = false;
    changed.notify_all();
  }
  void wait_inside(int n) {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return inside >= n; });
  }
};
LoadGate& load_gate() {
  static LoadGate g;
  return g;
}

// The note loader under other names: one that a meta file names and that is only
// preregistered at first, and one that the gate holds.
struct HeldNoteLoader : NoteLoader {
  std::vector<std::string> extensions() const { return {"held"}; }
};
struct GatedNoteLoader : NoteLoader {
  std::vector<std::string> extensions() const { return {"gate"}; }
  quorvel_utils::Result<Note, NoteError> load(io::source::Reader& reader, const Settings& s, LoadContext& c) const {
    load_gate().pass();
    return NoteLoader::load(reader, s, c);
  }
};

}  // namespace server_test

QUORVEL_TYPE(server_test::HeldNoteLoader);
QUORVEL_TYPE(server_test::GatedNoteLoader);

namespace server_test {
namespace {

using io_test::write_file;

const char* const kHeldMeta =
    "(meta_format_version: \"1.0\", asset: Load(loader: \"server_test::HeldNoteLoader\", settings: ()))";

void preregister_held(AssetApp& a) {
  preregister_asset_loader(a.app, "server_test::HeldNoteLoader", quorvel_ecs::component::type_id_of<Note>(),
                           "server_test::Note", {"held"});
}

// A labelled load waits for its loader while a newer load of its file is applied; then it
// puts the file's record back to `Loading`, and its own result for the file is older than
// the one applied. The record ends `Loaded`, holding the newer load's value.
struct OvertakingCase {
  const char* name;
  bool loaded_first;  // the file is loaded before the labelled request, and reloaded after
};

class OvertakenLabelledLoad : public ::testing::TestWithParam<OvertakingCase> {};

TEST_P(OvertakenLabelledLoad, LeavesItsFileLoadedWithTheNewerValue) {
  const OvertakingCase c = GetParam();
  TempDir dir;
  write_file(dir.path() / "lab.note", "label: L\nfirst");
  // Only the labelled request reads the meta file, which names the loader not yet registered.
  write_file(dir.path() / "lab.note.meta", kHeldMeta);
  AssetApp a(dir.path(), false, MetaFileCheck::of_listed({AssetPath::parse("lab.note#L").into_shared()}));
  a.with_loaders();
  preregister_held(a);
  std::optional<Handle<Note>> base;
  if (c.loaded_first) {
    base = a.server().load<Note>("lab.note");
    ASSERT_TRUE(a.update_until([&] { return a.settled(base->id()); }));
  }
  Handle<Note> labelled = a.server().load<Note>("lab.note#L");
  for (int i = 0; i < 10; ++i) a.update();
  write_file(dir.path() / "lab.note", "label: L\nsecond");
  if (c.loaded_first) {
    a.server().reload(AssetPath::parse("lab.note"));
  } else {
    base = a.server().load<Note>("lab.note");
  }
  ASSERT_TRUE(a.update_until([&] {
    const Note* note = a.notes().get(*base);
    return note && note->text == "second" && a.settled(base->id());
  }));

  register_asset_loader(a.app, server::erase_loader(HeldNoteLoader{}));
  // The labelled load's task is dropped from the records once it ended; its results were
  // sent before that, so the next frame has applied them.
  ASSERT_TRUE(a.update_until([&] {
    auto lock = a.server().lock_infos();
    return !a.server().infos_locked().load_tasks.contains(labelled.id());
  }));
  a.update();
  ASSERT_TRUE(a.update_until([&] { return a.settled(labelled.id()) && a.settled(base->id()); }))
      << "the file's record stays " << int(a.server().load_state(base->id()).kind);
  EXPECT_TRUE(a.server().is_loaded_with_dependencies(base->id()));
  EXPECT_EQ(a.notes().get(*base)->text, "second");
  EXPECT_EQ(a.notes().get(labelled)->text, "L");
}

INSTANTIATE_TEST_SUITE_P(Overtakers, OvertakenLabelledLoad,
                         ::testing::Values(OvertakingCase{"PlainLoadMeanwhile", false},
                                           OvertakingCase{"ReloadMeanwhile", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Plain requests of files and of their labels from two threads at once, while the frames go
// on: every file's record ends loaded. The labelled one overtaken by the plain one stayed
// `Loading` a few times in some thousand rounds.
TEST(ServerSettleTest, SimultaneousRequestsOfAFileAndItsLabelAllSettle) {
  constexpr int kRounds = 20'000;
  TempDir dir;
  AssetApp a(dir.path(), false, MetaFileCheck::never());
  a.with_loaders();
  auto& registry = a.app.world().resource<io::embedded::EmbeddedAssetRegistry>();
  const std::string text = "label: L\nbody";
  for (int i = 0; i < kRounds; ++i) {
    registry.dir.insert_asset("r/" + std::to_string(i) + ".note",
                              io::memory::MemoryBytes::shared(std::vector<std::uint8_t>(text.begin(), text.end())));
  }
  std::vector<Handle<Note>> plain(kRounds), labelled(kRounds);
  std::barrier start(2);
  std::atomic<bool> done{false};
  const AssetServer server = a.server();
  auto requester = [&](bool label) {
    for (int i = 0; i < kRounds; ++i) {
      start.arrive_and_wait();
      std::string path = "embedded://r/" + std::to_string(i) + ".note";
      if (label) {
        labelled[i] = server.load<Note>(path + "#L");
      } else {
        plain[i] = server.load<Note>(path);
      }
    }
  };
  std::thread first(requester, false), second(requester, true);
  std::thread joiner([&] {
    first.join();
    second.join();
    done = true;
  });
  while (!done) a.update();
  joiner.join();
  auto all_settled = [&] {
    for (int i = 0; i < kRounds; ++i) {
      if (!a.settled(plain[i].id()) || !a.settled(labelled[i].id())) return false;
    }
    return true;
  };
  a.update_until(all_settled, 2000);
  int stuck = 0;
  for (int i = 0; i < kRounds; ++i) {
    if (!a.server().is_loaded_with_dependencies(plain[i].id())) ++stuck;
    EXPECT_TRUE(a.server().load_state(labelled[i].id()).is_loaded()) << i;
  }
  EXPECT_EQ(stuck, 0) << "of " << kRounds << " files";
}

// A labelled load cancelled, by dropping its handle, while it held its file's record: the
// record returns to the state it had, and a plain request made meanwhile loads.
struct CancelCase {
  const char* name;
  bool loaded_first;
};

class CancelledLabelledLoad : public ::testing::TestWithParam<CancelCase> {};

TEST_P(CancelledLabelledLoad, ReturnsItsFileToTheStateItHad) {
  const CancelCase c = GetParam();
  struct Release {
    ~Release() { load_gate().release(); }  // a failed assertion must not leave a load held
  } release;
  TempDir dir;
  write_file(dir.path() / "g.gate", "label: L\nbody");
  AssetApp a(dir.path());
  a.with_loaders();
  register_asset_loader(a.app, server::erase_loader(GatedNoteLoader{}));
  std::optional<Handle<Note>> base;
  if (c.loaded_first) {
    base = a.server().load<Note>("g.gate");
    ASSERT_TRUE(a.update_until([&] { return a.settled(base->id()); }));
  }
  load_gate().arm();
  UntypedAssetId labelled_id;
  {
    Handle<Note> labelled = a.server().load<Note>("g.gate#L");
    labelled_id = labelled.id();
    load_gate().wait_inside(1);  // the labelled load holds the file's record
  }
  if (!c.loaded_first) base = a.server().load<Note>("g.gate");
  EXPECT_TRUE(a.server().load_state(base->id()).is_loading());
  ASSERT_TRUE(
      a.update_until([&] { return a.server().load_state(labelled_id).kind == server::LoadStateKind::NotLoaded; }));
  load_gate().release();
  ASSERT_TRUE(a.update_until([&] { return a.settled(base->id()); }))
      << "the file's record stays " << int(a.server().load_state(base->id()).kind);
  EXPECT_TRUE(a.server().is_loaded_with_dependencies(base->id()));
  EXPECT_EQ(a.notes().get(*base)->text, "body");
}

INSTANTIATE_TEST_SUITE_P(States, CancelledLabelledLoad,
                         ::testing::Values(CancelCase{"NotLoadedAndRequestedMeanwhile", false},
                                           CancelCase{"Loaded", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// A labelled request of another type than its sub-asset's fails as a file of the wrong type
// does, with its event.
TEST(ServerSettleTest, ALabelledRequestOfTheWrongTypeFails) {
  TempDir dir;
  write_file(dir.path() / "lab.note", "label: L\nbody");
  AssetApp a(dir.path());
  a.with_loaders();
  Handle<Other> wrong = a.server().load<Other>("lab.note#L");
  ASSERT_TRUE(a.update_until([&] { return !a.server().load_state(wrong.id()).is_loading(); }));
  auto state = a.server().load_state(wrong.id());
  ASSERT_TRUE(state.is_failed());
  const std::string expected = "Requested handle of type " +
                               id::detail::type_id_text(quorvel_ecs::component::type_id_of<Other>()) +
                               " for asset 'lab.note#L' does not match actual asset type 'server_test::Note', which "
                               "used loader 'server_test::NoteLoader'";
  EXPECT_EQ(state.error->display_format(), expected);
  EXPECT_EQ(a.failures, std::vector{expected});
  // The file itself loaded, and its label as a note.
  Handle<Note> note = a.server().load<Note>("lab.note#L");
  ASSERT_TRUE(a.update_until([&] { return a.settled(note.id()); }));
  EXPECT_EQ(a.notes().get(note)->text, "L");
}

// Loads waiting for a loader that was only preregistered hold no IO thread: with more of
// them than the pool has threads, an unrelated load settles, and they load once it comes.
TEST(ServerSettleTest, LoadsWaitingForAPreregisteredLoaderLeaveTheIoThreadsFree) {
  TempDir dir;
  write_file(dir.path() / "other.note", "unrelated");
  AssetApp a(dir.path());
  a.with_loaders();
  const std::size_t threads = quorvel_tasks::IoTaskPool::get().thread_num();
  std::vector<Handle<Note>> waiting;
  preregister_held(a);
  for (std::size_t i = 0; i < threads + 2; ++i) {
    const std::string name = "w" + std::to_string(i) + ".held";
    write_file(dir.path() / name, "waited " + std::to_string(i));
    waiting.push_back(a.server().load<Note>(name));
  }
  Handle<Note> other = a.server().load<Note>("other.note");
  ASSERT_TRUE(a.update_until([&] { return a.settled(other.id()); }));
  EXPECT_EQ(a.notes().get(other)->text, "unrelated");
  for (const Handle<Note>& h : waiting) EXPECT_TRUE(a.server().load_state(h.id()).is_loading());

  register_asset_loader(a.app, server::erase_loader(HeldNoteLoader{}));
  for (std::size_t i = 0; i < waiting.size(); ++i) {
    ASSERT_TRUE(a.update_until([&] { return a.settled(waiting[i].id()); }));
    EXPECT_EQ(a.notes().get(waiting[i])->text, "waited " + std::to_string(i));
  }
}

}  // namespace
}  // namespace server_test
