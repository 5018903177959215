/*
 * Encodes 1 kHz tones as Ogg Vorbis in memory, opens them with audio::Decoder and checks channel
 * count, rate, exact length, pitch and length hint. Bytes reach open through share, which pairs a
 * view with the owner that keeps it alive. Broken headers must make open fail, while a cut or
 * damage further on must still let it open. Lengths are compared in interleaved samples, that is
 * frames times channels.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <memory>

#include "audio/decoder.hpp"
#include "helpers.hpp"
#include "ogg_encode.hpp"

namespace {

// The span points into the vector held by the shared owner, not into the argument, so it stays
// valid as long as some copy of the owner lives.
audio::SharedBytes share(std::vector<std::uint8_t> bytes) {
  auto owner = std::make_shared<std::vector<std::uint8_t>>(std::move(bytes));
  return {owner, std::span<const std::uint8_t>(owner->data(), owner->size())};
}

// Half-amplitude sine, the same on each channel; f / rate is the time in seconds, so the pitch is
// 1 kHz at any rate.
std::vector<std::uint8_t> tone_ogg(int channels, int rate, std::size_t frames) {
  std::vector<float> pcm(frames * channels);
  for (std::size_t f = 0; f < frames; ++f)
    for (int c = 0; c < channels; ++c) pcm[f * channels + c] = 0.5f * std::sin(2 * M_PI * 1000.0 * f / rate);
  return audio_test::encode_ogg(pcm, channels, rate);
}

TEST(Decoder, DecodesLengthLayoutAndPitch) {
  struct Case {
    int channels, rate;
    std::size_t frames;
  };
  for (const Case c : {Case{1, 44100, 11025}, Case{2, 48000, 4800}, Case{1, 22050, 100}}) {
    auto d = audio::Decoder::open(share(tone_ogg(c.channels, c.rate, c.frames)));
    ASSERT_TRUE(d.is_ok());
    EXPECT_EQ(d.value()->channels(), c.channels);
    EXPECT_EQ(d.value()->sample_rate(), static_cast<std::uint32_t>(c.rate));
    auto all = audio_test::drain(*d.value());
    // The length is exact even though Vorbis codes whole blocks: the end position stored in the
    // stream lets the decoder trim the padding.
    EXPECT_EQ(all.size(), c.frames * c.channels);
    // 100 frames at 22050 Hz hold under five periods of 1 kHz, too few to measure the pitch within
    // 5 Hz.
    if (c.frames > 1000) {
      std::vector<float> first;
      // Stepping by the channel count takes the first channel out of the interleaved samples.
      for (std::size_t i = 0; i < all.size(); i += c.channels) first.push_back(all[i]);
      EXPECT_NEAR(audio_test::frequency(first, c.rate), 1000.0, 5.0);
    }
  }
}

TEST(Decoder, ReadsTheOggencFixtures) {
  struct Case {
    const char* path;
    std::uint16_t channels;
    std::uint32_t rate;
    std::size_t frames;
  };
  // The paths are relative, so the working directory must be the one that holds tests/data.
  for (const Case c :
       {Case{"tests/data/tone_mono_8k.ogg", 1, 8000, 800}, Case{"tests/data/tone_stereo_22k.ogg", 2, 22050, 2205}}) {
    std::ifstream in(c.path, std::ios::binary);
    ASSERT_TRUE(in) << c.path;
    // The empty braces make a default iterator, which marks end of stream, so the vector takes the
    // whole file.
    auto d = audio::Decoder::open(share({std::istreambuf_iterator<char>(in), {}}));
    ASSERT_TRUE(d.is_ok()) << c.path;
    EXPECT_EQ(d.value()->channels(), c.channels);
    EXPECT_EQ(d.value()->sample_rate(), c.rate);
    EXPECT_EQ(audio_test::drain(*d.value()).size(), c.frames * c.channels) << c.path;
  }
}

TEST(Decoder, TwoDecodersShareOneBlockAndReadAlike) {
  auto bytes = share(tone_ogg(1, 44100, 2000));
  auto a = audio::Decoder::open(bytes);
  auto b = audio::Decoder::open(bytes);
  ASSERT_TRUE(a.is_ok() && b.is_ok());
  // One reference is held here and one by each decoder; decoders that kept private copies instead
  // would leave the count at 1.
  EXPECT_EQ(bytes.owner.use_count(), 3);
  EXPECT_EQ(audio_test::drain(*a.value()), audio_test::drain(*b.value()));
}

TEST(Decoder, RefusesWhatIsNotOggVorbis) {
  auto good = tone_ogg(1, 44100, 2000);
  std::vector<std::uint8_t> damaged_header = good;
  // An Ogg Vorbis stream opens with a 58-byte page: 28 bytes of page header, then the 30-byte
  // identification packet. Byte 40 is in that packet, and the 60-byte cut below ends just inside
  // the next page.
  damaged_header[40] ^= 0xff;  // inside the identification header
  const std::vector<std::vector<std::uint8_t>> cases = {
      {},
      {'O', 'g', 'g', 'S'},
      std::vector<std::uint8_t>(5000, 0xAB),
      std::vector<std::uint8_t>(good.begin(), good.begin() + 60),  // cut inside the headers
      damaged_header,
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    auto d = audio::Decoder::open(share(cases[i]));
    ASSERT_TRUE(d.is_err()) << i;
    EXPECT_EQ(d.error(), audio::DecoderError::UnrecognizedFormat);
    // probe must agree with open on each bad input, and it takes the bytes without an owner.
    auto probed = audio::Decoder::probe(cases[i]);
    ASSERT_TRUE(probed.is_err()) << i;
    EXPECT_EQ(probed.error(), audio::DecoderError::UnrecognizedFormat);
  }
  EXPECT_TRUE(audio::Decoder::probe(good).is_ok());
}

TEST(Decoder, TruncatedAudioEndsEarly) {
  auto good = tone_ogg(1, 44100, 5 * 44100);
  auto full = audio::Decoder::open(share(good));
  ASSERT_TRUE(full.is_ok());
  const std::size_t all = audio_test::drain(*full.value()).size();
  // Guards the cut below: more than 4500 bytes must remain, so that headers and some audio survive
  // it.
  ASSERT_GT(good.size(), 6000u);
  good.resize(good.size() - 1500);
  auto cut = audio::Decoder::open(share(good));
  ASSERT_TRUE(cut.is_ok());
  const std::size_t part = audio_test::drain(*cut.value()).size();
  EXPECT_GT(part, 0u);
  EXPECT_LT(part, all);
}

// The length hint reserves a loop's first pass: it must cover the whole stream, and not by
// much, since it is memory held while the loop plays.
TEST(Decoder, LengthHintCoversTheStream) {
  struct Case {
    int channels, rate;
    std::size_t frames;
  };
  for (const Case c : {Case{1, 44100, 11025}, Case{2, 48000, 4800}, Case{1, 22050, 100}, Case{2, 8000, 50000}}) {
    auto d = audio::Decoder::open(share(tone_ogg(c.channels, c.rate, c.frames))).unwrap();
    auto hint = d->length_hint();
    ASSERT_TRUE(hint.has_value()) << c.frames;
    EXPECT_GE(*hint, c.frames * c.channels);
    // The slack is counted in frames and scaled by channels: for 100 mono frames the hint may lie
    // between 100 and 8292.
    EXPECT_LE(*hint, (c.frames + 2 * 4096) * c.channels);
    EXPECT_EQ(audio_test::drain(*d).size(), c.frames * c.channels);
  }
}

TEST(Decoder, LengthHintOfDamagedPagesIsABoundOrNone) {
  auto bytes = tone_ogg(1, 48000, 480000);
  const auto clean = audio::Decoder::open(share(bytes)).unwrap()->length_hint();
  ASSERT_TRUE(clean.has_value());
  // Damage after the headers: the stream decodes less, and the hint still bounds it.
  for (std::size_t at : {bytes.size() / 2, bytes.size() - 30, bytes.size() - 10}) {
    auto damaged = bytes;
    // The second bound matters for the last start, 10 bytes before the end, where only 10 of the
    // 20 bytes exist.
    for (std::size_t i = at; i < at + 20 && i < damaged.size(); ++i) damaged[i] ^= 0x5a;
    auto d = audio::Decoder::open(share(damaged));
    ASSERT_TRUE(d.is_ok()) << at;
    // Taken before draining, as a caller reserving memory would need it; having no hint is also
    // accepted.
    const auto hint = d.value()->length_hint();
    const std::size_t decoded = audio_test::drain(*d.value()).size();
    if (hint) {
      EXPECT_GE(*hint, decoded) << at;
    }
  }
}

}  // namespace
