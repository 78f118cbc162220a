#include "core/library/lap_scan.h"

#include <algorithm>
#include <cstdio>
#include <system_error>

#include "core/json/json_reader.h"
#include "core/util/atomic_file.h"

#ifdef PISTARO_HAVE_SIMDJSON
#include <simdjson.h>
#endif

namespace pistaro::library_detail {
namespace fs = std::filesystem;

namespace {

bool has_json_name(const fs::path& path) {
  const std::string name = path.filename().string();
  return name.size() >= 5 && name.compare(name.size() - 5, 5, ".json") == 0;
}

// Reads a whole file into `buffer`, leaving `padding` spare bytes after the content.
bool read_into(const fs::path& path, std::string& buffer, std::size_t padding,
               std::size_t& length) {
  std::FILE* file = std::fopen(path.string().c_str(), "rb");
  if (file == nullptr) return false;
  std::error_code ec;
  const auto expected = fs::file_size(path, ec);
  std::size_t capacity = ec ? 64 * 1024 : static_cast<std::size_t>(expected) + 1;
  length = 0;
  bool ok = true;
  for (;;) {
    if (buffer.size() < capacity + padding) buffer.resize(capacity + padding);
    length += std::fread(buffer.data() + length, 1, capacity - length, file);
    if (length < capacity) {
      ok = std::ferror(file) == 0;
      break;
    }
    capacity *= 2;  // the file grew while being read
  }
  std::fclose(file);
  return ok;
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

#ifdef PISTARO_HAVE_SIMDJSON
namespace dom = simdjson::dom;

// simdjson's DOM reader picks the fastest kernel of the running CPU and checks the whole text
// (UTF-8, grammar, numbers) before giving anything back. It refuses NaN and Infinity tokens and
// numbers beyond 64 bits, and the fast path gives up (absent) on members of unusual types or a byte
// order mark: the full reader decides those.
class FastSummary {
 public:
  static std::optional<ListedLap> read(dom::parser& parser, const char* data, std::size_t length) {
    if (length >= 1 && static_cast<unsigned char>(data[0]) == 0xEF) return std::nullopt;
    dom::element root;
    if (parser.parse(data, length, /*realloc_if_needed=*/false).get(root)) return std::nullopt;
    dom::object object;
    if (root.get_object().get(object)) return std::nullopt;
    ListedLap lap;
    // Every member in order, so that a repeated key ends with its last value.
    for (const dom::key_value_pair field : object) {
      if (!member(field.key, field.value, lap)) return std::nullopt;
    }
    return lap;
  }

 private:
  static bool text(dom::element value, std::string& out, bool* is_text) {
    if (value.is_null()) {
      out.clear();
      if (is_text) *is_text = false;
      return true;
    }
    std::string_view s;
    if (value.get_string().get(s)) return false;
    out.assign(s);
    if (is_text) *is_text = true;
    return true;
  }

  static bool number(dom::element value, double& out) {
    if (value.is_null()) {
      out = 0.0;
      return true;
    }
    return value.is_number() && !value.get_double().get(out);
  }

  static bool count(dom::element value, std::int64_t& out) {
    if (value.is_null()) {
      out = 0;
      return true;
    }
    dom::array array;
    if (value.get_array().get(array)) return false;
    out = static_cast<std::int64_t>(array.size());
    return true;
  }

  static bool member(std::string_view key, dom::element value, ListedLap& lap) {
    LapSummary& s = lap.summary;
    if (key == "id") return text(value, s.id, nullptr);
    if (key == "pilot_id") return text(value, s.pilot_id, &lap.pilot_id_is_text);
    if (key == "label") return text(value, s.label, nullptr);
    if (key == "track") return text(value, s.track, &lap.track_is_text);
    if (key == "car") return text(value, s.car, &lap.car_is_text);
    if (key == "lap_time_s") return number(value, s.lap_time_s);
    if (key == "max_speed_kmh") return number(value, s.max_speed_kmh);
    if (key == "created_at") return number(value, s.created_at);
    if (key == "samples") return count(value, s.sample_count);
    if (key == "events") return count(value, s.event_count);
    return true;
  }
};
#endif

}  // namespace

std::vector<fs::path> json_files(const fs::path& dir) {
  std::vector<fs::path> files;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (has_json_name(it->path())) files.push_back(it->path());
  }
  return files;
}

std::vector<fs::path> json_files_newest_first(const fs::path& dir) {
  std::vector<std::pair<fs::file_time_type, fs::path>> dated;
  for (fs::path& path : json_files(dir)) {
    std::error_code ec;
    const auto time = fs::last_write_time(path, ec);
    if (!ec) dated.emplace_back(time, std::move(path));  // a file gone meanwhile is skipped
  }
  std::stable_sort(dated.begin(), dated.end(),
                   [](const auto& a, const auto& b) { return a.first > b.first; });
  std::vector<fs::path> files;
  files.reserve(dated.size());
  for (auto& entry : dated) files.push_back(std::move(entry.second));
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
#ifdef PISTARO_HAVE_SIMDJSON
  dom::parser parser;
  static constexpr std::size_t PADDING = simdjson::SIMDJSON_PADDING;
#else
  static constexpr std::size_t PADDING = 0;
#endif
};

LapScanner::LapScanner() : impl_(std::make_unique<Impl>()) {}
LapScanner::~LapScanner() = default;

std::optional<ListedLap> LapScanner::scan(const fs::path& path) {
  last_fast_ = false;
  std::size_t length = 0;
  if (!read_into(path, impl_->buffer, Impl::PADDING, length)) return std::nullopt;
  return summarise(length);
}

std::optional<ListedLap> LapScanner::scan_text(std::string_view text) {
  impl_->buffer.assign(text);
  const std::size_t length = impl_->buffer.size();
  impl_->buffer.resize(length + Impl::PADDING);
  return summarise(length);
}

std::optional<ListedLap> LapScanner::summarise(std::size_t length) {
#ifdef PISTARO_HAVE_SIMDJSON
  if (auto lap = FastSummary::read(impl_->parser, impl_->buffer.data(), length)) {
    last_fast_ = true;
    return lap;
  }
#endif
  last_fast_ = false;
  return scan_with_rapidjson(std::string_view(impl_->buffer.data(), length));
}

}  // namespace pistaro::library_detail
