/*
 * Builds the brake cue as 16-bit samples and packs samples into an in-memory WAVE file. make_tone
 * turns a ToneShape into a sine with raised-cosine fades at both ends, and brake_cue_tone is
 * make_tone with the default shape. wav_bytes writes a 44-byte header and then each sample, with
 * every number stored low byte first through put_u16 and put_u32.
 */
#include "core/sound/tone.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace pistaro {
namespace {

// Appends the low 16 bits of value, low byte first; any higher bits are dropped.
void put_u16(std::string& out, std::uint32_t value) {
  out.push_back(static_cast<char>(value & 0xff));
  out.push_back(static_cast<char>((value >> 8) & 0xff));
}

void put_u32(std::string& out, std::uint32_t value) {
  put_u16(out, value & 0xffff);
  put_u16(out, value >> 16);
}

}  // namespace

Tone make_tone(const ToneShape& shape) {
  Tone tone;
  tone.rate_hz = shape.rate_hz;
  // A rate of zero or below, or a duration that is not positive (NaN included, through the negated
  // test), gives an empty tone that still carries the rate.
  if (shape.rate_hz <= 0 || !(shape.duration_s > 0.0)) return tone;
  // At the default 0.08 s and 44100 Hz this is 3528 samples.
  const auto count = static_cast<std::size_t>(std::lround(shape.duration_s * shape.rate_hz));
  // Fades longer than half the tone would overlap; each is held to half.
  const double fade = std::clamp(shape.fade_s * shape.rate_hz, 0.0, count / 2.0);
  const double amplitude = std::clamp(shape.amplitude, 0.0, 1.0) * 32767.0;
  // Phase advance per sample in radians: 880 Hz at 44100 Hz gives about 0.125.
  const double step = 2.0 * std::numbers::pi * shape.frequency_hz / shape.rate_hz;
  tone.samples.resize(count);
  for (std::size_t i = 0; i < count; ++i) {
    // Distance in samples to the nearer end, with the last sample at distance 0 like the first.
    const double edge = std::min<double>(double(i), double(count - 1 - i));
    double envelope = 1.0;
    // Rises from 0 at the edge to 1 at fade samples in, which is about 529 samples for the default
    // 0.012 s.
    if (edge < fade) envelope = 0.5 - 0.5 * std::cos(std::numbers::pi * edge / fade);
    const double value = amplitude * envelope * std::sin(step * double(i));
    // The clamp keeps the rounded value within ±32767, so the cast to int16 cannot overflow.
    tone.samples[i] = static_cast<std::int16_t>(std::lround(std::clamp(value, -32767.0, 32767.0)));
  }
  return tone;
}

Tone brake_cue_tone() { return make_tone(ToneShape{}); }

std::string wav_bytes(const Tone& tone) {
  constexpr std::uint32_t CHANNELS = 1;
  constexpr std::uint32_t BYTES_PER_SAMPLE = 2;
  const auto data_size = static_cast<std::uint32_t>(tone.samples.size() * BYTES_PER_SAMPLE);
  // A negative rate is written as 0 instead of wrapping to a huge unsigned value.
  const auto rate = static_cast<std::uint32_t>(std::max(tone.rate_hz, 0));
  std::string out;
  out.reserve(44 + data_size);
  out += "RIFF";
  // The RIFF size counts everything after its own 8 bytes: 36 header bytes plus the data.
  put_u32(out, 36 + data_size);
  out += "WAVEfmt ";
  put_u32(out, 16);  // the size of a PCM format chunk
  put_u16(out, 1);   // PCM
  put_u16(out, CHANNELS);
  put_u32(out, rate);
  put_u32(out, rate * CHANNELS * BYTES_PER_SAMPLE);
  put_u16(out, CHANNELS * BYTES_PER_SAMPLE);
  put_u16(out, 8 * BYTES_PER_SAMPLE);
  out += "data";
  put_u32(out, data_size);
  // Each sample is written as its two's-complement bit pattern, low byte first.
  for (const std::int16_t sample : tone.samples) put_u16(out, static_cast<std::uint16_t>(sample));
  return out;
}

}  // namespace pistaro
