#include "core/util/windows_api.h"

// After windows.h: the lean windows.h leaves the multimedia part out.
#include <mmsystem.h>

#include "core/sound/sound_output.h"

namespace pistaro {
namespace {

// The system's own player of WAVE files, on the default device: nothing to ship with the program.
class PlaySoundOutput final : public SoundOutput {
 public:
  std::optional<std::string> play(const Tone& tone) override {
    const std::string wav = wav_bytes(tone);
    // Synchronous: the cue's worker thread waits here, never the overlay. SND_NODEFAULT keeps
    // the system's default sound from replacing one that cannot play.
    const UINT flags = SND_MEMORY | SND_SYNC | SND_NODEFAULT;
    if (!PlaySoundW(reinterpret_cast<LPCWSTR>(wav.data()), nullptr, flags)) {
      return std::string("o Windows n\u00e3o tocou o som (nenhum dispositivo de sa\u00edda?)");
    }
    return std::nullopt;
  }
};

}  // namespace

std::unique_ptr<SoundOutput> make_sound_output() { return std::make_unique<PlaySoundOutput>(); }

}  // namespace pistaro
