// The server's per-asset records on their own: handle requests, drop processing and the
// propagation of load states through dependencies.
#include <gtest/gtest.h>

#include "quorvel_asset/server/info.hpp"
#include "server_support.hpp"

namespace server_test {
namespace {

using server::AssetInfos;
using server::HandleRequestMode;
using server::LoadStateKind;

// Drives AssetInfos directly for one asset type, with no server running. The tests play the
// loader's part: get() asks for a path, then loaded() or failed() reports how that load ended, and
// the three state readers show what the records made of it.
struct Records {
  // Handles of kType are made through this provider, so it has to be registered before the first
  // get(). The body runs after the member initialisers, so the provider is already filled from the
  // storage.
  Records() { infos.handle_providers.insert_or_assign(provider.type_id(), provider); }
  std::pair<UntypedHandle, bool> get(const char* path, HandleRequestMode mode = HandleRequestMode::LoadIfNeeded) {
    // The bool of the pair tells the caller whether it has to start a load.
    return infos.get_or_create_path_handle(AssetPath::parse(path).into_shared(), kType, mode, nullptr).unwrap();
  }
  void loaded(const UntypedHandle& h, std::vector<UntypedAssetId> deps = {}) {
    infos.apply_loaded_asset(h.id(), server::info::IdSet(deps.begin(), deps.end()), {}, results.sender());
  }
  void failed(const UntypedHandle& h, const char* why) {
    infos.apply_load_failure(h.id(), server::AssetLoadError(server::error::MissingAssetLoaderForTypeNameError{why}));
  }
  std::vector<UntypedAssetId> all_loaded_sent() {
    std::vector<UntypedAssetId> out;
    // Draining empties the queue, so a second call returns just the events sent since the first.
    while (auto m = results.try_recv()) {
      if (auto* all = std::get_if<LoadResultEvent::AllDependenciesLoaded>(&m->value)) out.push_back(all->id);
    }
    return out;
  }
  LoadStateKind state(const UntypedHandle& h) { return infos.load_state_of(h.id()).kind; }
  LoadStateKind deps(const UntypedHandle& h) { return infos.deps_status_of(h.id()).kind; }
  LoadStateKind tree(const UntypedHandle& h) { return infos.recursive_deps_status_of(h.id()).kind; }

  const TypeId kType = quorvel_ecs::component::type_id_of<Note>();
  Assets<Note> storage;
  // Declared after storage because members are initialised in declaration order.
  HandleProvider provider = storage.handle_provider();
  AssetInfos infos;
  quorvel_asset::detail::Receiver<LoadResultEvent> results;
};

TEST(AssetInfosTest, RequestModesAndStates) {
  Records r;
  auto [h, load] = r.get("a.note");
  EXPECT_TRUE(load);
  EXPECT_EQ(r.state(h), LoadStateKind::Loading);
  auto [again, load_again] = r.get("a.note");
  // Both requests share one strong handle; the second only finds the load already under way.
  EXPECT_EQ(again.strong_ref(), h.strong_ref());
  EXPECT_FALSE(load_again);
  r.failed(h, "x");
  EXPECT_EQ(r.state(h), LoadStateKind::Failed);
  EXPECT_TRUE(r.get("a.note").second);  // failed: load again
  // Asking again after the failure has put the record back to Loading.
  EXPECT_EQ(r.tree(h), LoadStateKind::Loading);
  r.loaded(h);
  EXPECT_FALSE(r.get("a.note").second);
  // ForceLoad asks for a load even though the asset is loaded.
  EXPECT_TRUE(r.get("a.note", HandleRequestMode::ForceLoad).second);
  auto [lazy, lazy_load] = r.get("b.note", HandleRequestMode::NoLoad);
  EXPECT_FALSE(lazy_load);
  EXPECT_EQ(r.state(lazy), LoadStateKind::NotLoaded);
  // Without a type: one known type resolves, none fails.
  EXPECT_TRUE(
      r.infos.get_or_create_path_handle(AssetPath::parse("a.note"), std::nullopt, HandleRequestMode::NoLoad, nullptr)
          .is_ok());
  // Nothing has requested c.note, so no type is known for its path.
  EXPECT_TRUE(
      r.infos.get_or_create_path_handle(AssetPath::parse("c.note"), std::nullopt, HandleRequestMode::NoLoad, nullptr)
          .is_err());
}

TEST(AssetInfosTest, DropsSkipNewerHandlesAndForgetRecords) {
  Records r;
  UntypedAssetId id;
  {
    // The only strong handle dies with this scope, while its record stays in infos until the drop
    // is processed.
    auto [h, load] = r.get("a.note");
    id = h.id();
  }
  // Every handle went, and the path is requested before the drop is processed.
  auto [again, load] = r.get("a.note");
  // The request revives the existing record under its old id.
  EXPECT_EQ(again.id(), id);
  // This drop belongs to the earlier handle. Acting on it would delete a record that `again` still
  // uses, so it is skipped and returns false.
  EXPECT_FALSE(r.infos.process_handle_drop(id));
  EXPECT_NE(r.infos.get(id), nullptr);
  // Now no handle is left, and the next drop removes the record together with its path entry.
  again = UntypedHandle();
  EXPECT_TRUE(r.infos.process_handle_drop(id));
  EXPECT_EQ(r.infos.get(id), nullptr);
  EXPECT_TRUE(r.infos.ids_by_path.empty());
  EXPECT_FALSE(r.infos.process_handle_drop(id));
}

// The chain is root -> mid -> leaf, loaded from the top down, so each asset is loaded before the
// one it depends on.
TEST(AssetInfosTest, DependencyStatesPropagate) {
  Records r;
  auto [root, l1] = r.get("root.note");
  auto [mid, l2] = r.get("mid.note");
  auto [leaf, l3] = r.get("leaf.note");
  r.loaded(root, {mid.id()});
  EXPECT_EQ(r.state(root), LoadStateKind::Loaded);
  EXPECT_EQ(r.deps(root), LoadStateKind::Loading);
  EXPECT_EQ(r.tree(root), LoadStateKind::Loading);
  r.loaded(mid, {leaf.id()});
  // deps() looks at the direct dependencies alone: mid itself is loaded, though its leaf is not.
  // tree() still waits for the leaf.
  EXPECT_EQ(r.deps(root), LoadStateKind::Loaded);
  EXPECT_EQ(r.tree(root), LoadStateKind::Loading);
  EXPECT_TRUE(r.all_loaded_sent().empty());
  r.loaded(leaf);
  EXPECT_EQ(r.tree(root), LoadStateKind::Loaded);
  // The leaf's load completes the whole chain, and the events go out from the leaf upwards.
  EXPECT_EQ(r.all_loaded_sent(), (std::vector<UntypedAssetId>{leaf.id(), mid.id(), root.id()}));
}

// Root depends on a and b, and a depends on c. b fails as a direct dependency of root, c as an
// indirect one.
TEST(AssetInfosTest, FailedDependencyMarksAncestorsOnce) {
  Records r;
  auto [root, l1] = r.get("root.note");
  auto [a, l2] = r.get("a.note");
  auto [b, l3] = r.get("b.note");
  auto [c, l4] = r.get("c.note");
  r.loaded(root, {a.id(), b.id()});
  r.loaded(a, {c.id()});
  r.failed(b, "first");
  r.failed(c, "second");
  EXPECT_EQ(r.state(root), LoadStateKind::Loaded);
  EXPECT_EQ(r.deps(root), LoadStateKind::Failed);
  // The error kept for the direct dependencies is b's; the later failure of c does not replace it.
  EXPECT_EQ(r.infos.deps_status_of(root.id()).error->display_format(), "no `AssetLoader` found with the name 'first'");
  EXPECT_EQ(r.tree(root), LoadStateKind::Failed);
  EXPECT_EQ(r.tree(a), LoadStateKind::Failed);
  EXPECT_TRUE(r.all_loaded_sent().empty());
  // A dependency that had failed before its dependant loaded.
  auto [late, l5] = r.get("late.note");
  // b sends no further news, so its failure has to be read from its record when `late` is applied.
  r.loaded(late, {b.id()});
  EXPECT_EQ(r.deps(late), LoadStateKind::Failed);
  EXPECT_EQ(r.tree(late), LoadStateKind::Failed);
}

TEST(AssetInfosTest, UnknownDependencyWarnsAndStaysLoading) {
  Records r;
  quorvel_utils::testing::ScopedLogCapture capture;
  auto [root, l1] = r.get("root.note");
  // No record was ever made for this id, so there is nothing that could report its load.
  UntypedAssetId stranger = AssetId<Note>(AssetIndex{0, 999}).untyped();
  r.loaded(root, {stranger});
  EXPECT_EQ(r.deps(root), LoadStateKind::Loading);
  ASSERT_EQ(capture->messages().size(), 1u);
  EXPECT_EQ(capture->messages()[0], "Dependency " + stranger.debug_format() + " from asset " +
                                        root.id().debug_format() +
                                        " is unknown. This asset's dependency load status will not switch to 'Loaded' "
                                        "until the unknown dependency is loaded.");
}

}  // namespace
}  // namespace server_test
