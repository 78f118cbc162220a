/*
 * Splits CSV text into rows of fields and reads numbers from cells. CsvRows walks the text with
 * one cursor and tracks the physical line, so errors can name where a row began even when quoted
 * fields span several lines. guess_csv_separator and csv_number are separate helpers: the caller
 * picks the separator from the first line and then parses cells.
 */
#include "core/formats/csv_rows.h"

#include <charconv>

#include "core/formats/import_error.h"

namespace pistaro {

CsvRows::CsvRows(std::string_view text, char separator) : text_(text), separator_(separator) {
  // The UTF-8 byte order mark is skipped so it does not become part of the first field.
  if (text_.substr(0, 3) == "\xEF\xBB\xBF") pos_ = 3;
}

bool CsvRows::next(std::vector<std::string>& fields) {
  fields.clear();
  if (pos_ >= text_.size()) return false;
  // Recorded before reading, because line breaks inside a quoted field move line_ past the row's
  // start.
  row_line_ = line_;
  std::string field;
  bool quoted = false;
  while (pos_ < text_.size()) {
    const char c = text_[pos_++];
    if (quoted) {
      // A doubled quote inside quotes is a literal quote; a single one ends the quoting, and text
      // after it still joins the same field ("ab"c reads as abc).
      if (c == '"') {
        if (pos_ < text_.size() && text_[pos_] == '"') {
          field += '"';
          ++pos_;
        } else {
          quoted = false;
        }
      } else {
        if (c == '\n') ++line_;
        field += c;
      }
    } else if (c == '"') {
      quoted = true;
    } else if (c == separator_) {
      fields.push_back(std::move(field));
      field.clear();
    } else if (c == '\n') {
      ++line_;
      break;
    } else if (c == '\r' && pos_ < text_.size() && text_[pos_] == '\n') {
      continue;
    } else {
      field += c;
    }
  }
  if (quoted) {
    throw ImportError("Arquivo cortado: aspas abertas na linha " + std::to_string(row_line_) +
                      " nunca se fecham.");
  }
  // The last field is pushed even when empty, so "a," gives two fields and an empty line gives
  // one.
  fields.push_back(std::move(field));
  return true;
}

char guess_csv_separator(std::string_view first_line) {
  bool quoted = false;
  bool semicolon = false;
  for (const char c : first_line) {
    if (c == '"') quoted = !quoted;
    if (quoted) continue;
    // The first comma outside quotes settles it; a comma inside a quoted header name does not
    // count.
    if (c == ',') return ',';
    if (c == ';') semicolon = true;
    if (c == '\n') break;
  }
  return semicolon ? ';' : ',';
}

std::optional<double> csv_number(std::string_view cell, bool decimal_comma) {
  while (!cell.empty() && (cell.front() == ' ' || cell.front() == '\t')) cell.remove_prefix(1);
  while (!cell.empty() && (cell.back() == ' ' || cell.back() == '\t')) cell.remove_suffix(1);
  if (cell.empty()) return std::nullopt;
  std::string copy;
  if (decimal_comma) {
    copy.assign(cell);
    for (char& c : copy) {
      if (c == ',') c = '.';
    }
    cell = copy;
  }
  // from_chars takes no leading '+'; a sign is all some tools write before positive values.
  if (cell.size() > 1 && cell.front() == '+' && cell[1] != '-') cell.remove_prefix(1);
  double value = 0.0;
  const auto [end, ec] = std::from_chars(cell.data(), cell.data() + cell.size(), value);
  // The whole cell must be read: "12abc", or "1,5" without decimal_comma, gives no value.
  if (ec != std::errc() || end != cell.data() + cell.size()) return std::nullopt;
  return value;
}

}  // namespace pistaro
