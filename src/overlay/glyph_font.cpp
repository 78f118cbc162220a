#include "overlay/glyph_font.h"

#include <cmath>
#include <limits>

#include <QFontMetricsF>
#include <QList>
#include <QTextLayout>

namespace pistaro {

namespace {

// Texts checked against Qt's layout before the shortcut is trusted, and how often after that
// (besides every text with a pair of characters that no checked text has had).
constexpr std::uint64_t FIRST_CHECKS = 16;
constexpr std::uint64_t CHECK_EVERY = 1024;
// Centred places kept (each a rectangle and an advance).
constexpr std::size_t CENTRED_KEPT = 32;

// One line of `text` as Qt lays it out for QStaticText: one line, leading included, at the origin.
struct QtLine {
  QList<QGlyphRun> runs;
  qreal advance = 0.0;
  qreal ascent = 0.0;
  qreal descent = 0.0;
};

QtLine qt_line(const QString& text, const QFont& font) {
  QTextLayout layout(text, font);
  layout.setCacheEnabled(true);
  layout.beginLayout();
  QTextLine line = layout.createLine();
  if (line.isValid()) line.setLeadingIncluded(true);
  layout.endLayout();
  QtLine out;
  if (!line.isValid()) return out;
  out.runs = layout.glyphRuns();
  out.advance = line.horizontalAdvance();
  out.ascent = line.ascent();
  out.descent = line.descent();
  return out;
}

std::uint32_t pair_key(char16_t a, char16_t b) {
  return (static_cast<std::uint32_t>(a) << 16) | static_cast<std::uint32_t>(b);
}

}  // namespace

GlyphFont::GlyphFont(const QFont& font) : font_(font) {
  // The font's own face is the one its Latin letters come from; a character that Qt draws from
  // any other face is refused.
  const QtLine probe = qt_line(QStringLiteral("0"), font_);
  if (probe.runs.size() != 1) {
    enabled_ = false;
    return;
  }
  raw_font_ = probe.runs.front().rawFont();
  ascent_ = probe.ascent;
  descent_ = probe.descent;
}

const GlyphFont::Glyph& GlyphFont::_glyph(char16_t c) {
  auto found = glyphs_.find(c);
  if (found != glyphs_.end()) return found->second;
  Glyph glyph;
  if (QChar::isSurrogate(c)) return glyphs_.emplace(c, glyph).first->second;
  const QtLine line = qt_line(QString(QChar(c)), font_);
  if (line.runs.size() == 1 && line.runs.front().rawFont() == raw_font_ &&
      line.runs.front().glyphIndexes().size() == 1 && line.ascent == ascent_) {
    glyph.usable = true;
    glyph.index = line.runs.front().glyphIndexes().front();
    glyph.position = line.runs.front().positions().front();
    glyph.advance = line.advance - glyph.position.x();
  }
  return glyphs_.emplace(c, glyph).first->second;
}

GlyphFont::Step* GlyphFont::_step(char16_t a, char16_t b) {
  const std::uint32_t key = pair_key(a, b);
  auto found = steps_.find(key);
  if (found == steps_.end()) {
    qreal value = std::numeric_limits<qreal>::quiet_NaN();
    const QChar chars[2] = {QChar(a), QChar(b)};
    const QString pair(chars, 2);
    const QtLine line = qt_line(pair, font_);
    if (line.runs.size() == 1 && line.runs.front().rawFont() == raw_font_) {
      const QList<QPointF> positions = line.runs.front().positions();
      const QList<quint32> indexes = line.runs.front().glyphIndexes();
      if (indexes.size() == 2 && indexes[0] == _glyph(a).index && indexes[1] == _glyph(b).index &&
          positions[1].y() == positions[0].y()) {
        value = positions[1].x() - positions[0].x();
      }
    }
    found = steps_.emplace(key, Step{value, false}).first;
  }
  return std::isnan(found->second.step) ? nullptr : &found->second;
}

bool GlyphFont::lay_out(const QString& text, QGlyphRun& run, qreal& advance) {
  if (!enabled_ || text.isEmpty()) return false;
  const auto n = static_cast<std::size_t>(text.size());
  indexes_.resize(n);
  positions_.resize(n);
  const char16_t* chars = reinterpret_cast<const char16_t*>(text.utf16());
  const Glyph* glyph = &_glyph(chars[0]);
  if (!glyph->usable) return false;
  indexes_[0] = glyph->index;
  positions_[0] = glyph->position;
  bool new_pair = false;
  for (std::size_t i = 1; i < n; ++i) {
    const Glyph& next = _glyph(chars[i]);
    if (!next.usable) return false;
    const Step* step = _step(chars[i - 1], chars[i]);
    if (step == nullptr) return false;
    new_pair = new_pair || !step->checked;
    indexes_[i] = next.index;
    positions_[i] = QPointF(positions_[i - 1].x() + step->step, next.position.y());
    glyph = &next;
  }
  advance = positions_[n - 1].x() + glyph->advance;

  // Qt's layout is the reference: check the first texts, each text with a pair not yet seen in
  // a checked one, and a sample of the others.
  const std::uint64_t count = laid_out_++;
  if (count < FIRST_CHECKS || new_pair || count % CHECK_EVERY == 0) {
    ++checks_;
    if (!_matches_qt_layout(text, advance)) {
      enabled_ = false;
      return false;
    }
    for (std::size_t i = 1; i < n; ++i) _step(chars[i - 1], chars[i])->checked = true;
  }
  run.setRawFont(raw_font_);
  run.setRawData(indexes_.data(), positions_.data(), static_cast<int>(n));
  return true;
}

std::optional<QPointF> GlyphFont::centred_origin(const QRectF& rect, const QString& text,
                                                 qreal advance) {
  if (advance > rect.width() || ascent_ + descent_ > rect.height()) return std::nullopt;
  for (const Centred& c : centred_) {
    if (c.advance == advance && c.rect == rect) return c.origin;
  }
  if (centred_.size() >= CENTRED_KEPT) centred_.clear();
  // A single line, as drawText lays it out, begins at the top-left corner of its bounding
  // rectangle.
  const QPointF origin = QFontMetricsF(font_).boundingRect(rect, Qt::AlignCenter, text).topLeft();
  centred_.push_back({rect, advance, origin});
  return origin;
}

bool GlyphFont::_matches_qt_layout(const QString& text, qreal advance) const {
  const QtLine line = qt_line(text, font_);
  if (line.runs.size() != 1 || line.runs.front().rawFont() != raw_font_ ||
      line.advance != advance || line.ascent != ascent_ || line.descent != descent_) {
    return false;
  }
  const QList<quint32> indexes = line.runs.front().glyphIndexes();
  const QList<QPointF> positions = line.runs.front().positions();
  if (static_cast<std::size_t>(indexes.size()) != indexes_.size() ||
      static_cast<std::size_t>(positions.size()) != positions_.size()) {
    return false;
  }
  for (std::size_t i = 0; i < indexes_.size(); ++i) {
    const auto at = static_cast<qsizetype>(i);
    if (indexes[at] != indexes_[i] || positions[at] != positions_[i]) return false;
  }
  return true;
}

}  // namespace pistaro
