// MIT-SHM presentation for CPU devices: the requests are written here over xcb's generic
// request path, so only libxcb itself is needed.

#include "gpu/x11_shm.hpp"

#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/uio.h>

#include <cstdlib>
#include <cstring>

#include <xcb/xcb.h>
#include <xcb/xcbext.h>

// These two declarations take the place of Xlib.h; the caller's Display is used for nothing but
// its name.
typedef struct _XDisplay Display;
extern "C" char* XDisplayString(Display*);

namespace gpu::detail {

namespace {

// Not const: xcb stores its own index for the extension here on first use, then finds each
// connection's opcode through it.
xcb_extension_t shm_extension = {"MIT-SHM", 0};

enum : uint8_t { SHM_ATTACH = 1, SHM_DETACH = 2, SHM_PUT_IMAGE = 3 };

// These structs are sent as they lie in memory, so field order and padding are the protocol's.
// xcb_send_request fills in major, minor and length.
struct AttachRequest {
  uint8_t major, minor;
  uint16_t length;
  uint32_t shmseg, shmid;
  uint8_t read_only, pad[3];
};
struct DetachRequest {
  uint8_t major, minor;
  uint16_t length;
  uint32_t shmseg;
};
struct PutImageRequest {
  uint8_t major, minor;
  uint16_t length;
  uint32_t drawable, gc;
  uint16_t total_width, total_height, src_x, src_y, src_width, src_height;
  int16_t dst_x, dst_y;
  uint8_t depth, format, send_event, pad;
  uint32_t shmseg, offset;
};
static_assert(sizeof(AttachRequest) == 16 && sizeof(DetachRequest) == 8 && sizeof(PutImageRequest) == 40);

// xcb uses the two iovecs in front of the pointer it is given, so parts[0] and parts[1] are left
// free for it. The request counts the other two, body and padding, and is marked as having no
// reply.
template <class Request>
unsigned int send(xcb_connection_t* c, uint8_t minor, Request& body, int flags) {
  const xcb_protocol_request_t req{2, &shm_extension, minor, 1};
  iovec parts[4];
  parts[2].iov_base = &body;
  parts[2].iov_len = sizeof body;
  parts[3].iov_base = nullptr;
  parts[3].iov_len = 0;
  return xcb_send_request(c, flags, parts + 2, &req);
}

xcb_connection_t* as_conn(void* c) { return static_cast<xcb_connection_t*>(c); }

// Errors of unchecked requests (a window destroyed under us) arrive as events: nothing
// here reads them, so they are dropped.
void drain(xcb_connection_t* c) {
  while (xcb_generic_event_t* e = xcb_poll_for_event(c)) std::free(e);
}

}  // namespace

std::unique_ptr<X11ShmWindow> X11ShmWindow::open(void* display, unsigned long window) {
  if (!display || !window) return nullptr;
  const char* name = XDisplayString(static_cast<Display*>(display));
  xcb_connection_t* c = xcb_connect(name, nullptr);
  // xcb_connect returns an object even on failure, and that one must be disconnected too. Once w
  // holds the connection, its destructor does this on the early returns below.
  if (xcb_connection_has_error(c)) {
    xcb_disconnect(c);
    return nullptr;
  }
  std::unique_ptr<X11ShmWindow> w(new X11ShmWindow);
  w->conn_ = c;
  w->window_ = uint32_t(window);
  const xcb_query_extension_reply_t* ext = xcb_get_extension_data(c, &shm_extension);
  if (!ext || !ext->present) return nullptr;
  const xcb_setup_t* setup = xcb_get_setup(c);
  if (setup->image_byte_order != XCB_IMAGE_ORDER_LSB_FIRST) return nullptr;

  auto geometry = xcb_get_geometry_reply(c, xcb_get_geometry(c, w->window_), nullptr);
  auto attributes = xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, w->window_), nullptr);
  const uint8_t depth = geometry ? geometry->depth : 0;
  const xcb_visualid_t visual = attributes ? attributes->visual : 0;
  std::free(geometry);
  std::free(attributes);
  if (depth != 24 && depth != 32) return nullptr;
  // Stays false when no visual matches, which covers a window whose attributes could not be read.
  bool bgrx = false;
  for (auto f = xcb_setup_pixmap_formats_iterator(setup); f.rem; xcb_format_next(&f))
    if (f.data->depth == depth && f.data->bits_per_pixel != 32) return nullptr;
  for (auto s = xcb_setup_roots_iterator(setup); s.rem; xcb_screen_next(&s))
    for (auto d = xcb_screen_allowed_depths_iterator(s.data); d.rem; xcb_depth_next(&d))
      for (auto v = xcb_depth_visuals_iterator(d.data); v.rem; xcb_visualtype_next(&v))
        if (v.data->visual_id == visual)
          // A DirectColor window (SDL's choice where the server offers one) takes the same
          // pixel values: its colormap maps them, as it does the swapchain's put images.
          bgrx = (v.data->_class == XCB_VISUAL_CLASS_TRUE_COLOR || v.data->_class == XCB_VISUAL_CLASS_DIRECT_COLOR) &&
                 v.data->red_mask == 0xff0000 && v.data->green_mask == 0xff00 && v.data->blue_mask == 0xff;
  if (!bgrx) return nullptr;
  w->depth_ = depth;

  // A segment the server attaches proves it shares our memory (it is local).
  if (!w->resize(1, 1, 1)) return nullptr;
  w->gc_ = xcb_generate_id(c);
  const uint32_t no_exposures = 0;
  xcb_create_gc(c, w->gc_, w->window_, XCB_GC_GRAPHICS_EXPOSURES, &no_exposures);
  return w;
}

X11ShmWindow::~X11ShmWindow() {
  auto* c = as_conn(conn_);
  if (!c) return;
  release_segments();
  if (gc_) xcb_free_gc(c, gc_);
  xcb_disconnect(c);
}

// Removal was already requested in resize, so the memory goes away once both this process and the
// server have let go of it.
void X11ShmWindow::release_segments() {
  auto* c = as_conn(conn_);
  for (auto& s : segments_) {
    if (s.id) {
      DetachRequest r{};
      r.shmseg = s.id;
      send(c, SHM_DETACH, r, 0);
    }
    if (s.ptr) shmdt(s.ptr);
  }
  segments_.clear();
  // The server reads nothing from a detached segment, but may not have handled the detach.
  sync();
}

// All or nothing: if any segment fails, those already attached are released and the result is
// false. The old segments are gone either way.
bool X11ShmWindow::resize(uint32_t count, uint32_t width, uint32_t height) {
  auto* c = as_conn(conn_);
  release_segments();
  width_ = width;
  height_ = height;
  // Widened before multiplying, so the product is not cut to 32 bits; 1920 x 1080 takes 8294400
  // bytes.
  const size_t size = size_t(width) * height * 4;
  for (uint32_t i = 0; i < count; ++i) {
    Segment s;
    s.shmid = shmget(IPC_PRIVATE, size, IPC_CREAT | 0600);
    if (s.shmid < 0) break;
    void* p = shmat(s.shmid, nullptr, 0);
    if (p == reinterpret_cast<void*>(-1)) {
      shmctl(s.shmid, IPC_RMID, nullptr);
      break;
    }
    s.ptr = static_cast<std::byte*>(p);
    s.id = xcb_generate_id(c);
    AttachRequest r{};
    r.shmseg = s.id;
    r.shmid = uint32_t(s.shmid);
    r.read_only = 1;
    // Checked, so the next call waits for the server's answer. The id must not be removed earlier,
    // since some systems refuse to attach a removed segment.
    xcb_void_cookie_t cookie{send(c, SHM_ATTACH, r, XCB_REQUEST_CHECKED)};
    xcb_generic_error_t* error = xcb_request_check(c, cookie);
    // Attached (or refused): the id is no longer needed for the segment to live on.
    shmctl(s.shmid, IPC_RMID, nullptr);
    if (error) {
      std::free(error);
      shmdt(s.ptr);
      break;
    }
    segments_.push_back(s);
  }
  if (segments_.size() == count) return true;
  release_segments();
  return false;
}

std::byte* X11ShmWindow::segment(uint32_t i) {
  if (i >= segments_.size()) return nullptr;
  // Waits only if a put may still be unread; one wait clears the mark on all segments.
  if (segments_[i].pending) sync();
  return segments_[i].ptr;
}

void X11ShmWindow::put(uint32_t i) {
  if (i >= segments_.size()) return;
  auto* c = as_conn(conn_);
  PutImageRequest r{};
  r.drawable = window_;
  r.gc = gc_;
  // The protocol holds sizes in 16 bits, so neither dimension may exceed 65535.
  r.total_width = r.src_width = uint16_t(width_);
  r.total_height = r.src_height = uint16_t(height_);
  r.depth = depth_;
  r.format = XCB_IMAGE_FORMAT_Z_PIXMAP;
  r.shmseg = segments_[i].id;
  send(c, SHM_PUT_IMAGE, r, 0);
  // send_event is left 0, so no completion event comes; the mark stays until sync, and the pixels
  // must not be rewritten before then.
  segments_[i].pending = true;
  xcb_flush(c);
  drain(c);
}

void X11ShmWindow::sync() {
  auto* c = as_conn(conn_);
  // The server handles a connection's requests in order, so a reply to this cheap query shows that
  // the earlier ones are done. On a broken connection the reply is null, which free accepts.
  std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
  for (auto& s : segments_) s.pending = false;
  drain(c);
}

}  // namespace gpu::detail
