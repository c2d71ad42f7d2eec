#include "trayimageprovider.h"

#include "asyncimageresponse.h"

namespace TDC {

QQuickImageResponse *TrayImageProvider::requestImageResponse(const QString &id, const QSize &requestedSize)
{
    return new AsyncImageResponse(id, requestedSize);
}

} // namespace TDC
