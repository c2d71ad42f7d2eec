#pragma once

#include <QQuickAsyncImageProvider>

namespace TDC {

// The tray's images, "image://tray-image-provider/<candidates>[/<colour>]": candidates
// separated by ";" are tried in order. ":/client…" is a resource of the program, ":/fileicon"
// followed by a local path that file's type icon, anything else an image on the server of
// one of the accounts; the colour recolours server SVGs only.
class TrayImageProvider : public QQuickAsyncImageProvider
{
public:
    QQuickImageResponse *requestImageResponse(const QString &id, const QSize &requestedSize) override;
};

} // namespace TDC
