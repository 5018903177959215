#pragma once
// Playing a source through an offline output and measuring tones in what came out, with the
// tests' own windowed DFT (never the mixer's arithmetic).
#include <cmath>
#include <cstddef>
#include <memory>
#include <vector>

#include "audio/output.hpp"
#include "audio/sink.hpp"
#include "helpers.hpp"

namespace audio_test {

// Everything a sink plays of `source` at `speed`, rendered in blocks of `block` frames until
// `frames` are out.
inline Played play(std::unique_ptr<audio::Source> source, std::size_t frames, float speed = 1.0f,
                   std::size_t block = 1000) {
  audio::OfflineOutput output;
  auto sink = audio::Sink::try_new(output.handle()).unwrap();
  sink.set_speed(speed);
  sink.append(std::move(source));
  Played p;
  std::vector<float> out(2 * block);
  while (p.left.size() < frames) {
    output.render(out.data(), block);
    for (std::size_t i = 0; i < block; ++i) {
      p.left.push_back(out[2 * i]);
      p.right.push_back(out[2 * i + 1]);
    }
  }
  return p;
}

// The amplitude of the tone of `frequency` in x[from, to) (48 kHz), by a DFT under a Hann
// window.
inline double level(const std::vector<float>& x, double frequency, std::size_t from, std::size_t to) {
  const std::size_t n = to - from;
  double re = 0, im = 0, weight = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const double w = 0.5 - 0.5 * std::cos(2 * M_PI * (static_cast<double>(i) + 0.5) / static_cast<double>(n));
    const double phase = 2 * M_PI * frequency * static_cast<double>(i) / 48000;
    re += w * x[from + i] * std::cos(phase);
    im += w * x[from + i] * std::sin(phase);
    weight += w;
  }
  return 2 * std::hypot(re, im) / weight;
}

inline double db(double ratio) { return 20 * std::log10(ratio); }

}  // namespace audio_test
