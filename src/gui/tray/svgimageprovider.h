#pragma once

#include <QQuickImageProvider>

namespace TDC::Ui {

// The image provider "svgimage-custom-color": "caret-down.svg/#1d2d44" is the theme's
// caret-down.svg in that colour; a bare file name is drawn in black.
class SvgImageProvider : public QQuickImageProvider
{
public:
    SvgImageProvider();
    QImage requestImage(const QString &id, QSize *size, const QSize &requestedSize) override;
};

} // namespace TDC::Ui
