#include "gltf/bytes.hpp"

#include <sys/mman.h>

namespace gltf {

std::shared_ptr<std::uint8_t[]> room_for(std::size_t size) {
  constexpr std::size_t kMapped = std::size_t{1} << 20;
  if (size >= kMapped) {
    void* mapped = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
    if (mapped != MAP_FAILED)
      return std::shared_ptr<std::uint8_t[]>(static_cast<std::uint8_t*>(mapped),
                                             [size](std::uint8_t* p) { munmap(p, size); });
  }
  return std::shared_ptr<std::uint8_t[]>(new std::uint8_t[size]);
}

}  // namespace gltf
