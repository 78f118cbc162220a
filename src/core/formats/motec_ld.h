#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace pistaro {

// A file that is not a MoTeC log we can read (truncated, wrong marker, pointers out of the file,
// absurd rates or counts, a channel chain that loops, bad XML). The text is for the user, in
// Portuguese, and names what was wrong.
class MotecFormatError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// One channel of a log: a steady series of values at rate_hz, starting at the log's start.
struct MotecChannel {
  std::string name;        // at most 31 bytes in the file ("Ground Speed")
  std::string short_name;  // at most 7 bytes ("Speed")
  std::string unit;        // at most 11 bytes ("km/h")
  int rate_hz = 0;         // samples per second, 1..MOTEC_MAX_RATE_HZ
  int decimal_places = 0;  // how many decimals the analysis shows; the values keep full precision
  std::vector<double> values;

  bool operator==(const MotecChannel&) const = default;
};

// A session log (.ld): who, what, where and when, and its channels. Texts are written as they are
// up to the field's size (longer ones are cut at a UTF-8 character boundary).
struct MotecSession {
  std::string driver;
  std::string vehicle;
  std::string venue;
  std::string event;
  std::string session;
  std::string comment;  // the log's short comment
  std::string date;     // "dd/mm/yyyy"
  std::string time;     // "hh:mm:ss"
  std::vector<MotecChannel> channels;

  bool operator==(const MotecSession&) const = default;
};

// The markers of the companion file (.ldx): the beacon times that split the log into laps, in
// seconds from the log's start, ascending, and the details the analysis shows in its summary.
struct MotecLapMarkers {
  std::vector<double> beacon_times_s;
  std::optional<int> total_laps;
  std::optional<int> fastest_lap;  // 1-based, as the analysis counts
  std::optional<double> fastest_time_s;

  bool operator==(const MotecLapMarkers&) const = default;
};

inline constexpr int MOTEC_MAX_RATE_HZ = 10000;
inline constexpr std::size_t MOTEC_MAX_CHANNELS = 4096;

// The .ld bytes of the session. Values are stored as 32-bit floats (non-finite ones as 0). Throws
// MotecFormatError when a channel's rate is outside 1..MOTEC_MAX_RATE_HZ or there are more than
// MOTEC_MAX_CHANNELS channels.
std::string write_ld(const MotecSession& session);

// Reads .ld bytes (ours or another tool's: 16- and 32-bit integers and floats, with their scale,
// shift, multiplier and decimal places applied). Never reads outside `bytes`; throws
// MotecFormatError on anything it cannot trust, a value that is not a finite number included.
// The values take up to four times the size of `bytes` in memory: callers bound the file's size.
MotecSession read_ld(std::string_view bytes);

// The .ldx text (XML) of the markers.
std::string write_ldx(const MotecLapMarkers& markers);

// Reads .ldx text: the beacon markers and the summary details; other elements are passed over.
// Throws MotecFormatError on text that is not well-formed enough to trust.
MotecLapMarkers read_ldx(std::string_view text);

}  // namespace pistaro
