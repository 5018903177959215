#pragma once
// A frame's drawing as plain data the renderer copies to the GPU.
//
// Colours (vertex colours and the font atlas) are PREMULTIPLIED alpha: blend with
// src * 1 + dst * (1 - src.a) and the fragment colour is vertex colour * atlas texel.
#include <array>
#include <cstdint>
#include <vector>

namespace gui {

using TextureId = std::uint64_t;
// The font atlas (Context::font_atlas()); the only texture a frame draws with.
inline constexpr TextureId kFontTexture = 1;

struct Vertex {
  float x = 0;  // logical pixels, display space
  float y = 0;
  float u = 0;  // atlas coordinates, 0..1
  float v = 0;
  std::array<std::uint8_t, 4> rgba{};  // premultiplied, R G B A in memory order (unorm8x4)
};
static_assert(sizeof(Vertex) == 20);

// 16-bit indices relative to the command's vertex_offset (draw with a base vertex).
using Index = std::uint16_t;

// In logical pixels, display space: min inclusive, max exclusive. The renderer subtracts
// display_pos, multiplies by framebuffer_scale and clamps to the target for its scissor.
struct ClipRect {
  float min_x = 0;
  float min_y = 0;
  float max_x = 0;
  float max_y = 0;
};

struct DrawCommand {
  ClipRect clip;
  TextureId texture = kFontTexture;
  std::uint32_t first_index = 0;  // into FrameOutput::indices
  std::uint32_t index_count = 0;
  std::uint32_t vertex_offset = 0;  // into FrameOutput::vertices, added to every index
};

// Owned copy of everything a frame draws, in drawing order.
struct FrameOutput {
  std::vector<Vertex> vertices;
  std::vector<Index> indices;
  std::vector<DrawCommand> commands;
  float display_pos_x = 0;
  float display_pos_y = 0;
  float display_width = 0;  // logical pixels
  float display_height = 0;
  float framebuffer_scale = 1;  // framebuffer pixels per logical pixel
};

// The font atlas as RGBA8, premultiplied, rows top to bottom. `version` changes whenever the
// atlas is rebuilt (font set-up or scale change), so the renderer re-uploads it then.
struct FontAtlas {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;
  std::uint64_t version = 0;
};

}  // namespace gui
