#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace pistaro {

// Mono 16-bit PCM, the one form every sound output here takes.
struct Tone {
  int rate_hz = 0;
  std::vector<std::int16_t> samples;

  double duration_s() const { return rate_hz > 0 ? double(samples.size()) / rate_hz : 0.0; }
};

// A sine beep whose start and end are faded along a raised cosine, so that it starts and stops
// without a click.
struct ToneShape {
  double frequency_hz = 880.0;
  double duration_s = 0.08;
  double fade_s = 0.012;    // each of the fade in and the fade out
  double amplitude = 0.45;  // of full scale, at the top of the envelope
  int rate_hz = 44100;
};

Tone make_tone(const ToneShape& shape);

// The braking point's cue: short and soft enough to sit under the engine's noise.
Tone brake_cue_tone();

// The tone as a whole RIFF/WAVE file (PCM, 16-bit, mono), for outputs that play files from memory.
std::string wav_bytes(const Tone& tone);

}  // namespace pistaro
