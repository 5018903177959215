#pragma once
// Private to the GPU layer: frames put into an X window through MIT-SHM, on a connection of
// the layer's own (so the application's event loop never sees its replies or errors).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace gpu::detail {

class X11ShmWindow {
 public:
  // Nothing when the display is remote, lacks MIT-SHM, or the window's pixels are not
  // 32-bit little-endian BGRX (the layout of a Bgra8 texture) of a TrueColor or DirectColor
  // visual.
  static std::unique_ptr<X11ShmWindow> open(void* display, unsigned long window);
  ~X11ShmWindow();
  X11ShmWindow(const X11ShmWindow&) = delete;
  X11ShmWindow& operator=(const X11ShmWindow&) = delete;

  // Replaces the segments with `count` of `width` x `height` pixels; false when the system
  // refuses shared memory (then no segment is left).
  bool resize(uint32_t count, uint32_t width, uint32_t height);
  // Segment `i`, once the server has read what was last put from it.
  std::byte* segment(uint32_t i);
  // Puts segment `i` into the window at (0, 0) and sends the request on.
  void put(uint32_t i);
  // Waits until the server has handled every request sent so far.
  void sync();

 private:
  struct Segment {
    uint32_t id = 0;  // the server's name for it
    int shmid = -1;
    std::byte* ptr = nullptr;
    bool pending = false;  // put from, and perhaps not yet read by the server
  };
  X11ShmWindow() = default;
  void release_segments();

  void* conn_ = nullptr;  // xcb_connection_t
  uint32_t window_ = 0;
  uint32_t gc_ = 0;
  uint8_t depth_ = 0;
  uint32_t width_ = 0, height_ = 0;
  std::vector<Segment> segments_;
};

}  // namespace gpu::detail
