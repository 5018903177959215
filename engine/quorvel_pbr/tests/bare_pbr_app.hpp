#pragma once
// What the physically based plugins' builds take from an app without a renderer: the shader
// and mesh collections (the asset and render plugins would bring them) and, when the app has
// a render sub-application, a render graph with a 3D sub-graph of empty nodes under the core
// 3D labels, which the passes of the plugins are ordered against.
#include <cstdint>
#include <memory>

#include "quorvel_app/app.hpp"
#include "quorvel_asset/assets.hpp"
#include "quorvel_core_pipeline/core_3d/labels.hpp"
#include "quorvel_mesh/mesh.hpp"
#include "quorvel_render/render_app.hpp"
#include "quorvel_render/render_graph/graph.hpp"
#include "quorvel_render/render_resource/shader.hpp"

namespace bare_pbr_app {

inline void provide_pbr_needs(quorvel_app::App& app) {
  using Shaders = quorvel_asset::assets::Assets<quorvel_render::render_resource::shader::Shader>;
  using Meshes = quorvel_asset::assets::Assets<quorvel_mesh::mesh::Mesh>;
  namespace rg = quorvel_render::render_graph;
  namespace c3 = quorvel_core_pipeline::core_3d::labels;
  quorvel_ecs::World& world = app.world();
  if (!world.contains_resource<Shaders>()) world.insert_resource(Shaders{});
  if (!world.contains_resource<Meshes>()) world.insert_resource(Meshes{});
  if (quorvel_app::SubApp* render = app.sub_app_by_label(quorvel_render::RenderApp{})) {
    if (!render->world().contains_resource<rg::RenderGraph>()) render->world().insert_resource(rg::RenderGraph{});
    auto& graph = render->world().resource<rg::RenderGraph>();
    if (!graph.get_sub_graph(c3::Core3d{}.intern())) {
      rg::RenderGraph core_3d;
      using V = c3::Core3dNodeLabel::Value;
      for (auto v = std::uint8_t(V::MsaaWriteback); v <= std::uint8_t(V::EndMainPassPostProcessing); ++v)
        core_3d.add_node(c3::node_3d(V(v)), std::make_unique<rg::EmptyNode>());
      graph.add_sub_graph(c3::Core3d{}.intern(), std::move(core_3d));
    }
  }
}

}  // namespace bare_pbr_app
