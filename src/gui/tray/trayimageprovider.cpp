#include "trayimageprovider.h"

#include <QFileIconProvider>
#include <QFileInfo>
#include <QLoggingCategory>

namespace TDC {

Q_LOGGING_CATEGORY(lcTrayImageProvider, "cirrane.gui.trayimageprovider", QtInfoMsg)

TrayImageProvider::TrayImageProvider()
    : QQuickImageProvider(QQuickImageProvider::Pixmap)
{
}

QPixmap TrayImageProvider::requestPixmap(const QString &id, QSize *size, const QSize &requestedSize)
{
    static const QString fileIconPrefix = QStringLiteral(":/fileicon");
    if (!id.startsWith(fileIconPrefix)) {
        qCWarning(lcTrayImageProvider) << "Server images are not served yet; no image for" << id;
        return {};
    }
    const QSize wanted = requestedSize.isValid() ? requestedSize : QSize(64, 64);
    const QPixmap pixmap = QFileIconProvider().icon(QFileInfo(id.mid(fileIconPrefix.size()))).pixmap(wanted);
    if (size) {
        *size = pixmap.size();
    }
    return pixmap;
}

} // namespace TDC
