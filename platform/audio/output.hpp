#pragma once
// Audio output over SDL2's audio subsystem: devices, and one playing stream per device that
// mixes its sinks at 48 kHz float stereo on SDL's audio thread.
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "audio/error.hpp"

namespace audio {

namespace detail {
class Mixer;
}

struct Device {
  std::string name;  // empty: the host's default output
  friend bool operator==(const Device&, const Device&) = default;
};

// The host's default output device; none when the audio host cannot start or has no real
// output (SDL's "dummy" driver).
std::optional<Device> default_output_device();
// The host's output devices in its own order; NoDevice when the host cannot start.
Result<std::vector<Device>> output_devices();

// Where sinks attach: the mixer of an open stream. Copies share it; it does not keep the
// stream open.
class OutputHandle {
 public:
  OutputHandle() = default;
  std::shared_ptr<detail::Mixer> mixer() const { return mixer_.lock(); }
  // Sinks made from `hold_starts` to `release_starts` (on any thread) start mixing together,
  // at the first frame of one block, so sounds asked for at once begin on the same sample.
  // The two calls come from one thread at a time; a hold left open ends at the next hold.
  void hold_starts() const;
  void release_starts() const;

 private:
  friend class OutputStream;
  friend class OfflineOutput;
  explicit OutputHandle(std::weak_ptr<detail::Mixer> m) : mixer_(std::move(m)) {}
  std::weak_ptr<detail::Mixer> mixer_;
};

class OutputStream {
 public:
  static constexpr int kSampleRate = 48000;
  static constexpr int kChannels = 2;

  // Opens the device and starts playing (silence until a sink is fed).
  static Result<OutputStream> try_open(const Device& device);
  OutputStream(OutputStream&&) noexcept;
  OutputStream& operator=(OutputStream&&) noexcept;
  ~OutputStream();  // closes the device; sinks on it then play nothing

  OutputHandle handle() const { return OutputHandle(mixer_); }
  // True once the device has stopped taking the stream: a write to it failed, or it went away.
  // The mixer still runs in time, so sounds go on ending; they are heard nowhere.
  bool failed() const;

 private:
  OutputStream() = default;
  void close();
  unsigned device_ = 0;
  std::shared_ptr<detail::Mixer> mixer_;
};

// A mixer with no device: the caller pulls each block, as the audio thread would. For
// measuring and for rendering without a sound card.
class OfflineOutput {
 public:
  OfflineOutput();
  OutputHandle handle() const { return OutputHandle(mixer_); }
  // Fills `frames` stereo frames (48 kHz, interleaved float).
  void render(float* out, std::size_t frames);

 private:
  std::shared_ptr<detail::Mixer> mixer_;
};

}  // namespace audio
