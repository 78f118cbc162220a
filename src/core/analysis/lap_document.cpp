/*
 * Writes a lap as its JSON document in two ways that give the same member order: to_dict builds a
 * RapidJSON tree, and append_lap_document_members writes the text directly without building a
 * tree. The members come in this order: track, car, lap_time_s, max_speed_kmh, created_at, the
 * samples array, then the events array. append_lap_document and lap_document_text wrap the members
 * in braces. In both paths a sample gets x_m and z_m only when it has a position, and its gear is
 * written as an integer.
 */
#include "core/analysis/lap_document.h"

#include <rapidjson/document.h>

#include <charconv>
#include <cstring>
#include <string_view>

#include "core/analysis/lap_document_detail.h"
#include "core/json/json_writer.h"

namespace pistaro {
namespace {

using json::append_double;

// The explicit length keeps embedded zero bytes and needs no terminator. Passing the allocator
// makes the document own a copy of the characters, so the view may end before the document does.
rapidjson::Value string_value(std::string_view s, rapidjson::Document::AllocatorType& alloc) {
  return rapidjson::Value(s.data(), static_cast<rapidjson::SizeType>(s.size()), alloc);
}

// SetDouble keeps whole values such as 0.0 typed as doubles, so the tree does not turn them into
// integers.
rapidjson::Value double_value(double d) {
  rapidjson::Value v;
  v.SetDouble(d);
  return v;
}

// Copies a literal without its terminating zero; returns the end.
template <std::size_t N>
char* put(char* p, const char (&literal)[N]) noexcept {
  // N counts the terminating zero, so put(p, ", ") has N = 3, copies 2 bytes and returns p + 2.
  // Nothing checks the room left: the caller's buffer must hold the literal.
  std::memcpy(p, literal, N - 1);
  return p + (N - 1);
}

}  // namespace

rapidjson::Document to_dict(const LapData& lap) {
  rapidjson::Document doc(rapidjson::kObjectType);
  auto& alloc = doc.GetAllocator();
  // AddMember appends, so the order of these calls is the order of the document's members, which
  // the text writer below repeats.
  doc.AddMember("track", string_value(lap.track, alloc), alloc);
  doc.AddMember("car", string_value(lap.car, alloc), alloc);
  doc.AddMember("lap_time_s", double_value(lap.lap_time_s), alloc);
  doc.AddMember("max_speed_kmh", double_value(lap.max_speed_kmh), alloc);
  doc.AddMember("created_at", double_value(lap.created_at), alloc);

  rapidjson::Value samples(rapidjson::kArrayType);
  samples.Reserve(static_cast<rapidjson::SizeType>(lap.samples.size()), alloc);
  for (const Sample& s : lap.samples) {
    rapidjson::Value o(rapidjson::kObjectType);
    o.AddMember("distance_m", double_value(s.distance_m), alloc);
    o.AddMember("time_s", double_value(s.time_s), alloc);
    o.AddMember("speed_kmh", double_value(s.speed_kmh), alloc);
    o.AddMember("throttle", double_value(s.throttle), alloc);
    o.AddMember("brake", double_value(s.brake), alloc);
    o.AddMember("steering", double_value(s.steering), alloc);
    // The gear goes in as an integer rather than a double, so a reader sees a whole number.
    o.AddMember("gear", rapidjson::Value(static_cast<int64_t>(s.gear)), alloc);
    o.AddMember("rpm", double_value(s.rpm), alloc);
    // A sample without a position gets no x_m or z_m keys at all, rather than null values.
    if (s.position) {
      o.AddMember("x_m", double_value(s.position->x_m), alloc);
      o.AddMember("z_m", double_value(s.position->z_m), alloc);
    }
    samples.PushBack(o, alloc);
  }
  // The samples array must be complete before it is added, because the events follow it in member
  // order.
  doc.AddMember("samples", samples, alloc);

  rapidjson::Value events(rapidjson::kArrayType);
  events.Reserve(static_cast<rapidjson::SizeType>(lap.events.size()), alloc);
  for (const PilotEvent& e : lap.events) {
    rapidjson::Value o(rapidjson::kObjectType);
    o.AddMember("kind", string_value(event_kind_value(e.kind), alloc), alloc);
    o.AddMember("distance_m", double_value(e.distance_m), alloc);
    o.AddMember("time_s", double_value(e.time_s), alloc);
    o.AddMember("speed_kmh", double_value(e.speed_kmh), alloc);
    o.AddMember("throttle", double_value(e.throttle), alloc);
    o.AddMember("brake", double_value(e.brake), alloc);
    events.PushBack(o, alloc);
  }
  doc.AddMember("events", events, alloc);
  return doc;
}

std::string lap_document_text(const LapData& lap) {
  std::string out;
  append_lap_document(out, lap);
  return out;
}

// The same text as json::write(to_dict(lap), Layout::OneLineAscii), without building the tree.
void append_lap_document(std::string& out, const LapData& lap) {
  out.push_back('{');
  append_lap_document_members(out, lap);
  out.push_back('}');
}

void append_lap_document_members(std::string& out, const LapData& lap) {
  // A sample takes about 170 characters (about 200 with a position), an event about 130.
  out.reserve(out.size() + 256 + lap.track.size() * 6 + lap.car.size() * 6 +
              lap.samples.size() * 200 + lap.events.size() * 160);
  out.append("\"track\": ");
  json::append_string(out, lap.track, true);
  out.append(", \"car\": ");
  json::append_string(out, lap.car, true);
  out.append(", \"lap_time_s\": ");
  append_double(out, lap.lap_time_s);
  out.append(", \"max_speed_kmh\": ");
  append_double(out, lap.max_speed_kmh);
  out.append(", \"created_at\": ");
  append_double(out, lap.created_at);

  out.append(", \"samples\": [");
  bool first = true;
  for (const Sample& s : lap.samples) {
    // One sample is composed on the stack and appended in one go.
    char buf[10 * json::MAX_DOUBLE_CHARS + 200];
    char* p = buf;
    // Every sample but the first starts with a separator, so zero samples give "[]".
    if (!first) p = put(p, ", ");
    first = false;
    p = json::write_double(put(p, "{\"distance_m\": "), s.distance_m);
    p = json::write_double(put(p, ", \"time_s\": "), s.time_s);
    p = json::write_double(put(p, ", \"speed_kmh\": "), s.speed_kmh);
    p = json::write_double(put(p, ", \"throttle\": "), s.throttle);
    p = json::write_double(put(p, ", \"brake\": "), s.brake);
    p = json::write_double(put(p, ", \"steering\": "), s.steering);
    p = put(p, ", \"gear\": ");
    // Any 64-bit integer fits in 20 characters, so the 24-character bound never stops to_chars
    // short.
    p = std::to_chars(p, p + 24, s.gear).ptr;
    p = json::write_double(put(p, ", \"rpm\": "), s.rpm);
    // The position only where there is one: laps without positions keep their text.
    if (s.position) {
      p = json::write_double(put(p, ", \"x_m\": "), s.position->x_m);
      p = json::write_double(put(p, ", \"z_m\": "), s.position->z_m);
    }
    *p++ = '}';
    // Appending one whole sample at a time means the string grows at most once per sample.
    out.append(buf, static_cast<std::size_t>(p - buf));
  }

  out.append("], \"events\": [");
  first = true;
  for (const PilotEvent& e : lap.events) {
    // The separator is part of the opening literal, so each event costs one append for it.
    out.append(first ? "{\"kind\": " : ", {\"kind\": ");
    first = false;
    json::append_string(out, event_kind_value(e.kind), true);
    out.append(", \"distance_m\": ");
    append_double(out, e.distance_m);
    out.append(", \"time_s\": ");
    append_double(out, e.time_s);
    out.append(", \"speed_kmh\": ");
    append_double(out, e.speed_kmh);
    out.append(", \"throttle\": ");
    append_double(out, e.throttle);
    out.append(", \"brake\": ");
    append_double(out, e.brake);
    out.push_back('}');
  }
  // With no events this closes an empty "[]", so both arrays are always present.
  out.push_back(']');
}

}  // namespace pistaro
