#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "core/sound/sound_output.h"
#include "core/sound/tone.h"

namespace pistaro {

// A short sound played on request.
class SoundCue {
 public:
  virtual ~SoundCue() = default;
  // Starts the sound and returns at once. A request while the last one is still playing is
  // dropped (false): a cue that comes late says nothing useful.
  virtual bool play() = 0;
};

// Where a failing output is reported, once; stderr unless given.
using SoundLog = std::function<void(const std::string& line)>;

// Plays one tone on its own thread, so that the caller (the overlay's tick) never waits for a
// device. The first failure of the output is logged; later ones stay silent.
class ThreadedSoundCue final : public SoundCue {
 public:
  ThreadedSoundCue(std::unique_ptr<SoundOutput> output, Tone tone, SoundLog log = {});
  ~ThreadedSoundCue() override;
  ThreadedSoundCue(const ThreadedSoundCue&) = delete;
  ThreadedSoundCue& operator=(const ThreadedSoundCue&) = delete;

  bool play() override;

  // Waits until no cue is asked for or playing.
  void wait_idle();
  // Cues the output played whole, and those it failed.
  std::uint32_t played() const;
  std::uint32_t failed() const;

 private:
  void _run();

  std::unique_ptr<SoundOutput> output_;
  const Tone tone_;
  SoundLog log_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  bool asked_ = false;
  bool playing_ = false;
  bool stopping_ = false;
  bool logged_ = false;
  std::uint32_t played_ = 0;
  std::uint32_t failed_ = 0;
  std::thread worker_;  // last: started once everything it reads is there
};

// The braking point's cue on the platform's default output.
std::unique_ptr<SoundCue> make_brake_cue_sound();

}  // namespace pistaro
