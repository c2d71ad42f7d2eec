#include "iconutils.h"

#include "theme.h"

#include <QFile>
#include <QImageReader>
#include <QLoggingCategory>
#include <QPainter>
#include <QSvgRenderer>

#include <algorithm>
#include <array>

namespace TDC::Ui::IconUtils {

Q_LOGGING_CATEGORY(lcIconUtils, "cirrane.gui.iconutils", QtInfoMsg)

namespace {

    const std::array<QString, 3> variantFolders{QStringLiteral("black"), QStringLiteral("white"),
                                                QStringLiteral("colored")};

    QString colorName(const QColor &color)
    {
        const auto name = color.name(QColor::HexRgb);
        if (name == QLatin1String("#000000")) {
            return QStringLiteral("black");
        }
        if (name == QLatin1String("#ffffff")) {
            return QStringLiteral("white");
        }
        return name;
    }

    QImage loadVariant(const QString &path, const QSize &size)
    {
        if (size.width() <= 0 || size.height() <= 0) {
            return QImage(path);
        }
        QImageReader reader(path);
        reader.setScaledSize(size);
        return reader.read();
    }

    QString baseSvgPath(const QString &fileName)
    {
        const QString plain = Theme::themePrefix + fileName;
        if (QFile::exists(plain)) {
            return plain;
        }
        for (const auto &folder : variantFolders) {
            const QString path = Theme::themePrefix + folder + u'/' + fileName;
            if (QFile::exists(path)) {
                return path;
            }
        }
        return {};
    }

} // namespace

QImage createSvgImageWithCustomColor(const QString &fileName, const QColor &customColor, QSize *originalSize,
                                     const QSize &requestedSize)
{
    if (fileName.isEmpty() || !customColor.isValid()) {
        qCWarning(lcIconUtils) << "invalid fileName or customColor";
        return {};
    }
    const auto size = requestedSize.isValid() || !originalSize ? requestedSize : *originalSize;

    const auto name = colorName(customColor);
    const QString variant = Theme::themePrefix + name + u'/' + fileName;
    if (std::find(variantFolders.begin(), variantFolders.end(), name) != variantFolders.end() && QFile::exists(variant)) {
        return loadVariant(variant, size);
    }

    const auto base = baseSvgPath(fileName);
    if (base.isEmpty()) {
        qCWarning(lcIconUtils) << "Failed to find base SVG file for" << fileName;
        return {};
    }
    auto image = drawSvgWithCustomFillColor(base, customColor, originalSize, size);
    if (image.isNull()) {
        qCWarning(lcIconUtils) << "Failed to load pixmap for" << fileName;
    }
    return image;
}

QImage drawSvgWithCustomFillColor(const QString &sourceSvgPath, const QColor &fillColor, QSize *originalSize,
                                  const QSize &requestedSize)
{
    QSvgRenderer renderer;
    if (!renderer.load(sourceSvgPath)) {
        qCWarning(lcIconUtils) << "Could no load initial SVG image";
        return {};
    }
    const auto size = requestedSize.isValid() && !requestedSize.isEmpty() ? requestedSize : renderer.defaultSize();
    if (!size.isValid() || size.isEmpty()) {
        return {};
    }
    if (originalSize) {
        *originalSize = renderer.defaultSize();
    }

    QImage shape(size, QImage::Format_ARGB32);
    shape.fill(Qt::transparent);
    {
        QPainter painter(&shape);
        renderer.render(&painter);
    }
    QImage result(size, QImage::Format_ARGB32);
    result.fill(fillColor);
    {
        QPainter painter(&result);
        painter.setCompositionMode(QPainter::CompositionMode_DestinationIn);
        painter.drawImage(0, 0, shape);
    }
    return result;
}

QImage drawSvgWithOutline(const QString &sourceSvgPath, const QColor &fill, const QColor &outline, int size)
{
    const int band = std::max(1, qRound(size / 12.0));
    const QSize inner(size - 2 * band, size - 2 * band);
    const QImage body = drawSvgWithCustomFillColor(sourceSvgPath, fill, nullptr, inner);
    const QImage ring = drawSvgWithCustomFillColor(sourceSvgPath, outline, nullptr, inner);
    if (body.isNull() || ring.isNull()) {
        return {};
    }
    QImage result(size, size, QImage::Format_ARGB32_Premultiplied);
    result.fill(Qt::transparent);
    QPainter painter(&result);
    // The outline is the glyph moved to every point of a disc of the band's radius.
    for (int dx = -band; dx <= band; ++dx) {
        for (int dy = -band; dy <= band; ++dy) {
            if (dx * dx + dy * dy <= band * band) {
                painter.drawImage(band + dx, band + dy, ring);
            }
        }
    }
    painter.drawImage(band, band, body);
    return result;
}

} // namespace TDC::Ui::IconUtils
