#include "app/check_mode.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>

#include "test_support/byte_view_platform.h"

namespace pistaro {
namespace {

#define FIELD(name) offsetof(SharedMemory, name)

// A game that writes its block: each wait of the check moves the counter on by one update.
CheckSleep live_game(ByteViewPlatform& block) {
  return [&block](double) {
    std::uint32_t sequence = 0;
    std::memcpy(&sequence, block.bytes.data() + FIELD(mSequenceNumber), sizeof sequence);
    block.put_u32(FIELD(mSequenceNumber), sequence + 2);
  };
}

// A clock that only the check's waits move: what it waits is what has passed.
struct FakeTime {
  double now_s = 100.0;
  MonotonicSeconds clock() {
    return [this] { return now_s; };
  }
  CheckSleep sleep() {
    return [this](double seconds) { now_s += seconds; };
  }
};

const char* const NOT_FOUND_WINDOWS =
    "Shared Memory não encontrada.\n"
    "1) Abra o Automobilista 2\n"
    "2) Options > System > Shared Memory = Project CARS 2\n"
    "3) Entre em qualquer sessão e rode --check de novo\n";

TEST(CheckMode, NotFoundPrintsTheFourHints) {
  ByteViewPlatform block;
  block.present = false;
  AMS2SharedMemoryReader reader("unused", block);
  std::ostringstream out;
  EXPECT_EQ(run_check_mode(reader, out, GameHost::WINDOWS), 1);
  EXPECT_EQ(out.str(), NOT_FOUND_WINDOWS);
}

TEST(CheckMode, UnfilledBlockCountsAsNotFound) {
  ByteViewPlatform block;  // zeros: version 0
  AMS2SharedMemoryReader reader("unused", block);
  std::ostringstream out;
  EXPECT_EQ(run_check_mode(reader, out, GameHost::WINDOWS, live_game(block)), 1);
  EXPECT_EQ(out.str().rfind("Shared Memory não encontrada.\n", 0), 0U);
}

TEST(CheckMode, ConnectedReportsTheSevenLines) {
  ByteViewPlatform block;
  block.put_u32(FIELD(mVersion), 14);
  block.put_u32(FIELD(mGameState), 2);
  block.put_text(FIELD(mTrackLocation), "  Interlagos");
  block.put_text(FIELD(mCarName), "Stock Car Pro");
  block.put_f32(FIELD(mSpeed), 50.0f);
  block.put_f32(FIELD(mThrottle), 0.757f);
  block.put_f32(FIELD(mBrake), 0.125f);  // exactly halfway: rounds to even
  AMS2SharedMemoryReader reader("unused", block);
  std::ostringstream out;
  EXPECT_EQ(run_check_mode(reader, out, GameHost::WINDOWS, live_game(block)), 0);
  EXPECT_EQ(out.str(),
            "Conectado · mmap size=20700 bytes\n"
            "Versão shared memory: 14\n"
            "Game state: 2\n"
            "Pista: Interlagos\n"
            "Carro: Stock Car Pro\n"
            "Velocidade: 180.0 km/h\n"
            "Throttle=0.76  Brake=0.12\n");
  EXPECT_FALSE(reader.connected());
  EXPECT_EQ(block.held(), 0);
}

TEST(CheckMode, EmptyNamesShowADash) {
  ByteViewPlatform block;
  block.put_u32(FIELD(mVersion), 15);
  block.put_text(FIELD(mTrackLocation), " \t ");
  block.put_f32(FIELD(mSpeed), -0.01f);
  AMS2SharedMemoryReader reader("unused", block);
  std::ostringstream out;
  EXPECT_EQ(run_check_mode(reader, out, GameHost::WINDOWS, live_game(block)), 0);
  EXPECT_EQ(out.str(),
            "Conectado · mmap size=20700 bytes\n"
            "Versão shared memory: 15\n"
            "Game state: 0\n"
            "Pista: —\n"
            "Carro: —\n"
            "Velocidade: -0.0 km/h\n"
            "Throttle=0.00  Brake=0.00\n");
}

// Names from the block reach the terminal without a control character: each becomes U+FFFD.
TEST(CheckMode, ControlCharactersInNamesAreReplaced) {
  const struct {
    const char* raw;
    const char* shown;
  } cases[] = {
      {"\x1b[31mRed\x1b[0m", "\uFFFD[31mRed\uFFFD[0m"},
      {"Bell\x07Ring", "Bell\uFFFDRing"},
      {"Back\bspace\rCR", "Back\uFFFDspace\uFFFDCR"},
      {"Del\x7f", "Del\uFFFD"},
      {"C1 \xc2\x9b"
       "2J",
       "C1 \uFFFD"
       "2J"},  // U+009B, the one-character escape introducer
      {"S\xc3\xa3o Paulo", "S\u00e3o Paulo"},
  };
  for (const auto& c : cases) {
    ByteViewPlatform block;
    block.put_u32(FIELD(mVersion), 14);
    block.put_text(FIELD(mTrackLocation), c.raw);
    block.put_text(FIELD(mCarName), c.raw);
    AMS2SharedMemoryReader reader("unused", block);
    std::ostringstream out;
    ASSERT_EQ(run_check_mode(reader, out, GameHost::WINDOWS, live_game(block)), 0);
    const std::string text = out.str();
    EXPECT_NE(text.find(std::string("Pista: ") + c.shown + "\n"), std::string::npos) << text;
    EXPECT_NE(text.find(std::string("Carro: ") + c.shown + "\n"), std::string::npos) << text;
    for (char ch : text) {
      const auto byte = static_cast<unsigned char>(ch);
      EXPECT_TRUE(byte >= 0x20 || byte == '\n') << static_cast<int>(byte) << " in " << text;
      EXPECT_NE(byte, 0x7F);
    }
  }
}

// Under Proton the block reaches Linux only through the launcher's bridge: the hints say so.
TEST(CheckMode, NotFoundUnderProtonNamesTheSteamLaunchOption) {
  ByteViewPlatform block;
  block.present = false;
  AMS2SharedMemoryReader reader("unused", block);
  std::ostringstream out;
  EXPECT_EQ(run_check_mode(reader, out, GameHost::PROTON), 1);
  EXPECT_EQ(out.str(),
            "Shared Memory não encontrada.\n"
            "1) Abra o Automobilista 2\n"
            "2) Options > System > Shared Memory = Project CARS 2\n"
            "3) Na Steam: Automobilista 2 > Propriedades > Opções de inicialização = "
            "pistaro-proton %command%\n"
            "4) Entre em qualquer sessão e rode --check de novo\n");
}

// A block nobody writes any more (the game closed while the overlay held it, a mirror left by a
// killed bridge) is no game: its own text and status 3, never "Conectado".
TEST(CheckMode, BlockWhoseCounterStandsStillIsNotALiveGame) {
  const struct {
    GameHost host;
    const char* text;
  } cases[] = {
      {GameHost::WINDOWS,
       "Shared Memory encontrada, mas parada: ninguém a atualiza há 2 s.\n"
       "O Automobilista 2 fechou ou travou e deixou o bloco para trás.\n"
       "1) Abra o Automobilista 2 e entre em qualquer sessão\n"
       "2) Rode --check de novo\n"},
      {GameHost::PROTON,
       "Shared Memory encontrada, mas parada: ninguém a atualiza há 2 s.\n"
       "O Automobilista 2 fechou ou travou e deixou o bloco para trás.\n"
       "1) Abra o Automobilista 2 e entre em qualquer sessão\n"
       "2) Sem o jogo aberto, um espelho de uma ponte encerrada à força: remova "
       "/dev/shm/$pcars2$\n"
       "3) Rode --check de novo\n"},
  };
  for (const auto& c : cases) {
    ByteViewPlatform block;
    block.put_u32(FIELD(mVersion), 14);
    block.put_u32(FIELD(mSequenceNumber), 40);
    block.put_f32(FIELD(mSpeed), 50.0f);  // the last frame the game left: no speed to report
    FakeTime time;
    AMS2SharedMemoryReader reader("unused", block, time.clock());
    std::ostringstream out;
    EXPECT_EQ(run_check_mode(reader, out, c.host, time.sleep()), 3);
    EXPECT_EQ(out.str(), c.text);
    // It watched for the overlay's whole stale time, and not much longer.
    EXPECT_GE(time.now_s - 100.0, AMS2SharedMemoryReader::STALE_AFTER_S);
    EXPECT_LE(time.now_s - 100.0, AMS2SharedMemoryReader::STALE_AFTER_S + 2 * CHECK_POLL_S);
    EXPECT_EQ(block.held(), 0);
  }
}

// The watch ends even when no time seems to pass (a clock that stands still).
TEST(CheckMode, StillCounterEndsTheWatchWhateverTheClock) {
  ByteViewPlatform block;
  block.put_u32(FIELD(mVersion), 14);
  AMS2SharedMemoryReader reader("unused", block, [] { return 5.0; });
  std::ostringstream out;
  int waits = 0;
  EXPECT_EQ(run_check_mode(reader, out, GameHost::WINDOWS, [&](double) { ++waits; }), 3);
  EXPECT_GT(waits, 0);
  EXPECT_LE(waits, 100);
}

// A game that writes slowly (a loading screen) is still live: one move within the stale time.
TEST(CheckMode, ACounterThatMovesLateIsLive) {
  ByteViewPlatform block;
  block.put_u32(FIELD(mVersion), 14);
  block.put_u32(FIELD(mGameState), 1);
  FakeTime time;
  AMS2SharedMemoryReader reader("unused", block, time.clock());
  std::ostringstream out;
  const int status = run_check_mode(reader, out, GameHost::WINDOWS, [&](double seconds) {
    time.now_s += seconds;
    if (time.now_s >= 101.5) block.put_u32(FIELD(mSequenceNumber), 2);
  });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(out.str().rfind("Conectado · mmap size=20700 bytes\nVersão shared memory: 14\n", 0), 0U)
      << out.str();
}

// The block going away while the check watches it is no game either.
TEST(CheckMode, BlockThatGoesAwayDuringTheWatchIsNotFound) {
  ByteViewPlatform block;
  block.put_u32(FIELD(mVersion), 14);
  AMS2SharedMemoryReader reader("unused", block);
  std::ostringstream out;
  EXPECT_EQ(run_check_mode(reader, out, GameHost::WINDOWS, [&](double) { block.present = false; }),
            1);
  EXPECT_EQ(out.str(), NOT_FOUND_WINDOWS);
  EXPECT_EQ(block.held(), 0);
}

}  // namespace
}  // namespace pistaro
