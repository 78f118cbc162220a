#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace pistaro::sim {

// A recorded session: every whole update of a block with its time, zstd-compressed. The stream
// holds a header ("PISTAREC", format 1, record size) and then, per frame, the seconds since the
// recording began (float64, little-endian) and the record XORed with the previous one, which is
// mostly zeros and compresses to a few dozen bytes.
struct RecordedFrame {
  double time_s = 0.0;
  std::vector<std::byte> record;  // SHARED_MEMORY_SIZE bytes
};

// Whether this build can record and replay (zstd is there on Linux; the Windows build has none).
bool recordings_supported();

class RecordingWriter {
 public:
  // Throws std::runtime_error when the file cannot be created.
  explicit RecordingWriter(const std::string& path);
  ~RecordingWriter();
  RecordingWriter(const RecordingWriter&) = delete;
  RecordingWriter& operator=(const RecordingWriter&) = delete;

  void append(double time_s, const std::byte* record);
  // Ends the compressed stream and closes the file; throws on a write error.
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
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace pistaro::sim
