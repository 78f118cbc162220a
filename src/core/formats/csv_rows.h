#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pistaro {

// Reads comma-separated rows one at a time: fields in double quotes may hold the separator, line
// ends and doubled quotes; "\n" and "\r\n" end a row; a UTF-8 byte order mark at the start is
// skipped. An unclosed quote at the end of the text throws ImportError (a cut file).
class CsvRows {
 public:
  explicit CsvRows(std::string_view text, char separator = ',');

  // The next row into `fields` (an empty line gives one empty field); false at the end.
  bool next(std::vector<std::string>& fields);
  // The 1-based line the last row began on, for messages.
  std::size_t line() const noexcept { return row_line_; }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
  std::size_t line_ = 1;
  std::size_t row_line_ = 0;
  char separator_;
};

// The separator of a text whose first line is given: ';' when that line has semicolons and no
// commas outside quotes (exports made with a decimal comma), else ','.
char guess_csv_separator(std::string_view first_line);

// A decimal number as written in a cell: blanks around it allowed, '.' or (with `decimal_comma`)
// ',' as the point; absent for anything else, including an empty cell.
std::optional<double> csv_number(std::string_view cell, bool decimal_comma = false);

}  // namespace pistaro
