#include "app/check_mode.h"

#include <gtest/gtest.h>

#include <sstream>

#include "test_support/byte_view_platform.h"

namespace pistaro {
namespace {

#define FIELD(name) offsetof(SharedMemory, name)

TEST(CheckMode, NotFoundPrintsTheFourHints) {
  ByteViewPlatform block;
  block.present = false;
  AMS2SharedMemoryReader reader("unused", block);
  std::ostringstream out;
  EXPECT_EQ(run_check_mode(reader, out), 1);
  EXPECT_EQ(out.str(),
            "Shared Memory não encontrada.\n"
            "1) Abra o Automobilista 2\n"
            "2) Options > System > Shared Memory = Project CARS 2\n"
            "3) Entre em qualquer sessão e rode --check de novo\n");
}

TEST(CheckMode, UnfilledBlockCountsAsNotFound) {
  ByteViewPlatform block;  // zeros: version 0
  AMS2SharedMemoryReader reader("unused", block);
  std::ostringstream out;
  EXPECT_EQ(run_check_mode(reader, out), 1);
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
  EXPECT_EQ(run_check_mode(reader, out), 0);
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
  EXPECT_EQ(run_check_mode(reader, out), 0);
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
    ASSERT_EQ(run_check_mode(reader, out), 0);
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

}  // namespace
}  // namespace pistaro
