#include "gpu_test_util.hpp"
#include "quorvel_utils/test_conditions.hpp"

// Xlib after the GPU headers: its macros (None, Always, ...) must not reach them.
#include <X11/Xlib.h>

using namespace gpu;
using gpu_test::GpuTest;

// A surface's texture held past a new configuration goes with the old swapchain's images: it is
// destroyed, and its views and bind groups name no image that is gone.
TEST_F(GpuTest, ASurfaceTextureHeldPastItsSwapchainIsDestroyed) {
  static Display* display = XOpenDisplay(nullptr);  // one connection for the run, as Mesa wants
  if (!display) QUORVEL_SKIP_MISSING() << "no X display";
  ::Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 16, 16, 0, 0, 0);
  XMapWindow(display, window);
  XSync(display, False);
  {
    auto surface = gpu_test::ctx().instance.create_surface(display, window);
    ASSERT_TRUE(surface) << surface.error().message;
    auto caps = surface->get_capabilities(adapter);
    ASSERT_FALSE(caps.formats.empty());
    SurfaceConfiguration config;
    config.format = caps.formats[0];
    config.usage = TextureUsages::RENDER_ATTACHMENT | (caps.usages & TextureUsages::TEXTURE_BINDING);
    config.width = config.height = 16;
    setenv("QUORVEL_X11_SHM", "0", 1);  // the swapchain's own images, not the layer's
    surface->configure(device, config);
    unsetenv("QUORVEL_X11_SHM");
    ASSERT_TRUE(surface->configuration());
    auto got = surface->get_current_texture();
    ASSERT_TRUE(got.is_ok()) << int(got.error().surface_status);
    auto frame = std::move(got).value();
    Texture held = frame.texture;
    TextureView early = held.create_view();
    frame.present();
    surface->configure(device, config);

    device.push_error_scope(ErrorFilter::Validation);
    TextureView late = held.create_view();
    auto made = device.pop_error_scope();
    EXPECT_FALSE(made) << made->message;
    EXPECT_TRUE(late.valid());
    for (const TextureView& view : {early, late}) {
      device.push_error_scope(ErrorFilter::Validation);
      auto encoder = device.create_command_encoder("held");
      encoder.begin_render_pass({.color_attachments = {RenderPassColorAttachment{view}}}).end();
      queue.submit(encoder.finish());
      auto err = device.pop_error_scope();
      ASSERT_TRUE(err) << "no validation error";
      EXPECT_NE(err->message.find("texture \"surface texture\" is destroyed"), std::string::npos) << err->message;
      if (!contains(config.usage, TextureUsages::TEXTURE_BINDING)) continue;
      device.push_error_scope(ErrorFilter::Validation);
      auto group = device.create_bind_group(
          {"held",
           device.create_bind_group_layout(
               {"one", {BindGroupLayoutEntry::texture_entry(0, ShaderStages::FRAGMENT, TextureSampleType::Float)}}),
           {{0, view}}});
      err = device.pop_error_scope();
      EXPECT_FALSE(group.valid());
      ASSERT_TRUE(err) << "no validation error";
      EXPECT_NE(err->message.find("binding 0: texture \"surface texture\" has no image left"), std::string::npos)
          << err->message;
    }
  }
  device.poll_wait();
  XDestroyWindow(display, window);
  XSync(display, False);
}
