/*
 * Writes and reads the .ldx XML that sits beside a log. write_ldx builds the text by string
 * concatenation in one fixed layout, with beacon times in microseconds to two decimals. read_ldx
 * runs XmlScanner, which makes a single forward pass: it advances the cursor pos_ over the text
 * and calls a callback for each start or empty element, together with the names of its open
 * ancestors. The callback checks the root, collects beacon times and picks up the summary strings;
 * the beacons are then sorted. Text content between tags is skipped, never read. Every malformed
 * construct throws MotecFormatError.
 */
#include <algorithm>
#include <charconv>
#include <cmath>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/formats/motec_ld.h"
#include "core/util/text.h"

// The .ldx companion of a log is a small XML file: beacon markers (times in microseconds from the
// log's start) under Layers/Layer/MarkerBlock/MarkerGroup, and summary strings under
// Layers/Details. Only that much XML is read here, by a careful reader of our own: elements,
// attributes, the five named entities and character references, comments, processing
// instructions and CDATA; a DOCTYPE (and with it any entity of the file's own) is refused.
namespace pistaro {
namespace {

// Bounds the stack of open element names against deeply nested input.
constexpr std::size_t MAX_DEPTH = 64;
// Bounds memory for the beacon list.
constexpr std::size_t MAX_BEACONS = 100000;
constexpr double MAX_BEACON_TIME_US = 1e12;  // about eleven and a half days

[[noreturn]] void fail(const std::string& what) {
  throw MotecFormatError("O arquivo .ldx não pôde ser lido: " + what);
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
// Any byte other than white space and the listed delimiters counts as part of a name, so UTF-8
// names pass unchanged.
bool is_name_char(char c) {
  return !is_space(c) && c != '<' && c != '>' && c != '/' && c != '=' && c != '"' && c != '\'' &&
         c != '?' && c != '!';
}

// Used for values written inside double-quoted attributes, which is why '"' is escaped and the
// apostrophe is not.
std::string escape_attribute(std::string_view s) {
  std::string out;
  for (const char c : s) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string fixed(double value, int decimals) {
  char buffer[64];
  const auto result =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
  return std::string(buffer, result.ptr);
}

std::optional<double> parse_double(std::string_view s) {
  // std::from_chars refuses a leading '+', so it is stripped first. An empty string is refused
  // below.
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  double value = 0.0;
  const auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (error != std::errc() || end != s.data() + s.size() || s.empty() || !std::isfinite(value))
    return std::nullopt;
  return value;
}

std::optional<int> parse_count(std::string_view s) {
  int value = 0;
  const auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), value);
  // std::from_chars for int accepts a leading '-', so negative counts are refused here.
  if (error != std::errc() || end != s.data() + s.size() || s.empty() || value < 0)
    return std::nullopt;
  return value;
}

// "1:32.456", "01:32.456", "1:01:32.456" or "92.456" as seconds.
std::optional<double> parse_lap_time(std::string_view s) {
  double total = 0.0;
  for (int parts = 0;; ++parts) {
    const std::size_t colon = s.find(':');
    if (colon == std::string_view::npos) {
      const std::optional<double> seconds = parse_double(s);
      // Once a colon has been seen, the seconds must be below 60, so "1:60.0" is refused.
      if (!seconds || *seconds < 0 || (parts > 0 && *seconds >= 60)) return std::nullopt;
      return total * 60 + *seconds;
    }
    const std::optional<int> whole = parse_count(s.substr(0, colon));
    // A third colon is refused, so hours are the largest unit.
    if (!whole || parts >= 2) return std::nullopt;
    total = total * 60 + *whole;
    s.remove_prefix(colon + 1);
  }
}

struct Element {
  std::string name;
  std::vector<std::pair<std::string, std::string>> attributes;

  // Linear search. scan refuses duplicate keys, so the first match is the only one.
  const std::string* attribute(std::string_view key) const {
    for (const auto& [k, v] : attributes)
      if (k == key) return &v;
    return nullptr;
  }
};

class XmlScanner {
 public:
  explicit XmlScanner(std::string_view text) : text_(text) {
    // Skips a UTF-8 byte order mark so that it does not count as text outside the root.
    if (text_.substr(0, 3) == "\xEF\xBB\xBF") pos_ = 3;
  }

  // Walks the document, calling on_open for every start (or empty) element with the names of
  // its open ancestors, outermost first.
  template <typename OnOpen>
  void scan(OnOpen on_open) {
    std::vector<std::string> open;
    bool had_root = false;
    while (true) {
      // Jumps straight to the next tag. Character data inside elements is passed over.
      const std::size_t lt = text_.find('<', pos_);
      if (lt == std::string_view::npos) break;
      // Only white space may appear before the root or between top-level constructs.
      if (open.empty() && !only_space(text_.substr(pos_, lt - pos_)))
        fail("há texto fora do elemento principal.");
      pos_ = lt;
      if (starts("<?")) {
        skip_past("?>", "uma instrução de processamento não termina.");
      } else if (starts("<!--")) {
        skip_past("-->", "um comentário não termina.");
      } else if (starts("<![CDATA[")) {
        if (open.empty()) fail("há texto fora do elemento principal.");
        skip_past("]]>", "um bloco CDATA não termina.");
      } else if (starts("<!")) {
        fail("declarações DOCTYPE não são aceitas.");
      } else if (starts("</")) {
        pos_ += 2;
        const std::string name = read_name();
        skip_space();
        expect('>');
        if (open.empty() || open.back() != name)
          fail("o fechamento </" + name + "> não corresponde ao elemento aberto.");
        open.pop_back();
      } else {
        // A second top-level element after the root has closed is refused.
        if (open.empty() && had_root) fail("há mais de um elemento principal.");
        ++pos_;
        Element element;
        element.name = read_name();
        bool empty = false;
        while (true) {
          // An attribute must follow white space, so <a b="1"c="2"> is refused at c.
          const bool spaced = skip_space();
          if (pos_ >= text_.size()) fail("o arquivo termina no meio de um elemento.");
          if (starts("/>")) {
            pos_ += 2;
            empty = true;
            break;
          }
          if (starts(">")) {
            ++pos_;
            break;
          }
          if (!spaced) fail("falta espaço antes de um atributo de <" + element.name + ">.");
          std::string key = read_name();
          skip_space();
          expect('=');
          skip_space();
          std::string value = read_quoted();
          for (const auto& [k, v] : element.attributes)
            if (k == key) fail("o atributo " + key + " se repete em <" + element.name + ">.");
          element.attributes.emplace_back(std::move(key), std::move(value));
        }
        had_root = true;
        // Called before the element is pushed, so open holds only its ancestors. An empty element
        // is never pushed and needs no closing tag.
        on_open(element, open);
        if (!empty) {
          if (open.size() >= MAX_DEPTH) fail("os elementos se aninham fundo demais.");
          open.push_back(element.name);
        }
      }
    }
    if (!only_space(text_.substr(pos_))) fail("há texto fora do elemento principal.");
    // Each of these three checks runs only after the whole text has been consumed.
    if (!open.empty()) fail("o arquivo termina antes de fechar <" + open.back() + ">.");
    if (!had_root) fail("não há nenhum elemento XML.");
  }

 private:
  bool starts(std::string_view prefix) const { return text_.substr(pos_, prefix.size()) == prefix; }
  static bool only_space(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return is_space(c); });
  }
  void skip_past(std::string_view end, const char* error) {
    // The search starts past the two opening characters, so the "?" of "<?" cannot also end it as
    // "?>".
    const std::size_t at = text_.find(end, pos_ + 2);
    if (at == std::string_view::npos) fail(error);
    pos_ = at + end.size();
  }
  bool skip_space() {
    const std::size_t start = pos_;
    while (pos_ < text_.size() && is_space(text_[pos_])) ++pos_;
    return pos_ > start;
  }
  void expect(char c) {
    if (pos_ >= text_.size()) fail("o arquivo termina no meio de um elemento.");
    if (text_[pos_] != c)
      fail(std::string("esperava '") + c + "' na posição " + std::to_string(pos_) + ".");
    ++pos_;
  }
  std::string read_name() {
    const std::size_t start = pos_;
    while (pos_ < text_.size() && is_name_char(text_[pos_])) ++pos_;
    if (pos_ == start) {
      if (pos_ >= text_.size()) fail("o arquivo termina no meio de um elemento.");
      fail("falta um nome na posição " + std::to_string(pos_) + ".");
    }
    return std::string(text_.substr(start, pos_ - start));
  }
  std::string read_quoted() {
    if (pos_ >= text_.size()) fail("o arquivo termina no meio de um elemento.");
    const char quote = text_[pos_];
    if (quote != '"' && quote != '\'') fail("um valor de atributo não está entre aspas.");
    const std::size_t end = text_.find(quote, pos_ + 1);
    if (end == std::string_view::npos) fail("um valor de atributo não termina.");
    const std::string_view raw = text_.substr(pos_ + 1, end - pos_ - 1);
    pos_ = end + 1;
    // XML forbids '<' in attribute values, so it is refused even inside quotes.
    if (raw.find('<') != std::string_view::npos) fail("um valor de atributo contém '<'.");
    return decode_entities(raw);
  }
  static std::string decode_entities(std::string_view raw) {
    std::string out;
    for (std::size_t i = 0; i < raw.size();) {
      if (raw[i] != '&') {
        out += raw[i++];
        continue;
      }
      const std::size_t semi = raw.find(';', i);
      // References are short, so a '&' with no ';' within 12 characters is treated as unterminated
      // rather than searched for further.
      if (semi == std::string_view::npos || semi - i > 12) fail("uma referência '&' não termina.");
      const std::string_view entity = raw.substr(i + 1, semi - i - 1);
      i = semi + 1;
      if (entity == "lt")
        out += '<';
      else if (entity == "gt")
        out += '>';
      else if (entity == "amp")
        out += '&';
      else if (entity == "quot")
        out += '"';
      else if (entity == "apos")
        out += '\'';
      else if (entity.size() > 1 && entity[0] == '#') {
        // Only a lowercase "x" marks hexadecimal. "&#X41;" fails because from_chars cannot parse
        // "X41" as decimal.
        const bool hex = entity[1] == 'x';
        const std::string_view digits = entity.substr(hex ? 2 : 1);
        std::uint32_t cp = 0;
        const auto [end, error] =
            std::from_chars(digits.data(), digits.data() + digits.size(), cp, hex ? 16 : 10);
        // Code point 0, surrogates and anything above U+10FFFF cannot be written as UTF-8
        // characters, so they are refused.
        if (digits.empty() || error != std::errc() || end != digits.data() + digits.size() ||
            cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
          fail("uma referência de caractere é inválida.");
        append_utf8(out, static_cast<char32_t>(cp));
      } else {
        fail("a entidade &" + std::string(entity) + "; é desconhecida.");
      }
    }
    return out;
  }

  std::string_view text_;
  std::size_t pos_ = 0;
};

// Matches at any depth, so a Marker nested deeper under a MarkerGroup still counts.
bool inside(const std::vector<std::string>& open, std::string_view name) {
  return std::find(open.begin(), open.end(), name) != open.end();
}

}  // namespace

std::string write_ldx(const MotecLapMarkers& markers) {
  std::string out =
      "<?xml version=\"1.0\"?>\n"
      "<LDXFile Locale=\"English_United Kingdom.1252\" DefaultLocale=\"C\" Version=\"1.6\">\n"
      " <Layers>\n"
      "  <Layer>\n"
      "   <MarkerBlock>\n";
  // Index is the last beacon's position, counting from 0: three beacons give "2", and none gives
  // "0".
  out += "    <MarkerGroup Name=\"Beacons\" Index=\"" +
         std::to_string(markers.beacon_times_s.empty() ? 0 : markers.beacon_times_s.size() - 1) +
         "\">\n";
  for (std::size_t i = 0; i < markers.beacon_times_s.size(); ++i) {
    const double time_s = markers.beacon_times_s[i];
    // Seconds become microseconds, so 92.456 is written as "92456000.00". A non-finite time is
    // written as 0.
    out += "     <Marker Version=\"100\" ClassName=\"BCN\" Name=\"Manual." + std::to_string(i + 1) +
           "\" Flags=\"77\" Time=\"" + fixed(std::isfinite(time_s) ? time_s * 1e6 : 0.0, 2) +
           "\"/>\n";
  }
  out +=
      "    </MarkerGroup>\n"
      "   </MarkerBlock>\n"
      "   <RangeBlock/>\n"
      "  </Layer>\n"
      "  <Details>\n";
  if (markers.total_laps)
    out += "   <String Id=\"Total Laps\" Value=\"" + std::to_string(*markers.total_laps) + "\"/>\n";
  // A negative or non-finite fastest time is left out rather than formatted.
  if (markers.fastest_time_s && std::isfinite(*markers.fastest_time_s) &&
      *markers.fastest_time_s >= 0)
    out += "   <String Id=\"Fastest Time\" Value=\"" +
           escape_attribute(format_minutes_seconds(*markers.fastest_time_s)) + "\"/>\n";
  if (markers.fastest_lap)
    out +=
        "   <String Id=\"Fastest Lap\" Value=\"" + std::to_string(*markers.fastest_lap) + "\"/>\n";
  out +=
      "  </Details>\n"
      " </Layers>\n"
      "</LDXFile>\n";
  return out;
}

MotecLapMarkers read_ldx(std::string_view text) {
  MotecLapMarkers markers;
  bool is_ldx = false;
  XmlScanner(text).scan([&](const Element& element, const std::vector<std::string>& open) {
    // The first element the callback sees is the root.
    if (open.empty()) {
      if (element.name != "LDXFile") fail("o elemento principal não é <LDXFile>.");
      is_ldx = true;
      return;
    }
    if (element.name == "Marker" && inside(open, "MarkerGroup")) {
      const std::string* class_name = element.attribute("ClassName");
      // A marker with no ClassName is still taken as a beacon. Markers of any other class are
      // skipped.
      if (class_name != nullptr && *class_name != "BCN") return;
      const std::string* time = element.attribute("Time");
      if (time == nullptr) fail("um marcador de volta não tem o atributo Time.");
      const std::optional<double> time_us = parse_double(*time);
      // Out-of-range times fail. The message quotes at most 40 bytes of the raw value, with
      // invalid UTF-8 dropped and control characters replaced.
      if (!time_us || *time_us < 0 || *time_us > MAX_BEACON_TIME_US)
        fail("o tempo de um marcador de volta é inválido (" +
             replace_control_characters(drop_invalid_utf8(time->substr(0, 40))) + ").");
      if (markers.beacon_times_s.size() >= MAX_BEACONS) fail("há marcadores de volta demais.");
      // Microseconds to seconds.
      markers.beacon_times_s.push_back(*time_us / 1e6);
    } else if (element.name == "String" && inside(open, "Details")) {
      const std::string* id = element.attribute("Id");
      const std::string* value = element.attribute("Value");
      if (id == nullptr || value == nullptr) return;
      // Details only describe the log; one we cannot read is passed over, not fatal.
      if (*id == "Total Laps")
        markers.total_laps = parse_count(*value);
      else if (*id == "Fastest Lap")
        markers.fastest_lap = parse_count(*value);
      else if (*id == "Fastest Time")
        markers.fastest_time_s = parse_lap_time(*value);
    }
  });
  if (!is_ldx) fail("o elemento principal não é <LDXFile>.");
  // The file may list markers in any order, but MotecLapMarkers keeps them ascending.
  std::sort(markers.beacon_times_s.begin(), markers.beacon_times_s.end());
  return markers;
}

}  // namespace pistaro
