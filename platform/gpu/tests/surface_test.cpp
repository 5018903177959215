#include "gpu_test_util.hpp"
#include "quorvel_utils/test_conditions.hpp"
#include "quorvel_utils/testing.hpp"

#include <atomic>
#include <thread>
#include <vector>

// Xlib after the GPU headers: its macros (None, Always, ...) must not reach them.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

using namespace gpu;
using gpu_test::GpuTest;
using gpu_test::hex;

namespace {

// One X connection for the whole run: Mesa's X11 presentation caches per-connection state
// keyed by the connection's address, which a reopened connection can reuse.
Display* shared_display() {
  static Display* d = XOpenDisplay(nullptr);
  return d;
}

class SurfaceTest : public GpuTest {
 protected:
  explicit SurfaceTest(gpu_test::Context& context = gpu_test::ctx()) : GpuTest(context) {}

  Display* display = nullptr;
  ::Window window = 0;

  void SetUp() override {
    GpuTest::SetUp();
    display = shared_display();
    if (!display) QUORVEL_SKIP_MISSING() << "no X display (scripts/test starts Xvfb)";
    int screen = DefaultScreen(display);
    window = XCreateSimpleWindow(display, RootWindow(display, screen), 0, 0, 64, 48, 0, 0, 0);
    XMapWindow(display, window);
    XSync(display, False);
  }
  void TearDown() override {
    GpuTest::TearDown();
    if (display) {
      XDestroyWindow(display, window);
      XSync(display, False);
    }
  }
};

// The tests that read back what reached the screen, which scripts/test runs by themselves.
using SurfaceAlone = SurfaceTest;

// The device of the tests that drive it from several threads at once.
class SurfaceThreadsTest : public SurfaceTest {
 protected:
  SurfaceThreadsTest() : SurfaceTest(gpu_test::threaded_ctx()) {}
};

}  // namespace

TEST_F(SurfaceTest, ConfigureAcquireRenderPresent) {
  auto surface = gpu_test::ctx().instance.create_surface(display, window);
  ASSERT_TRUE(surface) << surface.error().message;
  ASSERT_TRUE(adapter.is_surface_supported(*surface));
  auto caps = surface->get_capabilities(adapter);
  ASSERT_FALSE(caps.formats.empty());
  EXPECT_TRUE(format_info(caps.formats[0]).is_srgb) << "sRGB formats come first";
  EXPECT_FALSE(caps.present_modes.empty());
  EXPECT_TRUE(contains(caps.usages, TextureUsages::RENDER_ATTACHMENT));

  // The adapter search honours the surface.
  RequestAdapterOptions opts;
  opts.compatible_surface = &*surface;
  EXPECT_TRUE(gpu_test::ctx().instance.request_adapter(opts));

  SurfaceConfiguration config;
  config.format = caps.formats[0];
  config.width = 64;
  config.height = 48;
  config.present_mode = PresentMode::AutoVsync;
  config.desired_maximum_frame_latency = 2;
  config.view_formats = {remove_srgb_suffix(config.format)};
  surface->configure(device, config);
  ASSERT_TRUE(surface->configuration());

  for (int frame = 0; frame < 3; ++frame) {
    SCOPED_TRACE(frame);
    auto got = surface->get_current_texture();
    ASSERT_TRUE(got.is_ok()) << int(got.error().surface_status);
    auto frame_tex = std::move(got).value();
    EXPECT_EQ(frame_tex.texture.size(), (Extent3d{64, 48, 1}));
    // A linear view of the sRGB image: the cleared value lands unchanged.
    TextureViewDescriptor vd;
    vd.format = remove_srgb_suffix(config.format);
    RenderPassColorAttachment a;
    a.view = frame_tex.texture.create_view(vd);
    a.clear_value = {1.0, 0.5, 0.0, 1.0};
    uint32_t bpr = 256;
    auto shot = device.create_buffer(
        {.label = "screenshot", .size = bpr * 48, .usage = BufferUsages::MAP_READ | BufferUsages::COPY_DST});
    auto enc = device.create_command_encoder("frame");
    {
      auto pass = enc.begin_render_pass({.label = "clear", .color_attachments = {a}});
      pass.end();
    }
    enc.copy_texture_to_buffer({frame_tex.texture}, {shot, {0, bpr, 48}}, {64, 48, 1});
    queue.submit(enc.finish());
    frame_tex.present();
    auto px = read_as<uint32_t>(shot);
    ASSERT_FALSE(px.empty());
    // Bgra8 or Rgba8: the green channel is 0x80 either way, red and blue swap.
    uint32_t want = config.format == TextureFormat::Bgra8UnormSrgb ? 0xFFFF8000u : 0xFF0080FFu;
    EXPECT_TRUE(gpu_test::near(px[10 * 64 + 10], want, 1)) << hex(px[10 * 64 + 10]);
  }

  // A resize reconfigures; the size is clamped to what the window allows.
  XResizeWindow(display, window, 32, 32);
  XSync(display, False);
  config.width = 100;
  config.height = 30;
  surface->configure(device, config);
  ASSERT_TRUE(surface->configuration());
  EXPECT_EQ(surface->configuration()->width, 32u);
  EXPECT_EQ(surface->configuration()->height, 32u);
  // A zero size is refused and leaves the old configuration.
  config.width = 0;
  device.push_error_scope(ErrorFilter::Validation);
  surface->configure(device, config);
  auto err = device.pop_error_scope();
  ASSERT_TRUE(err);
  EXPECT_NE(err->message.find("is zero"), std::string::npos) << err->message;
  auto got = surface->get_current_texture();
  ASSERT_TRUE(got.is_ok());
  auto t = std::move(got).value();
  EXPECT_EQ(t.texture.size().width, 32u);
  // Dropped without a present: the next call hands the same image out again.
  auto image = t.texture;
  t = {};
  got = surface->get_current_texture();
  ASSERT_TRUE(got.is_ok());
  t = std::move(got).value();
  EXPECT_EQ(t.texture, image);
  // While a texture is held unpresented, another acquire is refused with a text.
  device.push_error_scope(ErrorFilter::Validation);
  EXPECT_TRUE(surface->get_current_texture().is_err());
  err = device.pop_error_scope();
  ASSERT_TRUE(err);
  EXPECT_NE(err->message.find("has not been presented"), std::string::npos) << err->message;
  // Presenting without rendering is allowed too.
  t.present();
  device.poll_wait();
}

// A real surface given an empty adapter or device: no capabilities, and a configuration for no
// device is no configuration (there is no device to tell).
TEST_F(SurfaceTest, ASurfaceGivenAnEmptyAdapterOrDeviceRefusesIt) {
  auto surface = gpu_test::ctx().instance.create_surface(display, window);
  ASSERT_TRUE(surface) << surface.error().message;
  EXPECT_TRUE(surface->get_capabilities(Adapter{}).formats.empty());
  EXPECT_FALSE(Adapter{}.is_surface_supported(*surface));
  SurfaceConfiguration config;
  config.format = surface->get_capabilities(adapter).formats.at(0);
  config.width = 64;
  config.height = 48;
  surface->configure(Device{}, config);
  EXPECT_FALSE(surface->configuration());
  auto got = surface->get_current_texture();
  ASSERT_TRUE(got.is_err());
  EXPECT_EQ(got.error().surface_status, SurfaceStatus::Outdated);
}

TEST_F(SurfaceTest, FrameLatencyAndUnsupportedModes) {
  auto surface = gpu_test::ctx().instance.create_surface(display, window);
  ASSERT_TRUE(surface);
  auto caps = surface->get_capabilities(adapter);
  SurfaceConfiguration config;
  config.format = caps.formats[0];
  config.width = 16;
  config.height = 16;
  config.desired_maximum_frame_latency = 1;
  surface->configure(device, config);
  ASSERT_TRUE(surface->configuration());
  // Explicit modes the surface lacks fail cleanly.
  for (auto mode : {PresentMode::Fifo, PresentMode::FifoRelaxed, PresentMode::Immediate, PresentMode::Mailbox}) {
    bool supported = std::find(caps.present_modes.begin(), caps.present_modes.end(), mode) != caps.present_modes.end();
    config.present_mode = mode;
    device.push_error_scope(ErrorFilter::Validation);
    surface->configure(device, config);
    auto err = device.pop_error_scope();
    EXPECT_EQ(bool(err), !supported) << int(mode);
  }
  // AutoNoVsync always falls back to something that exists.
  config.present_mode = PresentMode::AutoNoVsync;
  device.push_error_scope(ErrorFilter::Validation);
  surface->configure(device, config);
  EXPECT_FALSE(device.pop_error_scope());
}

namespace {

// The window's pixel at (10, 10) as 0xRRGGBB; the frame must have reached the server.
uint32_t window_pixel(Display* display, ::Window window) {
  XSync(display, False);
  XImage* image = XGetImage(display, window, 10, 10, 1, 1, AllPlanes, ZPixmap);
  if (!image) return 0xFFFFFFFFu;
  const uint32_t p = uint32_t(XGetPixel(image, 0, 0)) & 0xFFFFFFu;
  XDestroyImage(image);
  return p;
}

}  // namespace

// Presented frames are put into the window in order, none dropped, even when the surface is
// configured again, resized or released while the last of them is still on its way.
TEST_F(SurfaceAlone, PresentedFramesReachTheWindow) {
  // The window's pixels are read back: no other test process may cover it meanwhile.
  quorvel_utils::testing::lock_display_for_process();
  XMoveWindow(display, window, 1200, 736);
  XRaiseWindow(display, window);
  // A frame put before a resize stays (the default gravity would clear the window).
  XSetWindowAttributes keep{};
  keep.bit_gravity = NorthWestGravity;
  XChangeWindowAttributes(display, window, CWBitGravity, &keep);
  XSync(display, False);
  enum class After { Configure, Resize, Release };
  struct Case {
    const char* name;
    int frames;
    bool unmapped;  // the first frames go to a minimised (unmapped) window
    After after;
  };
  const Case cases[] = {
      {"frames back to back, then configured again", 6, false, After::Configure},
      {"a frame, then resized at once", 1, false, After::Resize},
      {"frames, then the surface released at once", 4, false, After::Release},
      {"frames while minimised, then one shown", 3, true, After::Configure},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    XResizeWindow(display, window, 64, 48);
    XMapWindow(display, window);
    XSync(display, False);
    auto created = gpu_test::ctx().instance.create_surface(display, window);
    ASSERT_TRUE(created) << created.error().message;
    std::optional<Surface> surface{std::move(created).value()};
    auto caps = surface->get_capabilities(adapter);
    SurfaceConfiguration config;
    config.format = caps.formats[0];
    config.width = 64;
    config.height = 48;
    config.view_formats = {remove_srgb_suffix(config.format)};
    surface->configure(device, config);
    ASSERT_TRUE(surface->configuration());
    if (c.unmapped) {
      XUnmapWindow(display, window);
      XSync(display, False);
    }
    uint32_t want = 0;
    for (int frame = 0; frame < c.frames; ++frame) {
      if (c.unmapped && frame == c.frames - 1) {
        XMapWindow(display, window);
        XSync(display, False);
      }
      auto got = surface->get_current_texture();
      ASSERT_TRUE(got.is_ok()) << int(got.error().surface_status);
      auto frame_tex = std::move(got).value();
      // Linear view: the bytes are the clear value's, whatever the format's encoding.
      const uint8_t red = uint8_t(40 * (frame + 1)), blue = uint8_t(255 - 30 * frame);
      TextureViewDescriptor vd;
      vd.format = remove_srgb_suffix(config.format);
      RenderPassColorAttachment a;
      a.view = frame_tex.texture.create_view(vd);
      a.clear_value = {red / 255.0, 128 / 255.0, blue / 255.0, 1.0};
      auto enc = device.create_command_encoder("frame");
      {
        auto pass = enc.begin_render_pass({.label = "clear", .color_attachments = {a}});
        pass.end();
      }
      queue.submit(enc.finish());
      frame_tex.present();
      want = uint32_t(red) << 16 | 0x80u << 8 | blue;
    }
    switch (c.after) {
      case After::Configure: surface->configure(device, config); break;
      case After::Resize:
        XResizeWindow(display, window, 32, 32);
        XSync(display, False);
        config.width = config.height = 32;
        surface->configure(device, config);
        ASSERT_TRUE(surface->configuration());
        EXPECT_EQ(surface->configuration()->width, 32u);
        break;
      case After::Release: surface.reset(); break;
    }
    const uint32_t got = window_pixel(display, window);
    if (config.format == TextureFormat::Bgra8UnormSrgb || config.format == TextureFormat::Bgra8Unorm) {
      EXPECT_TRUE(gpu_test::near(got, want, 1)) << hex(got) << " instead of " << hex(want);
    }
    if (c.after == After::Resize) {
      // The next frame has the new size.
      auto next = surface->get_current_texture();
      ASSERT_TRUE(next.is_ok());
      EXPECT_EQ(next.value().texture.size(), (Extent3d{32, 32, 1}));
      next.value().present();
    }
  }
}

// A surface configured again moves between the swapchain and the shared-memory path (which
// QUORVEL_X11_SHM=0 turns off) and presents through whichever it is on.
TEST_F(SurfaceAlone, ConfiguringAgainSwitchesThePresentPath) {
  quorvel_utils::testing::lock_display_for_process();
  XMoveWindow(display, window, 1200, 736);
  XRaiseWindow(display, window);
  XSync(display, False);
  auto surface = gpu_test::ctx().instance.create_surface(display, window);
  ASSERT_TRUE(surface) << surface.error().message;
  auto caps = surface->get_capabilities(adapter);
  SurfaceConfiguration config;
  config.format = caps.formats[0];
  config.width = 64;
  config.height = 48;
  config.view_formats = {remove_srgb_suffix(config.format)};
  const bool bgra = config.format == TextureFormat::Bgra8UnormSrgb || config.format == TextureFormat::Bgra8Unorm;
  const char* const paths[] = {"1", "0", "1", "0"};
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(paths[i]);
    setenv("QUORVEL_X11_SHM", paths[i], 1);
    surface->configure(device, config);
    ASSERT_TRUE(surface->configuration());
    auto got = surface->get_current_texture();
    ASSERT_TRUE(got.is_ok()) << int(got.error().surface_status);
    auto frame = std::move(got).value();
    const uint8_t red = uint8_t(50 * (i + 1));
    TextureViewDescriptor vd;
    vd.format = remove_srgb_suffix(config.format);
    RenderPassColorAttachment a;
    a.view = frame.texture.create_view(vd);
    a.clear_value = {red / 255.0, 0.0, 1.0, 1.0};
    auto enc = device.create_command_encoder("frame");
    {
      auto pass = enc.begin_render_pass({.label = "clear", .color_attachments = {a}});
      pass.end();
    }
    queue.submit(enc.finish());
    EXPECT_EQ(surface->presents_through_shared_memory(), bgra && paths[i][0] == '1');
    frame.present();
    // Configuring again waits for the frame to reach the window.
    surface->configure(device, config);
    if (bgra) {
      const uint32_t got_pixel = window_pixel(display, window), want = uint32_t(red) << 16 | 0xFFu;
      EXPECT_TRUE(gpu_test::near(got_pixel, want, 1)) << hex(got_pixel) << " instead of " << hex(want);
    }
  }
  unsetenv("QUORVEL_X11_SHM");
}

// Windows of both 24-bit visual classes the server offers with BGRX pixels take frames through
// shared memory: SDL picks a DirectColor visual wherever there is one.
TEST_F(SurfaceAlone, TrueColorAndDirectColorWindowsPresentThroughSharedMemory) {
  quorvel_utils::testing::lock_display_for_process();
  const int screen = DefaultScreen(display);
  const struct {
    const char* name;
    int visual_class;
  } cases[] = {{"TrueColor", TrueColor}, {"DirectColor", DirectColor}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    XVisualInfo info{};
    if (!XMatchVisualInfo(display, screen, 24, c.visual_class, &info) || info.red_mask != 0xff0000 ||
        info.green_mask != 0xff00 || info.blue_mask != 0xff) {
      ADD_FAILURE() << "the display offers no such visual (Xvfb does)";
      continue;
    }
    // An identity ramp, as SDL stores in the colormap of its DirectColor windows.
    Colormap colormap = XCreateColormap(display, RootWindow(display, screen), info.visual,
                                        c.visual_class == DirectColor ? AllocAll : AllocNone);
    if (c.visual_class == DirectColor) {
      std::vector<XColor> ramp(256);
      for (int i = 0; i < 256; ++i) {
        const unsigned long v = static_cast<unsigned long>(i);
        ramp[i].pixel = v << 16 | v << 8 | v;
        ramp[i].red = ramp[i].green = ramp[i].blue = static_cast<unsigned short>(i * 257);
        ramp[i].flags = DoRed | DoGreen | DoBlue;
      }
      XStoreColors(display, colormap, ramp.data(), 256);
    }
    XSetWindowAttributes attributes{};
    attributes.colormap = colormap;
    ::Window w = XCreateWindow(display, RootWindow(display, screen), 1200, 736, 64, 48, 0, 24, InputOutput, info.visual,
                               CWColormap | CWBorderPixel, &attributes);
    XMapRaised(display, w);
    XSync(display, False);
    {
      auto created = gpu_test::ctx().instance.create_surface(display, w);
      ASSERT_TRUE(created) << created.error().message;
      Surface surface = std::move(created).value();
      SurfaceConfiguration config;
      config.format = TextureFormat::Bgra8Unorm;
      config.width = 64;
      config.height = 48;
      surface.configure(device, config);
      ASSERT_TRUE(surface.configuration());
      EXPECT_TRUE(surface.presents_through_shared_memory());
      auto got = surface.get_current_texture();
      ASSERT_TRUE(got.is_ok()) << int(got.error().surface_status);
      auto frame = std::move(got).value();
      RenderPassColorAttachment a;
      a.view = frame.texture.create_view({});
      a.clear_value = {90 / 255.0, 20 / 255.0, 200 / 255.0, 1.0};
      auto enc = device.create_command_encoder("frame");
      {
        auto pass = enc.begin_render_pass({.label = "clear", .color_attachments = {a}});
        pass.end();
      }
      queue.submit(enc.finish());
      frame.present();
      // Configuring again waits for the frame to reach the window.
      surface.configure(device, config);
      const uint32_t pixel = window_pixel(display, w), want = 90u << 16 | 20u << 8 | 200u;
      EXPECT_TRUE(gpu_test::near(pixel, want, 1)) << hex(pixel) << " instead of " << hex(want);
    }
    XDestroyWindow(display, w);
    XFreeColormap(display, colormap);
    XSync(display, False);
  }
}

// As the engine's apps do one after the other on one device: surfaces are made, configured
// (through both present paths), drawn, presented and dropped on the main thread while worker
// threads create and fill textures and bind groups. Every layer message fails the test.
TEST_F(SurfaceThreadsTest, SurfacesComeAndGoWhileWorkersUpload) {
  auto layout = device.create_bind_group_layout(
      {"sampled", {BindGroupLayoutEntry::texture_entry(0, ShaderStages::FRAGMENT, TextureSampleType::Float)}});
  std::atomic<bool> stop{false};
  std::vector<std::thread> workers;
  for (int w = 0; w < 3; ++w)
    workers.emplace_back([&] {
      const std::vector<uint32_t> texels(16, 0xff00ff00u);
      while (!stop) {
        auto tex = device.create_texture(gpu_test::tex2d("upload", 4, 4, TextureFormat::Rgba8Unorm,
                                                         TextureUsages::TEXTURE_BINDING | TextureUsages::COPY_DST));
        queue.write_texture({tex, 0, {0, 0, 0}}, std::as_bytes(std::span(texels)), {0, 16, 4}, {4, 4, 1});
        device.create_bind_group({"upload", layout, {{0, tex.create_view()}}});
      }
    });
  const char* const paths[] = {"1", "0"};
  for (int round = 0; round < 6; ++round) {
    SCOPED_TRACE(round);
    setenv("QUORVEL_X11_SHM", paths[round % 2], 1);
    auto surface = context_.instance.create_surface(display, window);
    ASSERT_TRUE(surface) << surface.error().message;
    SurfaceConfiguration config;
    config.format = surface->get_capabilities(adapter).formats[0];
    config.width = 64;
    config.height = 48;
    surface->configure(device, config);
    for (int frame = 0; frame < 3; ++frame) {
      auto got = surface->get_current_texture();
      ASSERT_TRUE(got.is_ok()) << int(got.error().surface_status);
      auto current = std::move(got).value();
      RenderPassColorAttachment a;
      a.view = current.texture.create_view();
      a.clear_value = {0.0, 0.0, 1.0, 1.0};
      auto enc = device.create_command_encoder("frame");
      enc.begin_render_pass({.label = "clear", .color_attachments = {a}}).end();
      queue.submit(enc.finish());
      // The last frame of a round is dropped unpresented, with the surface.
      if (frame < 2 || round % 3 != 2) current.present();
    }
  }
  unsetenv("QUORVEL_X11_SHM");
  stop = true;
  for (auto& t : workers) t.join();
}

// A surface configured again takes the image from a texture of its old swapchain that is still
// held, on the configuring thread, while another thread makes views and bind groups of that
// texture: each of those sees the image whole or its absence, never an image going meanwhile.
TEST_F(SurfaceThreadsTest, AHeldSurfaceTextureLosesItsImageWhileAnotherThreadMakesViewsOfIt) {
  setenv("QUORVEL_X11_SHM", "0", 1);  // the swapchain's own images, which are the ones that go
  auto surface = context_.instance.create_surface(display, window);
  ASSERT_TRUE(surface) << surface.error().message;
  const auto caps = surface->get_capabilities(adapter);
  ASSERT_FALSE(caps.formats.empty());
  SurfaceConfiguration config;
  config.format = caps.formats[0];
  config.usage = TextureUsages::RENDER_ATTACHMENT | (caps.usages & TextureUsages::TEXTURE_BINDING);
  config.width = 64;
  config.height = 48;
  const bool sampled = contains(config.usage, TextureUsages::TEXTURE_BINDING);
  const auto layout = device.create_bind_group_layout(
      {"sampled", {BindGroupLayoutEntry::texture_entry(0, ShaderStages::FRAGMENT, TextureSampleType::Float)}});
  surface->configure(device, config);
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE(round);
    auto got = surface->get_current_texture();
    ASSERT_TRUE(got.is_ok()) << int(got.error().surface_status);
    auto frame = std::move(got).value();
    const Texture held = frame.texture;
    frame.present();
    std::atomic<int> made{0};
    std::atomic<bool> stop{false};
    std::thread viewer([&] {
      // Bind groups of the texture once it has lost its image are refused.
      device.push_error_scope(ErrorFilter::Validation);
      while (!stop || made < 2) {
        const TextureView view = held.create_view();
        if (sampled) device.create_bind_group({"held", layout, {{0, view}}});
        ++made;
      }
      (void)device.pop_error_scope();
    });
    while (made == 0) std::this_thread::yield();
    surface->configure(device, config);
    stop = true;
    viewer.join();
  }
  unsetenv("QUORVEL_X11_SHM");
}
