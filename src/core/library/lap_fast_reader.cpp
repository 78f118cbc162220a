#include "core/library/lap_fast_reader.h"

#include <string>
#include <string_view>

#ifdef PISTARO_HAVE_SIMDJSON
#include <simdjson.h>
#endif

namespace pistaro::library_detail {

#ifdef PISTARO_HAVE_SIMDJSON
namespace {

namespace od = simdjson::ondemand;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The JSON number grammar, checked without converting: a listing needs only the counts of the
// samples, not their values. Numbers far outside the double range are left to the full reader
// (it reads those that overflow as infinities).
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
}  // namespace

static_assert(FastLapReader::PADDING >= simdjson::SIMDJSON_PADDING);

struct FastLapReader::Impl {
  od::parser parser;
};

FastLapReader::FastLapReader() : impl_(std::make_unique<Impl>()) {}
FastLapReader::~FastLapReader() = default;

std::optional<ListedLap> FastLapReader::read(const char* data, std::size_t length,
                                             std::size_t capacity) {
  if (capacity < length + PADDING) return std::nullopt;
  return FastSummary::read(impl_->parser, data, length, capacity);
}

#else

struct FastLapReader::Impl {};

FastLapReader::FastLapReader() = default;
FastLapReader::~FastLapReader() = default;

std::optional<ListedLap> FastLapReader::read(const char*, std::size_t, std::size_t) {
  return std::nullopt;
}

#endif

}  // namespace pistaro::library_detail
