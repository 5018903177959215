#include "quorvel_pbr/quorvel_pbr.hpp"

#include <gtest/gtest.h>

#include "quorvel_asset/assets.hpp"
#include "quorvel_render/render_resource/shader.hpp"

// Without a renderer only the shader modules are registered, into the shader assets.
TEST(PbrPlugin, BuildsIntoAnAppWithoutRenderer) {
  quorvel_app::App app;
  app.world().insert_resource(quorvel_asset::assets::Assets<quorvel_render::render_resource::shader::Shader>{});
  app.add_plugins(quorvel_pbr::PbrPlugin{});
  app.finish();
  EXPECT_TRUE(app.world()
                  .resource<quorvel_asset::assets::Assets<quorvel_render::render_resource::shader::Shader>>()
                  .contains(quorvel_render::render_resource::shader::internal_shader_id(0x2f0c1e6a5b7d4c35ull)));
}

TEST(PbrPlugin, BuildsIntoAnEmptyApp) {
  quorvel_app::App app;
  app.add_plugins(quorvel_pbr::PbrPlugin{});
  app.finish();
  SUCCEED();
}
