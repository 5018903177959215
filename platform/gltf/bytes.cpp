/*
 * Hands out uninitialised byte buffers, mapped from the kernel when large and taken from the heap
 * otherwise, and asks for a buffer's pages before a read fills them.
 */
#include "gltf/bytes.hpp"

#include <sys/mman.h>

#include <cstdint>

namespace gltf {

namespace {
constexpr std::size_t kMapped = std::size_t{1} << 20;
}

std::shared_ptr<std::uint8_t[]> room_for(std::size_t size) {
  if (size >= kMapped) {
    void* mapped = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    // A failed mapping falls through to the heap, so only mapped memory gets the deleter that
    // unmaps.
    if (mapped != MAP_FAILED)
      return std::shared_ptr<std::uint8_t[]>(static_cast<std::uint8_t*>(mapped),
                                             [size](std::uint8_t* p) { munmap(p, size); });
  }
  return std::shared_ptr<std::uint8_t[]>(new std::uint8_t[size]);
}

void make_pages(std::span<std::uint8_t> part) {
  // Only whole pages inside the part; a kernel without the request faults them as usual.
  const auto page = static_cast<std::uintptr_t>(4096);
  // A start of 0x1001 rounds up to 0x2000, an end of 0x5fff down to 0x5000.
  const auto begin = (reinterpret_cast<std::uintptr_t>(part.data()) + page - 1) & ~(page - 1);
  const auto end = (reinterpret_cast<std::uintptr_t>(part.data()) + part.size()) & ~(page - 1);
  if (part.size() < kMapped || end <= begin) return;
#ifdef MADV_POPULATE_WRITE
  (void)madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE);
#endif
}

}  // namespace gltf
