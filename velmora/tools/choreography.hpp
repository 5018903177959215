#pragma once
// The show's choreography: "animations/New Animation.toml", the animation the show plays, and
// "master_timeline.json" naming it. Both are made here and written by the authoring tool's
// own writers, so the files in the tree are exactly what the tool would save.
#include <string>
#include <string_view>
#include <vector>

#include "velmora/src/scene3d/master_timeline.hpp"
#include "velmora/src/scene3d/snapshot_records.hpp"

namespace velmora_choreography {

// A stretch of the show, by the show time at which it starts (seconds from the first frame).
struct Section {
  std::string_view name;
  float start = 0.0f;
};

// The opening: black until the fade-in's delay ends, then its fade.
inline constexpr float kBlackUntil = 5.0f;
inline constexpr float kFadeEnd = 7.0f;

velmora::scene3d::AnimationData show_animation();
velmora::scene3d::master_timeline::MasterTimelineData show_master_timeline();
// The timeline's stretches in order: one per snapshot, named after it.
std::vector<Section> show_sections();
// The section a show time falls in (before the first: the first; after the end: the last).
std::string_view section_at(float show_time);

inline constexpr std::string_view kAnimationPath = "animations/New Animation.toml";
inline constexpr std::string_view kMasterTimelinePath = "master_timeline.json";

// The two files' texts as the tool's writers make them; an error text when a writer refuses.
struct Texts {
  std::string animation;
  std::string master_timeline;
  std::string error;
};
Texts show_texts();

}  // namespace velmora_choreography
