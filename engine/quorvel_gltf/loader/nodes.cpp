// Node transforms, names and paths; the node order; skins, bind poses and `GltfNode`s.
#include <algorithm>
#include <set>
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
  std::vector<gltf::Index> queue;  // the nodes without children, in index order
  for (gltf::Index i = 0; i < n; ++i) {
    for (gltf::Index c : doc.nodes[i].children) pending_children[i].insert(c);
    for (gltf::Index c : pending_children[i]) parent[c] = i;
    if (pending_children[i].empty()) queue.push_back(i);
  }
  std::vector<gltf::Index> order;
  order.reserve(n);
  // Taking a node hands its parent to `queue_parent` once the parent's last child is taken.
  const auto take = [&](gltf::Index i, const auto& queue_parent) {
    pending[i] = 0;
    --pending_count;
    order.push_back(i);
    if (parent[i] == kNone) return;
    auto& siblings = pending_children[parent[i]];
    siblings.erase(i);
    if (siblings.empty() && pending[parent[i]]) queue_parent(parent[i]);
  };
  const bool skinned =
      std::any_of(doc.nodes.begin(), doc.nodes.end(), [](const gltf::Node& node) { return node.skin; });
  if (!skinned) {
    // Nothing waits: first in, first out.
    for (std::size_t at = 0; at < queue.size(); ++at) take(queue[at], [&](gltf::Index p) { queue.push_back(p); });
  }
  // Entry and exit stamps of a walk of the trees `parent` makes (0: never reached, a node on a
  // cycle), so that whether a joint lies above a node is two comparisons.
  std::vector<std::uint32_t> entered(n, 0), left(n, 0);
  if (skinned) {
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
  if (skinned) {
    // The queue is worked as a ring with a cursor: a waiting skinned node that reaches the front goes
    // to the back, which leaves the ring as it was and moves the cursor past it; a parent queued when
    // its last child is taken goes to the back, which is the taken child's place in the ring. So each
    // queued node keeps one slot, the next node taken is the first ready slot from the cursor on, and
    // when every queued node waits (their joints lie above other waiting nodes and can never come
    // first), the last one the rotation would reach, the slot before the cursor, is taken without
    // its joints rather than waited for ever.
    //
    // A skinned node waits while its skin has a pending joint that is not the node or above it.
    // Whatever is above a pending node is pending too (parents come after their children), so that
    // is the skin's pending joint count against the count of its joints on the node's path, which
    // stays fixed while the node is queued.
    struct SkinState {
      std::size_t pending_joints = 0;
      std::vector<std::uint32_t> starts, ends;                   // walk stamps of the joints the walk reached, sorted
      std::vector<std::pair<std::size_t, gltf::Index>> waiting;  // heap by joints on the node's path
    };
    std::vector<SkinState> skins(doc.skins.size());
    std::vector<std::vector<std::size_t>> skins_of_joint(doc.skins.empty() ? 0 : n);
    for (std::size_t s = 0; s < doc.skins.size(); ++s) {
      SkinState& state = skins[s];
      state.pending_joints = doc.skins[s].joints.size();
      for (gltf::Index j : doc.skins[s].joints) {
        skins_of_joint[j].push_back(s);
        if (entered[j] == 0) continue;
        state.starts.push_back(entered[j]);
        state.ends.push_back(left[j]);
      }
      std::sort(state.starts.begin(), state.starts.end());
      std::sort(state.ends.begin(), state.ends.end());
    }
    // Joints of the skin on the node's path: walk spans are nested or apart, so those holding the
    // node's entry stamp.
    const auto joints_on_path = [&](const SkinState& state, gltf::Index i) -> std::size_t {
      if (entered[i] == 0) return 0;
      const auto started =
          std::upper_bound(state.starts.begin(), state.starts.end(), entered[i]) - state.starts.begin();
      const auto ended = std::lower_bound(state.ends.begin(), state.ends.end(), entered[i]) - state.ends.begin();
      return std::size_t(started - ended);
    };
    std::vector<char> warned(doc.skins.size(), 0);
    std::vector<gltf::Index> slot_node(queue.size());
    std::vector<std::uint32_t> slot_of(n, 0);
    std::vector<char> waits(n, 0);
    std::set<std::uint32_t> occupied, ready;
    const auto place = [&](gltf::Index i, std::uint32_t slot) {
      slot_node[slot] = i;
      slot_of[i] = slot;
      occupied.insert(slot);
      const gltf::Node& node = doc.nodes[i];
      if (node.skin) {
        const gltf::Skin& skin = doc.skins[*node.skin];
        if (skin.joints.size() > 256 && !warned[*node.skin]) {
          warned[*node.skin] = 1;
          const std::string name = skin.name ? *skin.name : std::to_string(*node.skin);
          QUORVEL_WARN(kLogTarget, "The glTF skin ", error::debug_quoted(name), " has ", skin.joints.size(),
                       " joints, but the maximum supported is ", 256);
        }
        SkinState& state = skins[*node.skin];
        const std::size_t on_path = joints_on_path(state, i);
        if (state.pending_joints > on_path) {
          waits[i] = 1;
          state.waiting.emplace_back(on_path, i);
          std::push_heap(state.waiting.begin(), state.waiting.end());
          return;
        }
      }
      ready.insert(slot);
    };
    for (std::uint32_t slot = 0; slot < slot_node.size(); ++slot) place(queue[slot], slot);
    std::uint32_t cursor = 0;
    while (!occupied.empty()) {
      std::uint32_t slot;
      if (!ready.empty()) {
        auto it = ready.lower_bound(cursor);
        slot = it != ready.end() ? *it : *ready.begin();
      } else {
        auto it = occupied.lower_bound(cursor);
        slot = it != occupied.begin() ? *std::prev(it) : *occupied.rbegin();
      }
      const gltf::Index i = slot_node[slot];
      occupied.erase(slot);
      ready.erase(slot);
      waits[i] = 0;
      cursor = slot + 1;
      take(i, [&](gltf::Index p) { place(p, slot); });
      if (!skins_of_joint.empty()) {
        for (std::size_t s : skins_of_joint[i]) {
          SkinState& state = skins[s];
          --state.pending_joints;
          while (!state.waiting.empty() && state.waiting.front().first >= state.pending_joints) {
            const gltf::Index w = state.waiting.front().second;
            std::pop_heap(state.waiting.begin(), state.waiting.end());
            state.waiting.pop_back();
            if (!waits[w]) continue;  // taken without its joints meanwhile
            waits[w] = 0;
            ready.insert(slot_of[w]);
          }
        }
      }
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
    state.inverse_bindposes.push_back(
        state.ctx.add_labeled_asset(GltfSubAssetLabel::inverse_bind_matrices(s).to_string(),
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
