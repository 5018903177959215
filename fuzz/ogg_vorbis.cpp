// The Ogg Vorbis decoder over any bytes: it opens or refuses them, and an opened stream
// decodes to its end, never a crash, hang or leak; the header probe answers as opening does,
// and the length hint's page scan holds too.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "audio/decoder.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto bytes = std::make_shared<std::vector<std::uint8_t>>(data, data + size);
  auto decoder = audio::Decoder::open({bytes, *bytes});
  // The header probe the loader runs must agree with opening.
  if (audio::Decoder::probe(*bytes).is_ok() != decoder.is_ok()) __builtin_trap();
  if (decoder.is_err()) return 0;
  auto& d = *decoder.value();
  // The page scan behind the length hint reads the same bytes; its answer is only a bound to
  // reserve room by, so its value is not checked here.
  (void)d.length_hint();
  std::vector<float> buf(4096);
  // Odd request sizes reach the partial-frame paths.
  for (std::size_t want = 1; d.read(buf.data(), want) > 0 || want < d.channels();) want = want * 7 % 4093 + 1;
  return 0;
}
