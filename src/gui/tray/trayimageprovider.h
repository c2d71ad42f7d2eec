#pragma once

#include <QQuickImageProvider>

namespace TDC {

// The tray's images. An id ":/fileicon" followed by an absolute local path gives the system
// icon of that file at the requested size. Images of the accounts' servers are not served yet:
// such an id is logged and gives an empty image.
class TrayImageProvider : public QQuickImageProvider
{
public:
    TrayImageProvider();

    QPixmap requestPixmap(const QString &id, QSize *size, const QSize &requestedSize) override;
};

} // namespace TDC
