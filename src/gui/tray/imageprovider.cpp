/*
 * Serves the avatar images QML asks for by id. Each request gets its own ImageResponse, whose
 * constructor picks the source: silhouettes and the avatars of the accounts in the user model are
 * made on the spot, while another user's avatar is fetched by an AvatarJob in the thread of the
 * account's access manager. Both ways lead to setImageAndFinish, which stores the image before it
 * posts finished, since textureFactory reads it afterwards.
 */
#include "imageprovider.h"

#include "accountmanager.h"
#include "networkjobs.h"
#include "usermodel.h"

#include <QLoggingCategory>
#include <QPainter>
#include <QPointer>
#include <QSvgRenderer>

namespace TDC {

Q_LOGGING_CATEGORY(lcAvatars, "cirrane.gui.activity", QtInfoMsg)

namespace {
    constexpr int fallbackSide = 128;
    constexpr int defaultAvatarSide = 64;

    QImage silhouette(const QString &colour)
    {
        QImage image(fallbackSide, fallbackSide, QImage::Format_ARGB32);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        QSvgRenderer(QStringLiteral(":/client/theme/%1/user.svg").arg(colour)).render(&painter);
        return image;
    }

    QImage accountAvatar(const QString &id)
    {
        // Brings the id into plain decimal form before the comparison: "07" becomes "7", and text
        // that is no number becomes "0".
        const QString wanted = QString::number(id.toInt());
        UserModel *users = UserModel::instance();
        for (int row = 0; row < users->rowCount(); ++row) {
            const AccountPtr account = users->userAt(row)->accountState()->account();
            if (account->id() == wanted) {
                return AvatarJob::makeCircularAvatar(account->avatar());
            }
        }
        return {};
    }
} // namespace

QQuickImageResponse *ImageProvider::requestImageResponse(const QString &id, const QSize &requestedSize)
{
    return new TDC::ImageResponse(id, requestedSize);
}

ImageResponse::ImageResponse(const QString &id, const QSize &requestedSize)
{
    if (id == QLatin1String("fallbackWhite")) {
        setImageAndFinish(silhouette(QStringLiteral("white")));
    } else if (id == QLatin1String("fallbackBlack")) {
        setImageAndFinish(silhouette(QStringLiteral("black")));
    } else if (id.startsWith(QLatin1String("user-id="))) {
        requestUserAvatar(id, requestedSize);
    } else {
        setImageAndFinish(accountAvatar(id));
    }
}

ImageResponse::~ImageResponse() = default;

void ImageResponse::requestUserAvatar(const QString &id, const QSize &requestedSize)
{
    // "user-id=bob/local-account:work" is cut at "=" and then at the separator, which gives the
    // user "bob" and the account "work".
    const QStringList parts = id.split(QLatin1Char('=')).constLast().split(QStringLiteral("/local-account:"));
    const QString userId = parts.constFirst();
    const QString accountName = parts.constLast();
    const AccountStatePtr state = AccountManager::instance()->account(accountName);
    if (!state || !state->account()) {
        qCWarning(lcAvatars) << "Invalid account:" << accountName;
        setImageAndFinish({});
        return;
    }
    const AccountPtr account = state->account();
    // Only the width counts, as the job takes a single side: a width of 32 gives 32, while 0 or
    // -1, as in an unset size, gives 64.
    const int side = requestedSize.width() > 0 ? requestedSize.width() : defaultAvatarSide;
    // The job runs beside the account's access manager; the image comes back to this
    // response's thread (the response is the receiving context), unless the engine has
    // dropped the response by then.
    QPointer<ImageResponse> self(this);
    QMetaObject::invokeMethod(account->networkAccessManager(), [account, userId, side, self] {
        if (!self) {
            return;
        }
        auto *job = new AvatarJob(account, userId, side);
        // The slot can use the raw pointer because the connection ends with the response, its
        // context object. It is connected before start, so that the job's signal finds its
        // receiver.
        QObject::connect(job, &AvatarJob::avatarPixmap, self.data(), [response = self.data()](const QImage &image) {
            response->setImageAndFinish(AvatarJob::makeCircularAvatar(image));
        });
        job->start();
    });
}

void ImageResponse::setImageAndFinish(const QImage &image)
{
    _image = image;
    // Posted, so that whoever asked for the response has connected to it first.
    QMetaObject::invokeMethod(this, &QQuickImageResponse::finished, Qt::QueuedConnection);
}

QQuickTextureFactory *ImageResponse::textureFactory() const
{
    return QQuickTextureFactory::textureFactoryForImage(_image);
}

} // namespace TDC
