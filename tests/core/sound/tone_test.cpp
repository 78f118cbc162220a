#include "core/sound/tone.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <numbers>
#include <string>

namespace pistaro {
namespace {

std::uint32_t u32_at(const std::string& bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<std::uint8_t>(bytes[at + i]);
  return value;
}

std::uint16_t u16_at(const std::string& bytes, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<std::uint8_t>(bytes[at]) |
                                    (static_cast<std::uint8_t>(bytes[at + 1]) << 8));
}

int peak(const Tone& tone, std::size_t from, std::size_t to) {
  int top = 0;
  for (std::size_t i = from; i < to; ++i) top = std::max(top, std::abs(int(tone.samples[i])));
  return top;
}

TEST(Tone, LengthPitchAndLevelFollowTheShape) {
  struct Case {
    ToneShape shape;
    std::size_t samples;
  };
  const Case cases[] = {
      {{}, 3528},  // the braking cue's shape: 80 ms at 44.1 kHz
      {{.frequency_hz = 1000,
        .duration_s = 0.1,
        .fade_s = 0.01,
        .amplitude = 1.0,
        .rate_hz = 48000},
       4800},
      {{.frequency_hz = 440, .duration_s = 0.05, .fade_s = 0.0, .amplitude = 0.3, .rate_hz = 8000},
       400},
  };
  for (const Case& c : cases) {
    const Tone tone = make_tone(c.shape);
    ASSERT_EQ(tone.samples.size(), c.samples) << c.shape.frequency_hz;
    EXPECT_EQ(tone.rate_hz, c.shape.rate_hz);
    EXPECT_NEAR(tone.duration_s(), c.shape.duration_s, 1e-9);
    // Never past full scale, and the middle reaches the asked level.
    const int top = peak(tone, 0, tone.samples.size());
    EXPECT_LE(top, 32767);
    EXPECT_NEAR(top, c.shape.amplitude * 32767, c.shape.amplitude * 32767 * 0.02 + 1);
    // Each period crosses zero twice going one way and the other.
    int crossings = 0;
    for (std::size_t i = 1; i < tone.samples.size(); ++i)
      if ((tone.samples[i - 1] < 0) != (tone.samples[i] < 0)) ++crossings;
    const double expected = 2 * c.shape.frequency_hz * c.shape.duration_s;
    EXPECT_NEAR(crossings, expected, 3) << c.shape.frequency_hz;
  }
}

// A click is a jump at either end: the fades bring both ends to silence and rise smoothly.
TEST(Tone, FadesInAndOutWithoutAClick) {
  const ToneShape shape;
  const Tone tone = make_tone(shape);
  const std::size_t n = tone.samples.size();
  const auto fade = static_cast<std::size_t>(shape.fade_s * shape.rate_hz);
  EXPECT_EQ(tone.samples.front(), 0);
  EXPECT_EQ(tone.samples.back(), 0);
  const int full = peak(tone, fade, n - fade);
  // A millisecond in from either end the tone is still far below its level...
  const std::size_t ms = static_cast<std::size_t>(shape.rate_hz / 1000);
  EXPECT_LT(peak(tone, 0, ms), full / 10);
  EXPECT_LT(peak(tone, n - ms, n), full / 10);
  // ...and the fade in grows period by period (the fade out mirrors it).
  const std::size_t period = static_cast<std::size_t>(shape.rate_hz / shape.frequency_hz) + 1;
  int last = 0;
  for (std::size_t at = 0; at + period <= fade; at += period) {
    const int now = peak(tone, at, at + period);
    EXPECT_GE(now, last) << at;
    last = now;
  }
  // No step between neighbours larger than the sine's own steepest.
  const double steepest = 2 * std::numbers::pi * shape.frequency_hz / shape.rate_hz * full;
  for (std::size_t i = 1; i < n; ++i)
    EXPECT_LE(std::abs(tone.samples[i] - tone.samples[i - 1]), steepest + 2) << i;
}

TEST(Tone, FadesLongerThanTheToneMeetInTheMiddle) {
  const Tone tone = make_tone({.duration_s = 0.01, .fade_s = 1.0, .amplitude = 1.0});
  ASSERT_EQ(tone.samples.size(), 441u);
  EXPECT_EQ(tone.samples.front(), 0);
  EXPECT_EQ(tone.samples.back(), 0);
  EXPECT_LE(peak(tone, 0, tone.samples.size()), 32767);
  EXPECT_GT(peak(tone, 0, tone.samples.size()), 0);
}

TEST(Tone, NothingToPlayForAnEmptyShape) {
  EXPECT_TRUE(make_tone({.duration_s = 0.0}).samples.empty());
  EXPECT_TRUE(make_tone({.rate_hz = 0}).samples.empty());
  EXPECT_EQ(wav_bytes(make_tone({.duration_s = 0.0})).size(), 44u);
}

TEST(Tone, WaveFileHeaderAndData) {
  const Tone tone = brake_cue_tone();
  const std::string wav = wav_bytes(tone);
  const std::size_t data = tone.samples.size() * 2;
  ASSERT_EQ(wav.size(), 44 + data);
  EXPECT_EQ(wav.substr(0, 4), "RIFF");
  EXPECT_EQ(u32_at(wav, 4), 36 + data);
  EXPECT_EQ(wav.substr(8, 8), "WAVEfmt ");
  EXPECT_EQ(u32_at(wav, 16), 16u);
  EXPECT_EQ(u16_at(wav, 20), 1);  // PCM
  EXPECT_EQ(u16_at(wav, 22), 1);  // mono
  EXPECT_EQ(u32_at(wav, 24), 44100u);
  EXPECT_EQ(u32_at(wav, 28), 88200u);  // bytes a second
  EXPECT_EQ(u16_at(wav, 32), 2);       // bytes a frame
  EXPECT_EQ(u16_at(wav, 34), 16);      // bits a sample
  EXPECT_EQ(wav.substr(36, 4), "data");
  EXPECT_EQ(u32_at(wav, 40), data);
  // Samples little-endian, in order; negative ones in two's complement.
  for (std::size_t i = 0; i < tone.samples.size(); ++i) {
    ASSERT_EQ(static_cast<std::int16_t>(u16_at(wav, 44 + 2 * i)), tone.samples[i]) << i;
  }
}

}  // namespace
}  // namespace pistaro
