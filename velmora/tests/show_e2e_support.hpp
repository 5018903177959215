#pragma once
// The whole show run in a child process under the X display with a fixed time step: the
// child assembles the show exactly as the executable does, adds only its probes (screenshots
// at chosen show times, a record of the sounds started, the quit key at the end) and writes
// what it measured as "key=value" lines for the parent to judge.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "quorvel_image/image.hpp"

namespace show_e2e {

// A rectangle of the window in fractions of its width and height.
struct Region {
  const char* name;
  float x0, y0, x1, y1;
};

inline constexpr Region kRegions[] = {
    {"whole", 0.0f, 0.0f, 1.0f, 1.0f},
    // The frame-sequence overlay stands against the right edge, a fifth of the window wide.
    {"right", 0.84f, 0.4f, 0.98f, 0.6f},
    {"left", 0.05f, 0.4f, 0.45f, 0.6f},
    // Where the astronaut stands in front of the camera.
    {"center", 0.38f, 0.3f, 0.62f, 0.8f},
    {"sky", 0.05f, 0.02f, 0.95f, 0.15f},
    // The black hole left of the astronaut, its disk seen nearly edge-on, short of the astronaut
    // even at its largest before the flash.
    {"hole", 0.36f, 0.38f, 0.47f, 0.5f},
    // Inside its event horizon, above the disk's front half and where the far half passes behind.
    {"hole_core", 0.422f, 0.403f, 0.4375f, 0.424f},
};

struct RegionStats {
  double mean = 0;    // mean luma of the sRGB bytes, 0 to 1
  double stddev = 0;  // of the luma
  double white = 0;   // fraction of pixels whose three channels are all above 0.9
  double levels = 0;  // distinct luma levels (of 64) that hold at least 0.5 % of the pixels
  double warm = 0;    // fraction of pixels whose red is above 0.4 and above their blue by 0.25
};

RegionStats region_stats(const quorvel_image::image::Image& image, const Region& region);
// Mean absolute difference of two images' luma inside a region, 0 to 1.
double region_difference(const quorvel_image::image::Image& a, const quorvel_image::image::Image& b,
                         const Region& region);

// The mean luma a few pixels away from the frame's brightest pixels (luma above 0.8): with
// bloom they glow; without it the ring looks like the rest. 0 when no pixel is that bright.
double bright_halo(const quorvel_image::image::Image& image);

// A screenshot the child takes when the show time reaches `time`.
struct Shot {
  const char* name;
  float time;
};

// "key=value" lines into a map; lines without '=' are skipped.
std::map<std::string, std::string> read_report(const std::string& text);

}  // namespace show_e2e
