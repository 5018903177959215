#pragma once
// What the physically based plugins' builds take from an app without a renderer: the shader
// and mesh collections (the asset and render plugins would bring them) and, when the app has
// a render sub-application, a render graph (without the 3D sub-graph, whose nodes are then
// left out with a warning).
#include "quorvel_app/app.hpp"
#include "quorvel_asset/assets.hpp"
#include "quorvel_mesh/mesh.hpp"
#include "quorvel_render/render_app.hpp"
#include "quorvel_render/render_graph/graph.hpp"
#include "quorvel_render/render_resource/shader.hpp"

namespace bare_pbr_app {

inline void provide_pbr_needs(quorvel_app::App& app) {
  using Shaders = quorvel_asset::assets::Assets<quorvel_render::render_resource::shader::Shader>;
  using Meshes = quorvel_asset::assets::Assets<quorvel_mesh::mesh::Mesh>;
  quorvel_ecs::World& world = app.world();
  if (!world.contains_resource<Shaders>()) world.insert_resource(Shaders{});
  if (!world.contains_resource<Meshes>()) world.insert_resource(Meshes{});
  if (quorvel_app::SubApp* render = app.sub_app_by_label(quorvel_render::RenderApp{})) {
    if (!render->world().contains_resource<quorvel_render::render_graph::RenderGraph>())
      render->world().insert_resource(quorvel_render::render_graph::RenderGraph{});
  }
}

}  // namespace bare_pbr_app
