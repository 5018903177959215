// Node transforms, names and paths; the node order; skins, bind poses and `GltfNode`s.
#include <algorithm>
#include <deque>
#include <unordered_set>

#include "gltf/accessor.hpp"
#include "quorvel_gltf/loader/context.hpp"
#include "quorvel_math/mat.hpp"
#include "quorvel_utils/log.hpp"

namespace quorvel_gltf::loader::context {

using quorvel_math::Quat;
using quorvel_math::Vec3;

Transform gltf_node_transform(const gltf::Node& node) {
  if (node.matrix) {
    float m[16];
    std::copy(node.matrix->begin(), node.matrix->end(), m);
    return Transform::from_matrix(quorvel_math::Mat4::from_cols_array(m));
  }
  Transform t;
  if (node.translation) t.translation = {(*node.translation)[0], (*node.translation)[1], (*node.translation)[2]};
  if (node.rotation)
    t.rotation = Quat::from_xyzw((*node.rotation)[0], (*node.rotation)[1], (*node.rotation)[2], (*node.rotation)[3]);
  if (node.scale) t.scale = {(*node.scale)[0], (*node.scale)[1], (*node.scale)[2]};
  return t;
}

quorvel_core::Name gltf_node_name(const gltf::Document& doc, gltf::Index node) {
  const gltf::Node& n = doc.nodes[node];
  return quorvel_core::Name(n.name ? *n.name : "GltfNode" + std::to_string(node));
}

void collect_node_paths(LoadState& state) {
  const gltf::Document& doc = state.doc;
  state.node_paths.assign(doc.nodes.size(), std::nullopt);
  // A fresh visited set per root (a new stamp, so many roots cost no clearing); a later root's
  // entry replaces an earlier one.
  std::vector<std::uint32_t> visited(doc.nodes.size(), 0);
  std::uint32_t stamp = 0;
  std::vector<gltf::Index> stack;
  for (const gltf::Scene& scene : doc.scenes) {
    for (gltf::Index root : scene.nodes) {
      ++stamp;
      stack.assign(1, root);
      visited[root] = stamp;
      state.node_paths[root] = LoadState::PathEntry{root, std::nullopt};
      while (!stack.empty()) {
        const gltf::Index n = stack.back();
        stack.pop_back();
        for (gltf::Index c : doc.nodes[n].children) {
          if (visited[c] == stamp) continue;
          visited[c] = stamp;
          state.node_paths[c] = LoadState::PathEntry{root, n};
          stack.push_back(c);
        }
      }
    }
  }
}

std::vector<quorvel_core::Name> node_path_names(const LoadState& state, gltf::Index node) {
  std::vector<quorvel_core::Name> names;
  std::optional<gltf::Index> at = node;
  // The chain follows parents, which the document reader keeps acyclic; the bound is a guard.
  while (at && names.size() <= state.doc.nodes.size()) {
    if (!state.node_paths[*at]) return {};
    names.push_back(gltf_node_name(state.doc, *at));
    at = state.node_paths[*at]->parent;
  }
  std::reverse(names.begin(), names.end());
  return names;
}

GltfResult<std::vector<gltf::Index>> gltf_node_order(const gltf::Document& doc) {
  const std::size_t n = doc.nodes.size();
  constexpr gltf::Index kNone = 0xffffffffu;
  std::vector<gltf::Index> parent(n, kNone);
  std::vector<std::unordered_set<gltf::Index>> pending_children(n);
  std::vector<char> pending(n, 1);
  std::size_t pending_count = n;
  std::deque<gltf::Index> queue;
  for (gltf::Index i = 0; i < n; ++i) {
    for (gltf::Index c : doc.nodes[i].children) pending_children[i].insert(c);
    for (gltf::Index c : pending_children[i]) parent[c] = i;
    if (pending_children[i].empty()) queue.push_back(i);
  }
  // Entry and exit stamps of a walk of the trees `parent` makes (0: never reached, a node on a
  // cycle), so that whether a joint lies above a node is two comparisons.
  std::vector<std::uint32_t> entered(n, 0), left(n, 0);
  if (!doc.skins.empty()) {
    std::uint32_t clock = 0;
    std::vector<std::pair<gltf::Index, std::size_t>> stack;  // node, next child
    for (gltf::Index r = 0; r < n; ++r) {
      if (parent[r] != kNone) continue;
      entered[r] = ++clock;
      stack.assign(1, {r, 0});
      while (!stack.empty()) {
        const gltf::Index v = stack.back().first;
        const auto& children = doc.nodes[v].children;
        if (stack.back().second == children.size()) {
          left[v] = ++clock;
          stack.pop_back();
          continue;
        }
        const gltf::Index c = children[stack.back().second++];
        if (parent[c] != v || entered[c]) continue;
        entered[c] = ++clock;
        stack.emplace_back(c, 0);
      }
    }
  }
  // A joint above a skinned node, or the node itself, can only be built after it.
  const auto above = [&](gltf::Index j, gltf::Index i) {
    return entered[j] != 0 && entered[i] != 0 && entered[j] <= entered[i] && left[i] <= left[j];
  };
  std::vector<char> warned(doc.skins.size(), 0);
  std::vector<gltf::Index> order;
  order.reserve(n);
  // Nodes put back in a row without any node taken: once every queued node has been put back, the
  // joints they wait for lie above other waiting nodes and can never come first, so the node is
  // taken without them rather than waited for ever.
  std::size_t put_back = 0;
  while (!queue.empty()) {
    const gltf::Index i = queue.front();
    queue.pop_front();
    const gltf::Node& node = doc.nodes[i];
    if (node.skin) {
      const gltf::Skin& skin = doc.skins[*node.skin];
      if (skin.joints.size() > 256 && !warned[*node.skin]) {
        warned[*node.skin] = 1;
        const std::string name = skin.name ? *skin.name : std::to_string(*node.skin);
        QUORVEL_WARN(kLogTarget, "The glTF skin ", error::debug_quoted(name), " has ", skin.joints.size(),
                     " joints, but the maximum supported is ", 256);
      }
      const bool waiting = std::any_of(skin.joints.begin(), skin.joints.end(),
                                       [&](gltf::Index j) { return pending[j] && !above(j, i); });
      if (waiting && pending_count > 1 && ++put_back <= queue.size()) {
        queue.push_back(i);
        continue;
      }
    }
    put_back = 0;
    pending[i] = 0;
    --pending_count;
    order.push_back(i);
    if (parent[i] != kNone) {
      auto& siblings = pending_children[parent[i]];
      siblings.erase(i);
      if (siblings.empty() && pending[parent[i]]) queue.push_back(parent[i]);
    }
  }
  if (pending_count != 0) {
    std::string list = "[";
    for (gltf::Index i = 0; i < n; ++i) {
      if (!pending[i]) continue;
      if (list.size() > 1) list += ", ";
      list += std::to_string(i);
    }
    return quorvel_utils::Err(GltfError::of(GltfError::Kind::CircularChildren, list + "]"));
  }
  // Depth of every node, parents after children in `order`.
  std::vector<std::size_t> depth(n, 0);
  for (auto it = order.rbegin(); it != order.rend(); ++it) {
    if (parent[*it] != kNone) depth[*it] = depth[parent[*it]] + 1;
    if (depth[*it] >= kMaxNodeDepth)
      return quorvel_utils::Err(GltfError::of(GltfError::Kind::Gltf, "/nodes/" + std::to_string(*it) +
                                                                         ": node hierarchy is deeper than " +
                                                                         std::to_string(kMaxNodeDepth) + " levels"));
  }
  return order;
}

void read_inverse_bindposes(LoadState& state) {
  const gltf::Document& doc = state.doc;
  for (std::size_t s = 0; s < doc.skins.size(); ++s) {
    const gltf::Skin& skin = doc.skins[s];
    std::vector<quorvel_math::Mat4> poses;
    bool read = false;
    if (skin.inverse_bind_matrices) {
      auto floats = gltf::read_f32(doc, state.buffers, *skin.inverse_bind_matrices);
      if (floats.is_ok()) {
        const std::vector<float>& f = floats.value();
        poses.reserve(f.size() / 16);
        for (std::size_t k = 0; k + 16 <= f.size(); k += 16) {
          float m[16];
          std::copy(f.begin() + k, f.begin() + k + 16, m);
          poses.push_back(quorvel_math::Mat4::from_cols_array(m));
        }
        read = true;
      } else {
        QUORVEL_WARN(kLogTarget, "Inverse bind matrices of skin ", s, " cannot be read (",
                     floats.error().display_format(), "); identity matrices are used");
      }
    }
    // glTF 2.0: without the accessor every inverse bind matrix is the identity.
    if (!read) poses.assign(skin.joints.size(), quorvel_math::Mat4::IDENTITY);
    state.inverse_bindposes.push_back(state.ctx.add_labeled_asset(
        GltfSubAssetLabel::inverse_bind_matrices(s).to_string(),
        quorvel_mesh::skinning::SkinnedMeshInverseBindposes(std::move(poses))));
  }
}

GltfResult<void> build_nodes(LoadState& state, Gltf& out) {
  const gltf::Document& doc = state.doc;
  auto order = gltf_node_order(doc);
  if (order.is_err()) return quorvel_utils::Err(std::move(order).error());
  std::vector<std::optional<Handle<GltfNode>>> built(doc.nodes.size());
  for (gltf::Index i : order.value()) {
    const gltf::Node& n = doc.nodes[i];
    GltfNode node;
    node.index = i;
    if (n.skin) {
      const gltf::Skin& skin = doc.skins[*n.skin];
      GltfSkin record;
      record.index = *n.skin;
      record.name = skin.name ? *skin.name : "GltfSkin" + std::to_string(*n.skin);
      for (gltf::Index j : skin.joints) {
        // A joint built after the node (the node itself, or one above it) is named by the handle
        // its label will have.
        record.joints.push_back(
            built[j] ? *built[j] : state.ctx.get_labeled_handle<GltfNode>(GltfSubAssetLabel::node(j).to_string()));
      }
      record.inverse_bind_matrices = state.inverse_bindposes[*n.skin];
      if (skin.extras) record.extras = GltfExtras{*skin.extras};
      Handle<GltfSkin> h = state.ctx.add_labeled_asset(GltfSubAssetLabel::skin(*n.skin).to_string(), std::move(record));
      if (skin.name) out.named_skins.insert_or_assign(*skin.name, h);
      out.skins.push_back(h);
      node.skin = std::move(h);
    }
    for (gltf::Index c : n.children) node.children.push_back(*built[c]);
    if (n.mesh && *n.mesh < out.meshes.size()) node.mesh = out.meshes[*n.mesh];
    node.transform = gltf_node_transform(n);
    if (n.extras) node.extras = GltfExtras{*n.extras};
    node.name = n.name ? *n.name : "GltfNode" + std::to_string(i);
    node.animation_root = !state.animation_roots.empty() && state.animation_roots.count(i) != 0;
    Handle<GltfNode> h = state.ctx.add_labeled_asset(GltfSubAssetLabel::node(i).to_string(), std::move(node));
    if (n.name) out.named_nodes.insert_or_assign(*n.name, h);
    built[i] = std::move(h);
  }
  out.nodes.reserve(built.size());
  for (auto& h : built) out.nodes.push_back(std::move(*h));
  return {};
}

}  // namespace quorvel_gltf::loader::context
