// Recordings with Debian's libzstd: the Linux build of the simulator records and replays.
#include <zstd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "core/telemetry/shared_memory_layout.h"
#include "sim_recording.h"

namespace pistaro::sim {
namespace {

constexpr char MAGIC[8] = {'P', 'I', 'S', 'T', 'A', 'R', 'E', 'C'};
constexpr std::uint32_t FORMAT = 1;
constexpr int LEVEL = 19;  // a few frames a second of work for the CPU, files a tenth the size

void xor_into(std::byte* out, const std::byte* a, const std::byte* b, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) out[i] = a[i] ^ b[i];
}

}  // namespace

bool recordings_supported() { return true; }

struct RecordingWriter::State {
  std::FILE* file = nullptr;
  ZSTD_CCtx* cctx = nullptr;
  std::vector<std::byte> previous = std::vector<std::byte>(SHARED_MEMORY_SIZE);
  std::vector<std::byte> frame = std::vector<std::byte>(sizeof(double) + SHARED_MEMORY_SIZE);
  std::vector<char> out = std::vector<char>(ZSTD_CStreamOutSize());
  bool finished = false;

  void write(const void* data, std::size_t size, ZSTD_EndDirective mode) {
    ZSTD_inBuffer in{data, size, 0};
    for (;;) {
      ZSTD_outBuffer o{out.data(), out.size(), 0};
      const std::size_t left = ZSTD_compressStream2(cctx, &o, &in, mode);
      if (ZSTD_isError(left)) throw std::runtime_error(ZSTD_getErrorName(left));
      if (o.pos > 0 && std::fwrite(out.data(), 1, o.pos, file) != o.pos) {
        throw std::runtime_error("cannot write the recording");
      }
      const bool done = mode == ZSTD_e_continue ? in.pos == in.size : left == 0;
      if (done) return;
    }
  }
};

RecordingWriter::RecordingWriter(const std::string& path) : state_(std::make_unique<State>()) {
  state_->file = std::fopen(path.c_str(), "wb");
  if (state_->file == nullptr) throw std::runtime_error("cannot create " + path);
  state_->cctx = ZSTD_createCCtx();
  ZSTD_CCtx_setParameter(state_->cctx, ZSTD_c_compressionLevel, LEVEL);
  char header[16];
  std::memcpy(header, MAGIC, 8);
  const std::uint32_t size = SHARED_MEMORY_SIZE;
  std::memcpy(header + 8, &FORMAT, 4);
  std::memcpy(header + 12, &size, 4);
  state_->write(header, sizeof header, ZSTD_e_continue);
}

RecordingWriter::~RecordingWriter() {
  try {
    finish();
  } catch (...) {
  }
  ZSTD_freeCCtx(state_->cctx);
}

void RecordingWriter::append(double time_s, const std::byte* record) {
  std::memcpy(state_->frame.data(), &time_s, sizeof time_s);
  xor_into(state_->frame.data() + sizeof time_s, record, state_->previous.data(),
           SHARED_MEMORY_SIZE);
  std::memcpy(state_->previous.data(), record, SHARED_MEMORY_SIZE);
  state_->write(state_->frame.data(), state_->frame.size(), ZSTD_e_continue);
}

void RecordingWriter::finish() {
  if (state_->finished) return;
  state_->finished = true;
  state_->write(nullptr, 0, ZSTD_e_end);
  const bool ok = std::fflush(state_->file) == 0;
  const bool closed = std::fclose(state_->file) == 0;
  state_->file = nullptr;
  if (!ok || !closed) throw std::runtime_error("cannot write the recording");
}

struct RecordingReader::State {
  std::FILE* file = nullptr;
  ZSTD_DCtx* dctx = nullptr;
  std::vector<char> in = std::vector<char>(ZSTD_DStreamInSize());
  ZSTD_inBuffer input{nullptr, 0, 0};
  bool end_of_file = false;
  bool frame_ended = false;  // the decoder has seen the end of the compressed stream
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
  if (!ok || std::memcmp(header, MAGIC, 8) != 0 || format != FORMAT || size != SHARED_MEMORY_SIZE) {
    std::fclose(state_->file);
    ZSTD_freeDCtx(state_->dctx);
    state_->file = nullptr;
    throw std::runtime_error(path + " is not a pistaro-sim recording");
  }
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

}  // namespace pistaro::sim
