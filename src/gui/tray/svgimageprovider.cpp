#include "svgimageprovider.h"

#include "iconutils.h"

#include <QLoggingCategory>

namespace TDC::Ui {

Q_LOGGING_CATEGORY(lcSvgImageProvider, "cirrane.gui.svgimageprovider", QtInfoMsg)

SvgImageProvider::SvgImageProvider()
    : QQuickImageProvider(QQuickImageProvider::Image)
{
}

QImage SvgImageProvider::requestImage(const QString &id, QSize *size, const QSize &requestedSize)
{
    auto parts = id.split(u'/', Qt::SkipEmptyParts);
    if (parts.isEmpty()) {
        qCWarning(lcSvgImageProvider) << "Image id is incorrect!";
        return {};
    }
    const QColor color = parts.size() == 1 ? QColor(Qt::black) : QColor(parts.takeLast());
    const auto fileName = parts.join(u'/');
    if (fileName.isEmpty() || !color.isValid()) {
        qCWarning(lcSvgImageProvider) << "Image id is incorrect!";
        return {};
    }
    if (size && (size->width() < 1 || size->height() < 1)) {
        *size = QSize(64, 64);
    }
    return IconUtils::createSvgImageWithCustomColor(fileName, color, size, requestedSize);
}

} // namespace TDC::Ui
