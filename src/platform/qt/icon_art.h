// The application icon: a gamepad with a download badge, kept as a list
// of plain shapes so that the SVG and the PNGs come from one drawing.
#pragma once

#include <QImage>
#include <QString>

// The icon as an SVG document (256 x 256 user units).
QString IconSvg();

// The icon drawn at size x size pixels.
QImage RenderIcon(int size);

// The sizes installed as PNGs.
inline constexpr int kIconSizes[] = {16, 32, 48, 64, 128, 256};
