#include "core/sound/sound_cue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/sound/brake_cue_alert.h"

namespace pistaro {
namespace {

// An output that holds each cue until the test lets it go, and fails the cues it is told to.
struct HeldOutput final : SoundOutput {
  struct Shared {
    std::mutex mutex;
    std::condition_variable changed;
    int started = 0;
    int released = 0;
    std::vector<std::size_t> lengths;
    bool fail = false;
    bool throw_instead = false;
  };

  explicit HeldOutput(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}

  std::optional<std::string> play(const Tone& tone) override {
    std::unique_lock lock(shared_->mutex);
    const int mine = ++shared_->started;
    shared_->lengths.push_back(tone.samples.size());
    shared_->changed.notify_all();
    shared_->changed.wait(lock, [&] { return shared_->released >= mine; });
    if (shared_->throw_instead) throw std::runtime_error("device gone");
    if (shared_->fail) return "no device";
    return std::nullopt;
  }

  std::shared_ptr<Shared> shared_;
};

class ThreadedCue : public ::testing::Test {
 protected:
  std::unique_ptr<ThreadedSoundCue> make() {
    return std::make_unique<ThreadedSoundCue>(std::make_unique<HeldOutput>(shared_),
                                              make_tone({.duration_s = 0.01}),
                                              [this](const std::string& line) {
                                                const std::lock_guard lock(log_mutex_);
                                                log_.push_back(line);
                                              });
  }
  void wait_started(int count) {
    std::unique_lock lock(shared_->mutex);
    ASSERT_TRUE(shared_->changed.wait_for(lock, std::chrono::seconds(10),
                                          [&] { return shared_->started >= count; }));
  }
  void release() {
    const std::lock_guard lock(shared_->mutex);
    ++shared_->released;
    shared_->changed.notify_all();
  }
  std::vector<std::string> log() {
    const std::lock_guard lock(log_mutex_);
    return log_;
  }

  std::shared_ptr<HeldOutput::Shared> shared_ = std::make_shared<HeldOutput::Shared>();
  std::mutex log_mutex_;
  std::vector<std::string> log_;
};

// play() hands the cue over and returns while the output still plays; requests meanwhile are
// dropped, not queued, and the next one after the end plays again.
TEST_F(ThreadedCue, DropsCuesWhileOnePlays) {
  auto cue = make();
  EXPECT_TRUE(cue->play());
  wait_started(1);
  EXPECT_FALSE(cue->play());
  EXPECT_FALSE(cue->play());
  release();
  cue->wait_idle();
  EXPECT_EQ(cue->played(), 1u);
  EXPECT_TRUE(cue->play());
  wait_started(2);
  release();
  cue->wait_idle();
  EXPECT_EQ(cue->played(), 2u);
  EXPECT_EQ(shared_->started, 2);
  EXPECT_EQ(shared_->lengths, (std::vector<std::size_t>{441, 441}));
  EXPECT_TRUE(log().empty());
}

// A device that fails is said once; the cues go on being tried, silently.
TEST_F(ThreadedCue, LogsTheFirstFailureOnly) {
  shared_->fail = true;
  auto cue = make();
  for (int i = 1; i <= 3; ++i) {
    if (i == 3) shared_->throw_instead = true;
    ASSERT_TRUE(cue->play());
    wait_started(i);
    release();
    cue->wait_idle();
  }
  EXPECT_EQ(cue->failed(), 3u);
  EXPECT_EQ(cue->played(), 0u);
  ASSERT_EQ(log().size(), 1u);
  EXPECT_NE(log()[0].find("no device"), std::string::npos) << log()[0];
}

// Closing the overlay mid-cue waits for the cue, never hangs, and drops a cue still asked for.
TEST_F(ThreadedCue, EndsWhilePlaying) {
  auto cue = make();
  ASSERT_TRUE(cue->play());
  wait_started(1);
  auto ended = std::async(std::launch::async, [&] { cue.reset(); });
  EXPECT_EQ(ended.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  release();
  EXPECT_EQ(ended.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(shared_->started, 1);
}

struct CountingCue final : SoundCue {
  explicit CountingCue(int& plays) : plays_(plays) {}
  bool play() override {
    ++plays_;
    return true;
  }
  int& plays_;
};

TEST(BrakeCueAlert, SoundsOnceForEachRiseOfTheCount) {
  struct Case {
    const char* name;
    bool switched_on;
    std::vector<std::uint32_t> counts;
    int plays;
  };
  const std::vector<Case> cases = {
      {"nothing passed", true, {0, 0, 0, 0}, 0},
      {"one point at a time", true, {0, 0, 1, 1, 1, 2, 3, 3}, 3},
      {"the first view is where the count starts", true, {5, 5, 6}, 1},
      {"two points within one view make one cue", true, {0, 2, 2, 4}, 2},
      {"a new session starts over from 0", true, {0, 1, 2, 0, 0, 1}, 3},
      {"a fall to any lower count is a new start too", true, {3, 4, 1, 2}, 2},
      {"no views", true, {}, 0},
      {"switched off", false, {0, 1, 2, 3, 0, 1}, 0},
  };
  for (const Case& c : cases) {
    int plays = 0;
    int made = 0;
    BrakeCueAlert alert(c.switched_on, [&] {
      ++made;
      return std::make_unique<CountingCue>(plays);
    });
    for (const std::uint32_t count : c.counts) alert.see(count);
    EXPECT_EQ(plays, c.plays) << c.name;
    // The device is opened at the first cue, once, and never with the switch off.
    EXPECT_EQ(made, c.plays > 0 ? 1 : 0) << c.name;
  }
}

// Failures of the sound never reach the overlay's tick; a cue that cannot be made is not asked
// for again at every braking point.
TEST(BrakeCueAlert, FailuresStayInside) {
  int made = 0;
  BrakeCueAlert no_device(true, [&]() -> std::unique_ptr<SoundCue> {
    ++made;
    throw std::runtime_error("no sound");
  });
  for (std::uint32_t count : {0u, 1u, 2u, 3u}) EXPECT_NO_THROW(no_device.see(count));
  EXPECT_EQ(made, 1);

  struct ThrowingCue final : SoundCue {
    bool play() override { throw std::runtime_error("busy"); }
  };
  BrakeCueAlert throwing(true, [] { return std::make_unique<ThrowingCue>(); });
  for (std::uint32_t count : {0u, 1u, 2u}) EXPECT_NO_THROW(throwing.see(count));
}

}  // namespace
}  // namespace pistaro
