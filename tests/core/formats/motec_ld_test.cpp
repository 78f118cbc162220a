/*
 * Tests the MoTeC .ld binary log writer and reader and the .ldx marker XML writer and reader. The
 * .ld tests read the written bytes with little-endian helpers of their own and check them against
 * fixed offsets. They also check that what is written reads back, that other tools' stored
 * conversions are applied, and that the writer refuses what the format cannot hold. Damaged or
 * truncated logs and overlong channel chains must each raise MotecFormatError with a telling
 * message. sample_session supplies the two-channel session most tests start from, and the damage
 * cases change copies of its bytes at offsets read from the file's own pointers.
 */
#include "core/formats/motec_ld.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace pistaro {
namespace {

// Offsets as the public open-source readers of the format give them, written out here on their
// own so that a slip in the writer's table cannot hide behind the same slip in the test.
constexpr std::size_t HEAD_SIZE = 1762;
// The event, venue and vehicle blocks follow the header back to back in the writer's output, so
// the channel descriptions start at the sum of the four sizes.
constexpr std::size_t EVENT_SIZE = 1154;
constexpr std::size_t VENUE_SIZE = 1100;
constexpr std::size_t VEHICLE_SIZE = 260;
// Each channel description takes 124 bytes and they lie one after another, so the i-th sits at
// meta + i·124.
constexpr std::size_t CHANNEL_SIZE = 124;

// Little-endian: the loop shifts in bytes from the highest address down, so bytes 40 00 00 00 give
// 0x40. Using at() means a read past the end throws std::out_of_range instead of reading beyond
// the buffer.
std::uint32_t u32(const std::string& b, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i)
    v = (v << 8) | static_cast<unsigned char>(b.at(at + static_cast<std::size_t>(i)));
  return v;
}
// Little-endian 16-bit read, low byte first.
std::uint16_t u16(const std::string& b, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(b.at(at)) |
                                    (static_cast<unsigned char>(b.at(at + 1)) << 8));
}
// Two's-complement view of the same bits, so 0xFFFF reads as -1. Used for the signed conversion
// fields: shift, multiplier, scale and decimals.
std::int16_t i16(const std::string& b, std::size_t at) {
  return static_cast<std::int16_t>(u16(b, at));
}
// Reinterprets the little-endian word's bits as an IEEE float, so 0x3F800000 reads as 1.0f.
float f32(const std::string& b, std::size_t at) { return std::bit_cast<float>(u32(b, at)); }
// The NUL-terminated text of a fixed field; the field must hold its NUL.
std::string field(const std::string& b, std::size_t at, std::size_t size) {
  const std::string s = b.substr(at, size);
  const std::size_t nul = s.find('\0');
  // EXPECT rather than ASSERT lets the test go on after a missing NUL. With npos, substr(0, npos)
  // then returns the whole field.
  EXPECT_NE(nul, std::string::npos) << "field at " << at << " has no NUL";
  return s.substr(0, nul);
}
// Writers mirroring u16 and u32. at() makes a write beyond the buffer throw rather than grow it.
void put16(std::string& b, std::size_t at, std::uint16_t v) {
  b.at(at) = static_cast<char>(v & 0xff);
  b.at(at + 1) = static_cast<char>(v >> 8);
}
void put32(std::string& b, std::size_t at, std::uint32_t v) {
  for (std::size_t i = 0; i < 4; ++i) b.at(at + i) = static_cast<char>((v >> (8 * i)) & 0xff);
}

// Two channels with different rates and counts: four speed floats at 60 Hz with one decimal, and
// three gears at 20 Hz. The speed data take 16 bytes, so the gear data start at data + 16.
MotecSession sample_session() {
  MotecSession s;
  s.driver = "Ana Piloto";
  s.vehicle = "Formula Vee";
  s.venue = "Interlagos";
  s.event = "Pistaro";
  s.session = "volta 42";
  s.comment = "1:32.456";
  s.date = "15/12/2025";
  s.time = "04:00:00";
  s.channels = {
      {"Ground Speed", "Speed", "km/h", 60, 1, {0.0, 100.5, 250.25, -3.0}},
      {"Gear", "Gear", "", 20, 0, {1, 2, 3}},
  };
  return s;
}

TEST(MotecLd, HeaderAndChannelBlocksFollowTheDocumentedLayout) {
  const std::string b = write_ld(sample_session());
  const std::size_t event = HEAD_SIZE;
  // 1762 + 1154 + 1100 + 260 = 4276 is where the channel descriptions begin, and data = 4276 +
  // 2·124 = 4524 is where the values begin.
  const std::size_t meta = event + EVENT_SIZE + VENUE_SIZE + VEHICLE_SIZE;
  const std::size_t data = meta + 2 * CHANNEL_SIZE;

  EXPECT_EQ(u32(b, 0), 0x40u);  // the marker
  EXPECT_EQ(u32(b, 8), meta);
  EXPECT_EQ(u32(b, 12), data);
  EXPECT_EQ(u32(b, 36), event);
  EXPECT_EQ(u16(b, 64), 1);
  EXPECT_EQ(u16(b, 66), 0x4240);
  EXPECT_EQ(u16(b, 68), 0xf);
  EXPECT_EQ(u32(b, 70), 0x1f44u);
  EXPECT_EQ(field(b, 74, 8), "ADL");
  EXPECT_EQ(u16(b, 82), 420);
  EXPECT_EQ(u32(b, 86), 2u);  // channels
  EXPECT_EQ(field(b, 94, 16), "15/12/2025");
  EXPECT_EQ(field(b, 126, 16), "04:00:00");
  EXPECT_EQ(field(b, 158, 64), "Ana Piloto");
  EXPECT_EQ(field(b, 222, 64), "Formula Vee");
  EXPECT_EQ(field(b, 350, 64), "Interlagos");
  EXPECT_EQ(u32(b, 1502), 0xc81a4u);
  EXPECT_EQ(field(b, 1572, 64), "1:32.456");

  // Event, its venue through a 16-bit pointer, the venue's vehicle through another.
  EXPECT_EQ(field(b, event, 64), "Pistaro");
  EXPECT_EQ(field(b, event + 64, 64), "volta 42");
  EXPECT_EQ(field(b, event + 128, 1024), "1:32.456");
  // The venue's offset is the last two bytes of the 1154-byte event block, and the vehicle's
  // offset is the last two bytes of the 1100-byte venue block.
  const std::size_t venue = u16(b, event + 1152);
  EXPECT_EQ(field(b, venue, 64), "Interlagos");
  const std::size_t vehicle = u16(b, venue + 1098);
  EXPECT_EQ(field(b, vehicle, 64), "Formula Vee");

  // The channel chain: previous/next pointers, data pointer and count, type, rate, conversion.
  struct Expected {
    std::uint32_t previous, next, data, count;
    std::uint16_t rate;
    std::int16_t decimals;
    const char *name, *short_name, *unit;
    std::vector<double> values;
  };
  const std::vector<Expected> channels = {
      {0,
       static_cast<std::uint32_t>(meta + CHANNEL_SIZE),
       static_cast<std::uint32_t>(data),
       4,
       60,
       1,
       "Ground Speed",
       "Speed",
       "km/h",
       {0.0, 100.5, 250.25, -3.0}},
      {static_cast<std::uint32_t>(meta),
       0,
       static_cast<std::uint32_t>(data + 16),
       3,
       20,
       0,
       "Gear",
       "Gear",
       "",
       {1, 2, 3}},
  };
  for (std::size_t i = 0; i < channels.size(); ++i) {
    SCOPED_TRACE(channels[i].name);
    // Descriptions are contiguous, so each one's offset follows from its index without walking the
    // next pointers. The pointers are checked separately just below.
    const std::size_t at = meta + i * CHANNEL_SIZE;
    const Expected& e = channels[i];
    EXPECT_EQ(u32(b, at), e.previous);
    EXPECT_EQ(u32(b, at + 4), e.next);
    EXPECT_EQ(u32(b, at + 8), e.data);
    EXPECT_EQ(u32(b, at + 12), e.count);
    EXPECT_EQ(u16(b, at + 18), 0x07);  // float
    EXPECT_EQ(u16(b, at + 20), 4);     // 32 bits
    EXPECT_EQ(u16(b, at + 22), e.rate);
    EXPECT_EQ(i16(b, at + 24), 0);  // shift
    EXPECT_EQ(i16(b, at + 26), 1);  // multiplier
    EXPECT_EQ(i16(b, at + 28), 1);  // scale
    EXPECT_EQ(i16(b, at + 30), e.decimals);
    EXPECT_EQ(field(b, at + 32, 32), e.name);
    EXPECT_EQ(field(b, at + 64, 8), e.short_name);
    EXPECT_EQ(field(b, at + 72, 12), e.unit);
    // Readers compute (raw / scale · 10^-decimals + shift) · multiplier.
    for (std::size_t k = 0; k < e.values.size(); ++k)
      EXPECT_FLOAT_EQ(f32(b, e.data + 4 * k) / std::pow(10.0, e.decimals), e.values[k]);
  }
  // Nothing follows the values: 16 bytes of speed and 12 of gear end the file.
  EXPECT_EQ(b.size(), data + 16 + 12);
}

TEST(MotecLd, ReadsBackWhatItWrites) {
  MotecSession s = sample_session();
  // The whole session is compared with ==, so every value must survive scaling exactly. With -2
  // decimals, 1200 is stored as 12 and -300 as -3, and 250.25·10 = 2502.5 is exact in a float.
  s.channels.push_back({"Altitude", "Alt", "m", 5, -2, {1200.0, -300.0}});  // hundreds kept
  const MotecSession back = read_ld(write_ld(s));
  EXPECT_EQ(back, s);

  // Texts longer than their field are cut, never in the middle of a UTF-8 character.
  s.channels = {{"Velocidade no solo de um carro muito rápido", "Veloc·x", "kg·m/s²·ã", 1, 0, {}}};
  // The 64-byte field keeps at most 63 bytes before its NUL. Byte 63 is the first half of 'ç', so
  // the cut falls back to 62.
  s.driver = std::string(62, 'a') + "çã";  // 'ç' ends at byte 64: it cannot fit with the NUL
  const MotecSession cut = read_ld(write_ld(s));
  EXPECT_EQ(cut.driver, std::string(62, 'a'));
  EXPECT_EQ(cut.channels.at(0).name, "Velocidade no solo de um carro");  // 31 bytes, trimmed
  // The 8-byte short-name field keeps 7 bytes. "Veloc·" is 5 + 2 bytes, so the 'x' is dropped.
  EXPECT_EQ(cut.channels.at(0).short_name, "Veloc·");
  // The 12-byte unit field keeps 11 bytes. "kg·m/s²·" is exactly 11 bytes, and the 2-byte 'ã' no
  // longer fits.
  EXPECT_EQ(cut.channels.at(0).unit, "kg·m/s²·");

  // No channels at all is a valid, empty log.
  s.channels.clear();
  EXPECT_TRUE(read_ld(write_ld(s)).channels.empty());
}

// Other tools store integers and half floats, with a shift, multiplier, scale and decimal places.
TEST(MotecLd, AppliesTheStoredConversionOfOtherTools) {
  MotecSession s = sample_session();
  s.channels = {{"Oil Temp", "OilT", "C", 10, 0, {0, 0}}};
  std::string b = write_ld(s);
  // The description and its data are found through the file's own pointers: the meta pointer at
  // offset 8, then the data pointer 8 bytes into the description.
  const std::size_t at = u32(b, 8);
  const std::size_t data = u32(b, at + 8);
  struct Case {
    std::uint16_t kind, width;
    std::int16_t shift, multiplier, scale, decimals;
    std::uint32_t raw0, raw1;
    double expected0, expected1;
  };
  // Traced cases. 1234/1·10⁻¹ = 123.4, and 16-bit -50 gives -5.0, so 2-byte ints are signed.
  // 1000/2·10⁻² = 5.0 and 3/2·10⁻² = 0.015. Half floats: 0x3C00 is 1.0 and 0xC100 is -2.5. 0x0001
  // is the smallest subnormal 2⁻²⁴ and 0x7BFF the largest finite half, 65504.
  const std::vector<Case> cases = {
      {0x03, 2, 0, 1, 1, 1, 1234, static_cast<std::uint16_t>(-50), 123.4, -5.0},
      {0x05, 4, 10, 2, 4, 0, 400, 0xFFFFFFFC, 220.0, 18.0},  // (400/4+10)·2, (-4/4+10)·2
      {0x00, 2, 0, 1, 2, 2, 1000, 3, 5.0, 0.015},
      {0x07, 2, 0, 1, 1, 0, 0x3C00, 0xC100, 1.0, -2.5},  // half floats
      {0x07, 2, 0, 1, 1, 0, 0x0001, 0x7BFF, std::ldexp(1.0, -24), 65504.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "kind " << c.kind << " width " << c.width);
    put16(b, at + 18, c.kind);
    put16(b, at + 20, c.width);
    put16(b, at + 24, static_cast<std::uint16_t>(c.shift));
    put16(b, at + 26, static_cast<std::uint16_t>(c.multiplier));
    put16(b, at + 28, static_cast<std::uint16_t>(c.scale));
    put16(b, at + 30, static_cast<std::uint16_t>(c.decimals));
    // The count stays 2, so 2-byte raws fill only the first 4 of the channel's 8 data bytes. Every
    // field a case depends on is rewritten, so b need not be reset between cases.
    if (c.width == 2) {
      put16(b, data, static_cast<std::uint16_t>(c.raw0));
      put16(b, data + 2, static_cast<std::uint16_t>(c.raw1));
    } else {
      put32(b, data, c.raw0);
      put32(b, data + 4, c.raw1);
    }
    const MotecChannel channel = read_ld(b).channels.at(0);
    ASSERT_EQ(channel.values.size(), 2u);
    EXPECT_DOUBLE_EQ(channel.values[0], c.expected0);
    EXPECT_DOUBLE_EQ(channel.values[1], c.expected1);
  }
}

TEST(MotecLd, WriterRefusesWhatTheFormatCannotHold) {
  MotecSession s = sample_session();
  // Each step undoes the previous fault before adding the next, so every throw comes from exactly
  // one out-of-range field.
  s.channels[1].rate_hz = 0;
  EXPECT_THROW(write_ld(s), MotecFormatError);
  s.channels[1].rate_hz = MOTEC_MAX_RATE_HZ + 1;
  EXPECT_THROW(write_ld(s), MotecFormatError);
  s.channels[1].rate_hz = 10;
  s.channels[1].decimal_places = -13;
  EXPECT_THROW(write_ld(s), MotecFormatError);
  s.channels[1].decimal_places = 13;
  EXPECT_THROW(write_ld(s), MotecFormatError);
  s.channels[1].decimal_places = 0;
  // Copies of channel 0 take the count one past MOTEC_MAX_CHANNELS while each channel stays valid.
  s.channels.resize(MOTEC_MAX_CHANNELS + 1, s.channels[0]);
  EXPECT_THROW(write_ld(s), MotecFormatError);

  // A value a float cannot hold is stored as 0, never as an infinity a reader would choke on.
  s = sample_session();
  s.channels[0].values = {std::numeric_limits<double>::quiet_NaN(), 1e300,
                          -std::numeric_limits<double>::infinity(), 7.5};
  // 1e300 overflows a float just as the infinity and NaN do, so all three come back as 0.
  EXPECT_EQ(read_ld(write_ld(s)).channels[0].values, (std::vector<double>{0, 0, 0, 7.5}));
}

// Broken files: each gives a MotecFormatError whose text names the fault, never a crash.
TEST(MotecLd, BrokenFilesGiveAClearError) {
  const std::string good = write_ld(sample_session());
  // The offsets are taken from the good file itself, so each harm lands on the real block.
  const std::size_t meta = u32(good, 8);
  const std::size_t second = meta + CHANNEL_SIZE;
  const std::size_t event = u32(good, 36);
  const std::size_t venue = u16(good, event + 1152);
  struct Case {
    const char* what;
    std::function<void(std::string&)> harm;
    const char* message;
  };
  // "channel cut" puts the first description 100 bytes before the end, short of its 124 bytes.
  // "chain loops back" points the second channel's next at the first.
  const std::vector<Case> cases = {
      {"empty", [](std::string& b) { b.clear(); }, "truncado"},
      {"header cut", [](std::string& b) { b.resize(HEAD_SIZE - 1); }, "truncado"},
      {"wrong marker", [](std::string& b) { put32(b, 0, 0x41); }, "não é um registro MoTeC"},
      {"text file", [](std::string& b) { b = std::string(3000, 'x'); }, "não é um registro MoTeC"},
      {"event outside",
       [&](std::string& b) { put32(b, 36, static_cast<std::uint32_t>(b.size() - 10)); }, "evento"},
      {"venue outside", [&](std::string& b) { put16(b, event + 1152, 0xFFFF); }, "circuito"},
      {"vehicle outside", [&](std::string& b) { put16(b, venue + 1098, 0xFFFF); }, "carro"},
      {"channel outside", [](std::string& b) { put32(b, 8, 0xFFFFFFF0); }, "fora do arquivo"},
      {"channel cut",
       [&](std::string& b) { put32(b, 8, static_cast<std::uint32_t>(b.size() - 100)); },
       "fora do arquivo"},
      {"chain loops to itself",
       [&](std::string& b) { put32(b, meta + 4, static_cast<std::uint32_t>(meta)); },
       "volta a um canal"},
      {"chain loops back",
       [&](std::string& b) { put32(b, second + 4, static_cast<std::uint32_t>(meta)); },
       "volta a um canal"},
      {"data outside", [&](std::string& b) { put32(b, meta + 8, 0xFFFFFFFF); }, "passam do fim"},
      {"count absurd", [&](std::string& b) { put32(b, meta + 12, 0xFFFFFFFF); }, "passam do fim"},
      {"rate zero", [&](std::string& b) { put16(b, meta + 22, 0); }, "frequência absurda"},
      {"rate absurd", [&](std::string& b) { put16(b, meta + 22, 50000); }, "frequência absurda"},
      {"unknown kind", [&](std::string& b) { put16(b, meta + 18, 0x09); }, "tipo de dado"},
      {"unknown width", [&](std::string& b) { put16(b, meta + 20, 8); }, "tipo de dado"},
      {"scale zero", [&](std::string& b) { put16(b, meta + 28, 0); }, "escala"},
      {"multiplier zero", [&](std::string& b) { put16(b, meta + 26, 0); }, "multiplicador"},
      {"decimals absurd", [&](std::string& b) { put16(b, meta + 30, 400); }, "casas decimais"},
      {"NaN value", [&](std::string& b) { put32(b, u32(b, meta + 8) + 4, 0x7FC00000); },
       "não é um número"},
      {"infinite value", [&](std::string& b) { put32(b, u32(b, meta + 8), 0xFF800000); },
       "não é um número"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string bytes = good;
    c.harm(bytes);
    // A case that does not throw is recorded and the loop goes on. An exception of another type
    // escapes and fails the test.
    try {
      read_ld(bytes);
      ADD_FAILURE() << "no error";
    } catch (const MotecFormatError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }
}

// Data come last, so every cut of the file loses something a pointer reaches.
TEST(MotecLd, EveryTruncationIsAnError) {
  const std::string good = write_ld(sample_session());
  // Every prefix shorter than the file, the empty one included, must throw. A string_view avoids
  // copying each prefix.
  for (std::size_t size = 0; size < good.size(); ++size)
    EXPECT_THROW(read_ld(std::string_view(good).substr(0, size)), MotecFormatError) << size;
}

TEST(MotecLd, LongChainsStopAtTheChannelLimit) {
  // Every description pointing to the next one, far beyond the limit, without a loop.
  const std::size_t count = MOTEC_MAX_CHANNELS + 2;
  // Blank descriptions are appended after the real file and the meta pointer is redirected to the
  // first of them, leaving the original channels unreached.
  std::string b = write_ld(sample_session());
  const std::size_t first = b.size();
  b.resize(first + count * CHANNEL_SIZE, '\0');
  put32(b, 8, static_cast<std::uint32_t>(first));
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t at = first + i * CHANNEL_SIZE;
    // Next pointers run forward only and the last is 0, so the chain ends without looping. Only
    // its length can be at fault.
    put32(b, at + 4, i + 1 < count ? static_cast<std::uint32_t>(at + CHANNEL_SIZE) : 0);
    // Valid kind, width, rate, multiplier and scale, with data pointer and count left at 0, so no
    // other check fires before the channel limit.
    put16(b, at + 18, 0x07);
    put16(b, at + 20, 4);
    put16(b, at + 22, 10);
    put16(b, at + 26, 1);
    put16(b, at + 28, 1);
  }
  try {
    read_ld(b);
    ADD_FAILURE() << "no error";
  } catch (const MotecFormatError& e) {
    EXPECT_NE(std::string(e.what()).find("canais demais"), std::string::npos) << e.what();
  }
}

TEST(MotecLdx, ReadsBackWhatItWrites) {
  MotecLapMarkers m;
  m.beacon_times_s = {0.0, 92.456, 185.0125};
  m.total_laps = 4;
  m.fastest_lap = 2;
  m.fastest_time_s = 92.456;
  const std::string text = write_ldx(m);
  // Marker times are written in microseconds with two decimals: 92.456 s becomes 92456000.00. The
  // fastest time is shown as minutes:seconds.milliseconds.
  EXPECT_NE(text.find("Time=\"92456000.00\""), std::string::npos) << text;
  EXPECT_NE(text.find("Value=\"1:32.456\""), std::string::npos) << text;
  const MotecLapMarkers back = read_ldx(text);
  EXPECT_EQ(back.beacon_times_s, m.beacon_times_s);
  EXPECT_EQ(back.total_laps, m.total_laps);
  EXPECT_EQ(back.fastest_lap, m.fastest_lap);
  ASSERT_TRUE(back.fastest_time_s.has_value());
  EXPECT_DOUBLE_EQ(*back.fastest_time_s, 92.456);

  // Empty markers, with no beacons and no details, must also read back equal.
  EXPECT_EQ(read_ldx(write_ldx(MotecLapMarkers{})), MotecLapMarkers{});
}

TEST(MotecLdx, ReadsOtherToolsFiles) {
  // A byte-order mark, a single-quoted declaration, a comment, entity and character references,
  // exponent notation and a CDATA section, all of which the reader must accept.
  const std::string text =
      "\xEF\xBB\xBF<?xml version='1.0' encoding='utf-8'?>\n"
      "<!-- written elsewhere -->\n"
      "<LDXFile Locale='x' Version='1.6'>\n"
      " <Layers><Layer><MarkerBlock>\n"
      "  <MarkerGroup Name=\"Beacons\" Index=\"1\">\n"
      "   <Marker Version=\"100\" ClassName=\"BCN\" Name=\"A &amp; B &#233;\" "
      "Time=\"1.22553e+09\"/>\n"
      "   <Marker Name=\"0, id=99\" Time=\"1100180000\" />\n"
      "   <Marker ClassName=\"SPL\" Time=\"5\"/>\n"
      "  </MarkerGroup>\n"
      " </MarkerBlock><RangeBlock/></Layer>\n"
      " <Details>\n"
      "  <String Id=\"Total Laps\" Value=\"12\"/>\n"
      "  <String Id=\"Fastest Time\" Value=\"02:05.350\"></String>\n"
      "  <String Id=\"Fastest Lap\" Value=\"seven\"/>\n"
      "  <String Id=\"Other\"><![CDATA[ <anything> ]]></String>\n"
      " </Details></Layers>\n"
      "</LDXFile>\n";
  const MotecLapMarkers m = read_ldx(text);
  // Ascending, the split marker left out; an unreadable detail is passed over.
  EXPECT_EQ(m.beacon_times_s, (std::vector<double>{1100.18, 1225.53}));
  EXPECT_EQ(m.total_laps, 12);
  EXPECT_EQ(m.fastest_lap, std::nullopt);
  ASSERT_TRUE(m.fastest_time_s.has_value());
  EXPECT_DOUBLE_EQ(*m.fastest_time_s, 125.35);
}

TEST(MotecLdx, BrokenFilesGiveAClearError) {
  // 101 nested elements counting LDXFile, each closed properly, so the only fault is the depth.
  const std::string deep = std::string("<LDXFile>") + [] {
    std::string s;
    for (int i = 0; i < 100; ++i) s += "<a>";
    for (int i = 0; i < 100; ++i) s += "</a>";
    return s;
  }() + "</LDXFile>";
  // An opening and closing path around a MarkerGroup, so single Marker elements can be tested
  // inside a document that is otherwise well formed.
  const std::string marker_group = "<LDXFile><Layers><Layer><MarkerBlock><MarkerGroup>";
  const std::string close = "</MarkerGroup></MarkerBlock></Layer></Layers></LDXFile>";
  struct Case {
    std::string text;
    const char* message;
  };
  // A negative, NaN, overflowing or suffixed Time is refused the same way, each with the
  // marker-time message.
  const std::vector<Case> cases = {
      {"", "nenhum elemento"},
      {"   \n", "nenhum elemento"},
      {"not xml at all", "fora do elemento"},
      {"<Other/>", "não é <LDXFile>"},
      {"<LDXFile>", "termina antes de fechar"},
      {"<LDXFile><Layers></LDXFile>", "não corresponde"},
      {"<LDXFile/><LDXFile/>", "mais de um elemento"},
      {"<LDXFile/>trailing", "fora do elemento"},
      {"<!DOCTYPE x [<!ENTITY a \"b\">]><LDXFile/>", "DOCTYPE"},
      {"<LDXFile a=\"1\" a=\"2\"/>", "se repete"},
      {"<LDXFile a=1/>", "aspas"},
      {"<LDXFile a=\"1/>", "não termina"},
      {"<LDXFile a=\"&bogus;\"/>", "desconhecida"},
      {"<LDXFile a=\"&#0;\"/>", "referência de caractere"},
      {"<LDXFile a=\"&#xD800;\"/>", "referência de caractere"},
      {"<LDXFile a=\"&amp\"/>", "não termina"},
      {"<LDXFile><!-- open", "comentário não termina"},
      {"<LDXFile", "termina no meio"},
      {"<LDXFile a", "termina no meio"},
      {"<LDXFile a=\"b\"c=\"d\"/>", "falta espaço"},
      {deep, "fundo demais"},
      {marker_group + "<Marker ClassName=\"BCN\"/>" + close, "não tem o atributo Time"},
      {marker_group + "<Marker Time=\"-5\"/>" + close, "tempo de um marcador"},
      {marker_group + "<Marker Time=\"nan\"/>" + close, "tempo de um marcador"},
      {marker_group + "<Marker Time=\"1e300\"/>" + close, "tempo de um marcador"},
      {marker_group + "<Marker Time=\"12s\"/>" + close, "tempo de um marcador"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 60));
    // Same pattern as the .ld cases: the message text must contain the expected phrase, and a
    // parse that succeeds is recorded as a failure.
    try {
      read_ldx(c.text);
      ADD_FAILURE() << "no error";
    } catch (const MotecFormatError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }
}

}  // namespace
}  // namespace pistaro
