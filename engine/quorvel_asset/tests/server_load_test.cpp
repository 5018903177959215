// Loads from a temporary folder through the whole road: request, load task, result channel,
// applying in `PreUpdate`, events in `Last`.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>

#include "server_support.hpp"

namespace server_test {
// Takes its time, so the app can be dropped while it is at work.
struct SlowLoader {
  using Asset = Note;
  using Settings = meta::EmptySettings;
  // The flags are static because the loader object is handed over to the server, and atomic
  // because the load runs on another thread than the test. Nothing sets them back, so they serve
  // one load per process.
  static inline std::atomic<bool> started{false};
  static inline std::atomic<bool> finished{false};
  std::vector<std::string> extensions() const { return {"slow"}; }
  quorvel_utils::Result<Note, NoteError> load(io::source::Reader& reader, const Settings&, LoadContext&) const {
    started = true;
    // The sleep lies between the two flags, which leaves the test about 300 ms to destroy the app
    // after it sees started and before finished is set.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    finished = true;
    return Note{read_all(reader), {}};
  }
};
}  // namespace server_test

QUORVEL_TYPE(server_test::SlowLoader);

namespace server_test {
namespace {

using io_test::TempDir;
using io_test::write_file;

// Gives the position of the first equal event, or events.size() if there is none. The tests use
// "less than size" for an event that happened and "equal to size" for one that did not.
std::size_t index_of(const std::vector<AssetEvent<Note>>& events, const AssetEvent<Note>& e) {
  return std::size_t(std::find(events.begin(), events.end(), e) - events.begin());
}

TEST(ServerLoadTest, DependenciesLoadAndTheRootIsFullyLoadedLast) {
  TempDir dir;
  // The root depends on b and c, and c depends on b again, so b is a leaf reached by two roads.
  write_file(dir.path() / "a.note", "root\ndep: b.note\ndep: sub/c.note\n");
  write_file(dir.path() / "b.note", "leaf");
  write_file(dir.path() / "sub/c.note", "middle\ndep: ../b.note\n");
  AssetApp a(dir.path());
  a.with_loaders();
  Handle<Note> root = a.server().load<Note>("a.note");
  // The state is loading as soon as the request returns, before any update has run.
  EXPECT_TRUE(a.server().load_state(root.id()).is_loading());
  // Waits for the whole tree. The root's own load state may be loaded while its dependencies are
  // still on their way.
  ASSERT_TRUE(a.update_until([&] { return a.server().is_loaded_with_dependencies(root.id()); }));
  const Note* note = a.notes().get(root);
  ASSERT_NE(note, nullptr);
  EXPECT_EQ(note->text, "root");
  ASSERT_EQ(note->deps.size(), 2u);
  Handle<Note> b = note->deps[0];
  Handle<Note> c = note->deps[1];
  EXPECT_EQ(a.notes().get(b)->text, "leaf");
  EXPECT_EQ(a.notes().get(c)->text, "middle");
  // "../b.note" from sub/c.note is the same asset as "b.note".
  EXPECT_EQ(a.notes().get(c)->deps[0], b);
  EXPECT_EQ(b.path()->display_format(), "b.note");

  a.update();  // the root's Added follows in Last of the update that applied it
  const auto& events = a.log.events;
  for (AssetId<Note> id : {root.id(), b.id(), c.id()}) {
    std::size_t loaded = index_of(events, AssetEvent<Note>::fully_loaded(id));
    std::size_t added = index_of(events, AssetEvent<Note>::added(id));
    // An absent event has the index size(), which would pass as "later" in the comparisons below,
    // so the presence of both events is checked first.
    EXPECT_LT(loaded, events.size());
    EXPECT_LT(added, events.size());
  }
  // A leaf is fully loaded in `PreUpdate` of the update that applies it, before its Added of `Last`.
  EXPECT_LT(index_of(events, AssetEvent<Note>::fully_loaded(b.id())),
            index_of(events, AssetEvent<Note>::added(b.id())));
  // The order follows the dependencies: c cannot be fully loaded before b, nor the root before c.
  EXPECT_LT(index_of(events, AssetEvent<Note>::fully_loaded(b.id())),
            index_of(events, AssetEvent<Note>::fully_loaded(c.id())));
  EXPECT_LT(index_of(events, AssetEvent<Note>::fully_loaded(c.id())),
            index_of(events, AssetEvent<Note>::fully_loaded(root.id())));
  EXPECT_TRUE(a.failures.empty());
}

TEST(ServerLoadTest, RequestingAgainWhileLoadingGivesTheSameHandle) {
  TempDir dir;
  write_file(dir.path() / "a.note", "x");
  AssetApp a(dir.path());
  a.with_loaders();
  Handle<Note> first = a.server().load<Note>("a.note");
  // No update runs between the two requests, so the second one meets a load that is still under
  // way.
  Handle<Note> second = a.server().load<Note>("a.note");
  EXPECT_EQ(first, second);
  // Both handles share one strong reference; equal ids alone would not show that.
  EXPECT_EQ(first.strong_ref(), second.strong_ref());
  ASSERT_TRUE(a.update_until([&] { return a.settled(first.id()); }));
  // A second load of the file would show here as another event, so one Added means that the value
  // was applied as new once.
  EXPECT_EQ(std::count(a.log.events.begin(), a.log.events.end(), AssetEvent<Note>::added(first.id())), 1);
}

// One load that has to fail: the files to write as pairs of name and content, the path to request,
// and the full error text. TYPE and ROOT in that text stand for values known only at run time; the
// first occurrence of each is replaced before comparing.
struct FailureCase {
  const char* name;
  std::vector<std::pair<const char*, const char*>> files;
  const char* request;
  std::string expected;
};

TEST(ServerLoadTest, FailuresEndFailedWithTheirEventsAndTexts) {
  const std::vector<FailureCase> cases = {
      {"missing file", {}, "missing.note", "Path not found: ROOT/missing.note"},
      {"loader error",
       {{"bad.note", "fail"}},
       "bad.note",
       "Failed to load asset 'bad.note' with asset loader 'server_test::NoteLoader': the note asked to fail"},
      {"dependency above the root",
       {{"esc.note", "dep: ../../outside.note"}},
       "esc.note",
       "Failed to load asset 'esc.note' with asset loader 'server_test::NoteLoader': asset path '../../outside.note' "
       "climbs above the root of its asset source with '..'"},
      // A label keeps the asset type out of the choice, and no loader knows the extension.
      {"no loader for the extension",
       {{"a.unknown", "x"}},
       "a.unknown#part",
       "Could not find an asset loader matching: Loader Name: None; Asset Type: Some(TYPE); Extension: None; Path: "
       "Some(\"a.unknown#part\");"},
      {"meta says ignore",
       {{"i.note", "x"}, {"i.note.meta", "(meta_format_version: \"1.0\", asset: Ignore)"}},
       "i.note",
       "Asset 'i.note' is configured to be ignored. It cannot be loaded."},
      {"meta says process",
       {{"p.note", "x"},
        {"p.note.meta", "(meta_format_version: \"1.0\", asset: Process(processor: \"P\", settings: ()))"}},
       "p.note",
       "Asset 'p.note' is configured to be processed. It cannot be loaded directly."},
      {"meta names an unknown loader",
       {{"u.note", "x"},
        {"u.note.meta", "(meta_format_version: \"1.0\", asset: Load(loader: \"nobody::Loader\", settings: ()))"}},
       "u.note",
       "no `AssetLoader` found with the name 'nobody::Loader'"},
      {"meta names a loader of another type",
       {{"o.note", "x"},
        {"o.note.meta",
         "(meta_format_version: \"1.0\", asset: Load(loader: \"server_test::OtherLoader\", settings: ()))"}},
       "o.note",
       "Requested handle of type TYPE for asset 'o.note' does not match actual asset type 'server_test::Other', "
       "which used loader 'server_test::OtherLoader'"},
  };
  const std::string type_text = id::detail::type_id_text(quorvel_ecs::component::type_id_of<Note>());
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a folder and an app of its own, so files, failures and events of one case
    // cannot reach the counts of the next.
    TempDir dir;
    for (const auto& [name, text] : c.files) write_file(dir.path() / name, text);
    AssetApp a(dir.path());
    a.with_loaders();
    Handle<Note> h = a.server().load<Note>(c.request);
    // The wait has to end for a failure as it does for a success, which is why it asks for settled
    // and not for loaded.
    ASSERT_TRUE(a.update_until([&] { return a.settled(h.id()); }));
    auto state = a.server().load_state(h.id());
    ASSERT_TRUE(state.is_failed());
    std::string expected = c.expected;
    if (auto at = expected.find("TYPE"); at != std::string::npos) expected.replace(at, 4, type_text);
    if (auto at = expected.find("ROOT"); at != std::string::npos) expected.replace(at, 4, dir.path().string());
    EXPECT_EQ(state.error->display_format(), expected);
    // The failure has to be reported exactly once, with the same text as the error kept in the
    // load state.
    EXPECT_EQ(a.failures, std::vector{expected});
    const auto& typed = a.app.world().resource<quorvel_ecs::event::Events<AssetLoadFailedEvent<Note>>>();
    // Events are kept in two buffers that change places as updates run, so the one event may lie
    // in either. The sizes are added up first, and the event is then taken from whichever buffer
    // is not empty.
    ASSERT_EQ(typed.newer_events.events.size() + typed.older_events.events.size(), 1u);
    const auto& event = (typed.newer_events.events.empty() ? typed.older_events : typed.newer_events).events[0].event;
    EXPECT_EQ(event.id, h.id());
    // The event carries the path as it was requested, label included: for the case without a
    // loader that is "a.unknown#part".
    EXPECT_EQ(event.path.display_format(), c.request);
  }
}

// As a glTF loaded as a scene without its label: a type no loader makes from a whole file.
TEST(ServerLoadTest, ATypeNoLoaderMakesIsNamedWithTheLabelToWrite) {
  TempDir dir;
  write_file(dir.path() / "a.note", "x");
  AssetApp a(dir.path());
  // Only the Note loader is registered here, in place of with_loaders, so that nothing can make an
  // Other.
  register_asset_loader(a.app, server::erase_loader(NoteLoader{}));
  Handle<Other> h = a.server().load<Other>("a.note");
  ASSERT_TRUE(a.update_until([&] { return a.settled(h.id()); }));
  auto state = a.server().load_state(h.id());
  ASSERT_TRUE(state.is_failed());
  const std::string expected =
      "Could not find an asset loader matching: Loader Name: None; Asset Type: Some(" +
      id::detail::type_id_text(quorvel_ecs::component::type_id_of<Other>()) +
      "); Extension: None; Path: Some(\"a.note\"); No loader makes server_test::Other from a whole file: if the "
      "file holds several assets (a glTF's scenes, meshes, materials), name the one to load with a label, as in "
      "\"cube.gltf#Scene0\".";
  EXPECT_EQ(state.error->display_format(), expected);
  EXPECT_EQ(a.failures, std::vector{expected});
}

// The extension alone would choose the plain loader, as the file without a meta shows. The meta
// file overrides that choice by name, which turns "quiet" into "QUIET".
TEST(ServerLoadTest, MetaFileNamesAnotherLoaderOfTheSameType) {
  TempDir dir;
  write_file(dir.path() / "m.note", "quiet");
  write_file(
      dir.path() / "m.note.meta",
      "(\n    meta_format_version: \"1.0\",\n    asset: Load(loader: \"server_test::ShoutLoader\", settings: ()),\n)");
  write_file(dir.path() / "n.note", "quiet");
  AssetApp a(dir.path());
  a.with_loaders();
  Handle<Note> m = a.server().load<Note>("m.note");
  Handle<Note> n = a.server().load<Note>("n.note");
  ASSERT_TRUE(a.update_until([&] { return a.settled(m.id()) && a.settled(n.id()); }));
  EXPECT_EQ(a.notes().get(m)->text, "QUIET");
  EXPECT_EQ(a.notes().get(n)->text, "quiet");
}

// With meta files checked, the same Ignore setting makes a load fail, as one of the failure cases
// above shows. A load that succeeds here therefore proves that the meta file was not applied.
TEST(ServerLoadTest, NeverCheckingMetaFilesIgnoresThem) {
  TempDir dir;
  write_file(dir.path() / "i.note", "kept");
  write_file(dir.path() / "i.note.meta", "(meta_format_version: \"1.0\", asset: Ignore)");
  AssetApp a(dir.path(), false, MetaFileCheck::never());
  a.with_loaders();
  Handle<Note> h = a.server().load<Note>("i.note");
  ASSERT_TRUE(a.update_until([&] { return a.settled(h.id()); }));
  EXPECT_EQ(a.notes().get(h)->text, "kept");
}

TEST(ServerLoadTest, ListedMetaCheckLooksOnlyForListedPaths) {
  TempDir dir;
  write_file(dir.path() / "m.note", "quiet");
  write_file(dir.path() / "m.note.meta",
             "(meta_format_version: \"1.0\", asset: Load(loader: \"server_test::ShoutLoader\", settings: ()))");
  write_file(dir.path() / "k.note", "kept");
  write_file(dir.path() / "k.note.meta", "(meta_format_version: \"1.0\", asset: Ignore)");
  // Only m.note is listed. Its meta file is obeyed and gives upper-case text, while the Ignore
  // beside k.note goes unread and that file loads as usual.
  AssetApp a(dir.path(), false, MetaFileCheck::of_listed({AssetPath::parse("m.note").into_shared()}));
  a.with_loaders();
  Handle<Note> m = a.server().load<Note>("m.note");
  Handle<Note> k = a.server().load<Note>("k.note");
  ASSERT_TRUE(a.update_until([&] { return a.settled(m.id()) && a.settled(k.id()); }));
  EXPECT_EQ(a.notes().get(m)->text, "QUIET");
  EXPECT_EQ(a.notes().get(k)->text, "kept");
}

TEST(ServerLoadTest, LabelledLoads) {
  TempDir dir;
  write_file(dir.path() / "l.note", "body\nlabel: one\nlabel: two\n");
  AssetApp a(dir.path());
  a.with_loaders();
  // Both requests name a label and neither asks for the file's root asset. The file holds the
  // labels one and two, so the first request can be met and the second cannot, though the file
  // itself loads well.
  Handle<Note> two = a.server().load<Note>("l.note#two");
  Handle<Note> missing = a.server().load<Note>("l.note#three");
  ASSERT_TRUE(a.update_until([&] { return a.settled(two.id()) && a.settled(missing.id()); }));
  EXPECT_EQ(a.notes().get(two)->text, "two");
  // The missing label ends failed, with its event, instead of loading for ever.
  auto state = a.server().load_state(missing.id());
  ASSERT_TRUE(state.is_failed());
  const std::string expected =
      "The file at 'l.note' does not contain the labeled asset 'three'; it contains the following 2 assets: 'one', "
      "'two'";
  EXPECT_EQ(state.error->display_format(), expected);
  EXPECT_EQ(a.failures, std::vector{expected});
}

TEST(ServerLoadTest, PreregisteredLoaderIsWaitedFor) {
  TempDir dir;
  write_file(dir.path() / "x.late", "body");
  AssetApp a(dir.path());
  // Announces the loader's name, asset type and extension without supplying the loader. A request
  // for such a file has to wait, where an unknown extension would fail it.
  preregister_asset_loader(a.app, "server_test::LateLoader", quorvel_ecs::component::type_id_of<Note>(),
                           "server_test::Note", {"late"});
  Handle<Note> h = a.server().load<Note>("x.late");
  for (int i = 0; i < 20; ++i) a.update();
  // The updates before this must neither finish the load nor turn it into a failure.
  EXPECT_TRUE(a.server().load_state(h.id()).is_loading());
  // Supplying the announced loader lets the waiting load go on; the asset is not requested a
  // second time.
  register_asset_loader(a.app, server::erase_loader(LateLoader{}));
  ASSERT_TRUE(a.update_until([&] { return a.settled(h.id()); }));
  EXPECT_EQ(a.notes().get(h)->text, "late:body");
}

TEST(ServerLoadTest, InMemorySource) {
  TempDir dir;
  AssetApp a(dir.path());
  a.with_loaders();
  auto& registry = a.app.world().resource<io::embedded::EmbeddedAssetRegistry>();
  std::string text = "from memory\ndep: other.note";
  registry.dir.insert_asset("mem/e.note",
                            io::memory::MemoryBytes::shared(std::vector<std::uint8_t>(text.begin(), text.end())));
  std::string other = "neighbour";
  // The neighbour has to be in the registry before the request below, as loading the first file
  // starts the load of its dependency.
  registry.dir.insert_asset("mem/other.note",
                            io::memory::MemoryBytes::shared(std::vector<std::uint8_t>(other.begin(), other.end())));
  Handle<Note> h = a.server().load<Note>("embedded://mem/e.note");
  ASSERT_TRUE(a.update_until([&] { return a.server().is_loaded_with_dependencies(h.id()); }));
  EXPECT_EQ(a.notes().get(h)->text, "from memory");
  EXPECT_EQ(a.notes().get(a.notes().get(h)->deps[0])->text, "neighbour");
  EXPECT_EQ(a.notes().get(h)->deps[0].path()->display_format(), "embedded://mem/other.note");
}

TEST(ServerLoadTest, FolderLoad) {
  TempDir dir;
  write_file(dir.path() / "f/a.note", "a");
  write_file(dir.path() / "f/inner/b.note", "b\ndep: ../a.note");
  write_file(dir.path() / "f/c.other", "c");
  // No loader knows this extension. The file is left out of the folder's handles and does not fail
  // the folder.
  write_file(dir.path() / "f/skip.unknown", "no loader");
  AssetApp a(dir.path());
  a.with_loaders();
  Handle<LoadedFolder> folder = a.server().load_folder("f");
  ASSERT_TRUE(a.update_until([&] { return a.server().is_loaded_with_dependencies(folder.id()); }));
  const LoadedFolder* loaded = a.app.world().resource<Assets<LoadedFolder>>().get(folder);
  ASSERT_NE(loaded, nullptr);
  std::vector<std::string> paths;
  for (const UntypedHandle& h : loaded->handles) paths.push_back(h.path()->display_format());
  // Sorted because the order of the handles is not part of what is tested. The file f/a.note is
  // also a dependency of the inner file, yet it is listed once.
  std::sort(paths.begin(), paths.end());
  EXPECT_EQ(paths, (std::vector<std::string>{"f/a.note", "f/c.other", "f/inner/b.note"}));
}

TEST(ServerLoadTest, FolderWithAFailingFileFails) {
  TempDir dir;
  write_file(dir.path() / "f/a.note", "a");
  write_file(dir.path() / "f/bad.note", "fail");
  AssetApp a(dir.path());
  a.with_loaders();
  Handle<LoadedFolder> folder = a.server().load_folder("f");
  ASSERT_TRUE(a.update_until([&] { return a.server().load_state(folder.id()).is_failed(); }));
  // The folder takes over the error of the file that failed, so its text names f/bad.note and not
  // the folder.
  EXPECT_EQ(a.server().load_state(folder.id()).error->display_format(),
            "Failed to load asset 'f/bad.note' with asset loader 'server_test::NoteLoader': the note asked to fail");
  // A folder load of a file is an empty folder.
  Handle<LoadedFolder> file = a.server().load_folder("f/a.note");
  ASSERT_TRUE(a.update_until([&] { return a.server().is_loaded_with_dependencies(file.id()); }));
  EXPECT_TRUE(a.app.world().resource<Assets<LoadedFolder>>().get(file)->handles.empty());
}

TEST(ServerLoadTest, DroppedWhileLoadingNeverArrives) {
  TempDir dir;
  write_file(dir.path() / "a.note", "x");
  AssetApp a(dir.path());
  a.with_loaders();
  AssetId<Note> id;
  {
    // This is the test's only handle and it goes at the end of the block. The id kept outside is a
    // plain value and does not hold the asset.
    Handle<Note> h = a.server().load<Note>("a.note");
    id = h.id();
  }
  // The task lets its own reference go once its loader is settled; the record goes then.
  ASSERT_TRUE(a.update_until([&] { return a.server().load_state(id).kind == server::LoadStateKind::NotLoaded; }));
  // Further updates give a late result the chance to arrive, so that the missing asset below is
  // not just a matter of timing.
  for (int i = 0; i < 20; ++i) a.update();
  EXPECT_EQ(a.notes().get(id), nullptr);
  // A result applied before the drop was processed is freed right after it.
  std::size_t added = index_of(a.log.events, AssetEvent<Note>::added(id));
  std::size_t removed = index_of(a.log.events, AssetEvent<Note>::removed(id));
  // Drop and load race each other, so both outcomes are accepted: no Added at all, or an Added
  // that is followed by its Removed.
  if (added < a.log.events.size()) {
    EXPECT_LT(added, removed);
    EXPECT_LT(removed, a.log.events.size());
  }
}

TEST(ServerLoadTest, DroppedAndRequestedAgainBeforeTheDrainKeepsTheAsset) {
  TempDir dir;
  write_file(dir.path() / "a.note", "x");
  AssetApp a(dir.path());
  a.with_loaders();
  Handle<Note> h = a.server().load<Note>("a.note");
  ASSERT_TRUE(a.update_until([&] { return a.settled(h.id()); }));
  AssetId<Note> id = h.id();
  // The last handle goes here, but the drop is only processed by an update. The request on the
  // next line comes before that and has to get the same id back.
  h = Handle<Note>();
  Handle<Note> again = a.server().load<Note>("a.note");
  EXPECT_EQ(again.id(), id);
  // Clears the events of the first load. The three updates that follow must then add none: neither
  // a removal from the stale drop nor an Added from a second load.
  a.log.events.clear();
  for (int i = 0; i < 3; ++i) a.update();
  EXPECT_NE(a.notes().get(id), nullptr);
  EXPECT_TRUE(a.log.events.empty());
  again = Handle<Note>();
  // Now nothing holds the asset, and a single update is enough to process the drop, reporting it
  // as unreferenced first and removed second.
  a.update();
  EXPECT_EQ(a.notes().get(id), nullptr);
  EXPECT_EQ(a.log.events, (std::vector{AssetEvent<Note>::unreferenced(id), AssetEvent<Note>::removed(id)}));
}

TEST(ServerLoadTest, ReloadAfterTheFileChanges) {
  TempDir dir;
  write_file(dir.path() / "r.note", "before");
  write_file(dir.path() / "uses.note", "user\ndep: r.note");
  // The second argument turns on watching of the folder; without it the changed file would go
  // unnoticed and the wait below would run out.
  AssetApp a(dir.path(), true);
  a.with_loaders();
  Handle<Note> h = a.server().load<Note>("r.note");
  ASSERT_TRUE(a.update_until([&] { return a.settled(h.id()); }));
  EXPECT_EQ(a.notes().get(h)->text, "before");
  // Forgets the Added of the first load, since the last check requires that the reload brings
  // none.
  a.log.events.clear();
  write_file(dir.path() / "r.note", "after");
  // The old value has to stay in the collection while the new one loads, because the condition
  // reads the text through the pointer at each check.
  ASSERT_TRUE(a.update_until([&] { return a.notes().get(h)->text == "after"; }));
  a.update();
  // The reload replaces the value under the same id.
  EXPECT_LT(index_of(a.log.events, AssetEvent<Note>::modified(h.id())), a.log.events.size());
  EXPECT_EQ(index_of(a.log.events, AssetEvent<Note>::added(h.id())), a.log.events.size());
}

// A load at work when its app goes has ended by the time the app is gone; a load waiting for a
// loader that was only preregistered ends too instead of holding the drop for ever.
TEST(ServerLoadTest, DroppingTheAppWaitsForItsLoads) {
  TempDir dir;
  write_file(dir.path() / "x.slow", "body");
  write_file(dir.path() / "y.late", "body");
  // Held by pointer so that the app can be destroyed in the middle of the test, while both handles
  // live on beyond it.
  auto a = std::make_unique<AssetApp>(dir.path());
  register_asset_loader(a->app, server::erase_loader(SlowLoader{}));
  preregister_asset_loader(a->app, "server_test::LateLoader", quorvel_ecs::component::type_id_of<Note>(),
                           "server_test::Note", {"late"});
  Handle<Note> slow = a->server().load<Note>("x.slow");
  Handle<Note> late = a->server().load<Note>("y.late");
  while (!SlowLoader::started) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // The loop above has made sure that the slow loader is at work, not merely queued. Destroying
  // the app must now block until that loader returns, which the finished flag shows. For the late
  // file no loader will ever come, so the proof is that this call returns at all.
  a.reset();
  EXPECT_TRUE(SlowLoader::finished);
}

}  // namespace
}  // namespace server_test
