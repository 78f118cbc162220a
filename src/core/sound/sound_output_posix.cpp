#include <alsa/asoundlib.h>

#include <cstdlib>
#include <string>

#include "core/sound/sound_output.h"

namespace pistaro {
namespace {

constexpr unsigned LATENCY_US = 50000;  // what ALSA may buffer; the cue is shorter than two of it

std::string alsa_problem(const std::string& what, const std::string& device, int code) {
  return what + " \"" + device + "\": " + snd_strerror(code);
}

// ALSA's own messages would repeat a missing device's failure on every cue; ours says it once.
void quiet_alsa(const char*, int, const char*, int, const char*, ...) {}

// The device is opened for each cue and closed after it, so that the cues never keep a sound
// card from other programs between braking points.
class AlsaOutput final : public SoundOutput {
 public:
  explicit AlsaOutput(std::string device) : device_(std::move(device)) {}

  std::optional<std::string> play(const Tone& tone) override {
    snd_pcm_t* pcm = nullptr;
    // Opened without waiting, so that a device another program holds fails at once instead of
    // stalling the cues; writes then wait as usual.
    int code = snd_pcm_open(&pcm, device_.c_str(), SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK);
    if (code < 0) return alsa_problem("n\u00e3o foi poss\u00edvel abrir", device_, code);
    std::optional<std::string> problem = _write(pcm, tone);
    snd_pcm_close(pcm);
    return problem;
  }

 private:
  std::optional<std::string> _write(snd_pcm_t* pcm, const Tone& tone) {
    int code = snd_pcm_nonblock(pcm, 0);
    if (code == 0) {
      code = snd_pcm_set_params(pcm, SND_PCM_FORMAT_S16, SND_PCM_ACCESS_RW_INTERLEAVED, 1,
                                static_cast<unsigned>(tone.rate_hz), 1, LATENCY_US);
    }
    if (code < 0) return alsa_problem("n\u00e3o foi poss\u00edvel preparar", device_, code);
    const std::int16_t* next = tone.samples.data();
    snd_pcm_uframes_t left = tone.samples.size();
    while (left > 0) {
      snd_pcm_sframes_t written = snd_pcm_writei(pcm, next, left);
      // An underrun (or a suspended device) is recovered once per write; the rest plays on.
      if (written < 0) written = snd_pcm_recover(pcm, static_cast<int>(written), 1);
      if (written < 0) {
        return alsa_problem("falha ao tocar em", device_, static_cast<int>(written));
      }
      next += written;
      left -= static_cast<snd_pcm_uframes_t>(written);
    }
    code = snd_pcm_drain(pcm);
    if (code < 0) return alsa_problem("falha ao tocar em", device_, code);
    return std::nullopt;
  }

  std::string device_;
};

}  // namespace

std::unique_ptr<SoundOutput> make_sound_output() {
  snd_lib_error_set_handler(quiet_alsa);
  const char* named = std::getenv("PISTARO_SOUND_DEVICE");
  return std::make_unique<AlsaOutput>(named != nullptr && *named != '\0' ? named : "default");
}

}  // namespace pistaro
