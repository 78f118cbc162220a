#include "overlay/glyph_font.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include <QFont>
#include <QFontDatabase>
#include <QGlyphRun>
#include <QImage>
#include <QPainter>
#include <QRawFont>
#include <QStaticText>

#include <gtest/gtest.h>

namespace pistaro {
namespace {

// The canvas's fonts: family, point size, weight.
struct FontCase {
  const char* family;
  int points;
  QFont::Weight weight;
};
const FontCase FONTS[] = {
    {"Segoe UI", 7, QFont::Normal},           {"Segoe UI", 8, QFont::Normal},
    {"Segoe UI", 9, QFont::Normal},           {"Segoe UI", 10, QFont::Normal},
    {"Segoe UI", 12, QFont::DemiBold},        {"Segoe UI", 16, QFont::DemiBold},
    {"Segoe UI Semibold", 8, QFont::Normal},  {"Segoe UI Semibold", 11, QFont::Normal},
    {"Segoe UI Semibold", 12, QFont::Normal}, {"Segoe UI Semibold", 13, QFont::Normal},
    {"Segoe UI Semibold", 14, QFont::Normal},
};

// Texts of the kinds the canvas redraws: stat values, times, deltas, feed lines, status lines.
// Each is either laid out by the shortcut or, where `may_refuse` (a pair that a face may join into
// one glyph, "ff", "fi"), possibly left to Qt's layout; what the shortcut lays out must match.
struct TextCase {
  const char* utf8;
  bool may_refuse = false;
};
const TextCase TEXTS[] = {
    {"  0.0"},
    {"245.3"},
    {"187.9"},
    {"1:23.456"},
    {"0:07.019"},
    {"--:--.---"},
    {" --.-"},
    {"N"},
    {"7"},
    {"MARCHA"},
    {"VOLTA"},
    {"\u0394 +0.123"},
    {"\u0394 -12.345"},
    {"\u0394 --.---"},
    {"brake_on  --m  --km/h"},
    {"throttle_on  4290m  97km/h"},
    {"Ao vivo \u00b7 TurboKoala \u00b7 2000 m \u00b7 Enviado ao site"},
    {"AMS2 n\u00e3o detectado \u00b7 Shared Memory = Project CARS 2"},
    {"Interlagos  \u00b7  Formula Trainer"},
    {"AVAJ. WAVY, Te Ty To"},
    {"lift_off  1234m  250km/h", true},
    {"Aguardando lift-off / freada / acelera\u00e7\u00e3o...", true},
    {"DEMO \u00b7 piloto Raffi_99 \u00b7 Esc sai", true},
};

QImage blank() {
  QImage image(320, 40, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  return image;
}

// Counts the pixels that differ between two pictures of the same size.
int differing_pixels(const QImage& a, const QImage& b) {
  int n = 0;
  for (int y = 0; y < a.height(); ++y) {
    for (int x = 0; x < a.width(); ++x) n += a.pixel(x, y) != b.pixel(x, y);
  }
  return n;
}

// Whether the shortcut must take the text: the machine has fonts (Qt under Wine finds none and
// draws with stand-ins), and the font's own face has every character of the text (else Qt draws
// some from a fallback face, and the shortcut leaves the text to Qt's layout).
bool must_lay_out(const QFont& font, const QString& text) {
  if (QFontDatabase::families().isEmpty()) return false;
  const QRawFont raw = QRawFont::fromFont(font);
  return std::all_of(text.begin(), text.end(),
                     [&raw](QChar c) { return raw.supportsCharacter(c); });
}

QFont font_of(const FontCase& c) {
  QFont font(QString::fromLatin1(c.family), c.points);
  if (c.weight != QFont::Normal) font.setWeight(c.weight);
  return font;
}

TEST(GlyphFont, DrawsEveryTextExactlyAsQtsLayoutDoes) {
  for (const FontCase& f : FONTS) {
    QImage scratch = blank();
    QPainter probe(&scratch);
    probe.setFont(font_of(f));
    const QFont painter_font = probe.font();
    GlyphFont glyphs(painter_font);
    probe.end();
    for (const auto& [utf8, may_refuse] : TEXTS) {
      const QString text = QString::fromUtf8(utf8);
      // Fractional top edges as the canvas has them (a baseline less the font's ascent).
      const QPointF top_left(7.0, 30.0 - glyphs.ascent());
      QImage expected = blank();
      {
        QPainter p(&expected);
        p.setRenderHint(QPainter::Antialiasing);
        p.setFont(font_of(f));
        p.setPen(QColor(0xe8, 0xea, 0xed));
        QStaticText reference(text);
        reference.setTextFormat(Qt::PlainText);
        p.drawStaticText(top_left, reference);
      }
      QImage drawn = blank();
      QGlyphRun run;
      qreal advance = 0.0;
      if (!glyphs.lay_out(text, run, advance)) {
        EXPECT_TRUE(may_refuse || !must_lay_out(painter_font, text))
            << f.family << " " << f.points << " " << utf8;
        continue;
      }
      {
        QPainter p(&drawn);
        p.setRenderHint(QPainter::Antialiasing);
        p.setFont(font_of(f));
        p.setPen(QColor(0xe8, 0xea, 0xed));
        p.drawGlyphRun(top_left, run);
      }
      EXPECT_EQ(differing_pixels(expected, drawn), 0) << f.family << " " << f.points << " " << utf8;
      EXPECT_GT(advance, 0.0);
    }
    EXPECT_TRUE(glyphs.enabled());
    EXPECT_GT(glyphs.checks(), 0);
  }
}

TEST(GlyphFont, CentredRunLandsWhereDrawTextCentresIt) {
  // The delta badge: its text centred in the badge's rectangle, at both canvas sizes. (Texts the
  // shortcut refuses are Qt's to draw; the others must land where Qt puts them.)
  const QRect rects[] = {QRect(358, 66, 116, 36), QRect(472, 94, 146, 42)};
  const char* const deltas[] = {"\u0394 +0.123",   "\u0394 -12.345", "\u0394 --.---",
                                "\u0394 +104.870", "+0.123",         "-12.345"};
  for (const FontCase& f : {FONTS[9], FONTS[10]}) {
    for (const QRect& rect : rects) {
      for (const char* utf8 : deltas) {
        const QString text = QString::fromUtf8(utf8);
        QImage expected(640, 160, QImage::Format_ARGB32_Premultiplied);
        expected.fill(Qt::transparent);
        QImage drawn = expected;
        {
          QPainter p(&expected);
          p.setFont(font_of(f));
          p.setPen(QColor(0x3c, 0xd2, 0x78));
          p.drawText(rect, Qt::AlignCenter, text);
        }
        {
          QPainter p(&drawn);
          p.setFont(font_of(f));
          p.setPen(QColor(0x3c, 0xd2, 0x78));
          GlyphFont glyphs(p.font());
          QGlyphRun run;
          qreal advance = 0.0;
          if (!glyphs.lay_out(text, run, advance)) {
            EXPECT_FALSE(must_lay_out(p.font(), text)) << f.points << " " << utf8;
            continue;
          }
          const std::optional<QPointF> at = glyphs.centred_origin(rect, text, advance);
          if (!at) {
            // Too wide or high for the badge (Wine's stand-in glyphs): drawText clips it.
            EXPECT_TRUE(advance > rect.width() ||
                        glyphs.ascent() + glyphs.descent() > rect.height());
            continue;
          }
          p.drawGlyphRun(*at, run);
        }
        EXPECT_EQ(differing_pixels(expected, drawn), 0) << f.points << " " << utf8;
      }
    }
  }
}

// The glyphs of `font` as a painter on an image resolves it.
GlyphFont painter_glyphs(const QFont& font) {
  QImage scratch = blank();
  QPainter probe(&scratch);
  probe.setFont(font);
  return GlyphFont(probe.font());
}

TEST(GlyphFont, RefusesWhatItCannotPutTogether) {
  GlyphFont glyphs = painter_glyphs(QFont(QStringLiteral("Segoe UI"), 9));
  QGlyphRun run;
  qreal advance = 0.0;
  EXPECT_FALSE(glyphs.lay_out(QString(), run, advance));
  // A character the face lacks comes from a fallback font: Qt's layout must draw it.
  EXPECT_FALSE(
      glyphs.lay_out(QString::fromUtf8("Piloto \xef\xbf\xbf\xf0\x9f\x8f\x81"), run, advance));
  // A refusal leaves the shortcut on for the next text.
  EXPECT_TRUE(glyphs.lay_out(QStringLiteral("123.4"), run, advance));
  EXPECT_TRUE(glyphs.enabled());
}

TEST(GlyphFont, ChecksEachTextWithAPairNoCheckedTextHadAgainstQtsLayout) {
  GlyphFont glyphs = painter_glyphs(QFont(QStringLiteral("Segoe UI"), 9));
  QGlyphRun run;
  qreal advance = 0.0;
  auto checks_after = [&](const char* text) {
    EXPECT_TRUE(glyphs.lay_out(QString::fromLatin1(text), run, advance)) << text;
    return glyphs.checks();
  };
  for (int i = 0; i < 16; ++i) checks_after("11");  // the first texts are all checked
  EXPECT_EQ(glyphs.checks(), 16);
  EXPECT_EQ(checks_after("11"), 16) << "no new pair";
  EXPECT_EQ(checks_after("112"), 17) << "12 is new";
  EXPECT_EQ(checks_after("1121"), 18) << "21 is new";
  EXPECT_EQ(checks_after("2112"), 18) << "21, 11 and 12 were all in checked texts";
  EXPECT_EQ(checks_after("7"), 18) << "a single character has no pair";
  EXPECT_TRUE(glyphs.enabled());
}

}  // namespace
}  // namespace pistaro
