#include "core/sound/sound_output.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "core/sound/sound_cue.h"

namespace pistaro {
namespace {

// The device the output opens, named for the test and put back after it.
class SoundDevice : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* was = std::getenv("PISTARO_SOUND_DEVICE")) saved_ = was;
  }
  void TearDown() override {
    if (saved_) {
      setenv("PISTARO_SOUND_DEVICE", saved_->c_str(), 1);
    } else {
      unsetenv("PISTARO_SOUND_DEVICE");
    }
  }
  static void use(const char* device) { setenv("PISTARO_SOUND_DEVICE", device, 1); }

  std::optional<std::string> saved_;
};

// ALSA's "null" device takes and discards what it is given: the whole path runs (open,
// parameters, writes, drain) on machines without a sound card.
TEST_F(SoundDevice, PlaysOnAlsasNullDevice) {
  use("null");
  const auto output = make_sound_output();
  for (const Tone& tone : {brake_cue_tone(), make_tone({.rate_hz = 48000}),
                           make_tone({.duration_s = 0.5, .rate_hz = 8000})}) {
    EXPECT_EQ(output->play(tone), std::nullopt) << tone.rate_hz;
  }
}

// Three cues, one after the other, on the device in use: how many played, how many failed, and
// the log's lines.
struct ThreeCues {
  std::size_t played = 0;
  std::size_t failed = 0;
  std::vector<std::string> log;
};

ThreeCues play_three_cues() {
  ThreeCues result;
  ThreadedSoundCue cue(make_sound_output(), brake_cue_tone(),
                       [&](const std::string& line) { result.log.push_back(line); });
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(cue.play());
    cue.wait_idle();
  }
  result.played = cue.played();
  result.failed = cue.failed();
  return result;
}

TEST_F(SoundDevice, TheCuePlaysThereWithoutALogLine) {
  use("null");
  const ThreeCues cues = play_three_cues();
  EXPECT_EQ(cues.played, 3u);
  EXPECT_EQ(cues.failed, 0u);
  EXPECT_TRUE(cues.log.empty());
}

// A device that is not there: a reason naming it, once in the log, and never a crash.
TEST_F(SoundDevice, AMissingDeviceIsSaidOnce) {
  use("pistaro_no_such_device");
  const auto output = make_sound_output();
  const std::optional<std::string> problem = output->play(brake_cue_tone());
  ASSERT_TRUE(problem);
  EXPECT_NE(problem->find("pistaro_no_such_device"), std::string::npos) << *problem;

  const ThreeCues cues = play_three_cues();
  EXPECT_EQ(cues.failed, 3u);
  ASSERT_EQ(cues.log.size(), 1u);
  EXPECT_NE(cues.log[0].find("pistaro_no_such_device"), std::string::npos) << cues.log[0];
}

}  // namespace
}  // namespace pistaro
