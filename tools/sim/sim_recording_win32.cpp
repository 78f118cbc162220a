// The Windows build has no zstd (Debian ships it for Linux only): recordings are a feature of
// the Linux simulator, and these say so.
#include <stdexcept>

#include "sim_recording.h"

namespace pistaro::sim {
namespace {
[[noreturn]] void unsupported() {
  throw std::runtime_error("recordings need the Linux pistaro-sim (this build has no zstd)");
}
}  // namespace

bool recordings_supported() { return false; }
void verify_recording(const std::string&) { unsupported(); }

struct RecordingWriter::State {};
RecordingWriter::RecordingWriter(const std::string&) { unsupported(); }
RecordingWriter::~RecordingWriter() = default;
void RecordingWriter::append(double, const std::byte*) { unsupported(); }
void RecordingWriter::finish() { unsupported(); }

struct RecordingReader::State {};
RecordingReader::RecordingReader(const std::string&) { unsupported(); }
RecordingReader::~RecordingReader() = default;
std::optional<RecordedFrame> RecordingReader::next() { unsupported(); }

}  // namespace pistaro::sim
