/*
 * Paints a GUI frame's triangles into a float image so that a test can compare single pixels.
 * Commands and their triangles are taken in order, as later ones blend over earlier ones. A pixel
 * is covered when its centre has no negative barycentric weight, and the same weights then
 * interpolate the texture coordinates and the colour.
 */
#pragma once
// A small CPU rasteriser of a frame's output (premultiplied blend, nearest atlas sampling,
// scissor per command), enough to check what lands on screen without a GPU.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

#include "gui/output.hpp"

namespace velmora_test {

struct Image {
  int width = 0;
  int height = 0;
  std::vector<float> rgba;  // premultiplied, 0..1
  // Pixels are stored row by row, four floats each: in an image 10 wide, pixel (3, 2) starts at
  // float 92. Both coordinates must lie inside the image.
  std::array<float, 4> at(int x, int y) const {
    const float* p = &rgba[(static_cast<std::size_t>(y) * width + x) * 4];
    return {p[0], p[1], p[2], p[3]};
  }
};

inline Image rasterize(const gui::FrameOutput& out, const gui::FontAtlas& atlas, std::array<float, 4> clear) {
  Image img;
  img.width = static_cast<int>(out.display_width);
  img.height = static_cast<int>(out.display_height);
  img.rgba.resize(static_cast<std::size_t>(img.width) * img.height * 4);
  // The clear colour is stored as given, so it must already be premultiplied.
  for (std::size_t i = 0; i < img.rgba.size(); i += 4) std::copy(clear.begin(), clear.end(), &img.rgba[i]);
  auto texel = [&](float u, float v, int c) {
    // A coordinate of 1.0 would land one past the end, for example 256 in an atlas 256 wide, and
    // is clamped to 255.
    int x = std::clamp(static_cast<int>(u * static_cast<float>(atlas.width)), 0, static_cast<int>(atlas.width) - 1);
    int y = std::clamp(static_cast<int>(v * static_cast<float>(atlas.height)), 0, static_cast<int>(atlas.height) - 1);
    return atlas.rgba[(static_cast<std::size_t>(y) * atlas.width + x) * 4 + c] / 255.0f;
  };
  for (const gui::DrawCommand& cmd : out.commands) {
    // Minimum edges round down and maximum edges up, so a clip from 10.4 to 20.2 keeps pixels 10
    // to 20.
    int sx0 = std::max(0, static_cast<int>(cmd.clip.min_x));
    int sy0 = std::max(0, static_cast<int>(cmd.clip.min_y));
    int sx1 = std::min(img.width, static_cast<int>(std::ceil(cmd.clip.max_x)));
    int sy1 = std::min(img.height, static_cast<int>(std::ceil(cmd.clip.max_y)));
    // An incomplete last triple is ignored: 7 indices give two triangles.
    for (std::uint32_t t = 0; t + 2 < cmd.index_count; t += 3) {
      const gui::Vertex* v[3];
      for (int k = 0; k < 3; ++k) v[k] = &out.vertices[cmd.vertex_offset + out.indices[cmd.first_index + t + k]];
      // Twice the signed area. Dividing by it below makes the weights positive inside for either
      // winding, and a zero would divide by nothing.
      float area = (v[1]->x - v[0]->x) * (v[2]->y - v[0]->y) - (v[2]->x - v[0]->x) * (v[1]->y - v[0]->y);
      if (area == 0) continue;
      int x0 = std::max(sx0, static_cast<int>(std::floor(std::min({v[0]->x, v[1]->x, v[2]->x}))));
      int x1 = std::min(sx1, static_cast<int>(std::ceil(std::max({v[0]->x, v[1]->x, v[2]->x}))));
      int y0 = std::max(sy0, static_cast<int>(std::floor(std::min({v[0]->y, v[1]->y, v[2]->y}))));
      int y1 = std::min(sy1, static_cast<int>(std::ceil(std::max({v[0]->y, v[1]->y, v[2]->y}))));
      for (int y = y0; y < y1; ++y) {
        for (int x = x0; x < x1; ++x) {
          float px = static_cast<float>(x) + 0.5f;
          float py = static_cast<float>(y) + 0.5f;
          float w0 = ((v[1]->x - px) * (v[2]->y - py) - (v[2]->x - px) * (v[1]->y - py)) / area;
          float w1 = ((v[2]->x - px) * (v[0]->y - py) - (v[0]->x - px) * (v[2]->y - py)) / area;
          float w2 = 1 - w0 - w1;
          if (w0 < 0 || w1 < 0 || w2 < 0) continue;
          float u = w0 * v[0]->u + w1 * v[1]->u + w2 * v[2]->u;
          float tv = w0 * v[0]->v + w1 * v[1]->v + w2 * v[2]->v;
          float src[4];
          for (int c = 0; c < 4; ++c) {
            float vc = (w0 * v[0]->rgba[c] + w1 * v[1]->rgba[c] + w2 * v[2]->rgba[c]) / 255.0f;
            src[c] = vc * texel(u, tv, c);
          }
          float* d = &img.rgba[(static_cast<std::size_t>(y) * img.width + x) * 4];
          // The source is already scaled by its alpha: 0.25 at alpha 0.5 over 1.0 gives 0.75.
          for (int c = 0; c < 4; ++c) d[c] = src[c] + d[c] * (1 - src[3]);
        }
      }
    }
  }
  return img;
}

}  // namespace velmora_test
