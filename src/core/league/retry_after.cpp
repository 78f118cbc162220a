/*
 * Turns a Retry-After header value into a wait in seconds, measured from a given now. A value of
 * only digits is the wait itself. Otherwise the three HTTP date forms are tried in turn, each with
 * a Cursor that must consume the whole text, and at() refuses impossible calendar dates. A date at
 * or before now gives zero, and a later one is rounded up to whole seconds.
 */
#include "core/league/retry_after.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>

namespace pistaro {
namespace {

using std::chrono::seconds;
using std::chrono::system_clock;

constexpr std::array<std::string_view, 12> MONTHS = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// A small reader over the header's text: each step consumes what it accepts.
class Cursor {
 public:
  explicit Cursor(std::string_view text) : text_(text) {}

  bool done() const { return text_.empty(); }
  // The match is case-sensitive, and nothing is consumed when the prefix does not match.
  bool literal(std::string_view word) {
    if (!text_.starts_with(word)) return false;
    text_.remove_prefix(word.size());
    return true;
  }
  // Needs at least one space and swallows any run of them; tabs do not count.
  bool spaces() {
    if (text_.empty() || text_.front() != ' ') return false;
    while (!text_.empty() && text_.front() == ' ') text_.remove_prefix(1);
    return true;
  }
  // Exactly `digits` digits, or 1 to `digits` when `exact` is false (asctime's " 6").
  std::optional<int> number(int digits, bool exact = true) {
    // Reads at most `digits` digits, so "2024" read with 2 takes "20" and leaves "24" for the next
    // step, which then fails.
    int value = 0;
    int count = 0;
    while (count < digits && !text_.empty() && text_.front() >= '0' && text_.front() <= '9') {
      value = value * 10 + (text_.front() - '0');
      text_.remove_prefix(1);
      ++count;
    }
    if (count == 0 || (exact && count != digits)) return std::nullopt;
    return value;
  }
  std::optional<unsigned> month() {
    // The names are English abbreviations, matched case-sensitively. Index 0 is January, hence i +
    // 1.
    for (unsigned i = 0; i < MONTHS.size(); ++i) {
      if (literal(MONTHS[i])) return i + 1;
    }
    return std::nullopt;
  }
  // Letters of a day name, not checked against the date: servers get it wrong more than the date.
  bool day_name() {
    std::size_t n = 0;
    while (n < text_.size() &&
           ((text_[n] >= 'A' && text_[n] <= 'Z') || (text_[n] >= 'a' && text_[n] <= 'z'))) {
      ++n;
    }
    text_.remove_prefix(n);
    // Fewer than three letters fails, though the letters are consumed either way.
    return n >= 3;
  }
  std::optional<seconds> time_of_day() {
    const auto h = number(2);
    if (!h || !literal(":")) return std::nullopt;
    const auto m = number(2);
    if (!m || !literal(":")) return std::nullopt;
    const auto s = number(2);
    // A value of 60 is allowed for a leap second and simply adds a minute. "08:49:37" gives 8·3600
    // + 49·60 + 37 = 31777.
    if (!s || *h > 23 || *m > 59 || *s > 60) return std::nullopt;
    return seconds(*h * 3600 + *m * 60 + *s);
  }

 private:
  std::string_view text_;
};

std::optional<system_clock::time_point> at(int year, unsigned month, int day, seconds time) {
  const std::chrono::year_month_day date{std::chrono::year(year), std::chrono::month(month),
                                         std::chrono::day(static_cast<unsigned>(day))};
  // ok() rejects dates such as 30 February, month 13 or day 0. sys_days is midnight UTC of that
  // day.
  if (!date.ok()) return std::nullopt;
  return std::chrono::sys_days(date) + time;
}

// "Sun, 06 Nov 1994 08:49:37 GMT"
std::optional<system_clock::time_point> imf_fixdate(std::string_view text) {
  Cursor c(text);
  if (!c.day_name() || !c.literal(",") || !c.spaces()) return std::nullopt;
  const auto day = c.number(2);
  if (!day || !c.spaces()) return std::nullopt;
  const auto month = c.month();
  if (!month || !c.spaces()) return std::nullopt;
  const auto year = c.number(4);
  if (!year || !c.spaces()) return std::nullopt;
  const auto time = c.time_of_day();
  if (!time || !c.spaces() || !c.literal("GMT") || !c.done()) return std::nullopt;
  return at(*year, *month, *day, *time);
}

// "Sunday, 06-Nov-94 08:49:37 GMT"; a two-digit year more than 50 years ahead is of the last
// century.
std::optional<system_clock::time_point> rfc850_date(std::string_view text,
                                                    system_clock::time_point now) {
  Cursor c(text);
  if (!c.day_name() || !c.literal(",") || !c.spaces()) return std::nullopt;
  const auto day = c.number(2);
  if (!day || !c.literal("-")) return std::nullopt;
  const auto month = c.month();
  if (!month || !c.literal("-")) return std::nullopt;
  const auto yy = c.number(2);
  if (!yy || !c.spaces()) return std::nullopt;
  const auto time = c.time_of_day();
  if (!time || !c.spaces() || !c.literal("GMT") || !c.done()) return std::nullopt;
  const int this_year = static_cast<int>(
      std::chrono::year_month_day(std::chrono::floor<std::chrono::days>(now)).year());
  // The two digits go into the current century and step back 100 years when the result is over 50
  // years ahead. With a current year of 2040, "95" gives 2095 and then 1995, while "80" stays
  // 2080.
  int year = this_year / 100 * 100 + *yy;
  if (year > this_year + 50) year -= 100;
  return at(year, *month, *day, *time);
}

// "Sun Nov  6 08:49:37 1994"
std::optional<system_clock::time_point> asctime_date(std::string_view text) {
  Cursor c(text);
  if (!c.day_name() || !c.spaces()) return std::nullopt;
  const auto month = c.month();
  if (!month || !c.spaces()) return std::nullopt;
  // The day may be one digit, because spaces() has already eaten the padding space.
  const auto day = c.number(2, /*exact=*/false);
  if (!day || !c.spaces()) return std::nullopt;
  const auto time = c.time_of_day();
  if (!time || !c.spaces()) return std::nullopt;
  const auto year = c.number(4);
  if (!year || !c.done()) return std::nullopt;
  return at(*year, *month, *day, *time);
}

}  // namespace

std::optional<seconds> parse_retry_after(std::string_view text, system_clock::time_point now) {
  text = trimmed(text);
  if (text.empty()) return std::nullopt;
  // The text is non-empty and all digits here. "-5" or "1.5" fall through to the date readers and
  // fail there.
  if (text.find_first_not_of("0123456789") == std::string_view::npos) {
    // Any number of digits: a wait beyond the representable is just very long.
    std::int64_t value = 0;
    // Each step is clamped to the int32 maximum. Since value never exceeds it, value * 10 + 9
    // cannot overflow int64, and "99999999999" yields 2147483647 seconds.
    constexpr std::int64_t ceiling = std::numeric_limits<std::int32_t>::max();
    for (const char c : text) value = std::min(ceiling, value * 10 + (c - '0'));
    return seconds(value);
  }
  std::optional<system_clock::time_point> when = imf_fixdate(text);
  if (!when) when = rfc850_date(text, now);
  if (!when) when = asctime_date(text);
  if (!when) return std::nullopt;
  if (*when <= now) return seconds(0);
  // The wait is rounded up, so a date 1.2 s ahead waits 2 s.
  return std::chrono::ceil<seconds>(*when - now);
}

}  // namespace pistaro
