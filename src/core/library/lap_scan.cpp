#include "core/library/lap_scan.h"

#include <algorithm>
#include <fstream>
#include <future>
#include <system_error>
#include <thread>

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

// Reads a whole file into `buffer`, leaving `padding` spare bytes after the content. The buffer
// is reused from file to file.
bool read_into(const fs::path& path, std::string& buffer, std::size_t padding,
               std::size_t& length) {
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

#ifdef PISTARO_HAVE_SIMDJSON
namespace od = simdjson::ondemand;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The JSON number grammar, checked without converting: a listing needs only the counts of the
// samples, not their values. Numbers far outside the double range are left to the full reader
// (it refuses those that overflow).
bool plain_json_number(std::string_view token) {
  while (!token.empty() && (token.back() == ' ' || token.back() == '\n' || token.back() == '\r' ||
                            token.back() == '\t')) {
    token.remove_suffix(1);
  }
  std::size_t i = 0;
  const std::size_t n = token.size();
  if (i < n && token[i] == '-') ++i;
  const std::size_t int_begin = i;
  if (i < n && token[i] == '0') {
    ++i;
  } else if (i < n && token[i] >= '1' && token[i] <= '9') {
    while (i < n && is_digit(token[i])) ++i;
  } else {
    return false;
  }
  const std::size_t int_digits = i - int_begin;
  if (i < n && token[i] == '.') {
    const std::size_t begin = ++i;
    while (i < n && is_digit(token[i])) ++i;
    if (i == begin) return false;
  }
  long exponent = 0;
  if (i < n && (token[i] == 'e' || token[i] == 'E')) {
    ++i;
    if (i < n && (token[i] == '+' || token[i] == '-')) ++i;
    const std::size_t begin = i;
    while (i < n && is_digit(token[i])) {
      if (exponent < 100000) exponent = exponent * 10 + (token[i] - '0');
      ++i;
    }
    if (i == begin) return false;
  }
  return i == n && int_digits < 250 && exponent < 250;
}

// simdjson On-Demand checks UTF-8 and the structure of the whole text up front but skips what
// is not read; this reader reads every value, so a text it accepts is valid JSON throughout. It
// gives up (absent) on anything it is unsure of: NaN/Infinity tokens, members of unusual types, a
// byte order mark, huge numbers. The full reader decides those.
class FastSummary {
 public:
  static std::optional<ListedLap> read(od::parser& parser, const char* data, std::size_t length,
                                       std::size_t capacity) {
    if (length >= 1 && static_cast<unsigned char>(data[0]) == 0xEF) return std::nullopt;
    od::document doc;
    if (parser.iterate(data, length, capacity).get(doc)) return std::nullopt;
    od::object object;
    if (doc.get_object().get(object)) return std::nullopt;
    ListedLap lap;
    // Every member in order, so that a repeated key ends with its last value.
    for (auto field_result : object) {
      od::field field;
      std::string_view key;
      if (std::move(field_result).get(field) || field.unescaped_key().get(key)) {
        return std::nullopt;
      }
      if (!member(key, field.value(), lap)) return std::nullopt;
    }
    // Nothing may follow the object.
    if (doc.current_location().error() != simdjson::OUT_OF_BOUNDS) return std::nullopt;
    return lap;
  }

 private:
  // A key without escapes (stage one has checked its UTF-8 and control characters already);
  // one with escapes is left to the full reader.
  static bool plain_key(od::raw_json_string key) {
    for (const char* c = key.raw();; ++c) {
      if (*c == '"') return true;
      if (*c == '\\') return false;
    }
  }

  static bool is_null(od::value& value) {
    bool null = false;
    return !value.is_null().get(null) && null;
  }

  static bool text(od::value value, std::string& out, bool* is_text) {
    od::json_type type;
    if (value.type().get(type)) return false;
    if (type == od::json_type::null) {
      out.clear();
      if (is_text) *is_text = false;
      return is_null(value);
    }
    std::string_view s;
    if (type != od::json_type::string || value.get_string().get(s)) return false;
    out.assign(s);
    if (is_text) *is_text = true;
    return true;
  }

  static bool number(od::value value, double& out) {
    od::json_type type;
    if (value.type().get(type)) return false;
    if (type == od::json_type::null) {
      out = 0.0;
      return is_null(value);
    }
    return type == od::json_type::number && plain_json_number(value.raw_json_token()) &&
           !value.get_double().get(out);
  }

  static bool count(od::value value, std::int64_t& out) {
    od::json_type type;
    if (value.type().get(type)) return false;
    if (type == od::json_type::null) {
      out = 0;
      return is_null(value);
    }
    od::array array;
    if (type != od::json_type::array || value.get_array().get(array)) return false;
    std::int64_t n = 0;
    for (auto element : array) {
      od::value item;
      if (std::move(element).get(item) || !validate(item, 2)) return false;
      ++n;
    }
    out = n;
    return true;
  }

  static bool member(std::string_view key, od::value value, ListedLap& lap) {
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
    return validate(value, 1);
  }

  // Reads every scalar and descends into every container.
  static bool validate(od::value& value, int depth) {
    if (depth > MAX_DEPTH) return false;
    od::json_type type;
    if (value.type().get(type)) return false;
    switch (type) {
      case od::json_type::object: {
        od::object object;
        if (value.get_object().get(object)) return false;
        for (auto field_result : object) {
          od::field field;
          if (std::move(field_result).get(field) || !plain_key(field.key())) return false;
          od::value item = field.value();
          if (!validate(item, depth + 1)) return false;
        }
        return true;
      }
      case od::json_type::array: {
        od::array array;
        if (value.get_array().get(array)) return false;
        for (auto element : array) {
          od::value item;
          if (std::move(element).get(item) || !validate(item, depth + 1)) return false;
        }
        return true;
      }
      case od::json_type::string: {
        std::string_view s;
        return !value.get_string().get(s);
      }
      case od::json_type::number:
        return plain_json_number(value.raw_json_token());
      case od::json_type::boolean: {
        bool b;
        return !value.get_bool().get(b);
      }
      case od::json_type::null:
        return is_null(value);
    }
    return false;
  }

  static constexpr int MAX_DEPTH = 256;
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
  od::parser parser;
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
  if (auto lap =
          FastSummary::read(impl_->parser, impl_->buffer.data(), length, impl_->buffer.size())) {
    last_fast_ = true;
    return lap;
  }
#endif
  last_fast_ = false;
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
