/*
 * Checks how asset sources are built, looked up and used, partly with small fakes whose lookups
 * find nothing and whose writes make no progress. Builders turn reader factories into sources, and
 * the tests record factory calls and log messages to see what was built and in which order. The
 * pending-operation tests run on the real IO pool, which the whole process shares, so one of them
 * first occupies workers behind a gate to make the scheduling predictable. A gate must be released
 * before its holders are waited on.
 */
#include "quorvel_asset/io/source.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "io_test_support.hpp"
#include "quorvel_asset/io/embedded.hpp"
#include "quorvel_asset/io/memory.hpp"
#include "quorvel_utils/testing.hpp"

namespace io_source_test_local {
namespace {

using namespace quorvel_asset::io::source;
using quorvel_asset::SharedText;
using quorvel_asset::io::memory::MemoryAssetReader;
using quorvel_asset::io::memory::MemoryDir;
using quorvel_utils::testing::ScopedLogCapture;

TEST(MetaPath, AppendsMetaAfterTheExtension) {
  // A name with an extension gets .meta added. A name without one is treated as having an empty
  // extension whose dot stays, so a/b becomes a/b..meta. A leading dot starts no extension, so
  // .cfg follows the same rule. Paths that end in no file name, such as "/" or "a/..", come back
  // unchanged.
  const std::pair<const char*, const char*> cases[] = {
      {"a/b.txt", "a/b.txt.meta"},
      {"a/b", "a/b..meta"},
      {"a/.cfg", "a/.cfg..meta"},
      {"a/b.c.d", "a/b.c.d.meta"},
      {"", ""},
      {"a/..", "a/.."},
      {"shaders/tunnel.wgsl", "shaders/tunnel.wgsl.meta"},
      {"scene.tar.gz", "scene.tar.gz.meta"},
      {"notes", "notes..meta"},
      {".hidden", ".hidden..meta"},
      {"memo.", "memo..meta"},
      {"/", "/"},
      {".", "."},
  };
  for (const auto& [path, meta] : cases) {
    EXPECT_EQ(meta_path(path).string(), meta) << path;
  }
}

TEST(ReaderErrors, DisplayTexts) {
  EXPECT_EQ(AssetReaderError::not_found("assets/a.png").display_format(), "Path not found: assets/a.png");
  // The byte 0xFF is not valid UTF-8 and is shown as U+FFFD, encoded as EF BF BD, so a path with
  // odd bytes still gives a readable message.
  EXPECT_EQ(AssetReaderError::not_found("a\xff.png").display_format(), "Path not found: a\xEF\xBF\xBD.png");
  EXPECT_EQ(AssetReaderError::io(IoError::from_errno(EACCES)).display_format(),
            "Encountered an I/O error while loading asset: Permission denied (os error 13)");
  EXPECT_EQ(AssetReaderError::http(404).display_format(), "Encountered HTTP status 404 when loading asset");
  EXPECT_EQ(IoError::from_errno(ENOENT).debug_format(),
            "Os { code: 2, kind: NotFound, message: \"No such file or directory\" }");
  EXPECT_EQ(IoError::custom(IoError::Kind::InvalidInput, "seek position is out of range").debug_format(),
            "Custom { kind: InvalidInput, error: \"seek position is out of range\" }");
  // Copies share one OS error.
  AssetReaderError io = AssetReaderError::io(IoError::from_errno(EIO));
  AssetReaderError copy = io;
  EXPECT_EQ(std::get<AssetReaderError::Io>(io.value).error, std::get<AssetReaderError::Io>(copy.value).error);
  EXPECT_TRUE(AssetReaderError::not_found("x").is_not_found());
  EXPECT_FALSE(io.is_not_found());
}

// Finds nothing, whatever the path. The counting is done by counting_factory when a reader is
// made, not here.
struct CountingReader final : AssetReader {
  Pending<ReaderResult<std::unique_ptr<Reader>>> read(const std::filesystem::path& p) const override {
    return Pending<ReaderResult<std::unique_ptr<Reader>>>::ready(quorvel_utils::Err(AssetReaderError::not_found(p)));
  }
  Pending<ReaderResult<std::unique_ptr<Reader>>> read_meta(const std::filesystem::path& p) const override {
    return read(p);
  }
  Pending<ReaderResult<std::unique_ptr<PathStream>>> read_directory(const std::filesystem::path& p) const override {
    return Pending<ReaderResult<std::unique_ptr<PathStream>>>::ready(
        quorvel_utils::Err(AssetReaderError::not_found(p)));
  }
  Pending<ReaderResult<bool>> is_directory(const std::filesystem::path&) const override {
    return Pending<ReaderResult<bool>>::ready(false);
  }
};

// The returned factory keeps a reference to calls, so that vector must outlive every builder
// holding the factory. It adds one name per reader built.
ReaderFactory counting_factory(std::vector<std::string>& calls, std::string name) {
  return [&calls, name] {
    calls.push_back(name);
    return std::unique_ptr<AssetReader>(std::make_unique<CountingReader>());
  };
}

TEST(SourceBuilders, BuildNamedSourcesThenTheDefault) {
  std::vector<std::string> calls;
  AssetSourceBuilders builders;
  builders.insert(SharedText::from_static("named"), AssetSourceBuilder{}.with_reader(counting_factory(calls, "named")));
  // A builder with no reader factory gives no source and no message; it is simply left out, as the
  // size of 1 below shows.
  builders.insert(SharedText::from_static("no_reader"), AssetSourceBuilder{});
  builders.default_source = AssetSourceBuilder{}.with_reader(counting_factory(calls, "default"));
  ScopedLogCapture log;
  AssetSources sources = builders.build_sources(false, false);
  // The named factories run before the default one, and the default source is kept apart from the
  // map.
  EXPECT_EQ(calls, (std::vector<std::string>{"named", "default"}));
  EXPECT_EQ(sources.sources.size(), 1u);
  EXPECT_TRUE(sources.sources.contains(SharedText::from_static("named")));
  EXPECT_TRUE(log->messages().empty());

  auto found = sources.get(AssetSourceId::Default());
  ASSERT_TRUE(found.is_ok());
  EXPECT_EQ(*found, &sources.default_source);
  EXPECT_TRUE((*found)->id.is_default());
  std::string name = "named";
  auto named = sources.get(AssetSourceId::Name(SharedText::borrowed(name)));
  ASSERT_TRUE(named.is_ok());
  EXPECT_EQ((*named)->id, AssetSourceId::Name("named"));

  std::string missing = "no_reader";
  auto error = sources.get(AssetSourceId::Name(SharedText::borrowed(missing)));
  ASSERT_TRUE(error.is_err());
  // Nine characters replace nine, overwriting the text the lookup borrowed. The error must hold
  // its own shared copy of the name, otherwise its message would now read xxxxxxxxx.
  missing.assign("xxxxxxxxx");
  EXPECT_EQ(error.error().id.name()->form(), SharedText::Form::Shared);
  EXPECT_EQ(error.error().display_format(), "Asset Source 'AssetSourceId::Name(no_reader)' does not exist");

  // The builders stay and build again.
  calls.clear();
  (void)builders.build_sources(false, false);
  EXPECT_EQ(calls.size(), 2u);
}

TEST(SourceBuilders, NoDefaultSourceStopsTheProgramAfterTheNamedOnes) {
  std::vector<std::string> calls;
  AssetSourceBuilders builders;
  builders.insert(SharedText::from_static("named"), AssetSourceBuilder{}.with_reader(counting_factory(calls, "named")));
  EXPECT_PANIC((void)builders.build_sources(false, false),
               "A default AssetSource is required. Add one to `AssetSourceBuilders`");
  // The panic comes only after the named factory has run, so a missing default does not mean that
  // nothing was built.
  EXPECT_EQ(calls, std::vector<std::string>{"named"});
  builders.default_source = AssetSourceBuilder{};  // present but without a reader
  EXPECT_PANIC((void)builders.build_sources(false, false),
               "A default AssetSource is required. Add one to `AssetSourceBuilders`");
}

TEST(SourceBuilders, WatchingWithoutAWatcherWarnsOnlyWithAWarningText) {
  std::vector<std::string> calls;
  struct Case {
    bool watch;
    bool watch_processed;
    bool factory_returns_watcher;
    std::vector<std::string> messages;
  };
  struct Watcher final : AssetWatcher {};
  // Each row gives the two watch flags, whether the factories deliver a watcher, and the messages
  // expected. The first two rows show that each flag warns only about its own kind of watcher,
  // with its own text.
  const Case cases[] = {
      {true, false, false, {"AssetSourceId::Name(s) does not have an AssetWatcher configured. Try X."}},
      {false, true, false, {"AssetSourceId::Name(s) does not have a processed AssetWatcher configured. Try Y."}},
      {true, true, true, {}},
      {false, false, false, {}},
  };
  for (const Case& c : cases) {
    AssetSourceBuilder builder = AssetSourceBuilder{}
                                     .with_reader(counting_factory(calls, "s"))
                                     .with_watch_warning("Try X.")
                                     .with_processed_watch_warning("Try Y.");
    if (c.factory_returns_watcher) {
      builder.watcher = [](SourceEventSender) { return std::unique_ptr<AssetWatcher>(std::make_unique<Watcher>()); };
      builder.processed_watcher = builder.watcher;
    } else {
      // This factory returns null, which counts the same as having no watcher. processed_watcher
      // stays unset, so the second row covers a factory that is absent altogether.
      builder.watcher = [](SourceEventSender) { return std::unique_ptr<AssetWatcher>(); };
    }
    ScopedLogCapture log;
    std::optional<AssetSource> source = builder.build(AssetSourceId::Name("s"), c.watch, c.watch_processed);
    ASSERT_TRUE(source);
    EXPECT_EQ(log->messages(), c.messages);
    // A receiver is present only when watching was asked for and a watcher came back; a null
    // watcher leaves it empty.
    EXPECT_EQ(source->event_receiver.has_value(), c.factory_returns_watcher && c.watch);
    EXPECT_EQ(source->watcher != nullptr, c.factory_returns_watcher && c.watch);
    EXPECT_EQ(source->processed_event_receiver.has_value(), c.factory_returns_watcher && c.watch_processed);
    for (const auto& r : log->records()) {
      EXPECT_EQ(r.level, quorvel_utils::log::Level::Warn);
      EXPECT_EQ(r.target, "quorvel_asset::io::source");
    }
  }
  // Without a warning text nothing is logged.
  ScopedLogCapture log;
  (void)AssetSourceBuilder{}.with_reader(counting_factory(calls, "s")).build(AssetSourceId::Default(), true, true);
  EXPECT_TRUE(log->messages().empty());
}

TEST(SourceBuilders, EmbeddedSourceSharesOneTree) {
  quorvel_asset::io::embedded::EmbeddedAssetRegistry registry;
  AssetSourceBuilders builders;
  builders.insert(SharedText::from_static(quorvel_asset::io::embedded::kEmbeddedSourceName), registry.source_builder());
  builders.default_source = registry.source_builder();
  AssetSources sources = builders.build_sources(false, false);
  auto embedded = sources.get(AssetSourceId::Name("embedded"));
  ASSERT_TRUE(embedded.is_ok());
  ASSERT_TRUE((*embedded)->processed_reader);
  // The embedded source can be read on both the plain and the processed side, but it has no
  // writer.
  EXPECT_FALSE((*embedded)->writer);
  // Added after the build: the readers see it, since they share the tree.
  registry.dir.insert_asset("a/b.bin", quorvel_asset::io::memory::MemoryBytes::shared({1, 2, 3}));
  auto reader = (*embedded)->reader->read("a/b.bin").wait();
  ASSERT_TRUE(reader.is_ok());
  std::vector<std::uint8_t> bytes;
  EXPECT_EQ((*reader)->read_to_end(bytes).unwrap(), 3u);
}

// Holds `count` of the pool's workers until the gate opens; returns once all are held.
std::vector<quorvel_tasks::Task<void>> hold_workers(const quorvel_tasks::TaskPool& pool, std::size_t count,
                                                    std::shared_future<void> gate) {
  // Each task owns a share of the counter, since the tasks go on living after this function
  // returns.
  auto held = std::make_shared<std::atomic<std::size_t>>(0);
  std::vector<quorvel_tasks::Task<void>> holders;
  // The count must not exceed the workers that are free, or the loop below spins for ever waiting
  // for a task that cannot start. A count of zero returns at once.
  for (std::size_t i = 0; i < count; ++i) {
    holders.push_back(pool.spawn([gate, held] {
      held->fetch_add(1);
      gate.wait();
    }));
  }
  while (held->load() < count) std::this_thread::yield();
  return holders;
}

// The IO pool is made once per process, by whichever test comes first: with more workers than
// one, all but the worker under test are held.
TEST(PendingOperations, WaitingInsideTheOnlyPoolThreadRunsTheWorkThere) {
  io_test::init_io_pool();
  const quorvel_tasks::TaskPool& pool = quorvel_tasks::IoTaskPool::get();
  const std::size_t workers = pool.thread_num();
  ASSERT_GE(workers, 1u);
  {
    std::promise<void> release;
    // Leaves exactly one worker free. In a pool of one thread this holds none, and the rest works
    // the same way.
    auto others = hold_workers(pool, workers - 1, release.get_future().share());
    std::thread::id inner_thread;
    auto outer = pool.spawn([&inner_thread] {
      // Queued behind this task with no other worker free: waiting runs it here instead.
      auto inner = Pending<int>::on_io_pool([&inner_thread] {
        inner_thread = std::this_thread::get_id();
        return 41;
      });
      // The wait has to run the queued closure on this very thread. Blocking would deadlock, as
      // the one free worker would be waiting for work that only it could pick up. The closure
      // gives 41, so the answer is 41 + 1 = 42.
      return std::pair{std::move(inner).wait() + 1, std::this_thread::get_id()};
    });
    outer.wait();
    auto [answer, outer_thread] = *outer.take_output();
    EXPECT_EQ(answer, 42);
    EXPECT_EQ(inner_thread, outer_thread);
    // The gate opens before the waits below; the other way round they would never end.
    release.set_value();
    for (auto& t : others) t.wait();
  }

  // Dropped before any thread started it: it never runs, not even once a worker reaches it.
  std::atomic<int> runs{0};
  std::promise<void> release;
  // With every worker held, the operation below cannot start before its handle is destroyed at the
  // end of the inner scope.
  auto all = hold_workers(pool, workers, release.get_future().share());
  {
    auto dropped = Pending<int>::on_io_pool([&] { return ++runs; });
  }
  release.set_value();
  for (auto& t : all) t.wait();
  // Every worker meets here only after it has finished what it took before.
  std::atomic<std::size_t> met{0};
  std::vector<quorvel_tasks::Task<void>> meeting;
  for (std::size_t i = 0; i < workers; ++i) {
    // Each meeting task spins until all have arrived, so no worker can take two, and every worker
    // must be done with its earlier task. Only then does a zero in runs prove that the dropped
    // closure was skipped and is not just late.
    meeting.push_back(pool.spawn([&met, workers] {
      met.fetch_add(1);
      while (met.load() < workers) std::this_thread::yield();
    }));
  }
  for (auto& t : meeting) t.wait();
  EXPECT_EQ(runs.load(), 0);
  EXPECT_TRUE(Pending<int>::ready(3).is_ready());
}

// The waiter often holds the last reference to the operation's state, whose lock it waited on:
// under ThreadSanitizer, touching that lock after the state is freed is a report.
TEST(PendingOperations, TheWaiterMayHoldTheLastReference) {
  io_test::init_io_pool();
  EXPECT_EQ(Pending<std::string>::ready("done").wait(), "done");
  for (int i = 0; i < 200; ++i) {
    // Many rounds vary which thread lets go of the state last. Each result is 64 copies of i, so a
    // value from another round would be noticed.
    auto op = Pending<std::vector<int>>::on_io_pool([i] { return std::vector<int>(64, i); });
    // Finished by the pool thread, which then lets go of its reference.
    while (!op.is_ready()) std::this_thread::yield();
    const std::vector<int> value = std::move(op).wait();
    ASSERT_EQ(value.size(), 64u);
    EXPECT_EQ(value.back(), i);
  }
}

// A writer whose files take no bytes; every other operation is refused.
struct StuckWriter final : AssetWriter {
  // Reports zero bytes taken, without an error. A caller that simply retried would loop for ever.
  struct Bytes final : ByteWriter {
    Result<std::size_t, IoError> write(std::span<const std::uint8_t>) override { return std::size_t{0}; }
    Result<void, IoError> flush() override { return {}; }
    Result<void, IoError> close() override { return {}; }
  };
  using Opened = Pending<WriterResult<std::unique_ptr<ByteWriter>>>;
  using Done = Pending<WriterResult<void>>;
  static Done refuse() { return Done::ready(quorvel_utils::Err(AssetWriterError::io(IoError::from_errno(EROFS)))); }
  // Opening succeeds here, so write_bytes fails later, at the byte writer, while write_meta below
  // fails at the opening. The two give the test both failure points.
  Opened write(const std::filesystem::path&) const override {
    return Opened::ready(std::unique_ptr<ByteWriter>(std::make_unique<Bytes>()));
  }
  Opened write_meta(const std::filesystem::path&) const override {
    return Opened::ready(quorvel_utils::Err(AssetWriterError::io(IoError::from_errno(EROFS))));
  }
  Done remove(const std::filesystem::path&) const override { return refuse(); }
  Done remove_meta(const std::filesystem::path&) const override { return refuse(); }
  Done rename(const std::filesystem::path&, const std::filesystem::path&) const override { return refuse(); }
  Done rename_meta(const std::filesystem::path&, const std::filesystem::path&) const override { return refuse(); }
  Done create_directory(const std::filesystem::path&) const override { return refuse(); }
  Done remove_directory(const std::filesystem::path&) const override { return refuse(); }
  Done remove_empty_directory(const std::filesystem::path&) const override { return refuse(); }
  Done remove_assets_in_directory(const std::filesystem::path&) const override { return refuse(); }
};

TEST(WriterDefaults, WriteBytesNeedsEveryByteAccepted) {
  StuckWriter writer;
  // write_bytes is not overridden, so the inherited version runs. It has 3 bytes to place, makes
  // no progress, and must stop with WriteZero instead of trying again.
  auto stuck = writer.write_bytes("a.txt", {1, 2, 3}).wait();
  ASSERT_TRUE(stuck.is_err());
  EXPECT_EQ(stuck.error().error->kind, IoError::Kind::WriteZero);
  EXPECT_EQ(stuck.error().display_format(),
            "encountered an io error while writing asset: failed to write whole buffer");
  EXPECT_TRUE(writer.write_bytes("a.txt", {}).wait().is_ok());  // nothing to write
  // Here the opening itself is refused, and its EROFS error is what the caller gets.
  auto refused = writer.write_meta_bytes("a.txt", {1}).wait();
  ASSERT_TRUE(refused.is_err());
  EXPECT_EQ(refused.error().display_format(),
            "encountered an io error while writing asset: Read-only file system (os error 30)");
}

}  // namespace
}  // namespace io_source_test_local
