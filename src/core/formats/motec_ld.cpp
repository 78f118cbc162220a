/*
 * Converts a MotecSession to and from the binary .ld log. write_ld works out every block's offset
 * first: the header at 0, then the event, venue and vehicle blocks, then one description per
 * channel, then each channel's values back to back. It fills a zeroed buffer through Writer,
 * little-endian. read_ld goes through Reader, which checks every block's range before reading it.
 * It follows the event→venue→vehicle pointers and the chain of channel descriptions, and turns
 * each stored number back into a value using the channel's kind, width, scale, decimals, shift and
 * multiplier. The motec_layout offsets are shared by both directions.
 */
#include "core/formats/motec_ld.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <unordered_set>
#include <utility>

#include "core/util/text.h"

// The layout of a .ld log, as the public open-source readers and writers document it: all numbers
// little-endian; a fixed header at 0; an event block, its venue and the venue's vehicle reached by
// pointers; channel descriptions chained by previous/next pointers; each channel's values stored
// as one run of 16- or 32-bit integers or floats.
namespace pistaro {
namespace motec_layout {

// read_ld refuses any input whose first 32-bit word differs from this.
inline constexpr std::uint32_t MARKER = 0x40;

// Header.
inline constexpr std::size_t HEAD_MARKER = 0;
// Pointers are absolute byte offsets in the file. A channel-meta pointer of 0 means the log has no
// channels, and read_ld then reads none.
inline constexpr std::size_t HEAD_CHANNEL_META = 8;
inline constexpr std::size_t HEAD_CHANNEL_DATA = 12;
inline constexpr std::size_t HEAD_EVENT = 36;
inline constexpr std::size_t HEAD_DEVICE_CONSTANTS = 64;  // three u16: 1, 0x4240, 0xf
inline constexpr std::size_t HEAD_DEVICE_SERIAL = 70;
inline constexpr std::size_t HEAD_DEVICE_TYPE = 74;  // 8 bytes
inline constexpr std::size_t HEAD_DEVICE_VERSION = 82;
inline constexpr std::size_t HEAD_DEVICE_CONSTANT = 84;
inline constexpr std::size_t HEAD_CHANNEL_COUNT = 86;
inline constexpr std::size_t HEAD_DATE = 94;      // 16 bytes
inline constexpr std::size_t HEAD_TIME = 126;     // 16 bytes
inline constexpr std::size_t HEAD_DRIVER = 158;   // 64 bytes
inline constexpr std::size_t HEAD_VEHICLE = 222;  // 64 bytes
inline constexpr std::size_t HEAD_VENUE = 350;    // 64 bytes
inline constexpr std::size_t HEAD_PRO_LOGGING = 1502;
inline constexpr std::size_t HEAD_COMMENT = 1572;  // 64 bytes
// The event block starts right at this offset, and read_ld refuses input shorter than this. Every
// header text field lies below it, so reading those fields needs no further bounds check.
inline constexpr std::size_t HEAD_SIZE = 1762;

// Event: name, session, long comment, then a 16-bit pointer to the venue.
inline constexpr std::size_t EVENT_NAME = 0;
inline constexpr std::size_t EVENT_SESSION = 64;
inline constexpr std::size_t EVENT_COMMENT = 128;  // 1024 bytes
// This pointer is only 16 bits wide, so the venue block must start within the first 65535 bytes.
// write_ld places it at 1762 + 1154 = 2916.
inline constexpr std::size_t EVENT_VENUE = 1152;
inline constexpr std::size_t EVENT_SIZE = 1154;

// Venue: name, then a 16-bit pointer to the vehicle.
inline constexpr std::size_t VENUE_NAME = 0;
// Also a 16-bit pointer. write_ld places the vehicle at 2916 + 1100 = 4016.
inline constexpr std::size_t VENUE_VEHICLE = 1098;
inline constexpr std::size_t VENUE_SIZE = 1100;

// Vehicle: id, weight, type, comment.
inline constexpr std::size_t VEHICLE_ID = 0;
inline constexpr std::size_t VEHICLE_WEIGHT = 192;
inline constexpr std::size_t VEHICLE_TYPE = 196;     // 32 bytes
inline constexpr std::size_t VEHICLE_COMMENT = 228;  // 32 bytes
inline constexpr std::size_t VEHICLE_SIZE = 260;

// Channel description.
inline constexpr std::size_t CHANNEL_PREVIOUS = 0;
// Descriptions form a doubly linked chain. read_ld follows only NEXT, and stops at 0.
inline constexpr std::size_t CHANNEL_NEXT = 4;
inline constexpr std::size_t CHANNEL_DATA = 8;
inline constexpr std::size_t CHANNEL_COUNT = 12;
inline constexpr std::size_t CHANNEL_ID = 16;
inline constexpr std::size_t CHANNEL_KIND = 18;   // 0x07 float; 0x00, 0x03, 0x05 integer
inline constexpr std::size_t CHANNEL_WIDTH = 20;  // bytes per value: 2 or 4
inline constexpr std::size_t CHANNEL_RATE = 22;
inline constexpr std::size_t CHANNEL_SHIFT = 24;
inline constexpr std::size_t CHANNEL_MULTIPLIER = 26;
inline constexpr std::size_t CHANNEL_SCALE = 28;
inline constexpr std::size_t CHANNEL_DECIMALS = 30;
inline constexpr std::size_t CHANNEL_NAME = 32;        // 32 bytes
inline constexpr std::size_t CHANNEL_SHORT_NAME = 64;  // 8 bytes
inline constexpr std::size_t CHANNEL_UNIT = 72;        // 12 bytes
inline constexpr std::size_t CHANNEL_SIZE = 124;

inline constexpr std::uint16_t KIND_FLOAT = 0x07;
inline constexpr std::uint16_t KIND_INTEGER = 0x03;
// write_ld numbers the channels from here upward in the order they are written. Even 4096 channels
// stay well inside 16 bits.
inline constexpr std::uint16_t FIRST_CHANNEL_ID = 0x2ee1;

}  // namespace motec_layout

namespace {

namespace L = motec_layout;

// Decimal places beyond this would turn every value into 0 or infinity.
constexpr int MAX_DECIMALS = 12;

// Builds the file in one buffer of the final size, already zeroed. Text fields rely on that zero
// fill for their terminating NUL and unused bytes. No write is range-checked, so write_ld sizes
// the buffer before any write.
class Writer {
 public:
  explicit Writer(std::size_t size) : bytes_(size, '\0') {}
  // Little-endian: low byte first.
  void u16(std::size_t at, std::uint16_t v) {
    bytes_[at] = static_cast<char>(v & 0xff);
    bytes_[at + 1] = static_cast<char>(v >> 8);
  }
  void i16(std::size_t at, std::int16_t v) { u16(at, static_cast<std::uint16_t>(v)); }
  void u32(std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
      bytes_[at + static_cast<std::size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xff);
  }
  // The text cut to leave room for the terminating NUL, never inside a UTF-8 character.
  void text(std::size_t at, std::size_t field, std::string_view s) {
    // Example with field 4 and "Ação" (bytes A, C3 A7, C3 A3, o): n starts at 3. s[3] is the lead
    // byte C3, not a continuation byte, so "Aç" is kept. With field 3, n starts at 2. s[2] is A7,
    // a continuation byte, so n steps back to 1 and only "A" is written.
    std::size_t n = std::min(s.size(), field - 1);
    while (n > 0 && n < s.size() && (static_cast<unsigned char>(s[n]) & 0xc0) == 0x80) --n;
    std::memcpy(bytes_.data() + at, s.data(), n);
  }
  // Moves the buffer out, leaving the Writer empty, so call it once at the end.
  std::string take() { return std::move(bytes_); }

 private:
  std::string bytes_;
};

// A view over the caller's bytes, which must outlive the Reader. The number readers do not check
// bounds; callers first check with fits or against HEAD_SIZE.
class Reader {
 public:
  explicit Reader(std::string_view bytes) : bytes_(bytes) {}
  std::size_t size() const { return bytes_.size(); }
  bool fits(std::uint64_t at, std::uint64_t length) const {
    // Compares length with size - at instead of computing at + length, so a huge offset or length
    // cannot wrap around. at is tested first so the subtraction cannot underflow.
    return at <= bytes_.size() && length <= bytes_.size() - at;
  }
  std::uint16_t u16(std::size_t at) const {
    return static_cast<std::uint16_t>(byte(at) | (byte(at + 1) << 8));
  }
  std::int16_t i16(std::size_t at) const { return static_cast<std::int16_t>(u16(at)); }
  std::uint32_t u32(std::size_t at) const {
    return static_cast<std::uint32_t>(byte(at)) | (static_cast<std::uint32_t>(byte(at + 1)) << 8) |
           (static_cast<std::uint32_t>(byte(at + 2)) << 16) |
           (static_cast<std::uint32_t>(byte(at + 3)) << 24);
  }
  // The text up to its first NUL, invalid UTF-8 dropped and white space trimmed.
  std::string text(std::size_t at, std::size_t field) const {
    // substr clamps a field that runs past the end. A field with no NUL is taken whole.
    std::string_view s = bytes_.substr(at, field);
    s = s.substr(0, s.find('\0'));
    return trim_unicode_whitespace(drop_invalid_utf8(s));
  }

 private:
  std::uint32_t byte(std::size_t at) const { return static_cast<unsigned char>(bytes_[at]); }
  std::string_view bytes_;
};

[[noreturn]] void fail(const std::string& what) { throw MotecFormatError(what); }

// Puts guillemets around a channel name inside error messages.
std::string quoted(std::string_view name) { return "«" + std::string(name) + "»"; }

// IEEE 754 half precision to double, subnormals, infinities and NaN included.
double half_to_double(std::uint16_t h) {
  const int sign = (h >> 15) != 0 ? -1 : 1;
  const int exponent = (h >> 10) & 0x1f;
  const int fraction = h & 0x3ff;
  // Subnormal: fraction·2⁻²⁴. Zero falls here too, as ±0.
  if (exponent == 0) return sign * std::ldexp(fraction, -24);
  if (exponent == 31)
    return fraction == 0 ? sign * std::numeric_limits<double>::infinity()
                         : std::numeric_limits<double>::quiet_NaN();
  // Normal: (1024 + fraction)·2^(exponent−25). Example: 0x3C00 has exponent 15 and fraction 0,
  // giving 1024·2⁻¹⁰ = 1.
  return sign * std::ldexp(fraction + 1024, exponent - 25);
}

// Exact for the exponents allowed (|exponent| <= MAX_DECIMALS), unlike some libraries' pow.
double power_of_ten(int exponent) {
  double p = 1.0;
  // Returns 10^|exponent|, never a fraction. Callers multiply or divide depending on the sign of
  // decimal_places; for example, −2 gives 100.
  for (int i = 0; i < (exponent < 0 ? -exponent : exponent); ++i) p *= 10.0;
  return p;
}

void write_channel(Writer& out, std::size_t at, std::size_t index, std::size_t count,
                   std::uint32_t data_at, const MotecChannel& channel) {
  // Descriptions are contiguous, so the previous one sits exactly CHANNEL_SIZE bytes earlier. The
  // first one has 0.
  out.u32(at + L::CHANNEL_PREVIOUS,
          index == 0 ? 0 : static_cast<std::uint32_t>(at - L::CHANNEL_SIZE));
  // The last one gets 0, which ends read_ld's loop.
  out.u32(at + L::CHANNEL_NEXT,
          index + 1 == count ? 0 : static_cast<std::uint32_t>(at + L::CHANNEL_SIZE));
  out.u32(at + L::CHANNEL_DATA, data_at);
  out.u32(at + L::CHANNEL_COUNT, static_cast<std::uint32_t>(channel.values.size()));
  out.u16(at + L::CHANNEL_ID, static_cast<std::uint16_t>(L::FIRST_CHANNEL_ID + index));
  // Every channel is written as 32-bit floats with shift 0, multiplier 1 and scale 1. Reading our
  // own file therefore only undoes the decimals.
  out.u16(at + L::CHANNEL_KIND, L::KIND_FLOAT);
  out.u16(at + L::CHANNEL_WIDTH, 4);
  out.u16(at + L::CHANNEL_RATE, static_cast<std::uint16_t>(channel.rate_hz));
  out.i16(at + L::CHANNEL_SHIFT, 0);
  out.i16(at + L::CHANNEL_MULTIPLIER, 1);
  out.i16(at + L::CHANNEL_SCALE, 1);
  // write_ld has already checked this is within ±MAX_DECIMALS, so the cast cannot overflow.
  out.i16(at + L::CHANNEL_DECIMALS, static_cast<std::int16_t>(channel.decimal_places));
  out.text(at + L::CHANNEL_NAME, 32, channel.name);
  out.text(at + L::CHANNEL_SHORT_NAME, 8, channel.short_name);
  out.text(at + L::CHANNEL_UNIT, 12, channel.unit);
}

}  // namespace

std::string write_ld(const MotecSession& session) {
  // Checked before anything else, so that the 16-bit channel ids and the layout stay within their
  // ranges.
  if (session.channels.size() > MOTEC_MAX_CHANNELS)
    fail("O registro MoTeC teria canais demais (" + std::to_string(session.channels.size()) +
         "; o máximo é " + std::to_string(MOTEC_MAX_CHANNELS) + ").");
  const std::size_t event_at = L::HEAD_SIZE;
  const std::size_t venue_at = event_at + L::EVENT_SIZE;
  const std::size_t vehicle_at = venue_at + L::VENUE_SIZE;
  const std::size_t meta_at = vehicle_at + L::VEHICLE_SIZE;
  // Example with 10 channels: event 1762, venue 2916, vehicle 4016, metadata 4276, values from
  // 4276 + 10·124 = 5516.
  const std::size_t data_at = meta_at + session.channels.size() * L::CHANNEL_SIZE;
  std::uint64_t size = data_at;
  for (const MotecChannel& channel : session.channels) {
    if (channel.rate_hz < 1 || channel.rate_hz > MOTEC_MAX_RATE_HZ)
      fail("O canal " + quoted(channel.name) + " tem uma frequência inválida (" +
           std::to_string(channel.rate_hz) + " Hz).");
    if (channel.decimal_places < -MAX_DECIMALS || channel.decimal_places > MAX_DECIMALS)
      fail("O canal " + quoted(channel.name) + " tem casas decimais inválidas (" +
           std::to_string(channel.decimal_places) + ").");
    // Summed in 64 bits, so a very large channel cannot wrap the total before the 4 GB check.
    size += 4ull * channel.values.size();
  }
  // Pointers are 32-bit.
  if (size > std::numeric_limits<std::uint32_t>::max()) fail("O registro MoTeC passaria de 4 GB.");

  Writer out(static_cast<std::size_t>(size));
  out.u32(L::HEAD_MARKER, L::MARKER);
  // With no channels, a 0 pointer tells the reader the chain is empty.
  out.u32(L::HEAD_CHANNEL_META, session.channels.empty() ? 0 : static_cast<std::uint32_t>(meta_at));
  out.u32(L::HEAD_CHANNEL_DATA, static_cast<std::uint32_t>(data_at));
  out.u32(L::HEAD_EVENT, static_cast<std::uint32_t>(event_at));
  // The logger's identity: fixed values that the analysis expects of a file it opens.
  out.u16(L::HEAD_DEVICE_CONSTANTS, 1);
  out.u16(L::HEAD_DEVICE_CONSTANTS + 2, 0x4240);
  out.u16(L::HEAD_DEVICE_CONSTANTS + 4, 0xf);
  out.u32(L::HEAD_DEVICE_SERIAL, 0x1f44);
  out.text(L::HEAD_DEVICE_TYPE, 8, "ADL");
  out.u16(L::HEAD_DEVICE_VERSION, 420);
  out.u16(L::HEAD_DEVICE_CONSTANT, 0xadb0);
  out.u32(L::HEAD_CHANNEL_COUNT, static_cast<std::uint32_t>(session.channels.size()));
  out.text(L::HEAD_DATE, 16, session.date);
  out.text(L::HEAD_TIME, 16, session.time);
  out.text(L::HEAD_DRIVER, 64, session.driver);
  out.text(L::HEAD_VEHICLE, 64, session.vehicle);
  out.text(L::HEAD_VENUE, 64, session.venue);
  out.u32(L::HEAD_PRO_LOGGING, 0xc81a4);
  out.text(L::HEAD_COMMENT, 64, session.comment);

  out.text(event_at + L::EVENT_NAME, 64, session.event);
  out.text(event_at + L::EVENT_SESSION, 64, session.session);
  // The comment is written both to the 64-byte header field and to the event's 1024-byte field.
  // read_ld uses the event copy only when the header copy is empty.
  out.text(event_at + L::EVENT_COMMENT, 1024, session.comment);
  // Both 16-bit pointers fit, because the fixed layout puts these blocks at 2916 and 4016.
  out.u16(event_at + L::EVENT_VENUE, static_cast<std::uint16_t>(venue_at));
  out.text(venue_at + L::VENUE_NAME, 64, session.venue);
  out.u16(venue_at + L::VENUE_VEHICLE, static_cast<std::uint16_t>(vehicle_at));
  out.text(vehicle_at + L::VEHICLE_ID, 64, session.vehicle);

  // A single cursor walks through the value area, so each channel's run starts where the previous
  // one ended. This matches the data_at written into its description.
  std::size_t data = data_at;
  for (std::size_t i = 0; i < session.channels.size(); ++i) {
    const MotecChannel& channel = session.channels[i];
    write_channel(out, meta_at + i * L::CHANNEL_SIZE, i, session.channels.size(),
                  static_cast<std::uint32_t>(data), channel);
    // Stored as value·10^decimals, which the reader's division by 10^decimals undoes.
    const double factor = power_of_ten(channel.decimal_places);
    for (const double value : channel.values) {
      // Example: decimals 1 and 250.25 stores 2502.5. Decimals −1 and 2500 stores 250, which the
      // reader multiplies back by 10.
      const double stored = channel.decimal_places >= 0 ? value * factor : value / factor;
      // Anything that is not finite, or too large for a float, is stored as 0 instead.
      const float f = std::isfinite(stored) && std::abs(stored) <= std::numeric_limits<float>::max()
                          ? static_cast<float>(stored)
                          : 0.0f;
      out.u32(data, std::bit_cast<std::uint32_t>(f));
      data += 4;
    }
  }
  return out.take();
}

MotecSession read_ld(std::string_view bytes) {
  const Reader in(bytes);
  // This check also guarantees that every header offset read below lies inside the input.
  if (in.size() < L::HEAD_SIZE)
    fail("O arquivo .ld está truncado: tem " + std::to_string(in.size()) +
         " bytes, menos que o cabeçalho de um registro MoTeC.");
  if (in.u32(L::HEAD_MARKER) != L::MARKER)
    fail("O arquivo não é um registro MoTeC (.ld): o marcador inicial não confere.");

  MotecSession session;
  session.date = in.text(L::HEAD_DATE, 16);
  session.time = in.text(L::HEAD_TIME, 16);
  session.driver = in.text(L::HEAD_DRIVER, 64);
  session.vehicle = in.text(L::HEAD_VEHICLE, 64);
  session.venue = in.text(L::HEAD_VENUE, 64);
  session.comment = in.text(L::HEAD_COMMENT, 64);

  // A 0 event pointer leaves event, session and the event comment empty.
  if (const std::uint32_t event_at = in.u32(L::HEAD_EVENT); event_at != 0) {
    if (!in.fits(event_at, L::EVENT_SIZE))
      fail("O arquivo .ld está corrompido: o bloco do evento aponta para fora do arquivo.");
    session.event = in.text(event_at + L::EVENT_NAME, 64);
    session.session = in.text(event_at + L::EVENT_SESSION, 64);
    if (session.comment.empty()) session.comment = in.text(event_at + L::EVENT_COMMENT, 1024);
    if (const std::uint16_t venue_at = in.u16(event_at + L::EVENT_VENUE); venue_at != 0) {
      if (!in.fits(venue_at, L::VENUE_SIZE))
        fail("O arquivo .ld está corrompido: o bloco do circuito aponta para fora do arquivo.");
      // The venue block's name replaces the header's venue only when it is not empty. The vehicle
      // name follows the same rule.
      if (std::string venue = in.text(venue_at + L::VENUE_NAME, 64); !venue.empty())
        session.venue = std::move(venue);
      if (const std::uint16_t vehicle_at = in.u16(venue_at + L::VENUE_VEHICLE); vehicle_at != 0) {
        if (!in.fits(vehicle_at, L::VEHICLE_SIZE))
          fail("O arquivo .ld está corrompido: o bloco do carro aponta para fora do arquivo.");
        if (std::string vehicle = in.text(vehicle_at + L::VEHICLE_ID, 64); !vehicle.empty())
          session.vehicle = std::move(vehicle);
      }
    }
  }

  // Offsets already visited. A chain that points back to one of them would loop forever, so it is
  // refused. The set's size also caps the channel count.
  std::unordered_set<std::uint32_t> seen;
  for (std::uint32_t at = in.u32(L::HEAD_CHANNEL_META); at != 0;) {
    if (!seen.insert(at).second)
      fail("O arquivo .ld está corrompido: a lista de canais volta a um canal já lido.");
    if (seen.size() > MOTEC_MAX_CHANNELS)
      fail("O arquivo .ld tem canais demais (mais de " + std::to_string(MOTEC_MAX_CHANNELS) + ").");
    if (!in.fits(at, L::CHANNEL_SIZE))
      fail(
          "O arquivo .ld está truncado ou corrompido: a descrição de um canal aponta para fora "
          "do arquivo.");
    MotecChannel channel;
    channel.name = in.text(at + L::CHANNEL_NAME, 32);
    channel.short_name = in.text(at + L::CHANNEL_SHORT_NAME, 8);
    channel.unit = in.text(at + L::CHANNEL_UNIT, 12);
    const std::string name = quoted(channel.name);
    channel.rate_hz = in.u16(at + L::CHANNEL_RATE);
    if (channel.rate_hz < 1 || channel.rate_hz > MOTEC_MAX_RATE_HZ)
      fail("O canal " + name + " tem uma frequência absurda (" + std::to_string(channel.rate_hz) +
           " Hz).");
    const std::uint16_t kind = in.u16(at + L::CHANNEL_KIND);
    const std::uint16_t width = in.u16(at + L::CHANNEL_WIDTH);
    const bool is_float = kind == L::KIND_FLOAT;
    // Three integer kinds are accepted, and all are read as signed values of the stated width.
    const bool is_integer = kind == 0x00 || kind == 0x03 || kind == 0x05;
    if ((!is_float && !is_integer) || (width != 2 && width != 4))
      fail("O canal " + name + " usa um tipo de dado desconhecido (" + std::to_string(kind) + "/" +
           std::to_string(width) + ").");
    const int shift = in.i16(at + L::CHANNEL_SHIFT);
    const int multiplier = in.i16(at + L::CHANNEL_MULTIPLIER);
    const int scale = in.i16(at + L::CHANNEL_SCALE);
    const int decimals = in.i16(at + L::CHANNEL_DECIMALS);
    // Scale is a divisor, and a zero multiplier would flatten every value; both are refused.
    if (scale == 0 || multiplier == 0)
      fail("O canal " + name + " tem escala ou multiplicador zero.");
    if (decimals < -MAX_DECIMALS || decimals > MAX_DECIMALS)
      fail("O canal " + name + " tem casas decimais absurdas (" + std::to_string(decimals) + ").");
    channel.decimal_places = decimals;
    const std::uint32_t data_at = in.u32(at + L::CHANNEL_DATA);
    const std::uint32_t count = in.u32(at + L::CHANNEL_COUNT);
    // count·width is computed in 64 bits, so a forged count cannot wrap around and pass the check.
    // This also bounds the reserve below by the file size.
    if (!in.fits(data_at, static_cast<std::uint64_t>(count) * width))
      fail("O arquivo .ld está truncado ou corrompido: os valores do canal " + name +
           " passam do fim do arquivo.");
    // Division by exact powers of ten, so that 2502.5 with one decimal reads 250.25 exactly.
    const double ten_power = power_of_ten(decimals);
    channel.values.reserve(count);
    for (std::uint32_t i = 0; i < count; ++i) {
      const std::size_t p = data_at + static_cast<std::size_t>(i) * width;
      double raw = 0.0;
      if (is_float)
        raw = width == 2 ? half_to_double(in.u16(p))
                         : static_cast<double>(std::bit_cast<float>(in.u32(p)));
      else
        raw = width == 2 ? in.i16(p) : static_cast<double>(static_cast<std::int32_t>(in.u32(p)));
      // Example: a float 2502.5 with scale 1 and decimals 1 gives 250.25. An integer 250 with
      // decimals −1 gives 2500.
      const double scaled = decimals >= 0 ? raw / scale / ten_power : raw / scale * ten_power;
      // Shift is added before the multiplier, so shift 5 with multiplier 2 turns a scaled 10 into
      // 30.
      const double value = (scaled + shift) * multiplier;
      // Catches NaN or infinity stored in float channels, and results pushed out of range by
      // scale, shift or multiplier.
      if (!std::isfinite(value))
        fail("O canal " + name + " tem um valor que não é um número finito (amostra " +
             std::to_string(i + 1) + ").");
      channel.values.push_back(value);
    }
    session.channels.push_back(std::move(channel));
    // Channels come out in chain order, which is the order write_ld wrote them.
    at = in.u32(at + L::CHANNEL_NEXT);
  }
  return session;
}

}  // namespace pistaro
