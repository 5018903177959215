// The order nodes are built in, node transforms and node names.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <random>
#include <set>

#include "gltf/document.hpp"
#include "quorvel_gltf/loader/context.hpp"

namespace {

namespace ctx = quorvel_gltf::loader::context;

// The nodes as the reader gives them; `skins` (joint lists) and `skinned` (node -> skin) are
// set afterwards, as the order reads nothing else of them.
gltf::Document order_doc(const std::string& nodes, std::vector<std::vector<gltf::Index>> skins = {},
                         std::vector<std::pair<gltf::Index, gltf::Index>> skinned = {}) {
  auto r = gltf::parse(R"({"asset":{"version":"2.0"},"nodes":[)" + nodes + "]}");
  EXPECT_TRUE(r.is_ok()) << (r.is_err() ? r.error().display_format() : "");
  gltf::Document doc = std::move(r).value();
  for (auto& joints : skins) doc.skins.push_back(gltf::Skin{std::nullopt, std::nullopt, std::nullopt, joints, {}});
  for (auto [node, skin] : skinned) doc.nodes[node].skin = skin;
  return doc;
}

TEST(GltfNodeOrder, ChildrenComeFirstAndSkinsWaitForTheirJoints) {
  struct Case {
    const char* nodes;
    std::vector<gltf::Index> joints;  // of skin 0, on node 0
    std::vector<gltf::Index> order;
  };
  const Case cases[] = {
      {"", {}, {}},
      {R"({"children":[1]},{"children":[2]},{})", {}, {2, 1, 0}},
      {R"({"children":[1,2]},{},{})", {}, {1, 2, 0}},
      {R"({},{},{},{"children":[1,0]})", {}, {0, 1, 2, 3}},
      // Skinned node 0 waits twice for its joints 2 and 1.
      {R"({},{"children":[2]},{})", {1, 2}, {2, 1, 0}},
      // A node that is its own only joint is taken at once.
      {R"({})", {0}, {0}},
      // ... and so is one that is one of its own joints among others.
      {R"({},{})", {0, 1}, {1, 0}},
  };
  for (const Case& c : cases) {
    gltf::Document doc = c.joints.empty() ? order_doc(c.nodes) : order_doc(c.nodes, {c.joints}, {{0, 0}});
    auto order = ctx::gltf_node_order(doc);
    ASSERT_TRUE(order.is_ok()) << c.nodes << ": " << order.error().display_format();
    EXPECT_EQ(order.value(), c.order) << c.nodes;
  }
}

// A skinned node below its own joints cannot have them built first: it waits only for the others.
TEST(GltfNodeOrder, ASkinnedNodeBelowItsJointsDoesNotWaitForThem) {
  struct Case {
    const char* name;
    const char* nodes;
    std::vector<std::vector<gltf::Index>> skins;
    std::vector<std::pair<gltf::Index, gltf::Index>> skinned;  // node, skin
    std::vector<gltf::Index> order;
  };
  const Case cases[] = {
      {"below its only joint, taken at once", R"({"children":[1]},{},{})", {{0}}, {{1, 0}}, {1, 2, 0}},
      {"below joint 0, waiting for joint 2", R"({"children":[1]},{},{})", {{0, 2}}, {{1, 0}}, {2, 1, 0}},
      {"at the end of its joints' chain",
       R"({"children":[1]},{"children":[2]},{"children":[3]},{})",
       {{0, 1, 2}},
       {{3, 0}},
       {3, 2, 1, 0}},
      // Each below a joint of the other's skin: the one found waiting last is taken first.
      {"below each other's joints",
       R"({"children":[1]},{},{"children":[3]},{})",
       {{2}, {0}},
       {{1, 0}, {3, 1}},
       {3, 2, 1, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto order = ctx::gltf_node_order(order_doc(c.nodes, c.skins, c.skinned));
    EXPECT_TRUE(order.is_ok()) << order.error().display_format();
    if (order.is_ok()) {
      EXPECT_EQ(order.value(), c.order);
    }
  }
}

// The order by its plain definition: a queue of the nodes whose children are all built, a skinned
// node going to the back while a joint of its skin is pending and not the node or above it, and
// taken anyway once every queued node has gone to the back in a row.
std::vector<gltf::Index> queue_order(const gltf::Document& doc) {
  const std::size_t n = doc.nodes.size();
  std::vector<std::optional<gltf::Index>> parent(n);
  std::vector<std::set<gltf::Index>> waiting_for(n);
  std::deque<gltf::Index> queue;
  for (gltf::Index i = 0; i < n; ++i) {
    for (gltf::Index c : doc.nodes[i].children) waiting_for[i].insert(c);
    for (gltf::Index c : waiting_for[i]) parent[c] = i;
    if (waiting_for[i].empty()) queue.push_back(i);
  }
  const auto above = [&](gltf::Index j, gltf::Index i) {
    for (std::optional<gltf::Index> at = i; at; at = parent[*at]) {
      if (*at == j) return true;
    }
    return false;
  };
  std::vector<char> pending(n, 1);
  std::size_t left = n, put_back = 0;  // pending nodes; nodes put back in a row
  std::vector<gltf::Index> order;
  while (!queue.empty()) {
    const gltf::Index i = queue.front();
    queue.pop_front();
    if (doc.nodes[i].skin) {
      const auto& joints = doc.skins[*doc.nodes[i].skin].joints;
      const bool waits =
          std::any_of(joints.begin(), joints.end(), [&](gltf::Index j) { return pending[j] && !above(j, i); });
      if (waits && left > 1 && ++put_back <= queue.size()) {
        queue.push_back(i);
        continue;
      }
    }
    put_back = 0;
    pending[i] = 0;
    --left;
    order.push_back(i);
    if (parent[i] && waiting_for[*parent[i]].erase(i) && waiting_for[*parent[i]].empty()) queue.push_back(*parent[i]);
  }
  return order;
}

// Random forests with skins over random joints, shared between nodes, holding joints twice and
// joints above their own nodes.
TEST(GltfNodeOrder, TheSameOrderAsTheQueueItsDefinitionWorks) {
  std::mt19937 rng(20240);
  std::size_t waited = 0;  // rounds where skins changed the order, so that waiting is exercised
  for (int round = 0; round < 3000; ++round) {
    const std::size_t n = 1 + rng() % 14;
    std::string nodes;
    std::vector<std::vector<gltf::Index>> children(n);
    for (gltf::Index c = 1; c < n; ++c) {
      if (rng() % 5 == 0) continue;  // a root
      children[rng() % c].push_back(c);
    }
    for (std::size_t i = 0; i < n; ++i) {
      std::shuffle(children[i].begin(), children[i].end(), rng);
      if (i) nodes += ",";
      nodes += R"({"children":[)";
      for (std::size_t k = 0; k < children[i].size(); ++k) nodes += (k ? "," : "") + std::to_string(children[i][k]);
      nodes += "]}";
    }
    std::vector<std::vector<gltf::Index>> skins(rng() % 3);
    for (auto& joints : skins) {
      joints.resize(rng() % 6);
      for (gltf::Index& j : joints) j = gltf::Index(rng() % n);
    }
    std::vector<std::pair<gltf::Index, gltf::Index>> skinned;
    for (gltf::Index i = 0; i < n && !skins.empty(); ++i) {
      if (rng() % 3 == 0) skinned.emplace_back(i, gltf::Index(rng() % skins.size()));
    }
    const gltf::Document doc = order_doc(nodes, skins, skinned);
    const std::vector<gltf::Index> expected = queue_order(doc);
    auto order = ctx::gltf_node_order(doc);
    ASSERT_TRUE(order.is_ok()) << nodes << ": " << order.error().display_format();
    ASSERT_EQ(order.value(), expected) << nodes << " round " << round;
    waited += expected != queue_order(order_doc(nodes)) ? 1 : 0;
  }
  EXPECT_GT(waited, 100u);
}

TEST(GltfNodeOrder, DeepTreesAreRefused) {
  std::string nodes;
  for (std::size_t i = 0; i < ctx::kMaxNodeDepth + 1; ++i) {
    if (i) nodes += ",";
    nodes += i + 1 < ctx::kMaxNodeDepth + 1 ? R"({"children":[)" + std::to_string(i + 1) + "]}" : "{}";
  }
  auto order = ctx::gltf_node_order(order_doc(nodes));
  ASSERT_TRUE(order.is_err());
  EXPECT_NE(order.error().display_format().find("deeper than 1024 levels"), std::string::npos);
}

TEST(GltfNodeTransform, MatrixOrParts) {
  const gltf::Document doc =
      order_doc(R"({"matrix":[2,0,0,0, 0,3,0,0, 0,0,4,0, 1,2,3,1]},)"
                R"({"matrix":[-1,0,0,0, 0,1,0,0, 0,0,1,0, 0,0,0,1]},{},{"translation":[1,2,3],"rotation":[0,0,0,2]})");
  const auto a = ctx::gltf_node_transform(doc.nodes[0]);
  EXPECT_EQ(a.scale, (quorvel_math::Vec3{2, 3, 4}));
  EXPECT_EQ(a.translation, (quorvel_math::Vec3{1, 2, 3}));
  const auto mirror = ctx::gltf_node_transform(doc.nodes[1]);
  EXPECT_EQ(mirror.scale, (quorvel_math::Vec3{-1, 1, 1}));
  EXPECT_NEAR(mirror.rotation.w, 1.0f, 1e-6f);
  EXPECT_EQ(ctx::gltf_node_transform(doc.nodes[2]), quorvel_transform::components::transform::Transform{});
  // Parts are taken as written: the rotation is not normalised.
  EXPECT_EQ(ctx::gltf_node_transform(doc.nodes[3]).rotation.w, 2.0f);
  EXPECT_EQ(ctx::gltf_node_name(doc, 2).as_str(), "GltfNode2");
}

TEST(AnimationTargetId, FromTheNamesAlone) {
  using quorvel_core::Name;
  const std::vector<Name> ab_c{Name("ab"), Name("c")};
  const std::vector<Name> a_bc{Name("a"), Name("bc")};
  const std::vector<Name> other{Name("a"), Name("b")};
  EXPECT_EQ(ctx::target_id_from_name_path(ab_c), ctx::target_id_from_name_path(a_bc));
  EXPECT_NE(ctx::target_id_from_name_path(ab_c), ctx::target_id_from_name_path(other));
  std::vector<Name> deep;
  std::string joined;
  for (int i = 0; i < 12; ++i) {
    deep.emplace_back("n" + std::to_string(i));
    joined += "n" + std::to_string(i);
  }
  EXPECT_EQ(ctx::target_id_from_name_path(deep), ctx::target_id_from_name_path(std::vector<Name>{Name(joined)}));
}

}  // namespace
