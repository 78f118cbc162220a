/*
 * Plays one tone at a time on a worker thread, so play() only flags a request and wakes it. One
 * mutex guards the request, playing and stopping flags and both counters. The worker clears the
 * request, plays with the lock released, then counts the result and wakes idle waiters. The
 * destructor sets stopping and joins, dropping any pending request.
 */
#include "core/sound/sound_cue.h"

#include <cstdio>
#include <exception>
#include <utility>

namespace pistaro {

ThreadedSoundCue::ThreadedSoundCue(std::unique_ptr<SoundOutput> output, Tone tone, SoundLog log)
    : output_(std::move(output)),
      tone_(std::move(tone)),
      log_(log ? std::move(log) : SoundLog([](const std::string& line) {
        std::fprintf(stderr, "%s\n", line.c_str());
        std::fflush(stderr);
      })),
      worker_([this] { _run(); }) {}

ThreadedSoundCue::~ThreadedSoundCue() {
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  worker_.join();
}

bool ThreadedSoundCue::play() {
  {
    const std::lock_guard lock(mutex_);
    // One request may wait or play at a time; others are dropped, and none is taken once
    // destruction began.
    if (asked_ || playing_ || stopping_) return false;
    asked_ = true;
  }
  wake_.notify_one();
  return true;
}

void ThreadedSoundCue::wait_idle() {
  std::unique_lock lock(mutex_);
  idle_.wait(lock, [this] { return !asked_ && !playing_; });
}

std::uint32_t ThreadedSoundCue::played() const {
  const std::lock_guard lock(mutex_);
  return played_;
}

std::uint32_t ThreadedSoundCue::failed() const {
  const std::lock_guard lock(mutex_);
  return failed_;
}

void ThreadedSoundCue::_run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return asked_ || stopping_; });
    // Stopping wins over a pending request, so one asked just before destruction never plays.
    if (stopping_) break;
    asked_ = false;
    playing_ = true;
    // Released while the device blocks, so play() can answer false at once instead of waiting.
    lock.unlock();
    std::optional<std::string> problem;
    try {
      problem = output_->play(tone_);
    } catch (const std::exception& e) {
      problem = e.what();
    } catch (...) {
      problem = "erro desconhecido";
    }
    if (problem) {
      const bool first = !std::exchange(logged_, true);  // the worker's alone
      // A missing sound card is common and harmless: said once, then the cues stay silent.
      if (first) {
        try {
          log_("Aviso sonoro indispon\u00edvel: " + *problem);
        } catch (...) {
        }
      }
    }
    lock.lock();
    playing_ = false;
    // Exactly one counter rises for each request the worker took.
    ++(problem ? failed_ : played_);
    idle_.notify_all();
  }
  // Cues asked for but never played no longer keep anyone waiting.
  asked_ = false;
  idle_.notify_all();
}

std::unique_ptr<SoundCue> make_brake_cue_sound() {
  return std::make_unique<ThreadedSoundCue>(make_sound_output(), brake_cue_tone());
}

}  // namespace pistaro
