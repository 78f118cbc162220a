#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace pistaro::sim {

// A recorded session: every whole update of a block with its time, zstd-compressed. The stream
// holds a header ("PISTAREC", format 2, record size) and then, per frame, the seconds since the
// recording began (float64, little-endian) and the record XORed with the previous one, which is
// mostly zeros and compresses to a few dozen bytes. Format 2 streams carry zstd's checksum of
// their contents; format 1 is the same without it.
struct RecordedFrame {
  double time_s = 0.0;
  std::vector<std::byte> record;  // SHARED_MEMORY_SIZE bytes
};

// Whether this build can record and replay (zstd is there on Linux; the Windows build has none).
bool recordings_supported();

// Reads the whole recording once and throws, saying why, when it is damaged or cut short; run
// before replaying, so that nothing of a damaged recording is published.
void verify_recording(const std::string& path);

class RecordingWriter {
 public:
  // Writes "<path>.part", renamed to `path` by finish(); a writer dropped before that removes it.
  // Throws std::runtime_error, with the system's reason, when the file cannot be created.
  explicit RecordingWriter(const std::string& path);
  ~RecordingWriter();
  RecordingWriter(const RecordingWriter&) = delete;
  RecordingWriter& operator=(const RecordingWriter&) = delete;

  void append(double time_s, const std::byte* record);
  // Ends the compressed stream, flushes it to disk and gives the file its name; throws on a write
  // error (with the reason: a full disk…), after removing it.
  void finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

class RecordingReader {
 public:
  // Throws std::runtime_error when the file is missing or not a recording of this format.
  explicit RecordingReader(const std::string& path);
  ~RecordingReader();
  RecordingReader(const RecordingReader&) = delete;
  RecordingReader& operator=(const RecordingReader&) = delete;

  // The next frame; absent at the end. Throws on a damaged or truncated file.
  std::optional<RecordedFrame> next();

 private:
  friend void verify_recording(const std::string& path);
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace pistaro::sim
