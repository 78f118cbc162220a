#pragma once

#include <memory>
#include <optional>
#include <string>

#include "core/sound/tone.h"

namespace pistaro {

// The platform's sound output, one file per platform (sound_output_posix.cpp: ALSA;
// sound_output_win32.cpp: the system's PlaySound).
class SoundOutput {
 public:
  virtual ~SoundOutput() = default;
  // Plays the whole tone and returns once it has been played: it blocks, so it runs on a worker
  // thread. The reason when the device could not take it, absent when it played.
  virtual std::optional<std::string> play(const Tone& tone) = 0;
};

// The default output: on Linux the ALSA device named by PISTARO_SOUND_DEVICE, or "default";
// on Windows the system's default device. Opening the device waits for the first play.
std::unique_ptr<SoundOutput> make_sound_output();

}  // namespace pistaro
