// The upload budget reaches the render world once, then again only in frames in which the
// main world's value changed; the render world's own spending is kept otherwise.
#include <gtest/gtest.h>

#include "quorvel_ecs/world.hpp"
#include "quorvel_render/render_asset.hpp"

namespace {

using quorvel_ecs::World;
using quorvel_render::MainWorld;
using quorvel_render::render_asset::RenderAssetBytesPerFrame;

struct Budget : ::testing::Test {
  World main;
  World render;
  quorvel_ecs::system::FunctionSystem<&quorvel_render::render_asset::extract_render_asset_bytes_per_frame> extract;
  void SetUp() override {
    main.insert_resource(RenderAssetBytesPerFrame{});
    render.insert_resource(MainWorld{&main});
    extract.initialize(render);
  }
  void frame() {
    render.insert_resource(MainWorld{&main});
    extract.run(render);
    extract.apply_deferred_work(render);
    main.increment_change_tick();
  }
  RenderAssetBytesPerFrame* copy() { return render.get_resource_mut<RenderAssetBytesPerFrame>(); }
};

TEST_F(Budget, CopiedOnceThenOnlyWhenTheMainValueChanges) {
  frame();
  ASSERT_NE(copy(), nullptr);
  EXPECT_EQ(copy()->limit, std::nullopt);
  // The render world spends and refills on its own while the main value stays untouched.
  *copy() = RenderAssetBytesPerFrame::with_limit(100);
  copy()->refill();
  frame();
  EXPECT_EQ(copy()->remaining, 100u);
  // A change, even to an equal value, is copied whole: the main world's remaining count too.
  *main.get_resource_mut<RenderAssetBytesPerFrame>() = RenderAssetBytesPerFrame::with_limit(100);
  frame();
  EXPECT_EQ(copy()->limit, std::optional<std::size_t>(100));
  EXPECT_EQ(copy()->remaining, 0u);
}

TEST_F(Budget, MissingCopiesAreReinsertedAndAMissingSourceLeavesTheCopy) {
  frame();
  *copy() = RenderAssetBytesPerFrame::with_limit(7);
  (void)main.remove_resource<RenderAssetBytesPerFrame>();
  frame();
  EXPECT_EQ(copy()->limit, std::optional<std::size_t>(7));
  main.insert_resource(RenderAssetBytesPerFrame::with_limit(3));
  frame();
  (void)render.remove_resource<RenderAssetBytesPerFrame>();
  frame();
  ASSERT_NE(copy(), nullptr);
  EXPECT_EQ(copy()->limit, std::optional<std::size_t>(3));
}

}  // namespace
