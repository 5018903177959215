/*
 * Measures rendered images for the show's end-to-end tests and reads their text reports. The image
 * functions turn a region given in fractions into a pixel box, read pixels through one small view
 * that hides the channel order, and reduce them to a few numbers a test can compare with limits.
 * Images that cannot be measured give a fixed result instead of an error.
 */
#include "velmora/tests/show_e2e_support.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <sstream>

namespace show_e2e {

namespace {

// A view of four-byte pixels in rows without padding. It keeps a reference, so the image must
// outlive it, and it checks no bounds: callers pass coordinates inside the image. Channels come
// out as 0 to 1 in red, green, blue order for both layouts, still in the image's own encoding.
struct Pixels {
  const quorvel_image::image::Image& image;
  bool bgra;
  explicit Pixels(const quorvel_image::image::Image& i)
      : image(i),
        bgra(i.texture_descriptor.format == gpu::TextureFormat::Bgra8UnormSrgb ||
             i.texture_descriptor.format == gpu::TextureFormat::Bgra8Unorm) {}
  std::array<double, 3> rgb(std::uint32_t x, std::uint32_t y) const {
    const std::size_t at = (std::size_t(y) * image.width() + x) * 4;
    const double c0 = image.data[at] / 255.0, c1 = image.data[at + 1] / 255.0, c2 = image.data[at + 2] / 255.0;
    return bgra ? std::array{c2, c1, c0} : std::array{c0, c1, c2};
  }
  double luma(std::uint32_t x, std::uint32_t y) const {
    const auto c = rgb(x, y);
    return 0.2126 * c[0] + 0.7152 * c[1] + 0.0722 * c[2];
  }
};

struct Box {
  std::uint32_t x0, y0, x1, y1;
};

// Fractions are rounded to the nearest pixel: 0.25 to 0.5 of a width of 1280 gives 320 up to, but
// not including, 640. A box is at least one pixel wide and high, so the averages never divide by
// zero.
Box box_of(const quorvel_image::image::Image& image, const Region& r) {
  const auto w = image.width(), h = image.height();
  auto at = [](float f, std::uint32_t n) { return std::min<std::uint32_t>(n, std::uint32_t(std::lround(f * n))); };
  Box b{at(r.x0, w), at(r.y0, h), at(r.x1, w), at(r.y1, h)};
  b.x1 = std::max(b.x1, b.x0 + 1);
  b.y1 = std::max(b.y1, b.y0 + 1);
  return b;
}

}  // namespace

RegionStats region_stats(const quorvel_image::image::Image& image, const Region& region) {
  RegionStats s;
  if (image.data.size() < std::size_t(image.width()) * image.height() * 4 || image.width() == 0) return s;
  const Pixels px(image);
  const Box b = box_of(image, region);
  double sum = 0, sq = 0, white = 0, warm = 0;
  std::array<double, 64> histogram{};
  const double n = double(b.x1 - b.x0) * double(b.y1 - b.y0);
  for (std::uint32_t y = b.y0; y < b.y1; ++y) {
    for (std::uint32_t x = b.x0; x < b.x1; ++x) {
      const auto c = px.rgb(x, y);
      const double l = 0.2126 * c[0] + 0.7152 * c[1] + 0.0722 * c[2];
      sum += l;
      sq += l * l;
      if (c[0] > 0.9 && c[1] > 0.9 && c[2] > 0.9) white += 1;
      // Warm means clearly more red than blue: (0.8, 0.5, 0.3) counts, an equally bright grey does
      // not.
      if (c[0] > 0.4 && c[0] - c[2] > 0.25) warm += 1;
      // A luma of 1.0 would fall in bin 64, so it is put in the last one, 63.
      histogram[std::min<std::size_t>(63, std::size_t(l * 64))] += 1;
    }
  }
  s.mean = sum / n;
  // Rounding can push the variance of a flat region slightly below zero, and its square root would
  // then be NaN.
  s.stddev = std::sqrt(std::max(0.0, sq / n - s.mean * s.mean));
  s.white = white / n;
  s.warm = warm / n;
  // Counts the brightness bins holding at least 0.5% of the pixels, so a few stray pixels add no
  // level: in a box of 10,000 a bin needs 50.
  s.levels = double(std::count_if(histogram.begin(), histogram.end(), [&](double c) { return c >= 0.005 * n; }));
  return s;
}

double region_difference(const quorvel_image::image::Image& a, const quorvel_image::image::Image& b,
                         const Region& region) {
  // Images of different sizes count as entirely different; 1.0 is also the largest mean difference
  // in luma there can be.
  if (a.width() != b.width() || a.height() != b.height() || a.width() == 0) return 1.0;
  const Pixels pa(a), pb(b);
  const Box box = box_of(a, region);
  double sum = 0;
  for (std::uint32_t y = box.y0; y < box.y1; ++y) {
    for (std::uint32_t x = box.x0; x < box.x1; ++x) sum += std::fabs(pa.luma(x, y) - pb.luma(x, y));
  }
  return sum / (double(box.x1 - box.x0) * double(box.y1 - box.y0));
}

double bright_halo(const quorvel_image::image::Image& image) {
  if (image.data.size() < std::size_t(image.width()) * image.height() * 4 || image.width() < 16) return 0;
  const Pixels px(image);
  constexpr std::uint32_t kRing = 5;
  // The filmic tonemapper keeps even far over-bright light below about 0.9.
  constexpr double kBright = 0.8;
  double sum = 0;
  std::size_t n = 0;
  const std::uint32_t w = image.width(), h = image.height();
  // Every fourth row and column is enough to find the bright spots.
  for (std::uint32_t y = kRing; y + kRing < h; y += 4) {
    for (std::uint32_t x = kRing; x + kRing < w; x += 4) {
      if (px.luma(x, y) <= kBright) continue;
      for (const auto& [dx, dy] : {std::pair{int(kRing), 0}, {-int(kRing), 0}, {0, int(kRing)}, {0, -int(kRing)}}) {
        const double l = px.luma(std::uint32_t(int(x) + dx), std::uint32_t(int(y) + dy));
        if (l > kBright) continue;  // still inside the bright spot
        sum += l;
        ++n;
      }
    }
  }
  // The mean luma five pixels away from bright samples, where that neighbour is not bright itself.
  // A glow raises it, while a hard edge on black leaves it near 0.
  return n == 0 ? 0.0 : sum / double(n);
}

std::map<std::string, std::string> read_report(const std::string& text) {
  std::map<std::string, std::string> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    // Only the first equals sign splits the line, so "a=b=c" stores "b=c" under "a". Lines without
    // one are skipped, and a repeated key keeps its last value.
    const auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    out[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return out;
}

}  // namespace show_e2e
