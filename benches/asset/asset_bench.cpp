// Hot paths of the asset package: cloning and dropping a strong handle, looking an asset up
// by id, loading a folder's worth of small files from request to all loaded (the main thread
// only requests and runs updates; the files are read on the IO pool), and listing an in-memory
// folder of 10,000 to 40,000 files (linear: the time per file stays the same).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "quorvel_app/app.hpp"
#include "quorvel_asset/io/file.hpp"
#include "quorvel_asset/io/memory.hpp"
#include "quorvel_asset/plugin.hpp"
#include "quorvel_tasks/quorvel_tasks.hpp"

namespace bench {
// Measures asset handling at three levels. The handle and lookup benchmarks use a bare Assets
// storage with no app. The two loading benchmarks write real files through Folder, build a new app
// with make_app for each iteration, and call update until the assets have arrived, with setup and
// the dropping of handles kept off the clock. The listing benchmark walks a MemoryDir through its
// reader and loads nothing.
struct Text {
  std::string text;
};
// Matches the .txt names that Folder writes; make_app erases its type and registers it after the
// Text asset itself.
struct TextLoader {
  using Asset = Text;
  using Settings = quorvel_asset::meta::EmptySettings;
  std::vector<std::string> extensions() const { return {"txt"}; }
  quorvel_utils::Result<Text, quorvel_asset::server::MessageError> load(quorvel_asset::io::source::Reader& reader,
                                                                        const Settings&,
                                                                        quorvel_asset::LoadContext&) const {
    std::vector<std::uint8_t> bytes;
    (void)reader.read_to_end(bytes);
    return Text{std::string(bytes.begin(), bytes.end())};
  }
};
}  // namespace bench

QUORVEL_TYPE(bench::Text);
QUORVEL_TYPE(bench::TextLoader);

namespace {

using namespace quorvel_asset;

// The original handle lives through the loop, so dropping the clone never drops the last one and
// no asset removal gets into the figure.
void StrongHandleCloneDrop(benchmark::State& state) {
  Assets<bench::Text> assets;
  Handle<bench::Text> handle = assets.add(bench::Text{"a"});
  for (auto _ : state) {
    Handle<bench::Text> clone = handle;
    benchmark::DoNotOptimize(clone);
  }
}
BENCHMARK(StrongHandleCloneDrop);

void LookupById(benchmark::State& state) {
  Assets<bench::Text> assets;
  // Ids do not own anything, so these handles must stay in scope to keep the 10,000 assets alive.
  std::vector<Handle<bench::Text>> handles;
  for (int i = 0; i < 10000; ++i) handles.push_back(assets.add(bench::Text{std::to_string(i)}));
  std::vector<AssetId<bench::Text>> ids;
  for (const auto& h : handles) ids.push_back(h.id());
  std::size_t i = 0;
  for (auto _ : state) {
    const bench::Text* text = assets.get(ids[i]);
    benchmark::DoNotOptimize(text);
    // 7919 is prime and does not divide 10,000, so the index visits every id once before
    // repeating, in jumps rather than in order: 0, 7919, 5838, 3757.
    i = (i + 7919) % ids.size();
  }
}
BENCHMARK(LookupById);

// Owns a temporary directory from constructor to destructor. The benchmarks declare it ahead of
// the loop, so it outlasts every app that reads from it.
class Folder {
 public:
  explicit Folder(int files) {
    // mkdtemp writes the unique name over the six X characters in place, hence a mutable string.
    std::string pattern = (std::filesystem::temp_directory_path() / "quorvel_asset_bench_XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
    // Each stream is a temporary, closed at the end of its statement, so the files are complete
    // before the first load. t7.txt holds "text 7".
    for (int i = 0; i < files; ++i) std::ofstream(path_ / ("t" + std::to_string(i) + ".txt")) << "text " << i;
  }
  ~Folder() { std::filesystem::remove_all(path_); }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// The IO pool is made by the first call and shared by later apps. The file source is inserted
// before AssetPlugin is added, and the asset type is set up before its loader.
quorvel_app::App make_app(const std::filesystem::path& root) {
  quorvel_tasks::IoTaskPool::get_or_init([] { return quorvel_tasks::TaskPool(quorvel_tasks::TaskPoolBuilder{}); });
  quorvel_app::App app;
  io::source::AssetSourceBuilders builders;
  builders.default_source = io::file::file_source_builder(root.string(), std::nullopt);
  app.insert_resource(std::move(builders));
  app.add_plugins(AssetPlugin{});
  init_asset<bench::Text>(app);
  register_asset_loader(app, server::erase_loader(bench::TextLoader{}));
  return app;
}

// 1,000 requests by path, then updates until every one is in its storage.
void LoadThousandFiles(benchmark::State& state) {
  constexpr int kFiles = 1000;
  Folder folder(kFiles);
  std::vector<std::string> names;
  for (int i = 0; i < kFiles; ++i) names.push_back("t" + std::to_string(i) + ".txt");
  for (auto _ : state) {
    state.PauseTiming();
    // A new app starts with an empty storage, so the count below begins at zero and earlier loads
    // cannot satisfy a request. Its first update is untimed too.
    quorvel_app::App app = make_app(folder.path());
    app.update();
    state.ResumeTiming();
    AssetServer server = app.world().resource<AssetServer>();
    // Holds every handle until the wait ends; a dropped one could let its asset go, and the count
    // would then not reach kFiles.
    std::vector<Handle<bench::Text>> handles;
    handles.reserve(kFiles);
    for (const std::string& name : names) handles.push_back(server.load<bench::Text>(name));
    while (app.world().resource<Assets<bench::Text>>().len() < std::size_t(kFiles)) app.update();
    state.PauseTiming();
    handles.clear();
    app.update();
    state.ResumeTiming();
  }
}
// Real time, since the file reading happens on IO threads that the main thread's CPU time leaves
// out.
BENCHMARK(LoadThousandFiles)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same files as one folder load: the walk reads them one after another.
void LoadFolderOfThousandFiles(benchmark::State& state) {
  constexpr int kFiles = 1000;
  Folder folder(kFiles);
  for (auto _ : state) {
    state.PauseTiming();
    // Rooted one level up, so the folder can be requested by its own name relative to the source.
    quorvel_app::App app = make_app(folder.path().parent_path());
    app.update();
    state.ResumeTiming();
    AssetServer server = app.world().resource<AssetServer>();
    // One handle stands for the whole folder, so the wait asks about its dependencies as well, not
    // just the folder asset.
    Handle<LoadedFolder> handle = server.load_folder(folder.path().filename().string());
    while (!server.is_loaded_with_dependencies(handle.id())) app.update();
    state.PauseTiming();
    // Assigning an empty handle releases the folder, and the update after it runs with the clock
    // stopped.
    handle = Handle<LoadedFolder>();
    app.update();
    state.ResumeTiming();
  }
}
BENCHMARK(LoadFolderOfThousandFiles)->Unit(benchmark::kMillisecond)->UseRealTime();

// Every path of an in-memory folder of `state.range(0)` files.
void ListMemoryFolder(benchmark::State& state) {
  const auto files = static_cast<std::size_t>(state.range(0));
  io::memory::MemoryDir root;
  for (std::size_t i = 0; i < files; ++i) {
    root.insert_asset("f/" + std::to_string(i) + ".txt", io::memory::MemoryBytes::shared({}));
  }
  io::memory::MemoryAssetReader reader(root);
  for (auto _ : state) {
    // Opened again for each iteration, because next() uses the stream up.
    auto stream = reader.read_directory("f").wait();
    std::size_t listed = 0;
    while (stream.value()->next()) ++listed;
    if (listed != files) state.SkipWithError("the listing lost files");
  }
  // Reports files per second, so linear cost shows as an equal rate: 40,000 files taking four
  // times as long as 10,000.
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * files));
}
BENCHMARK(ListMemoryFolder)->Arg(10000)->Arg(20000)->Arg(40000)->Unit(benchmark::kMillisecond);

}  // namespace
