#pragma once

#include <QImage>
#include <QQuickAsyncImageProvider>
#include <QQuickImageResponse>

namespace TDC {

// The avatars of the tray window, "image://avatars/<id>": "fallbackWhite" and "fallbackBlack"
// are the user silhouettes, "user-id=<user>/local-account:<account name>" another user's
// avatar on that account's server, and a number the avatar of the account with that id.
class ImageProvider : public QQuickAsyncImageProvider
{
public:
    QQuickImageResponse *requestImageResponse(const QString &id, const QSize &requestedSize) override;
};

// One avatar request; finished once the image is set (an empty one when there is none).
class ImageResponse : public QQuickImageResponse
{
    Q_OBJECT
public:
    ImageResponse(const QString &id, const QSize &requestedSize);
    ~ImageResponse() override;

    QQuickTextureFactory *textureFactory() const override;

private:
    void requestUserAvatar(const QString &id, const QSize &requestedSize);
    void setImageAndFinish(const QImage &image);

    QImage _image;
};

} // namespace TDC
