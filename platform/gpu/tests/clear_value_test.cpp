#include "gpu_test_util.hpp"

#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

using namespace gpu;
using gpu_test::GpuTest;
using gpu_test::hex;

namespace {

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double Inf = std::numeric_limits<double>::infinity();

// A render pass's clear value goes to its attachment's format as WebGPU converts it: to i32 or
// u32 for integer formats (truncated toward zero), to f32 for the others. An accepted value
// clears the texel to exactly `word` (every format here has 4-byte texels); a refused one is a
// validation error naming the component, and the pass records nothing (the texel keeps the
// bytes written before).
TEST_F(GpuTest, ClearValuesConvertByTheAttachmentFormat) {
  struct Case {
    TextureFormat format;
    Color value;
    uint32_t word = 0;
    std::string error = {};  // empty: accepted
  };
  const std::vector<Case> cases = {
      // Integer formats: the type's whole range, truncated; only the format's components count,
      // each clamped to its channel.
      {TextureFormat::R32Uint, {4294967295.0, 0, 0, 0}, 0xffffffff},
      {TextureFormat::R32Uint, {7.9, 0, 0, 0}, 7},
      {TextureFormat::R32Uint, {-0.5, 0, 0, 0}, 0},
      {TextureFormat::R32Uint, {5, -1, 1e300, 0.5}, 5},
      {TextureFormat::R32Sint, {-2147483648.0, 0, 0, 0}, 0x80000000},
      {TextureFormat::R32Sint, {2147483647.5, 0, 0, 0}, 0x7fffffff},
      {TextureFormat::Rgba8Uint, {1, 2, 3, 300}, 0xff030201},
      {TextureFormat::Rgba8Sint, {-200, 200, -128.9, 127}, 0x7f807f80},
      {TextureFormat::Rg16Uint, {70000, 65535, 0, 0}, 0xffffffff},
      {TextureFormat::Rg16Sint, {-40000, 40000, 0, 0}, 0x7fff8000},
      {TextureFormat::Rgb10a2Uint, {2000, 1, 1023, 7}, 0xfff007ff},
      // Float formats: f32's range; unorm and 16-bit float attachments convert the f32 themselves.
      {TextureFormat::R32Float, {0.1, 0, 0, 0}, 0x3dcccccd},
      {TextureFormat::R32Float, {-3.4028234663852886e38, 0, 0, 0}, 0xff7fffff},
      {TextureFormat::R32Float, {0x1.fffffefffffffp127, 0, 0, 0}, 0x7f7fffff},  // rounds down to f32's largest
      {TextureFormat::Rgba8Unorm, {2, -1, 0.2, 1}, 0xff3300ff},
      {TextureFormat::Rg16Float, {1.5, -2, 0, 0}, 0xc0003e00},
      {TextureFormat::Rg16Float, {65504, -0.0, 0, 0}, 0x80007bff},
      // Refused.
      {TextureFormat::R32Uint, {-1, 0, 0, 0}, 0, "r component -1 is outside the range of u32 (format R32Uint)"},
      {TextureFormat::R32Uint, {4294967296.0, 0, 0, 0}, 0,
       "r component 4294967296 is outside the range of u32 (format R32Uint)"},
      {TextureFormat::R32Uint, {NaN, 0, 0, 0}, 0, "the clear value's r component is nan"},
      {TextureFormat::R32Uint, {Inf, 0, 0, 0}, 0, "the clear value's r component is inf"},
      {TextureFormat::R32Uint, {5, NaN, 0, 0}, 0, "the clear value's g component is nan"},
      {TextureFormat::R32Sint, {2147483648.0, 0, 0, 0}, 0,
       "r component 2147483648 is outside the range of i32 (format R32Sint)"},
      {TextureFormat::R32Sint, {-2147483649.0, 0, 0, 0}, 0,
       "r component -2147483649 is outside the range of i32 (format R32Sint)"},
      {TextureFormat::R32Sint, {-Inf, 0, 0, 0}, 0, "the clear value's r component is -inf"},
      {TextureFormat::Rgba8Uint, {0, 0, 1e10, 0}, 0, "b component 10000000000 is outside the range of u32"},
      {TextureFormat::Rgba8Sint, {0, -3e9, 0, 0}, 0, "g component -3000000000 is outside the range of i32"},
      {TextureFormat::R32Float, {1e300, 0, 0, 0}, 0, "r component 1.0000000000000001e+300 is outside the range of f32"},
      {TextureFormat::R32Float, {-1e300, 0, 0, 0}, 0, "r component -1.0000000000000001e+300 is outside the range of f32"},
      {TextureFormat::R32Float, {0x1.ffffffp127, 0, 0, 0}, 0, "is outside the range of f32"},  // rounds to 2^128
      {TextureFormat::R32Float, {NaN, 0, 0, 0}, 0, "the clear value's r component is nan"},
      {TextureFormat::Rgba8Unorm, {0, 0, 0, NaN}, 0, "the clear value's a component is nan"},
      {TextureFormat::Rg16Float, {Inf, 0, 0, 0}, 0, "the clear value's r component is inf"},
  };
  constexpr uint32_t BEFORE = 0x5a5a5a5a;  // what each target holds before its pass
  for (const auto& c : cases) {
    char row[128];
    std::snprintf(row, sizeof row, "%s {%g, %g, %g, %g}", format_info(c.format).name, c.value.r, c.value.g, c.value.b,
                  c.value.a);
    SCOPED_TRACE(row);
    ASSERT_TRUE(contains(adapter.get_texture_format_features(c.format).allowed_usages,
                         TextureUsages::RENDER_ATTACHMENT));
    const Texture target = device.create_texture(gpu_test::tex2d(
        "target", 1, 1, c.format, TextureUsages::RENDER_ATTACHMENT | TextureUsages::COPY_SRC | TextureUsages::COPY_DST));
    queue.write_texture({target}, std::as_bytes(std::span(&BEFORE, 1)), {0, 4, 1}, {1, 1, 1});
    device.push_error_scope(ErrorFilter::Validation);
    auto enc = device.create_command_encoder("clear");
    RenderPassColorAttachment a;
    a.view = target.create_view();
    a.clear_value = c.value;
    enc.begin_render_pass({.label = "clear", .color_attachments = {a}}).end();
    queue.submit(enc.finish());
    const auto error = device.pop_error_scope();
    if (c.error.empty()) {
      EXPECT_FALSE(error) << error->message;
      EXPECT_EQ(hex(read_texture(target)[0]), hex(c.word));
    } else {
      const std::string message = error ? error->message : "(no error)";
      EXPECT_NE(message.find("begin_render_pass \"clear\": colour attachment 0: "), std::string::npos) << message;
      EXPECT_NE(message.find(c.error), std::string::npos) << message;
      EXPECT_EQ(hex(read_texture(target)[0]), hex(BEFORE));
    }
  }
}

}  // namespace
