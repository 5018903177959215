#include "audio/output.hpp"

#include <SDL2/SDL.h>

#include <cstring>

#include "audio/detail/mixer.hpp"

namespace audio {

namespace {

// SDL's audio subsystem is reference-counted: each holder inits and quits once.
bool init_audio() { return SDL_InitSubSystem(SDL_INIT_AUDIO) == 0; }
void quit_audio() { SDL_QuitSubSystem(SDL_INIT_AUDIO); }

// The dummy driver accepts every stream and plays it nowhere: it counts as no device.
bool real_driver() {
  const char* name = SDL_GetCurrentAudioDriver();
  return name != nullptr && std::strcmp(name, "dummy") != 0;
}

void callback(void* user, Uint8* stream, int len) {
  auto* mixer = static_cast<detail::Mixer*>(user);
  const std::size_t frames = static_cast<std::size_t>(len) / (sizeof(float) * OutputStream::kChannels);
  mixer->mix(reinterpret_cast<float*>(stream), frames);
}

}  // namespace

std::optional<Device> default_output_device() {
  if (!init_audio()) return std::nullopt;
  const bool ok = real_driver();
  quit_audio();
  if (!ok) return std::nullopt;
  return Device{};
}

Result<std::vector<Device>> output_devices() {
  if (!init_audio()) return Err(PlayError::no_device());
  std::vector<Device> out;
  if (real_driver()) {
    const int n = SDL_GetNumAudioDevices(0);
    for (int i = 0; i < n; ++i) {
      const char* name = SDL_GetAudioDeviceName(i, 0);
      if (name != nullptr) out.push_back(Device{name});
    }
  }
  quit_audio();
  return out;
}

void OutputHandle::hold_starts() const {
  if (auto m = mixer()) m->hold_starts();
}

void OutputHandle::release_starts() const {
  if (auto m = mixer()) m->release_starts();
}

Result<OutputStream> OutputStream::try_open(const Device& device) {
  if (!init_audio()) return Err(PlayError::no_device());
  if (!real_driver()) {
    quit_audio();
    return Err(PlayError::no_device());
  }
  OutputStream s;
  s.mixer_ = std::make_shared<detail::Mixer>();
  SDL_AudioSpec want{};
  want.freq = kSampleRate;
  want.format = AUDIO_F32SYS;
  want.channels = kChannels;
  want.samples = 1024;
  want.callback = callback;
  want.userdata = s.mixer_.get();
  SDL_AudioSpec have{};
  // No changes allowed: SDL converts to the device's own format if it differs.
  s.device_ = SDL_OpenAudioDevice(device.name.empty() ? nullptr : device.name.c_str(), 0, &want, &have, 0);
  if (s.device_ == 0) {
    quit_audio();
    return Err(PlayError::no_device());
  }
  SDL_PauseAudioDevice(s.device_, 0);
  return s;
}

OutputStream::OutputStream(OutputStream&& o) noexcept : device_(o.device_), mixer_(std::move(o.mixer_)) {
  o.device_ = 0;
}

OutputStream& OutputStream::operator=(OutputStream&& o) noexcept {
  if (this != &o) {
    close();
    device_ = o.device_;
    mixer_ = std::move(o.mixer_);
    o.device_ = 0;
  }
  return *this;
}

OutputStream::~OutputStream() { close(); }

// SDL marks a device it can no longer write to disconnected: stopped, though it was started.
bool OutputStream::failed() const { return device_ != 0 && SDL_GetAudioDeviceStatus(device_) == SDL_AUDIO_STOPPED; }

void OutputStream::close() {
  if (device_ != 0) {
    // Waits for a running callback, so the mixer is no longer used after this.
    SDL_CloseAudioDevice(device_);
    device_ = 0;
    quit_audio();
  }
  mixer_.reset();
}

OfflineOutput::OfflineOutput() : mixer_(std::make_shared<detail::Mixer>()) {}

void OfflineOutput::render(float* out, std::size_t frames) { mixer_->mix(out, frames); }

}  // namespace audio
