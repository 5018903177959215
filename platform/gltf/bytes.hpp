#pragma once
// Bytes with a share of whatever holds them: the binary chunk and the buffers read from it point
// into the file's own bytes, which stay alive as long as any of them does.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "quorvel_utils/format.hpp"

namespace gltf {

class Bytes {
 public:
  Bytes() = default;
  // Takes the bytes over.
  explicit Bytes(std::vector<std::uint8_t> owned)
      : Bytes(std::make_shared<const std::vector<std::uint8_t>>(std::move(owned))) {}
  explicit Bytes(std::shared_ptr<const std::vector<std::uint8_t>> owned) : view_(*owned), owner_(std::move(owned)) {}
  // `view` lies inside what `owner` keeps alive.
  Bytes(std::shared_ptr<const void> owner, std::span<const std::uint8_t> view)
      : view_(view), owner_(std::move(owner)) {}

  const std::uint8_t* data() const { return view_.data(); }
  std::size_t size() const { return view_.size(); }
  bool empty() const { return view_.empty(); }
  const std::uint8_t* begin() const { return view_.data(); }
  const std::uint8_t* end() const { return view_.data() + view_.size(); }
  std::uint8_t operator[](std::size_t i) const { return view_[i]; }
  std::span<const std::uint8_t> span() const { return view_; }
  operator std::span<const std::uint8_t>() const { return view_; }
  // These bytes from `offset` on, sharing their owner.
  Bytes subspan(std::size_t offset, std::size_t count) const { return Bytes(owner_, view_.subspan(offset, count)); }
  const std::shared_ptr<const void>& owner() const { return owner_; }

  // The bytes as a list, as a byte vector shows.
  std::string debug_format() const {
    quorvel_utils::DebugList list;
    for (std::uint8_t b : view_) list.entry(std::to_string(b));
    return list.finish();
  }

  friend bool operator==(const Bytes& a, std::span<const std::uint8_t> b) { return std::ranges::equal(a.view_, b); }
  friend bool operator==(const Bytes& a, const Bytes& b) { return std::ranges::equal(a.view_, b.view_); }

 private:
  std::span<const std::uint8_t> view_;
  std::shared_ptr<const void> owner_;
};

// Room for `size` bytes that a read fills before anything looks at them, left uninitialised.
std::shared_ptr<std::uint8_t[]> room_for(std::size_t size);
// Makes the pages of `part` of a room at once. On a process that has not touched that much
// memory before, faulting them in one by one during a read costs more than the read; a reader
// makes each part just before it reads into it, so a length a file only claims costs nothing.
void make_pages(std::span<std::uint8_t> part);
// The parts make_pages is given at a time.
inline constexpr std::size_t kPagesAtOnce = std::size_t{8} << 20;

}  // namespace gltf
