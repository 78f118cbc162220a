#pragma once

#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

#include <QFont>
#include <QGlyphRun>
#include <QPointF>
#include <QRawFont>
#include <QRectF>
#include <QString>

namespace pistaro {

// Single-line texts laid out without shaping them on every paint.
//
// The overlay redraws a few short texts thirty times a second (speed, lap time, delta, the feed),
// and most frames they differ from the last. Qt lays each new text out afresh: script
// itemisation, then HarfBuzz, which costs several times the drawing of its glyphs. A GlyphFont
// takes each character's glyph, and the step from each character to the next, once from Qt's own
// layout of that character or pair, and puts a text together from those: for texts of characters
// that map one to one onto glyphs of the font's own face, with pair kerning only, that is the
// very layout Qt gives.
//
// Qt's layout stays the judge: the first texts laid out, every text with a pair of characters no
// checked text has had, and every 1024th text are laid out by Qt as well and compared glyph by
// glyph; one difference turns the shortcut off for the font for good. A text with a character
// the font's face lacks (drawn from a fallback font), or a character or pair that does not come
// out as exactly one glyph each, is refused, and the caller draws it through Qt's layout.
class GlyphFont {
 public:
  // `font` as the painter uses it, resolved against the paint device (QPainter::font()).
  explicit GlyphFont(const QFont& font);

  const QFont& font() const noexcept { return font_; }
  // The line's ascent and descent, as Qt's layout of a text in this font has them.
  qreal ascent() const noexcept { return ascent_; }
  qreal descent() const noexcept { return descent_; }

  // Lays `text` out with the line's top-left corner at the origin. On success `run` holds the
  // glyphs (drawn with QPainter::drawGlyphRun at the top-left corner) and `advance` the line's
  // horizontal advance; the run points into buffers of this object, valid until the next call.
  bool lay_out(const QString& text, QGlyphRun& run, qreal& advance);

  // Where to draw the run of `text` (laid out with that `advance`) for it to come out centred in
  // `rect` as QPainter::drawText(rect, Qt::AlignCenter, text) centres it. The place is Qt's own
  // (its text-formatting rules round differently from platform to platform), found once for each
  // rectangle and advance: texts of tabular digits share a few advances. None when the line does
  // not fit in `rect`: drawText clips such a line to the rectangle.
  std::optional<QPointF> centred_origin(const QRectF& rect, const QString& text, qreal advance);

  // How many texts were checked against Qt's layout, and whether the shortcut is still on.
  int checks() const noexcept { return checks_; }
  bool enabled() const noexcept { return enabled_; }

 private:
  struct Glyph {
    bool usable = false;
    quint32 index = 0;
    QPointF position;  // in a layout of the character alone
    qreal advance = 0.0;
  };
  struct Step {
    qreal step;    // NaN: the pair cannot be put together
    bool checked;  // seen in a text compared with Qt's layout
  };
  const Glyph& _glyph(char16_t c);
  // The horizontal step from the glyph of `a` to that of `b` when `b` follows `a`; null when the
  // pair does not lay out as two glyphs of the font's face.
  Step* _step(char16_t a, char16_t b);
  bool _matches_qt_layout(const QString& text, qreal advance) const;

  QFont font_;
  QRawFont raw_font_;
  qreal ascent_ = 0.0;
  qreal descent_ = 0.0;
  bool enabled_ = true;
  int checks_ = 0;
  std::uint64_t laid_out_ = 0;
  std::unordered_map<char16_t, Glyph> glyphs_;
  std::unordered_map<std::uint32_t, Step> steps_;
  struct Centred {
    QRectF rect;
    qreal advance;
    QPointF origin;
  };
  std::vector<Centred> centred_;
  std::vector<quint32> indexes_;
  std::vector<QPointF> positions_;
};

}  // namespace pistaro
