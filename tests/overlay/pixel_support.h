#pragma once

#include <cstdlib>
#include <initializer_list>
#include <ostream>

#include <QColor>
#include <QEvent>
#include <QImage>
#include <QObject>
#include <QPaintEvent>
#include <QPainter>
#include <QRect>
#include <QWidget>

// Offscreen rendering and colour checks for the canvas tests. Positions are checked by colour at
// pixels away from any text, so the results do not depend on the installed fonts.
namespace pistaro::test {

// Renders the widget at the given size onto a transparent image.
inline QImage render_widget(QWidget& widget, int w, int h) {
  widget.resize(w, h);
  QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  widget.render(&image);
  return image;
}

// What the given colours give when painted one over the other onto transparency.
inline QColor composite(std::initializer_list<QColor> layers) {
  QImage image(1, 1, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  {
    QPainter p(&image);
    for (const QColor& c : layers) p.fillRect(0, 0, 1, 1, c);
  }
  return image.pixelColor(0, 0);
}

// Counts a widget's paints and keeps the area of the last one (install it as an event filter).
class PaintCounter : public QObject {
 public:
  int paints = 0;
  QRect last_area;
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) {
      ++paints;
      last_area = static_cast<QPaintEvent*>(event)->region().boundingRect();
    }
    return false;
  }
};

inline QColor with_alpha(QColor c, int alpha) {
  c.setAlpha(alpha);
  return c;
}

inline bool near(const QColor& a, const QColor& b, int tolerance = 3) {
  return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
         std::abs(a.blue() - b.blue()) <= tolerance && std::abs(a.alpha() - b.alpha()) <= tolerance;
}

}  // namespace pistaro::test

QT_BEGIN_NAMESPACE
inline void PrintTo(const QColor& c, std::ostream* os) {
  *os << "rgba(" << c.red() << ", " << c.green() << ", " << c.blue() << ", " << c.alpha() << ")";
}
QT_END_NAMESPACE
