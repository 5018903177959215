// Dependency chains as long as memory allows, loaded through the server from memory: the
// loaded and failed states reach every asset of the chain.
#include <gtest/gtest.h>

#include <string>

#include "server_support.hpp"

namespace server_test {
namespace {

using io_test::TempDir;

constexpr int kChain = 1'000'000;

io::memory::MemoryBytes text_bytes(const std::string& text) {
  return io::memory::MemoryBytes::shared(std::vector<std::uint8_t>(text.begin(), text.end()));
}

// c/0.note depends on c/1.note, and so on; the last one is `leaf`.
Handle<Note> load_chain(AssetApp& a, int length, const std::string& leaf) {
  auto& registry = a.app.world().resource<io::embedded::EmbeddedAssetRegistry>();
  for (int i = 0; i + 1 < length; ++i) {
    registry.dir.insert_asset("c/" + std::to_string(i) + ".note",
                              text_bytes("dep: " + std::to_string(i + 1) + ".note"));
  }
  registry.dir.insert_asset("c/" + std::to_string(length - 1) + ".note", text_bytes(leaf));
  return a.server().load<Note>("embedded://c/0.note");
}

struct ChainCase {
  const char* leaf;
  server::LoadStateKind tree;  // every loaded asset's recursive state
};

// Alone: each case holds about 3 GB at its peak, too much beside the other tests.
class DependencyChainAlone : public ::testing::TestWithParam<ChainCase> {};

TEST_P(DependencyChainAlone, EveryAssetOfAMillionLongChainEndsInTheLeafsState) {
  const ChainCase c = GetParam();
  TempDir dir;
  AssetApp a(dir.path(), false, MetaFileCheck::never());
  a.with_loaders();
  Handle<Note> root = load_chain(a, kChain, c.leaf);
  ASSERT_TRUE(a.update_until([&] { return a.settled(root.id()); }, 1'000'000));
  int loaded = 0;
  UntypedAssetId id = root.id().untyped();
  for (const Note* note = a.notes().get(root); note; ++loaded) {
    ASSERT_TRUE(a.server().load_state(id).is_loaded()) << loaded;
    ASSERT_EQ(a.server().recursive_dependency_load_state(id).kind, c.tree) << loaded;
    if (note->deps.empty()) break;
    id = note->deps[0].id().untyped();
    note = a.notes().get(note->deps[0]);
  }
  if (c.tree == server::LoadStateKind::Failed) {
    EXPECT_EQ(loaded, kChain - 1);
    EXPECT_TRUE(a.server().load_state(id).is_failed());
  } else {
    EXPECT_EQ(loaded, kChain - 1);  // the leaf is counted by the break
  }
}

INSTANTIATE_TEST_SUITE_P(Leaves, DependencyChainAlone,
                         ::testing::Values(ChainCase{"leaf", server::LoadStateKind::Loaded},
                                           ChainCase{"fail", server::LoadStateKind::Failed}),
                         [](const auto& info) {
                           return info.param.tree == server::LoadStateKind::Loaded ? "Loads" : "Fails";
                         });

}  // namespace
}  // namespace server_test
