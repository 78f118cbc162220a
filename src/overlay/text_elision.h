#pragma once

#include <functional>

#include <QString>

namespace pistaro {

// The advance of a text in the font it will be drawn in, in pixels.
using TextAdvance = std::function<qreal(const QString&)>;

// `text` as it fits in `max_width`: unchanged when it fits, else the longest run of its first
// whole words that fits with "…" after it, without a separator left dangling before the "…"
// ("a · b" gives "a…", not "a ·…"). Only a first word wider than the line on its own is cut
// inside it. Qt's own eliding cuts anywhere, which leaves half words in a status line.
QString elide_at_word(const QString& text, qreal max_width, const TextAdvance& advance);

}  // namespace pistaro
