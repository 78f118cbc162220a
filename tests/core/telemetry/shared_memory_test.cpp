#include "core/telemetry/shared_memory.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "core/util/text.h"
#include "test_support/byte_view_platform.h"

namespace pistaro {
namespace {

#define FIELD(name) offsetof(SharedMemory, name)

std::size_t participant(std::size_t slot, std::size_t field) {
  return FIELD(mParticipantInfo) + slot * sizeof(ParticipantInfo) + field;
}

class SharedMemoryReaderTest : public ::testing::Test {
 protected:
  // A filled record of version 14 whose viewed participant is `slot`.
  void fill_slot(std::size_t slot, float distance, std::uint32_t lap, float last, float best,
                 std::uint8_t invalid) {
    block.put_f32(participant(slot, offsetof(ParticipantInfo, mCurrentLapDistance)), distance);
    block.put_u32(participant(slot, offsetof(ParticipantInfo, mCurrentLap)), lap);
    block.put_f32(FIELD(mLastLapTimes) + 4 * slot, last);
    block.put_f32(FIELD(mFastestLapTimes) + 4 * slot, best);
    block.put_byte(FIELD(mLapsInvalidated) + slot, invalid);
  }

  ByteViewPlatform block;
  AMS2SharedMemoryReader reader{"unused", block};
};

TEST_F(SharedMemoryReaderTest, UnfilledBlockIsNotKept) {
  // Zeros: the game has created the block but not written the version yet.
  EXPECT_FALSE(reader.connect());
  EXPECT_FALSE(reader.connected());
  EXPECT_EQ(reader.read(), not_connected_frame());
  EXPECT_EQ(reader.peek_version(), std::nullopt);
  EXPECT_EQ(block.attaches, 3);  // each call attaches, reads the version and lets go
  EXPECT_EQ(block.held(), 0);
}

TEST_F(SharedMemoryReaderTest, AbsentBlockIsNeverAttached) {
  block.present = false;
  block.put_u32(FIELD(mVersion), 14);
  EXPECT_FALSE(reader.connect());
  EXPECT_EQ(reader.read(), not_connected_frame());
  EXPECT_EQ(reader.peek_version(), std::nullopt);
  EXPECT_EQ(block.attaches, 0);
}

TEST_F(SharedMemoryReaderTest, DecodesEveryFieldOfTheViewedParticipant) {
  block.put_u32(FIELD(mVersion), 14);
  block.put_u32(FIELD(mGameState), GAME_INGAME_PLAYING);
  block.put_i32(FIELD(mViewedParticipantIndex), 5);
  block.put_text(FIELD(mTrackLocation), "Interlagos");
  block.put_text(FIELD(mCarName), "Formula V10 Gen2");
  block.put_f32(FIELD(mTrackLength), 4309.0f);
  block.put_f32(FIELD(mCurrentTime), 42.25f);
  block.put_f32(FIELD(mSpeed), 50.0f);
  block.put_f32(FIELD(mThrottle), 0.75f);
  block.put_f32(FIELD(mBrake), 0.125f);
  block.put_f32(FIELD(mClutch), 0.5f);
  block.put_f32(FIELD(mSteering), -0.25f);
  block.put_i32(FIELD(mGear), -1);
  block.put_f32(FIELD(mRpm), 6500.0f);
  block.put_f32(FIELD(mMaxRPM), 8000.0f);
  block.put_u32(FIELD(mSequenceNumber), 4000000000U);
  fill_slot(0, 1.0f, 9, 99.0f, 98.0f, 1);  // a neighbour that must not leak in
  fill_slot(5, 1234.5f, 3, 91.5f, 90.25f, 0);

  ASSERT_TRUE(reader.connect());
  const TelemetryFrame f = reader.read();
  EXPECT_TRUE(f.connected);
  EXPECT_EQ(f.game_state, GAME_INGAME_PLAYING);
  EXPECT_EQ(f.version, 14);
  EXPECT_EQ(f.track, "Interlagos");
  EXPECT_EQ(f.car, "Formula V10 Gen2");
  EXPECT_EQ(f.lap_distance_m, 1234.5);
  EXPECT_EQ(f.track_length_m, 4309.0);
  EXPECT_EQ(f.current_lap, 3);
  EXPECT_EQ(f.current_time_s, 42.25);
  EXPECT_EQ(f.last_lap_time_s, 91.5);
  EXPECT_EQ(f.best_lap_time_s, 90.25);
  EXPECT_FALSE(f.lap_invalidated);
  EXPECT_EQ(f.speed_mps, 50.0);
  EXPECT_DOUBLE_EQ(f.speed_kmh, 180.0);
  EXPECT_EQ(f.throttle, 0.75);
  EXPECT_EQ(f.brake, 0.125);
  EXPECT_EQ(f.clutch, 0.5);
  EXPECT_EQ(f.steering, -0.25);
  EXPECT_EQ(f.gear, -1);
  EXPECT_EQ(f.rpm, 6500.0);
  EXPECT_EQ(f.max_rpm, 8000.0);
  EXPECT_EQ(f.sequence, 4000000000LL);
  EXPECT_EQ(reader.peek_version(), 14U);
}

// The followed car's place is x and z of its world position; the height and the other cars'
// places stay out.
TEST_F(SharedMemoryReaderTest, PositionIsTheViewedParticipantsGroundPlane) {
  block.put_u32(FIELD(mVersion), 14);
  block.put_i32(FIELD(mViewedParticipantIndex), 7);
  const auto place = [&](std::size_t slot, float x, float y, float z) {
    const std::size_t at = participant(slot, offsetof(ParticipantInfo, mWorldPosition));
    block.put_f32(at, x);
    block.put_f32(at + 4, y);
    block.put_f32(at + 8, z);
  };
  place(0, 1.0f, 2.0f, 3.0f);
  place(7, -512.25f, 33.5f, 1024.75f);
  place(8, 9.0f, 9.0f, 9.0f);
  const TelemetryFrame f = reader.read();
  ASSERT_TRUE(f.position.has_value());
  EXPECT_EQ(*f.position, (WorldPosition{-512.25, 1024.75}));
  EXPECT_FALSE(not_connected_frame().position.has_value());
}

TEST_F(SharedMemoryReaderTest, ViewedIndexOutOfRangeFallsBackToSlotZero) {
  block.put_u32(FIELD(mVersion), 14);
  fill_slot(0, 100.0f, 1, 80.0f, 79.0f, 0);
  fill_slot(63, 6300.0f, 63, 63.0f, 62.0f, 1);
  const struct {
    std::int32_t index;
    double distance;
  } cases[] = {{-1, 100.0},
               {64, 100.0},
               {std::numeric_limits<std::int32_t>::min(), 100.0},
               {std::numeric_limits<std::int32_t>::max(), 100.0},
               {63, 6300.0}};
  for (const auto& c : cases) {
    block.put_i32(FIELD(mViewedParticipantIndex), c.index);
    const TelemetryFrame f = reader.read();
    EXPECT_EQ(f.lap_distance_m, c.distance) << c.index;
    EXPECT_EQ(f.current_lap, c.distance == 100.0 ? 1 : 63) << c.index;
    EXPECT_EQ(f.lap_invalidated, c.distance != 100.0) << c.index;
  }
}

TEST_F(SharedMemoryReaderTest, LapTimesFallBackToTheSingleFields) {
  block.put_u32(FIELD(mVersion), 14);
  block.put_i32(FIELD(mViewedParticipantIndex), 7);
  const struct {
    float entry;
    float single;
    double expected;
  } cases[] = {{0.0f, 83.5f, 83.5},
               {-1.0f, -1.0f, -1.0},
               {0.0f, 0.0f, 0.0},
               {-2.0f, 83.5f, 83.5},
               {90.5f, 83.5f, 90.5}};
  for (const auto& c : cases) {
    block.put_f32(FIELD(mLastLapTimes) + 4 * 7, c.entry);
    block.put_f32(FIELD(mLastLapTime), c.single);
    block.put_f32(FIELD(mFastestLapTimes) + 4 * 7, c.entry);
    block.put_f32(FIELD(mBestLapTime), c.single);
    const TelemetryFrame f = reader.read();
    EXPECT_EQ(f.last_lap_time_s, c.expected) << c.entry << " " << c.single;
    EXPECT_EQ(f.best_lap_time_s, c.expected) << c.entry << " " << c.single;
  }
}

TEST_F(SharedMemoryReaderTest, NegativeCurrentTimeMeansNoTime) {
  block.put_u32(FIELD(mVersion), 14);
  const struct {
    float stored;
    double expected;
  } cases[] = {{-3.2f, -1.0}, {0.0f, 0.0}, {61.5f, 61.5}};
  for (const auto& c : cases) {
    block.put_f32(FIELD(mCurrentTime), c.stored);
    EXPECT_EQ(reader.read().current_time_s, c.expected) << c.stored;
  }
}

TEST_F(SharedMemoryReaderTest, EitherInvalidFlagInvalidatesTheLap) {
  block.put_u32(FIELD(mVersion), 14);
  block.put_i32(FIELD(mViewedParticipantIndex), 2);
  const struct {
    std::uint8_t entry;
    std::uint8_t single;
    bool expected;
  } cases[] = {{0, 0, false}, {0, 1, true}, {1, 0, true}, {255, 0, true}, {0, 2, true}};
  for (const auto& c : cases) {
    block.put_byte(FIELD(mLapsInvalidated) + 2, c.entry);
    block.put_byte(FIELD(mLapInvalidated), c.single);
    EXPECT_EQ(reader.read().lap_invalidated, c.expected) << int(c.entry) << " " << int(c.single);
  }
}

TEST(DecodeCString, StopsAtNulDropsInvalidUtf8AndTrims) {
  const std::string full(64, 'x');
  const struct {
    std::string raw;
    std::string expected;
  } cases[] = {
      {std::string("  Interlagos\0junk", 17), "Interlagos"},
      {full, full},
      {"Sa\xffo Paulo", "Sao Paulo"},
      {"S\xc3\xa3o Paulo", "S\xc3\xa3o Paulo"},
      {"\xe3\x80\x80Monza\t\xc2\xa0", "Monza"},  // ideographic space, tab, no-break space
      {"\xc3", ""},                              // a sequence cut short
      {std::string("\0Hidden", 7), ""},
      {"   ", ""},
  };
  for (const auto& c : cases) {
    std::string field = c.raw;
    field.resize(64, '\0');
    EXPECT_EQ(_decode_c_string(field), c.expected) << c.raw;
  }
}

TEST_F(SharedMemoryReaderTest, NamesAreDecodedFromTheirFields) {
  block.put_u32(FIELD(mVersion), 14);
  block.put_text(FIELD(mTrackLocation), std::string(" \tSpa\0Francorchamps", 19));
  block.put_text(FIELD(mCarName), std::string(64, 'C'));  // touches mCarClassName: no NUL
  block.put_text(FIELD(mCarClassName), "GT3");
  const TelemetryFrame f = reader.read();
  EXPECT_EQ(f.track, "Spa");
  EXPECT_EQ(f.car, std::string(64, 'C'));
}

TEST_F(SharedMemoryReaderTest, NamesFollowEveryChangeOfTheirFields) {
  // The reader keeps the names it decoded while their bytes stay the same; every change of the
  // bytes must still show, including one that only the bytes after the NUL make, or one back.
  block.put_u32(FIELD(mVersion), 14);
  const struct {
    std::string track;
    std::string car;
  } updates[] = {
      {"Interlagos", "Formula Trainer"},
      {"Interlagos", "Formula Trainer"},
      {"Spa", "Formula Trainer"},
      {std::string("Spa\0old", 7), "Formula Trainer"},
      {"Spa", "Stock Car \xff"},
      {"Interlagos", "Formula Trainer"},
      {"", ""},
      {" Interlagos ", std::string(64, 'C')},
  };
  std::uint32_t sequence = 2;
  for (const auto& u : updates) {
    block.put_text(FIELD(mTrackLocation), u.track);
    block.put_text(FIELD(mCarName), u.car);
    block.put_u32(FIELD(mSequenceNumber), sequence += 2);
    const TelemetryFrame f = reader.read();
    const TelemetryFrame fresh = decode_shared_memory(block.bytes.data(), sequence);
    EXPECT_EQ(f.track, fresh.track) << u.track;
    EXPECT_EQ(f.car, fresh.car) << u.car;
  }
}

TEST(SettleSequence, ReadsAnOddCounterOnceMore) {
  const struct {
    std::vector<std::uint32_t> counters;
    std::uint32_t expected;
    std::size_t loads;
  } cases[] = {{{8, 9}, 8, 1}, {{7, 8, 10}, 8, 2}, {{7, 9, 10}, 9, 2}, {{0xFFFFFFFFU, 0}, 0, 2}};
  for (const auto& c : cases) {
    std::size_t loads = 0;
    const auto got = settle_sequence([&] { return c.counters[loads++]; });
    EXPECT_EQ(got, c.expected) << c.counters[0];
    EXPECT_EQ(loads, c.loads) << c.counters[0];
  }
}

// A counter that stays odd is an update that never finished: no frame is built from it, and
// the last whole frame stands for it until it goes stale.
TEST(SharedMemoryTornCopies, OddCounterNeverYieldsAFrame) {
  ByteViewPlatform block;
  double now = 50.0;
  AMS2SharedMemoryReader reader("unused", block, [&now] { return now; });
  block.put_u32(FIELD(mVersion), 14);
  block.put_text(FIELD(mTrackLocation), "Half");
  block.put_u32(FIELD(mSequenceNumber), 41);
  EXPECT_EQ(reader.read(), not_connected_frame());
  EXPECT_TRUE(reader.connected()) << "the block stays attached";

  block.put_u32(FIELD(mSequenceNumber), 42);
  block.put_text(FIELD(mTrackLocation), "Whole");
  block.put_f32(FIELD(mSpeed), 30.0f);
  const TelemetryFrame whole = reader.read();
  ASSERT_TRUE(whole.connected);
  EXPECT_EQ(whole.sequence, 42);

  // The next update starts and never ends: half of it is written.
  block.put_u32(FIELD(mSequenceNumber), 43);
  block.put_text(FIELD(mTrackLocation), "Wh");
  block.put_f32(FIELD(mSpeed), 99.0f);
  const struct {
    double at_s;
    bool connected;
  } steps[] = {{50.5, true}, {51.999, true}, {52.0, false}, {60.0, false}};
  for (const auto& step : steps) {
    now = step.at_s;
    const TelemetryFrame frame = reader.read();
    if (step.connected) {
      EXPECT_EQ(frame, whole) << step.at_s;
    } else {
      EXPECT_EQ(frame, not_connected_frame()) << step.at_s;
    }
  }
}

// A block whose counter moves on while a copy is made (an update that began and ended during the
// copy, or began after the counter was read): that copy is taken again, and after COPY_ATTEMPTS
// torn copies the last whole frame stands.
class TearingPlatform final : public SharedMemoryPlatform {
 public:
  ByteViewPlatform block;
  int tears_left = 0;  // copies of the record that a whole update lands in
  int record_copies = 0;
  std::uint32_t sequence = 2;

  bool exists(const std::string& n, const SharedMemoryMapping* held) noexcept override {
    return block.exists(n, held);
  }
  std::optional<SharedMemoryMapping> attach(const std::string& n) noexcept override {
    return block.attach(n);
  }
  void detach(const SharedMemoryMapping& m) noexcept override { block.detach(m); }
  bool copy(const SharedMemoryMapping& m, std::size_t offset, std::byte* out,
            std::size_t length) noexcept override {
    if (length <= 4) return block.copy(m, offset, out, length);
    ++record_copies;
    if (tears_left == 0) return block.copy(m, offset, out, length);
    --tears_left;
    // The first half is copied before the game's update, the rest after it.
    const std::size_t half = length / 2;
    block.copy(m, offset, out, half);
    sequence += 2;
    block.put_u32(FIELD(mSequenceNumber), sequence);
    block.put_f32(FIELD(mSpeed), static_cast<float>(sequence));
    block.put_f32(FIELD(mThrottle), static_cast<float>(sequence));
    return block.copy(m, offset + half, out + half, length - half);
  }
};

TEST(SharedMemoryTornCopies, CounterMovingAcrossTheCopyIsCopiedAgain) {
  const struct {
    int tears;
    bool fresh;  // the read gives the block's newest whole update
  } cases[] = {{0, true}, {1, true}, {3, true}, {4, false}, {9, false}};
  for (const auto& c : cases) {
    TearingPlatform platform;
    platform.block.put_u32(FIELD(mVersion), 14);
    platform.block.put_u32(FIELD(mSequenceNumber), platform.sequence);
    platform.block.put_f32(FIELD(mSpeed), 2.0f);
    platform.block.put_f32(FIELD(mThrottle), 2.0f);
    AMS2SharedMemoryReader reader("unused", platform);
    const TelemetryFrame first = reader.read();
    ASSERT_TRUE(first.connected);

    platform.tears_left = c.tears;
    platform.record_copies = 0;
    const TelemetryFrame frame = reader.read();
    EXPECT_TRUE(frame.connected) << c.tears;
    // Speed and throttle are written by the same update: a torn copy would show them apart.
    EXPECT_EQ(frame.speed_mps, frame.throttle) << c.tears;
    if (c.fresh) {
      EXPECT_EQ(frame.sequence, platform.sequence) << c.tears;
      EXPECT_EQ(frame.speed_mps, static_cast<double>(platform.sequence)) << c.tears;
      EXPECT_EQ(platform.record_copies, c.tears + 1) << c.tears;
    } else {
      EXPECT_EQ(frame, first) << c.tears;
      EXPECT_EQ(platform.record_copies, AMS2SharedMemoryReader::COPY_ATTEMPTS) << c.tears;
    }
  }
}

// The game (or its bridge) is gone but its block stays: once the counter has stood still for
// two seconds the frames are not connected, until it moves again.
TEST(SharedMemoryStaleBlock, CounterStandingStillForTwoSecondsIsNotLive) {
  ByteViewPlatform block;
  block.put_u32(FIELD(mVersion), 14);
  block.put_text(FIELD(mTrackLocation), "Interlagos");
  double now = 100.0;
  AMS2SharedMemoryReader reader("unused", block, [&now] { return now; });
  const struct {
    double at_s;
    std::uint32_t sequence;
    bool connected;
  } steps[] = {
      {100.0, 10, true},                        // first frame after attaching
      {101.0, 10, true},                        // standing still for 1 s: still live
      {101.999, 10, true}, {102.0, 10, false},  // 2 s without a change
      {150.0, 10, false},  {150.1, 12, true},   // moves again: live at once
      {152.0, 12, true},   {152.1, 12, false},  // 2 s since it moved to 12
      {152.2, 13, false},                       // an update under way is no move
      {153.0, 14, true},
  };
  for (const auto& step : steps) {
    now = step.at_s;
    block.put_u32(FIELD(mSequenceNumber), step.sequence);
    const TelemetryFrame frame = reader.read();
    EXPECT_EQ(frame.connected, step.connected) << step.at_s;
    if (step.connected) {
      EXPECT_EQ(frame.track, "Interlagos");
      EXPECT_EQ(frame.sequence, step.sequence);
    } else {
      EXPECT_EQ(frame, not_connected_frame()) << step.at_s;
      EXPECT_TRUE(reader.connected()) << "a stale block stays attached";
    }
  }
  // A new attach starts a fresh count: the first frame after it is live.
  now = 200.0;
  reader.close();
  EXPECT_TRUE(reader.read().connected);
}

// While the counter moves, the block is taken for the game's own and its name is looked up
// only every quarter of a second; when it stands still, on every read.
TEST(SharedMemoryNameCheck, MovingCounterIsCheckedEveryQuarterSecond) {
  ByteViewPlatform block;
  block.put_u32(FIELD(mVersion), 14);
  double now = 10.0;
  AMS2SharedMemoryReader reader("unused", block, [&now] { return now; });
  std::uint32_t sequence = 2;
  block.put_u32(FIELD(mSequenceNumber), sequence);
  ASSERT_TRUE(reader.read().connected);  // checked at attach and on the first read
  block.present = false;                 // the name now belongs to nobody
  const struct {
    double at_s;
    bool moves;
    bool connected;
  } steps[] = {
      {10.1, true, true},  // moving, last check 0.1 s ago: not looked up yet
      {10.2, true, true},
      {10.25, true, false},  // a quarter second since the last check: gone
  };
  for (const auto& step : steps) {
    now = step.at_s;
    if (step.moves) block.put_u32(FIELD(mSequenceNumber), sequence += 2);
    EXPECT_EQ(reader.read().connected, step.connected) << step.at_s;
  }
  EXPECT_FALSE(reader.connected());

  // A counter standing still is looked up on the very next read.
  block.present = true;
  now = 20.0;
  ASSERT_TRUE(reader.read().connected);
  now = 20.01;
  block.present = false;
  EXPECT_FALSE(reader.read().connected);
}

TEST_F(SharedMemoryReaderTest, PeekVersionReportsAnyFilledVersion) {
  for (std::uint32_t version : {14U, 15U, 0xFFFFFFFFU}) {
    block.put_u32(FIELD(mVersion), version);
    EXPECT_EQ(reader.peek_version(), version);
    EXPECT_EQ(reader.read().version, static_cast<std::int64_t>(version));
    reader.close();
  }
}

TEST_F(SharedMemoryReaderTest, FollowsTheBlockComingAndGoing) {
  block.present = false;
  EXPECT_FALSE(reader.read().connected);
  block.present = true;
  block.put_u32(FIELD(mVersion), 14);
  EXPECT_TRUE(reader.read().connected);
  EXPECT_TRUE(reader.connected());
  EXPECT_EQ(block.attaches, 1);
  EXPECT_TRUE(reader.read().connected);
  EXPECT_EQ(block.attaches, 1);  // stays attached between reads

  block.present = false;  // the existence test fails: let go, and no new attach succeeds
  EXPECT_EQ(reader.read(), not_connected_frame());
  EXPECT_FALSE(reader.connected());
  EXPECT_EQ(block.held(), 0);

  block.present = true;
  EXPECT_TRUE(reader.read().connected);
  reader.close();
  reader.close();
  EXPECT_EQ(block.held(), 0);
}

TEST_F(SharedMemoryReaderTest, SurvivesGarbageAndExtremeValues) {
  std::mt19937 rng(1234);
  for (int round = 0; round < 50; ++round) {
    for (auto& b : block.bytes) b = std::byte(rng() & 0xFFU);
    block.put_u32(FIELD(mVersion), 14);
    if (round % 2 == 0) {
      block.put_f32(FIELD(mSpeed), std::numeric_limits<float>::quiet_NaN());
      block.put_f32(FIELD(mCurrentTime), -std::numeric_limits<float>::infinity());
      block.put_f32(FIELD(mLastLapTimes), std::numeric_limits<float>::max());
    }
    const TelemetryFrame f = reader.read();
    ASSERT_TRUE(f.connected);
    EXPECT_TRUE(is_valid_utf8(f.track));
    EXPECT_TRUE(is_valid_utf8(f.car));
    EXPECT_LE(f.track.size(), STRING_LENGTH_MAX);
    EXPECT_TRUE(f.current_time_s >= 0.0 || f.current_time_s == -1.0 ||
                std::isnan(f.current_time_s));
  }
}

}  // namespace
}  // namespace pistaro
