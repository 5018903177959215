// The package's example as its README shows it, compiled and run here so the two stay one.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "velmora/src/scene3d/resources.hpp"
#include "velmora/src/startup.hpp"
#include "velmora/src/ui.hpp"
#include "velmora/tools/choreography.hpp"

namespace {

TEST(ReadmeExample, TheStartUpStepsPutTheShowsAnimationInTheTool) {
  // Run from velmora/, as the show is: the steps read "animations/" and "master_timeline.json".
  velmora::scene3d::resources::AnimationTool tool;
  velmora::scene3d::resources::MasterTimeline timeline;
  velmora::ui::UiConfigs ui;
  velmora::load_available_animations(tool);
  velmora::initialize_master_timeline(timeline, tool, ui);

  // In auto-play mode the timeline's first animation goes to the authoring tool, playing.
  EXPECT_EQ(tool.available_animations, std::vector<std::string>{"New Animation"});
  ASSERT_EQ(timeline.entries.size(), 1u);
  EXPECT_EQ(tool.animation.name, timeline.entries[0].animation_name);
  EXPECT_TRUE(tool.is_playing);
  EXPECT_EQ(timeline.total_duration, tool.animation.total_duration);
  // Each snapshot starts the stretch of the show named after it.
  EXPECT_EQ(velmora_choreography::section_at(30.0f), "nova");
  for (const velmora::scene3d::AnimationSnapshot& snapshot : tool.animation.snapshots)
    EXPECT_EQ(velmora_choreography::section_at(snapshot.timestamp), snapshot.name);
}

}  // namespace
