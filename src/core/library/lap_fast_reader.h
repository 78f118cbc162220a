#pragma once

#include <cstddef>
#include <memory>
#include <optional>

#include "core/library/lap_scan.h"

namespace pistaro::library_detail {

// The fast reader of listings: simdjson On-Demand, checking every value of the text without
// converting numbers. It answers only when sure; absent means "let the full reader decide" (NaN
// and Infinity tokens, members of unusual types, huge numbers, anything not valid JSON). Without
// simdjson it never answers.
class FastLapReader {
 public:
  // Spare bytes the reader needs after the text (simdjson reads ahead in blocks).
  static constexpr std::size_t PADDING = 64;

  FastLapReader();
  ~FastLapReader();
  FastLapReader(const FastLapReader&) = delete;
  FastLapReader& operator=(const FastLapReader&) = delete;

  // `capacity` counts the bytes readable at `data`: at least length + PADDING.
  std::optional<ListedLap> read(const char* data, std::size_t length, std::size_t capacity);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace pistaro::library_detail
