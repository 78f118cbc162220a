// Recordings with Debian's libzstd: the Linux build of the simulator records and replays.
#include <unistd.h>
#include <zstd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "core/telemetry/shared_memory_layout.h"
#include "sim_recording.h"

namespace pistaro::sim {
namespace {

constexpr char MAGIC[8] = {'P', 'I', 'S', 'T', 'A', 'R', 'E', 'C'};
// Format 2 adds zstd's checksum of the contents at the end of the stream; format 1 (no checksum)
// is still read.
constexpr std::uint32_t FORMAT = 2;
constexpr std::uint32_t FORMAT_WITHOUT_CHECKSUM = 1;
constexpr int LEVEL = 19;  // a few frames a second of work for the CPU, files a tenth the size

void xor_into(std::byte* out, const std::byte* a, const std::byte* b, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) out[i] = a[i] ^ b[i];
}

std::string reason(int error) { return std::strerror(error); }

}  // namespace

bool recordings_supported() { return true; }

struct RecordingWriter::State {
  std::string path;
  // The recording is written under this name beside its own and takes its name only once whole,
  // so a failed or cut recording never leaves a file that will not replay.
  std::string part_path;
  std::FILE* file = nullptr;
  ZSTD_CCtx* cctx = nullptr;
  std::vector<std::byte> previous = std::vector<std::byte>(SHARED_MEMORY_SIZE);
  std::vector<std::byte> frame = std::vector<std::byte>(sizeof(double) + SHARED_MEMORY_SIZE);
  std::vector<char> out = std::vector<char>(ZSTD_CStreamOutSize());
  bool finished = false;
  bool failed = false;  // abandoned after an error: there is no recording to finish

  ~State() { ZSTD_freeCCtx(cctx); }

  void write(const void* data, std::size_t size, ZSTD_EndDirective mode) {
    ZSTD_inBuffer in{data, size, 0};
    for (;;) {
      ZSTD_outBuffer o{out.data(), out.size(), 0};
      const std::size_t left = ZSTD_compressStream2(cctx, &o, &in, mode);
      if (ZSTD_isError(left)) {
        abandon();
        throw std::runtime_error(std::string("zstd: ") + ZSTD_getErrorName(left));
      }
      if (o.pos > 0 && std::fwrite(out.data(), 1, o.pos, file) != o.pos) fail(errno);
      const bool done = mode == ZSTD_e_continue ? in.pos == in.size : left == 0;
      if (done) return;
    }
  }

  // Drops what was written and says why.
  [[noreturn]] void fail(int error) {
    abandon();
    throw std::runtime_error("n\u00e3o foi poss\u00edvel gravar " + path + ": " + reason(error));
  }

  void abandon() noexcept {
    if (file != nullptr) std::fclose(file);
    file = nullptr;
    finished = true;
    failed = true;
    std::remove(part_path.c_str());
  }
};

RecordingWriter::RecordingWriter(const std::string& path) : state_(std::make_unique<State>()) {
  state_->path = path;
  state_->part_path = path + ".part";
  state_->file = std::fopen(state_->part_path.c_str(), "wb");
  if (state_->file == nullptr) {
    const int error = errno;
    state_->finished = true;
    throw std::runtime_error("n\u00e3o foi poss\u00edvel criar " + state_->part_path + ": " +
                             reason(error));
  }
  state_->cctx = ZSTD_createCCtx();
  ZSTD_CCtx_setParameter(state_->cctx, ZSTD_c_compressionLevel, LEVEL);
  ZSTD_CCtx_setParameter(state_->cctx, ZSTD_c_checksumFlag, 1);
  char header[16];
  std::memcpy(header, MAGIC, 8);
  const std::uint32_t size = SHARED_MEMORY_SIZE;
  std::memcpy(header + 8, &FORMAT, 4);
  std::memcpy(header + 12, &size, 4);
  state_->write(header, sizeof header, ZSTD_e_continue);
}

// A writer dropped without finish() (an error on the way) leaves no file behind.
RecordingWriter::~RecordingWriter() {
  if (!state_->finished) state_->abandon();
}

void RecordingWriter::append(double time_s, const std::byte* record) {
  std::memcpy(state_->frame.data(), &time_s, sizeof time_s);
  xor_into(state_->frame.data() + sizeof time_s, record, state_->previous.data(),
           SHARED_MEMORY_SIZE);
  std::memcpy(state_->previous.data(), record, SHARED_MEMORY_SIZE);
  state_->write(state_->frame.data(), state_->frame.size(), ZSTD_e_continue);
}

void RecordingWriter::finish() {
  if (state_->failed) throw std::runtime_error("a grava\u00e7\u00e3o " + state_->path + " falhou");
  if (state_->finished) return;
  state_->write(nullptr, 0, ZSTD_e_end);
  // On disk before it takes its name: a full disk shows here at the latest.
  if (std::fflush(state_->file) != 0 || ::fsync(::fileno(state_->file)) != 0) state_->fail(errno);
  const int closed = std::fclose(state_->file);
  state_->file = nullptr;
  if (closed != 0) state_->fail(errno);
  if (std::rename(state_->part_path.c_str(), state_->path.c_str()) != 0) state_->fail(errno);
  state_->finished = true;
}

struct RecordingReader::State {
  std::FILE* file = nullptr;
  ZSTD_DCtx* dctx = nullptr;
  std::vector<char> in = std::vector<char>(ZSTD_DStreamInSize());
  ZSTD_inBuffer input{nullptr, 0, 0};
  bool end_of_file = false;
  bool frame_ended = false;  // the decoder has seen the end of the compressed stream
  std::uint32_t format = 0;
  std::vector<std::byte> previous = std::vector<std::byte>(SHARED_MEMORY_SIZE);

  // Fills exactly `size` bytes; false at a clean end of the stream before the first byte.
  bool read(void* data, std::size_t size) {
    ZSTD_outBuffer out{data, size, 0};
    while (out.pos < out.size) {
      if (input.pos == input.size && !end_of_file) {
        const std::size_t n = std::fread(in.data(), 1, in.size(), file);
        if (n == 0) end_of_file = true;
        input = ZSTD_inBuffer{in.data(), n, 0};
      }
      const std::size_t before = out.pos;
      // Also with no input left: the decoder may still hold output of what it has read.
      const std::size_t result = ZSTD_decompressStream(dctx, &out, &input);
      if (ZSTD_isError(result)) {
        throw std::runtime_error(std::string("the recording is damaged: ") +
                                 ZSTD_getErrorName(result));
      }
      if (result == 0) frame_ended = true;
      if (out.pos > before) frame_ended = result == 0;
      if (out.pos == before && input.pos == input.size && end_of_file) {
        if (out.pos == 0 && frame_ended) return false;
        throw std::runtime_error("the recording is truncated");
      }
    }
    return true;
  }
};

RecordingReader::RecordingReader(const std::string& path) : state_(std::make_unique<State>()) {
  state_->file = std::fopen(path.c_str(), "rb");
  if (state_->file == nullptr) throw std::runtime_error("cannot open " + path);
  state_->dctx = ZSTD_createDCtx();
  char header[16];
  std::uint32_t format = 0, size = 0;
  bool ok = false;
  try {
    ok = state_->read(header, sizeof header);
  } catch (const std::runtime_error&) {
  }
  if (ok) {
    std::memcpy(&format, header + 8, 4);
    std::memcpy(&size, header + 12, 4);
  }
  if (!ok || std::memcmp(header, MAGIC, 8) != 0 ||
      (format != FORMAT && format != FORMAT_WITHOUT_CHECKSUM) || size != SHARED_MEMORY_SIZE) {
    std::fclose(state_->file);
    ZSTD_freeDCtx(state_->dctx);
    state_->file = nullptr;
    throw std::runtime_error(path + " is not a pistaro-sim recording");
  }
  state_->format = format;
}

RecordingReader::~RecordingReader() {
  if (state_->file != nullptr) std::fclose(state_->file);
  ZSTD_freeDCtx(state_->dctx);
}

std::optional<RecordedFrame> RecordingReader::next() {
  RecordedFrame frame;
  if (!state_->read(&frame.time_s, sizeof frame.time_s)) return std::nullopt;
  frame.record.resize(SHARED_MEMORY_SIZE);
  if (!state_->read(frame.record.data(), SHARED_MEMORY_SIZE)) {
    throw std::runtime_error("the recording is truncated");
  }
  xor_into(frame.record.data(), frame.record.data(), state_->previous.data(), SHARED_MEMORY_SIZE);
  std::memcpy(state_->previous.data(), frame.record.data(), SHARED_MEMORY_SIZE);
  return frame;
}

void verify_recording(const std::string& path) {
  const auto refuse = [&](const std::string& why) {
    return std::runtime_error("a grava\u00e7\u00e3o " + path + " est\u00e1 danificada (" + why +
                              "): recusada, nada foi publicado");
  };
  // The frame header (RFC 8878): the magic number, then a descriptor whose bit 2 says that the
  // frame ends in a checksum.
  unsigned char head[5] = {};
  std::size_t n = 0;
  if (std::FILE* file = std::fopen(path.c_str(), "rb")) {
    n = std::fread(head, 1, sizeof head, file);
    std::fclose(file);
  } else {
    throw std::runtime_error("n\u00e3o foi poss\u00edvel abrir " + path + ": " + reason(errno));
  }
  std::uint32_t format = 0;
  try {
    RecordingReader reader(path);
    format = reader.state_->format;
    while (reader.next()) {
    }
  } catch (const std::runtime_error& e) {
    throw refuse(e.what());
  }
  if (format == FORMAT_WITHOUT_CHECKSUM) return;
  // A stream of a checked format must carry its checksum: damage to its header could otherwise
  // turn the check off.
  const std::uint32_t magic = head[0] | head[1] << 8 | head[2] << 16 | std::uint32_t{head[3]} << 24;
  if (n < sizeof head || magic != ZSTD_MAGICNUMBER || (head[4] & 0x04) == 0) {
    throw refuse("sem a soma de verifica\u00e7\u00e3o");
  }
}

}  // namespace pistaro::sim
