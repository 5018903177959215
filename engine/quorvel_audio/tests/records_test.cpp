// The playback records' defaults and the two sources' streams, without an output.
#include <gtest/gtest.h>

#include <cmath>

#include "quorvel_ecs/world.hpp"
#include "quorvel_reflect/reflect.hpp"
#include "support.hpp"

namespace audio_test {
namespace {

using quorvel_math::Vec3;
using quorvel_utils::Duration;

// Collects a stream to its end, which a read of 0 samples marks, so the stream must be finite.
// Only the first n samples of the reused buffer are kept, because a read may fill less than all of
// it and the rest would be stale.
std::vector<float> drain(::audio::Source& s) {
  std::vector<float> all, buf(4096);
  for (std::size_t n; (n = s.read(buf.data(), buf.size())) > 0;) all.insert(all.end(), buf.begin(), buf.begin() + n);
  return all;
}

TEST(Records, DefaultsAndReadyValues) {
  const PlaybackSettings d{};
  EXPECT_EQ(d.mode, PlaybackMode::Once);
  EXPECT_EQ(d.volume.value, 1.0f);
  EXPECT_EQ(d.speed, 1.0f);
  EXPECT_FALSE(d.paused);
  EXPECT_FALSE(d.spatial);
  EXPECT_FALSE(d.spatial_scale.has_value());
  const std::pair<PlaybackSettings, PlaybackMode> ready[] = {
      {PlaybackSettings::ONCE, PlaybackMode::Once},
      {PlaybackSettings::LOOP, PlaybackMode::Loop},
      {PlaybackSettings::DESPAWN, PlaybackMode::Despawn},
      {PlaybackSettings::REMOVE, PlaybackMode::Remove},
  };
  // Comparing whole records shows that each ready value differs from the default in its mode
  // alone.
  for (const auto& [settings, mode] : ready) EXPECT_EQ(settings, d.with_mode(mode));
  EXPECT_EQ(GlobalVolume{}.volume.value, 1.0f);
  EXPECT_EQ(DefaultSpatialScale{}.scale.value, (Vec3{1, 1, 1}));

  const SpatialListener listener{};
  EXPECT_EQ(listener.left_ear_offset, (Vec3{-2, 0, 0}));
  EXPECT_EQ(listener.right_ear_offset, (Vec3{2, 0, 0}));
  // Negative zero compares equal to zero, so the equality check above cannot see the sign that
  // signbit reads.
  EXPECT_TRUE(std::signbit(listener.left_ear_offset.y));  // made by multiplying the X axis
  // The gap is split evenly about the head: 4 puts the ears at -2 and 2, and 1 puts the right ear
  // at 0.5.
  EXPECT_EQ(SpatialListener::from_gap(4.0f), listener);
  EXPECT_EQ(SpatialListener::from_gap(1.0f).right_ear_offset, (Vec3{0.5f, 0, 0}));
}

TEST(Records, AReflectedSettingsRecordTakesMissingFieldsFromTheDefault) {
  namespace qr = quorvel_reflect;
  qr::DynamicStruct partial;
  partial.insert("speed", qr::reflect_box(2.0f));
  partial.insert("spatial", qr::reflect_box(true));
  // A field of the wrong type counts as missing: the mode stays at its default and the conversion
  // still succeeds.
  partial.insert("mode", qr::reflect_box(std::string("not a mode")));
  std::optional<PlaybackSettings> built = qr::from_reflect<PlaybackSettings>(partial);
  ASSERT_TRUE(built.has_value());
  EXPECT_EQ(*built, PlaybackSettings{}.with_speed(2.0f).with_spatial(true));
}

// A bare world with no app or plugin is enough, so the settings arrive with the spawn itself and
// not from a later system.
TEST(Records, APlayerBringsDefaultSettingsAndKeepsGivenOnes) {
  quorvel_ecs::World world;
  auto bare = world.spawn(AudioPlayer<>{}).id();
  auto tone = world.spawn(AudioPlayer<Pitch>{}).id();
  auto given = world.spawn(std::tuple{AudioPlayer<>{}, PlaybackSettings::LOOP}).id();
  ASSERT_NE(world.get<PlaybackSettings>(bare), nullptr);
  EXPECT_EQ(*world.get<PlaybackSettings>(bare), PlaybackSettings{});
  ASSERT_NE(world.get<PlaybackSettings>(tone), nullptr);
  EXPECT_EQ(*world.get<PlaybackSettings>(given), PlaybackSettings::LOOP);
}

// The sample count is the duration times 48000, rounded down: 20,833 ns gives 0.99998 and so no
// sample, 20,834 ns gives 1.00003 and so one. A frequency of zero still fills its duration, with
// silence.
TEST(Records, PitchStreamIsASineOfItsDurationAt48kHz) {
  struct Case {
    float hz;
    Duration duration;
    std::size_t samples;
  };
  const Case cases[] = {
      {440.0f, Duration::from_secs(1), 48000}, {1000.0f, Duration::from_millis(250), 12000},
      {440.0f, Duration(0, 20'833), 0},        {440.0f, Duration(0, 20'834), 1},
      {0.0f, Duration::from_millis(10), 480},
  };
  for (const Case& c : cases) {
    auto stream = Pitch{c.hz, c.duration}.open_stream();
    EXPECT_EQ(stream->channels(), 1u);
    EXPECT_EQ(stream->sample_rate(), 48000u);
    auto samples = drain(*stream);
    EXPECT_EQ(samples.size(), c.samples) << c.hz;
    // A stride of 997 shares no factor with the 48-sample period of the 1000 Hz tone, so the
    // checks land on different phases.
    for (std::size_t n = 0; n < samples.size(); n += 997) {
      // The first sample is already one step into the wave, hence n + 1. The comparison is exact,
      // so the order of these float operations matters.
      const float want = std::sin(6.2831855f * c.hz * static_cast<float>(n + 1) / 48000.0f);
      EXPECT_EQ(samples[n], want) << "sample " << n;
    }
  }
}

TEST(Records, StreamsOfOneSourceShareItsBytesAndStartAtTheBeginning) {
  AudioSource source{std::make_shared<const std::vector<std::uint8_t>>(tone_ogg(1000.0, 22050, 2205))};
  const long before = source.encoded_bytes.use_count();
  auto a = source.open_stream();
  auto b = source.open_stream();
  // Each open stream holds one reference to the encoded block instead of copying it, and gives it
  // back when destroyed.
  EXPECT_EQ(source.encoded_bytes.use_count(), before + 2);
  EXPECT_EQ(a->sample_rate(), 22050u);
  const auto first = drain(*a);
  EXPECT_EQ(first.size(), 2205u);
  // The second stream is read after the first has run out, so equal samples mean that each keeps
  // its own position.
  EXPECT_EQ(drain(*b), first);
  a.reset();
  b.reset();
  EXPECT_EQ(source.encoded_bytes.use_count(), before);
  // A copy shares the block.
  AudioSource copy = source;
  EXPECT_EQ(copy.bytes().data(), source.bytes().data());
}

}  // namespace
}  // namespace audio_test
