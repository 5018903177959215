// The show's asset set, read the way the show reads it. Runs in velmora/assets/.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "audio/decoder.hpp"
#include "gltf/accessor.hpp"
#include "gltf/buffers.hpp"
#include "gltf/document.hpp"
#include "quorvel_image/image_texture_conversion.hpp"

namespace {

using quorvel_image::image::channel_count;
using quorvel_image::image::DynamicImage;

// A file that cannot be opened gives an empty vector, not an error, so callers take empty to mean
// missing.
std::vector<std::uint8_t> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Failures are recorded without stopping the test, and an empty picture comes back, so callers
// must check the size before they index into the bytes.
DynamicImage load_png(const std::string& path) {
  auto bytes = read_file(path);
  EXPECT_FALSE(bytes.empty()) << path << " is missing or empty";
  auto decoded = quorvel_image::image::decode_png(bytes);
  EXPECT_TRUE(decoded.is_ok()) << path << ": " << (decoded.is_err() ? decoded.error().message : "");
  return decoded.is_ok() ? std::move(decoded).unwrap() : DynamicImage{};
}

// Mean absolute difference of 8-bit channels between two rows or two columns of a picture.
double line_difference(const DynamicImage& img, bool rows, std::uint32_t a, std::uint32_t b) {
  const std::uint32_t c = channel_count(img.layout);
  const std::uint32_t n = rows ? img.width : img.height;
  double sum = 0;
  for (std::uint32_t i = 0; i < n; ++i) {
    // Index of pixel i on each line: along a row the line number is multiplied by the width, down
    // a column it is added. Both lines must lie inside the picture.
    const std::size_t pa = rows ? (std::size_t{a} * img.width + i) : (std::size_t{i} * img.width + a);
    const std::size_t pb = rows ? (std::size_t{b} * img.width + i) : (std::size_t{i} * img.width + b);
    for (std::uint32_t k = 0; k < c; ++k) sum += std::abs(int(img.bytes[pa * c + k]) - int(img.bytes[pb * c + k]));
  }
  // Averaged over channels as well as pixels: two RGB rows that differ by 6 in one channel alone
  // give 2.
  return sum / (double(n) * c);
}

// The difference across the wrap, against the typical difference between neighbouring lines
// inside the picture: a seam shows up as a wrap far rougher than the inside.
double wrap_ratio(const DynamicImage& img, bool rows) {
  const std::uint32_t n = rows ? img.height : img.width;
  double inside = 0;
  int samples = 0;
  // Samples about 64 neighbouring pairs however large the picture is: with 1,024 lines the step is
  // 16, with fewer than 128 it is 1. At least two lines are needed, or samples stays 0 and the
  // mean below has nothing to divide by.
  for (std::uint32_t i = 1; i < n; i += std::max<std::uint32_t>(1, n / 64), ++samples)
    inside += line_difference(img, rows, i - 1, i);
  inside /= samples;
  // The floor of 0.5 keeps a nearly flat picture from failing over noise, and a wholly flat one
  // from dividing by zero: an inside of 0.1 and a wrap of 1 give 2, not 10.
  return line_difference(img, rows, n - 1, 0) / std::max(inside, 0.5);
}

// Takes four bytes per pixel for granted, so callers assert the channel count first.
std::uint8_t alpha_at(const DynamicImage& img, std::uint32_t x, std::uint32_t y) {
  return img.bytes[(std::size_t{y} * img.width + x) * 4 + 3];
}

// What one picture must satisfy. A nonzero width means the exact width and height are compared and
// the minimums ignored; with width 0 only the minimums count.
struct PngCase {
  const char* path;
  std::uint32_t width, height;  // 0: at least the other case's value, checked by `min_*`
  std::uint32_t min_width, min_height;
  bool rgba;        // four channels with a transparent border
  bool tiles_rows;  // seamless top to bottom
  bool tiles_cols;  // seamless left to right
};

const PngCase kPngs[] = {
    {"textures/tunnel/tunnel1.png", 0, 0, 1024, 1024, false, true, true},
    {"textures/tunnel/tunnel2.png", 0, 0, 1024, 1024, false, true, true},
    {"textures/tunnel/tunnel3.png", 0, 0, 1024, 1024, false, true, true},
    {"textures/tunnel/tunnel4.png", 0, 0, 1024, 1024, false, true, true},
    {"textures/nova/Render.png", 0, 0, 2048, 1024, false, false, true},
    {"textures/nova/Bang.png", 0, 0, 256, 256, true, false, false},
    {"overlay/frame_0.png", 400, 662, 0, 0, true, false, false},
    {"overlay/frame_1.png", 400, 662, 0, 0, true, false, false},
    {"overlay/frame_2.png", 400, 662, 0, 0, true, false, false},
    {"overlay/frame_3.png", 400, 662, 0, 0, true, false, false},
    {"overlay/frame_4.png", 400, 662, 0, 0, true, false, false},
    {"overlay/frame_5.png", 400, 662, 0, 0, true, false, false},
    {"overlay/frame_6.png", 400, 662, 0, 0, true, false, false},
    {"overlay/frame_7.png", 400, 662, 0, 0, true, false, false},
    {"overlay/frame_8.png", 400, 662, 0, 0, true, false, false},
    {"overlay/frame_9.png", 400, 662, 0, 0, true, false, false},
    {"overlay/frame_back.png", 400, 662, 0, 0, true, false, false},
    {"creditos.png", 0, 0, 1280, 720, false, false, false},
    {"blackhole_disk.png", 0, 0, 256, 64, false, false, true},
};

TEST(ShowPngs, SizesChannelsSeamsAndTransparency) {
  for (const PngCase& c : kPngs) {
    SCOPED_TRACE(c.path);
    DynamicImage img = load_png(c.path);
    // A picture that failed to load comes back with width 0, and stopping here keeps the modulo
    // and the pixel lookups below off it.
    ASSERT_GT(img.width, 0u);
    ASSERT_EQ(img.bytes.size() % (std::size_t{img.width} * img.height), 0u);
    if (c.width) {
      EXPECT_EQ(img.width, c.width);
      EXPECT_EQ(img.height, c.height);
    } else {
      EXPECT_GE(img.width, c.min_width);
      EXPECT_GE(img.height, c.min_height);
    }
    const std::uint32_t channels = channel_count(img.layout);
    EXPECT_EQ(
        img.layout == quorvel_image::image::ColorLayout::Rgba8 || img.layout == quorvel_image::image::ColorLayout::Rgb8,
        true)
        << "8-bit colour expected";
    // The points looked at are the two top corners and the two side edges a third of the way down,
    // for 400 × 662 the rows 0 and 220. The bottom corners are not among them, so a figure may
    // reach them.
    if (c.rgba) {
      ASSERT_EQ(channels, 4u) << "an overlay needs an alpha channel";
      // Transparent corners around something opaque: the background is see-through.
      for (auto [x, y] :
           {std::pair{0u, 0u}, {img.width - 1, 0u}, {0u, img.height / 3}, {img.width - 1, img.height / 3}})
        EXPECT_EQ(alpha_at(img, x, y), 0) << "corner " << x << "," << y;
      EXPECT_GE(alpha_at(img, img.width / 2, img.height / 2), 192) << "the middle is covered";
      std::uint8_t most = 0;
      // Starts at byte 3 and steps by 4, so it reads alpha alone.
      for (std::size_t i = 3; i < img.bytes.size(); i += 4) most = std::max(most, img.bytes[i]);
      EXPECT_EQ(most, 255) << "something is fully opaque";
    }
    // A wrap up to 2.5 times as rough as the average inside step passes, which leaves room for
    // detail that happens to fall on the edge.
    if (c.tiles_rows) {
      EXPECT_LT(wrap_ratio(img, true), 2.5) << "seam at the top/bottom wrap";
    }
    if (c.tiles_cols) {
      EXPECT_LT(wrap_ratio(img, false), 2.5) << "seam at the left/right wrap";
    }
  }
}

TEST(ShowPngs, CardIsWideAndSpriteFramesDiffer) {
  DynamicImage card = load_png("creditos.png");
  ASSERT_GT(card.height, 0u);
  // Cross-multiplied to stay in whole numbers: 1280 × 9 and 720 × 16 are both 11,520.
  EXPECT_EQ(card.width * 9, card.height * 16) << "16:9";

  // Ten distinct frames: an animation, not one picture copied.
  std::vector<std::vector<std::uint8_t>> frames;
  for (int i = 0; i < 10; ++i) frames.push_back(load_png("overlay/frame_" + std::to_string(i) + ".png").bytes);
  // Compares each pair once, 45 in all. Frames that failed to load are empty and equal to each
  // other, so two of them are reported here as well.
  for (std::size_t i = 0; i < frames.size(); ++i)
    for (std::size_t j = i + 1; j < frames.size(); ++j) EXPECT_NE(frames[i], frames[j]) << "frames " << i << ", " << j;

  // The burst fades to nothing before its edges, so the quad's outline never shows.
  DynamicImage bang = load_png("textures/nova/Bang.png");
  ASSERT_EQ(channel_count(bang.layout), 4u);
  std::uint8_t border = 0;
  // One pass over the width looks at all four edges; the remainder keeps the row inside the
  // picture when it is wider than tall.
  for (std::uint32_t i = 0; i < bang.width; ++i)
    border = std::max({border, alpha_at(bang, i, 0), alpha_at(bang, i, bang.height - 1),
                       alpha_at(bang, 0, i % bang.height), alpha_at(bang, bang.width - 1, i % bang.height)});
  EXPECT_EQ(border, 0);
}

// Samples are interleaved: one value per channel, then the next frame. All zero and empty when the
// file could not be opened.
struct Decoded {
  std::uint16_t channels = 0;
  std::uint32_t rate = 0;
  std::vector<float> samples;
};

Decoded decode(const std::string& path) {
  auto bytes = std::make_shared<std::vector<std::uint8_t>>(read_file(path));
  EXPECT_FALSE(bytes->empty()) << path << " is missing or empty";
  auto opened = audio::Decoder::open({bytes, *bytes});
  EXPECT_TRUE(opened.is_ok()) << path << ": " << (opened.is_err() ? audio::debug_format(opened.error()) : "");
  Decoded out;
  // Leaves channels at 0, which the caller's assertion on the channel count turns into a stop
  // before it divides by it.
  if (opened.is_err()) return out;
  auto dec = std::move(opened).unwrap();
  out.channels = dec->channels();
  out.rate = dec->sample_rate();
  std::vector<float> block(8192);
  // read gives the number of samples it wrote and 0 at the end. Only those n are copied, since the
  // rest of the block still holds older values.
  while (std::size_t n = dec->read(block.data(), block.size()))
    out.samples.insert(out.samples.end(), block.begin(), block.begin() + n);
  return out;
}

// The bounds on length are inclusive, in seconds.
struct OggCase {
  const char* path;
  double min_seconds, max_seconds;
  bool loops;  // the wrap from the last frame to the first is as smooth as the inside
};

const OggCase kOggs[] = {
    {"audio/morvek_uno.ogg", 60, 150, false},   {"audio/morvek_loop.ogg", 8, 60, true},
    {"audio/morvek_final1.ogg", 10, 90, false}, {"audio/morvek_final2.ogg", 10, 90, false},
    {"audio/bang.ogg", 1, 10, false},           {"audio/asustado.ogg", 0.5, 6, false},
    {"audio/copiado.ogg", 0.5, 6, false},       {"audio/enojado.ogg", 0.5, 6, false},
};

TEST(ShowSounds, DecodeToAudibleStereoOfTheirLength) {
  for (const OggCase& c : kOggs) {
    SCOPED_TRACE(c.path);
    Decoded d = decode(c.path);
    // Must hold before the length is worked out, which divides by the channel count.
    ASSERT_EQ(d.channels, 2);
    EXPECT_EQ(d.rate, 48000u) << "the output rate, so nothing is resampled";
    // The vector counts samples of both channels: 960,000 samples / 2 / 48,000 are 10 seconds.
    const double seconds = double(d.samples.size()) / d.channels / d.rate;
    EXPECT_GE(seconds, c.min_seconds);
    EXPECT_LE(seconds, c.max_seconds);
    float peak = 0;
    for (float s : d.samples) peak = std::max(peak, std::abs(s));
    EXPECT_GT(peak, 0.2f) << "too quiet to hear";
    EXPECT_LE(peak, 1.0f) << "clips";
    if (c.loops) {
      // The largest jump between neighbouring samples of one channel, hence the distance of
      // d.channels rather than 1, which would compare left with right. The wrap may jump at most
      // half as far: with a largest step of 0.2, the last and first frames may differ by 0.1.
      float largest_step = 0;
      for (std::size_t i = d.channels; i < d.samples.size(); ++i)
        largest_step = std::max(largest_step, std::abs(d.samples[i] - d.samples[i - d.channels]));
      for (std::uint16_t ch = 0; ch < d.channels; ++ch)
        EXPECT_LE(std::abs(d.samples[ch] - d.samples[d.samples.size() - d.channels + ch]), largest_step * 0.5f)
            << "click at the loop point, channel " << ch;
    }
  }
}

// A parsed document with the binary data its accessors point into; reading keys takes both.
struct Model {
  gltf::Document doc;
  std::vector<gltf::Bytes> buffers;
};

Model load_model(const std::string& path) {
  auto bytes = read_file(path);
  EXPECT_FALSE(bytes.empty()) << path << " is missing or empty";
  auto parsed = gltf::parse(std::span<const std::uint8_t>(bytes));
  EXPECT_TRUE(parsed.is_ok()) << path << ": " << (parsed.is_err() ? parsed.error().debug_format() : "");
  Model m;
  // The default model has no scenes, which the test's first assertion reports.
  if (parsed.is_err()) return m;
  m.doc = std::move(parsed).unwrap();
  // URIs are opened as they stand, relative to the working directory. An empty read becomes an
  // error, so that a missing buffer is reported by name rather than as short data.
  auto loaded = gltf::load_buffers(
      m.doc, [](std::string_view uri) -> quorvel_utils::Result<std::vector<std::uint8_t>, std::string> {
        auto b = read_file(std::string(uri));
        if (b.empty()) return quorvel_utils::Err(std::string("cannot read ") + std::string(uri));
        return b;
      });
  EXPECT_TRUE(loaded.is_ok()) << path << ": " << (loaded.is_err() ? loaded.error().debug_format() : "");
  if (loaded.is_ok()) m.buffers = std::move(loaded).unwrap();
  return m;
}

// The set of channel kinds is compared for equality, so a kind beyond those listed fails as well
// as one that is absent.
struct ModelCase {
  const char* path;
  std::set<gltf::TargetPath> paths;  // the channel kinds the clip must have
  std::size_t min_meshes;
  bool emissive;  // some material glows
};

const ModelCase kModels[] = {
    {"morvek.gltf", {gltf::TargetPath::Translation, gltf::TargetPath::Rotation, gltf::TargetPath::Scale}, 6, false},
    {"blackhole.gltf", {gltf::TargetPath::Rotation}, 3, true},
};

TEST(ShowModels, OneRootSceneAndASeamlessLinearClip) {
  for (const ModelCase& c : kModels) {
    SCOPED_TRACE(c.path);
    Model m = load_model(c.path);
    const gltf::Document& doc = m.doc;
    ASSERT_FALSE(doc.scenes.empty()) << "no scene 0 (\"Scene0\")";
    // A document that names no default scene counts as choosing scene 0.
    EXPECT_EQ(doc.scene.value_or(0), 0u);
    ASSERT_EQ(doc.scenes[0].nodes.size(), 1u) << "one root node";
    EXPECT_TRUE(doc.skins.empty());
    EXPECT_TRUE(doc.cameras.empty());
    EXPECT_TRUE(doc.lights.empty());
    EXPECT_TRUE(doc.extensions_required.empty());
    EXPECT_GE(doc.meshes.size(), c.min_meshes);
    for (const gltf::Image& img : doc.images) {
      ASSERT_TRUE(img.uri.has_value());
      EXPECT_TRUE(img.uri->ends_with(".png")) << *img.uri << ": the loader reads PNG only";
      EXPECT_FALSE(read_file(*img.uri).empty()) << *img.uri;
    }
    // Glowing is required where the case asks for it but not forbidden elsewhere; a factor of 0.1
    // or less does not count.
    bool glows = false;
    for (const gltf::Material& mat : doc.materials)
      glows |= std::any_of(mat.emissive_factor.begin(), mat.emissive_factor.end(), [](float v) { return v > 0.1f; });
    if (c.emissive) {
      EXPECT_TRUE(glows) << "an emissive material";
    }

    // Every node reachable from the root, and unique names among them.
    std::set<gltf::Index> in_scene;
    std::set<std::string> names;
    // A walk with a stack instead of recursion, starting from the root.
    std::vector<gltf::Index> stack(doc.scenes[0].nodes);
    while (!stack.empty()) {
      gltf::Index n = stack.back();
      stack.pop_back();
      // insert reports false for a node already seen. Stopping there matters beyond the message: a
      // cycle among the children would otherwise keep the walk going forever.
      ASSERT_TRUE(in_scene.insert(n).second) << "node " << n << " reached twice";
      ASSERT_TRUE(doc.nodes[n].name.has_value()) << "node " << n << " has no name";
      EXPECT_TRUE(names.insert(*doc.nodes[n].name).second) << "two nodes named " << *doc.nodes[n].name;
      stack.insert(stack.end(), doc.nodes[n].children.begin(), doc.nodes[n].children.end());
    }
    // The set holds each node reached once, so equal sizes mean that none was left out.
    EXPECT_EQ(in_scene.size(), doc.nodes.size()) << "nodes outside the scene";

    ASSERT_FALSE(doc.animations.empty());
    // Only the first clip is examined.
    const gltf::Animation& clip = doc.animations[0];
    EXPECT_EQ(clip.name.value_or(""), "Animation0");
    std::set<gltf::TargetPath> seen;
    for (const gltf::AnimationChannel& ch : clip.channels) {
      ASSERT_TRUE(ch.node.has_value());
      EXPECT_TRUE(in_scene.count(*ch.node)) << "a channel outside the scene's root";
      seen.insert(ch.path);
      const gltf::AnimationSampler& s = clip.samplers[ch.sampler];
      EXPECT_EQ(s.interpolation, gltf::Interpolation::Linear);
      auto times = gltf::read_f32(doc, m.buffers, s.input).unwrap();
      auto values = gltf::read_f32(doc, m.buffers, s.output).unwrap();
      ASSERT_GE(times.size(), 2u);
      EXPECT_GE(times.back() - times.front(), 2.0f) << "a clip of a few seconds";
      // Values per key: 3 for a translation or scale, 4 for a rotation. The division rounds down,
      // so the product check after it catches a remainder: 10 values over 3 keys give 3, and 3 × 3
      // is not 10.
      const std::size_t width = values.size() / times.size();
      ASSERT_EQ(values.size(), width * times.size());
      // The last key repeats the first (up to the sign of a quaternion), so the loop does not jump.
      float same = 0, flipped = 0;
      // Compares the first and last keys component by component, once as they are and once with
      // the sign turned. The quaternions q and -q are the same rotation: (0, 0, 0, 1) against (0,
      // 0, 0, -1) gives same 2 and flipped 0, and the smaller one counts. Translation and scale
      // have no such freedom, so they use same alone.
      for (std::size_t k = 0; k < width; ++k) {
        same = std::max(same, std::abs(values[k] - values[values.size() - width + k]));
        flipped = std::max(flipped, std::abs(values[k] + values[values.size() - width + k]));
      }
      EXPECT_LT(ch.path == gltf::TargetPath::Rotation ? std::min(same, flipped) : same, 1e-4f)
          << "node " << *doc.nodes[*ch.node].name << " jumps at the loop";
      // Neighbouring rotation keys less than a half-turn apart: interpolation takes the short way.
      if (ch.path == gltf::TargetPath::Rotation)
        for (std::size_t k = 4; k < values.size(); k += 4) {
          // For unit quaternions the dot product is the cosine of half the angle between them.
          // Keys 90 degrees apart give about 0.71; turning on by 200 degrees gives cos 100°, about
          // -0.17, and fails.
          float dot = 0;
          for (int j = 0; j < 4; ++j) dot += values[k - 4 + j] * values[k + j];
          EXPECT_GT(dot, 0.0f) << "key " << k / 4 << " of " << *doc.nodes[*ch.node].name;
        }
    }
    // Filled from the channels of the clip, so this also fails when a listed kind of motion has no
    // channel at all.
    EXPECT_EQ(seen, c.paths);
  }
}

}  // namespace
