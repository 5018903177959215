#pragma once
// A user's image bound outside a material (a sky, a probe, an interface node, a lightmap, a fog
// volume): whether the layout entries it will be bound at take it, and a site's record of the
// items it has already named, so a bad item costs itself and one error line.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "gpu/gpu.hpp"
#include "quorvel_render/texture/gpu_image.hpp"
#include "quorvel_utils/type_path.hpp"

namespace quorvel_render::texture::image_binding {

// The first rule of the GPU layer's bind groups that `image` breaks as the texture of
// `texture_entry`, with its own sampler at `sampler_entry` when the site binds that too, as
// the text to report, or nothing. A site checks before it makes its bind group and leaves the
// item out when this fails, so the GPU layer never sees the image there.
std::optional<std::string> mismatch(const gpu_image::GpuImage& image, const gpu::BindGroupLayoutEntry& texture_entry,
                                    const gpu::BindGroupLayoutEntry* sampler_entry, gpu::Features features);

// The items a site has left out for an image it cannot bind, by the item's name: each is
// logged once while it keeps failing the same way, and forgotten once a pass over the site's
// items no longer reports it (fixed or gone), so the record holds only items failing now.
class ReportedOnce {
 public:
  // Logs `item` (what the site leaves out, named) and `message` as an error unless this item
  // was reported with this message in this pass or the one before.
  void report(const std::string& item, const std::string& message);
  // Ends a pass over the site's items: what it did not report is forgotten.
  void sweep();
  std::size_t size() const { return entries_.size(); }

 private:
  struct Entry {
    std::string message;
    bool reported_this_pass = false;
  };
  std::unordered_map<std::string, Entry> entries_;
};

}  // namespace quorvel_render::texture::image_binding

QUORVEL_TYPE(quorvel_render::texture::image_binding::ReportedOnce);
