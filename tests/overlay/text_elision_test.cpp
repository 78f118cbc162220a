#include "overlay/text_elision.h"

#include <gtest/gtest.h>

namespace pistaro {
namespace {

// One pixel per character: widths are counts, so the cases read as text.
qreal one_per_char(const QString& text) { return static_cast<qreal>(text.size()); }

TEST(ElideAtWord, KeepsWholeWordsAndDropsDanglingSeparators) {
  const struct {
    const char* text;
    qreal width;
    const char* shown;
  } cases[] = {
      {"Ao vivo \u00b7 TurboKoala \u00b7 1000 m", 40, "Ao vivo \u00b7 TurboKoala \u00b7 1000 m"},
      {"Ao vivo \u00b7 TurboKoala \u00b7 1000 m", 29, "Ao vivo \u00b7 TurboKoala \u00b7 1000 m"},
      // Room for "Ao vivo · TurboKoala · 1000…" but not for the "m": never "1000 …" or "10…".
      {"Ao vivo \u00b7 TurboKoala \u00b7 1000 m", 28,
       "Ao vivo \u00b7 TurboKoala \u00b7 1000\u2026"},
      {"Ao vivo \u00b7 TurboKoala \u00b7 1000 m", 27, "Ao vivo \u00b7 TurboKoala\u2026"},
      {"Ao vivo \u00b7 TurboKoala \u00b7 1000 m", 20, "Ao vivo\u2026"},
      {"Falha no envio: conex\u00e3o recusada", 17, "Falha no envio\u2026"},
      {"a \u2014 b", 3, "a\u2026"},
      // Only a first word wider than the whole line is cut inside.
      {"Supercalifragilistic expialidocious", 6, "Super\u2026"},
      {"abc", 0.5, "\u2026"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(elide_at_word(QString::fromUtf8(c.text), c.width, one_per_char),
              QString::fromUtf8(c.shown))
        << c.text << " in " << c.width;
  }
}

// Whatever the measure, the result fits and is a prefix of whole words.
TEST(ElideAtWord, ResultFitsAndEndsAtAWord) {
  const QString text = QString::fromUtf8(
      "Sem AMS2 \u00b7 Shared Memory = Project CARS 2 \u00b7 pistaro-proton %command% \u00b7 sem "
      "site de liga: voltas s\u00f3 na biblioteca");
  // Wide letters cost more: a measure that is not proportional to the count.
  const TextAdvance advance = [](const QString& t) {
    qreal w = 0;
    for (QChar c : t) w += c.isUpper() ? 2.0 : 1.0;
    return w;
  };
  for (qreal width = 12; width < advance(text); width += 7) {
    const QString shown = elide_at_word(text, width, advance);
    EXPECT_LE(advance(shown), width) << shown.toStdString();
    ASSERT_TRUE(shown.endsWith(QChar(0x2026))) << shown.toStdString();
    const QString kept = shown.chopped(1);
    EXPECT_TRUE(text.startsWith(kept)) << shown.toStdString();
    // The next character of the text after what was kept starts no new letter of the same word.
    const QChar next = text[kept.size()];
    EXPECT_FALSE(next.isLetterOrNumber()) << shown.toStdString();
  }
}

}  // namespace
}  // namespace pistaro
