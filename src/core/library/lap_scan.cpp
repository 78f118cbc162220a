#include "core/library/lap_scan.h"

#include <algorithm>
#include <fstream>
#include <future>
#include <system_error>
#include <thread>

#include "core/json/json_reader.h"
#include "core/library/lap_fast_reader.h"
#include "core/library/store_detail.h"
#include "core/util/atomic_file.h"

namespace pistaro::library_detail {
namespace fs = std::filesystem;

namespace {

// Compared in UTF-8: a narrow string() of a name outside the code page can throw on Windows.
bool has_json_name(const fs::path& path) {
  const std::u8string name = path.filename().u8string();
  return name.ends_with(u8".json");
}

// Reads a whole file into `buffer`, leaving `padding` spare bytes after the content. The buffer
// is reused from file to file.
bool read_into(const fs::path& path, std::string& buffer, std::size_t padding,
               std::size_t& length) {
  std::error_code status_error;
  if (!fs::is_regular_file(path, status_error)) return false;  // never open a FIFO or a folder
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::error_code ec;
  const auto expected = fs::file_size(path, ec);
  std::size_t capacity = ec ? 64 * 1024 : static_cast<std::size_t>(expected) + 1;
  length = 0;
  for (;;) {
    if (buffer.size() < capacity + padding) buffer.resize(capacity + padding);
    in.read(buffer.data() + length, static_cast<std::streamsize>(capacity - length));
    length += static_cast<std::size_t>(in.gcount());
    if (length < capacity) return !in.bad();
    capacity *= 2;  // the file grew while being read
  }
}

std::optional<ListedLap> scan_with_rapidjson(std::string_view text) {
  try {
    rapidjson::Document document = json::parse(text);
    if (!document.IsObject()) return std::nullopt;
    return listed_lap(document);
  } catch (const json::ParseError&) {
    return std::nullopt;
  }
}

}  // namespace

std::vector<fs::path> json_files(const fs::path& dir) {
  std::vector<fs::path> files;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    // Only regular files (or links to them) hold laps: a folder or a FIFO named x.json is no lap.
    std::error_code type_error;
    if (has_json_name(it->path()) && it->is_regular_file(type_error)) {
      files.push_back(it->path());
    }
  }
  return files;
}

std::vector<DatedFile> json_files_newest_first(const fs::path& dir) {
  std::vector<DatedFile> files;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    // Only regular files (or links to them) hold laps: a folder or a FIFO named x.json is no lap.
    std::error_code stat_error;
    if (!has_json_name(it->path()) || !it->is_regular_file(stat_error)) continue;
    const auto mtime = it->last_write_time(stat_error);
    if (stat_error) continue;  // gone meanwhile
    const auto size = it->file_size(stat_error);
    if (stat_error) continue;
    files.push_back({it->path(), mtime, size});
  }
  std::stable_sort(files.begin(), files.end(),
                   [](const DatedFile& a, const DatedFile& b) { return a.mtime > b.mtime; });
  return files;
}

std::optional<rapidjson::Document> read_json_file(const fs::path& path) {
  std::string text;
  try {
    text = read_whole_file(path);
    return json::parse(text);
  } catch (const std::system_error&) {
  } catch (const json::ParseError&) {
  }
  return std::nullopt;
}

struct LapScanner::Impl {
  std::string buffer;
  FastLapReader fast;
};

LapScanner::LapScanner() : impl_(std::make_unique<Impl>()) {}
LapScanner::~LapScanner() = default;

std::optional<ListedLap> LapScanner::scan(const fs::path& path) {
  last_fast_ = false;
  std::size_t length = 0;
  if (!read_into(path, impl_->buffer, FastLapReader::PADDING, length)) return std::nullopt;
  return summarise(length);
}

std::optional<ListedLap> LapScanner::scan_text(std::string_view text) {
  impl_->buffer.assign(text);
  const std::size_t length = impl_->buffer.size();
  impl_->buffer.resize(length + FastLapReader::PADDING);
  return summarise(length);
}

std::optional<ListedLap> LapScanner::summarise(std::size_t length) {
  std::optional<ListedLap> lap =
      impl_->fast.read(impl_->buffer.data(), length, impl_->buffer.size());
  last_fast_ = lap.has_value();
  if (lap) return lap;
  return scan_with_rapidjson(std::string_view(impl_->buffer.data(), length));
}

std::vector<std::optional<ListedLap>> scan_all(const std::vector<fs::path>& paths) {
  constexpr std::size_t FILES_PER_WORKER = 32;
  constexpr unsigned MAX_WORKERS = 4;
  std::vector<std::optional<ListedLap>> results(paths.size());
  const std::size_t workers =
      std::min<std::size_t>({std::max(1u, std::thread::hardware_concurrency()), MAX_WORKERS,
                             (paths.size() + FILES_PER_WORKER - 1) / FILES_PER_WORKER});
  const auto work = [&](std::size_t first, std::size_t step) {
    LapScanner scanner;
    for (std::size_t i = first; i < paths.size(); i += step) results[i] = scanner.scan(paths[i]);
  };
  if (workers <= 1) {
    work(0, 1);
    return results;
  }
  // Interleaved shares keep the workers equally busy; each writes only its own slots.
  std::vector<std::future<void>> running;
  for (std::size_t w = 1; w < workers; ++w) {
    running.push_back(std::async(std::launch::async, work, w, workers));
  }
  work(0, workers);
  for (auto& worker : running) worker.get();
  return results;
}

}  // namespace pistaro::library_detail
