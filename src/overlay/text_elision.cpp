#include "overlay/text_elision.h"

#include <vector>

namespace pistaro {
namespace {

constexpr QChar ELLIPSIS(0x2026);

// Characters that join words rather than end them: a cut never leaves them before the "…".
bool dangling(QChar c) {
  return c.isSpace() || c == QChar(0x00B7) || c == QChar(0x2014) || c == QChar(0x2013) ||
         c == u'-' || c == u':' || c == u',' || c == u';' || c == u'=' || c == u'/';
}

QString cut_before(const QString& text, qsizetype end) {
  while (end > 0 && dangling(text[end - 1])) --end;
  return text.left(end) + ELLIPSIS;
}

}  // namespace

QString elide_at_word(const QString& text, qreal max_width, const TextAdvance& advance) {
  if (advance(text) <= max_width) return text;
  // Each space ends a word; a longer prefix is never narrower, so the longest that fits is found
  // by bisection over the word ends.
  std::vector<qsizetype> ends;
  for (qsizetype i = 1; i < text.size(); ++i) {
    if (text[i].isSpace() && !text[i - 1].isSpace()) ends.push_back(i);
  }
  QString best;
  std::size_t low = 0;
  std::size_t high = ends.size();
  while (low < high) {
    const std::size_t mid = low + (high - low) / 2;
    QString candidate = cut_before(text, ends[mid]);
    if (candidate.size() > 1 && advance(candidate) <= max_width) {
      best = std::move(candidate);
      low = mid + 1;
    } else {
      high = mid;
    }
  }
  if (!best.isEmpty()) return best;
  // Not even the first word fits: only then is a word cut, character by character.
  for (qsizetype end = text.size() - 1; end > 0; --end) {
    if (text[end - 1].isHighSurrogate()) continue;  // never half a character
    QString candidate = cut_before(text, end);
    if (candidate.size() > 1 && advance(candidate) <= max_width) return candidate;
  }
  return QString(ELLIPSIS);
}

}  // namespace pistaro
