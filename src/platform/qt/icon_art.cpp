/*
 * Keeps the drawing as one list of shapes in a 256 by 256 space and walks it in two ways, once to
 * write SVG elements and once to paint pixels. Both walks follow the list's order, so later shapes
 * cover earlier ones. A new kind of shape needs a branch in both, or it is silently left out of
 * one.
 */
#include "platform/qt/icon_art.h"

#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>
#include <variant>
#include <vector>

namespace {

// x and y give the top left corner and r rounds the corners equally in both directions. The fill
// is a "#rrggbb" text, a form that both SVG and QColor read.
struct RoundRect {
  double x, y, w, h, r;
  const char* fill;
};
struct Circle {
  double cx, cy, r;
  const char* fill;
};
struct Polygon {
  std::vector<QPointF> points;
  const char* fill;
};
using Shape = std::variant<RoundRect, Circle, Polygon>;

constexpr const char* kTile = "#2f5fa7";
constexpr const char* kPad = "#f4f6fa";
constexpr const char* kBadge = "#2e9d5b";

// Built on first use, then shared. The numbers depend on each other: both bars of the direction
// pad are centred on (80, 125), and the pale circle of radius 44 under the badge's 37 leaves a
// ring 7 units wide. The arrow's shaft ends at 196, below the head's upper edge at 192, so no gap
// shows between them.
const std::vector<Shape>& Shapes() {
  static const std::vector<Shape> shapes = {
      RoundRect{16, 16, 224, 224, 48, kTile},
      // The gamepad: a body and two grips.
      RoundRect{36, 84, 184, 84, 42, kPad},
      Circle{78, 162, 36, kPad},
      Circle{178, 162, 36, kPad},
      // Direction pad and two buttons.
      RoundRect{58, 118, 44, 14, 3, kTile},
      RoundRect{73, 103, 14, 44, 3, kTile},
      Circle{168, 136, 9, kTile},
      Circle{188, 116, 9, kTile},
      // The badge: new firmware going down into the controller.
      Circle{194, 194, 44, kPad},
      Circle{194, 194, 37, kBadge},
      RoundRect{187, 166, 14, 30, 3, kPad},
      Polygon{{{171, 192}, {217, 192}, {194, 218}}, kPad},
  };
  return shapes;
}

// Up to six significant digits without trailing zeros, so 224.0 is written as "224"; the decimal
// sign is a point in any locale, as SVG needs.
QString Number(double value) {
  return QString::number(value, 'g', 6);
}

}  // namespace

QString IconSvg() {
  QString svg = QStringLiteral(
      "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"256\" height=\"256\" "
      "viewBox=\"0 0 256 256\">\n");
  for (const Shape& shape : Shapes()) {
    if (const auto* r = std::get_if<RoundRect>(&shape)) {
      svg += QStringLiteral(
                 "  <rect x=\"%1\" y=\"%2\" width=\"%3\" height=\"%4\" rx=\"%5\" fill=\"%6\"/>\n")
                 .arg(Number(r->x), Number(r->y), Number(r->w), Number(r->h), Number(r->r),
                      QLatin1String(r->fill));
    } else if (const auto* c = std::get_if<Circle>(&shape)) {
      svg += QStringLiteral("  <circle cx=\"%1\" cy=\"%2\" r=\"%3\" fill=\"%4\"/>\n")
                 .arg(Number(c->cx), Number(c->cy), Number(c->r), QLatin1String(c->fill));
    } else if (const auto* p = std::get_if<Polygon>(&shape)) {
      QStringList points;
      // The arrow head becomes "171,192 217,192 194,218"; SVG closes the outline itself.
      for (const QPointF& point : p->points) points << Number(point.x()) + "," + Number(point.y());
      svg += QStringLiteral("  <polygon points=\"%1\" fill=\"%2\"/>\n")
                 .arg(points.join(QLatin1Char(' ')), QLatin1String(p->fill));
    }
  }
  svg += QStringLiteral("</svg>\n");
  return svg;
}

QImage RenderIcon(int size) {
  QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  // Lets the shapes keep their 256-unit coordinates: at size 64 the factor is 0.25, and the tile
  // from 16 to 240 covers pixels 4 to 60.
  painter.scale(size / 256.0, size / 256.0);
  for (const Shape& shape : Shapes()) {
    if (const auto* r = std::get_if<RoundRect>(&shape)) {
      painter.setBrush(QColor(QLatin1String(r->fill)));
      painter.drawRoundedRect(QRectF(r->x, r->y, r->w, r->h), r->r, r->r);
    } else if (const auto* c = std::get_if<Circle>(&shape)) {
      painter.setBrush(QColor(QLatin1String(c->fill)));
      painter.drawEllipse(QPointF(c->cx, c->cy), c->r, c->r);
    } else if (const auto* p = std::get_if<Polygon>(&shape)) {
      painter.setBrush(QColor(QLatin1String(p->fill)));
      painter.drawPolygon(QPolygonF(QList<QPointF>(p->points.begin(), p->points.end())));
    }
  }
  // Painting ends before the pixels are converted from the premultiplied format used for drawing.
  painter.end();
  return image.convertToFormat(QImage::Format_ARGB32);
}
