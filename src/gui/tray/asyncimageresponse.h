#pragma once

#include "account.h"
#include "velfileiconprovider.h"

#include <QColor>
#include <QIcon>
#include <QImage>
#include <QQuickImageResponse>
#include <QStringList>

namespace TDC {

// One request of the tray image provider: walks its candidates until one gives an image.
class AsyncImageResponse : public QQuickImageResponse
{
    Q_OBJECT
public:
    AsyncImageResponse(const QString &id, const QSize &requestedSize);

    QQuickTextureFactory *textureFactory() const override;

    // The account whose server the URL lies on: same scheme, host and port, and a path below
    // the account's path. Null when none matches, so that no credentials go to another host.
    static AccountPtr accountForUrl(const QUrl &url);

private:
    QImage drawn(const QIcon &icon) const;
    void processNextCandidate();
    void handleBody(const QByteArray &body);
    void setImageAndFinish(const QImage &image);

    QImage _image;
    QStringList _candidates;
    QSize _requestedSize;
    QColor _svgColor;
    VelFileIconProvider _fileIconProvider;
    int _index = 0;
};

} // namespace TDC
