#pragma once

#include <QColor>
#include <QImage>
#include <QSize>
#include <QString>

namespace TDC::Ui::IconUtils {

// A theme SVG (a file name below the theme's prefix, such as "caret-down.svg") in colour: its
// pre-coloured black or white variant when one exists, otherwise the base file filled with
// the colour. The SVG's natural size lands in originalSize when given; a null image when
// there is no such file.
QImage createSvgImageWithCustomColor(const QString &fileName, const QColor &customColor, QSize *originalSize,
                                     const QSize &requestedSize);

// The SVG at path drawn size pixels square in fill and ringed by a band of outline about a
// twelfth of size wide: a glyph that stands out from a light and from a dark background alike.
// A null image when it cannot be loaded.
QImage drawSvgWithOutline(const QString &sourceSvgPath, const QColor &fill, const QColor &outline, int size);

// The SVG at path filled with one colour wherever it is drawn, at requestedSize (its natural
// size when that is empty); a null image when it cannot be loaded.
QImage drawSvgWithCustomFillColor(const QString &sourceSvgPath, const QColor &fillColor, QSize *originalSize,
                                  const QSize &requestedSize);

} // namespace TDC::Ui::IconUtils
