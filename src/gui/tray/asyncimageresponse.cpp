/*
 * Turns an image id into one image for QML. The id is a list of candidates, tried in order, with
 * an optional colour behind the last one. Built-in resources and file icons are drawn at once; a
 * URL is fetched through the account whose server it lies on, in the thread of that account's
 * access manager, and an ImageRelay brings the body back to handleBody. An empty body, "[]" or an
 * SVG that does not parse leads to the next candidate; the other outcomes end the request through
 * setImageAndFinish.
 */
#include "asyncimageresponse.h"

#include "accountmanager.h"
#include "imagerelay.h"

#include <QIcon>
#include <QMimeDatabase>
#include <QNetworkReply>
#include <QPainter>
#include <QSvgRenderer>

namespace TDC {

namespace {
    const QString resourcePrefix = QStringLiteral(":/client");
    const QString fileIconPrefix = QStringLiteral(":/fileicon");

    // A URL without an explicit port gets its scheme's default, so that an https server written
    // without a port matches a URL that spells out 443. Other schemes give -1.
    int portOf(const QUrl &url)
    {
        const QString scheme = url.scheme().toLower();
        return url.port(scheme == QLatin1String("https") ? 443 : scheme == QLatin1String("http") ? 80 : -1);
    }

    bool pathBelow(const QString &path, QString base)
    {
        while (base.endsWith(QLatin1Char('/'))) {
            base.chop(1);
        }
        // The added slash keeps siblings apart: with the base "/cloud", "/cloud/a.png" lies below
        // it and "/cloud2/a.png" does not. A server at the root has an empty base by now and takes
        // every path.
        return base.isEmpty() || path == base || path.startsWith(base + QLatin1Char('/'));
    }

    QImage recoloured(const QImage &shape, const QColor &colour)
    {
        QImage image(shape.size(), QImage::Format_ARGB32);
        image.fill(colour);
        QPainter painter(&image);
        // Keeps the fill only as far as the shape is opaque: the shape gives the alpha, and its
        // own colours are lost.
        painter.setCompositionMode(QPainter::CompositionMode_DestinationIn);
        painter.drawImage(0, 0, shape);
        return image;
    }
} // namespace

AsyncImageResponse::AsyncImageResponse(const QString &id, const QSize &requestedSize)
    : _requestedSize(requestedSize)
{
    if (id.isEmpty()) {
        setImageAndFinish({});
        return;
    }
    QString rest = id;
    const QStringList parts = id.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    // "a.svg;b.svg/red" gives the colour red and the candidates "a.svg" and "b.svg". An id made
    // only of slashes has no parts, and constLast must not be called on an empty list.
    if (!parts.isEmpty() && QColor::isValidColorName(parts.constLast())) {
        _svgColor = QColor::fromString(parts.constLast());
        rest.remove(QLatin1Char('/') + parts.constLast());
    }
    _candidates = rest.split(QLatin1Char(';'), Qt::SkipEmptyParts);
    if (_candidates.isEmpty()) {
        setImageAndFinish({});
        return;
    }
    processNextCandidate();
}

QQuickTextureFactory *AsyncImageResponse::textureFactory() const
{
    return QQuickTextureFactory::textureFactoryForImage(_image);
}

void AsyncImageResponse::setImageAndFinish(const QImage &image)
{
    _image = image;
    // Posted, so that whoever asked for the response has connected to it first.
    QMetaObject::invokeMethod(this, &QQuickImageResponse::finished, Qt::QueuedConnection);
}

AccountPtr AsyncImageResponse::accountForUrl(const QUrl &url)
{
    for (const auto &state : AccountManager::instance()->accounts()) {
        const AccountPtr account = state ? state->account() : AccountPtr();
        if (!account) {
            continue;
        }
        const QUrl server = account->url();
        if (server.scheme().compare(url.scheme(), Qt::CaseInsensitive) == 0
            && server.host().compare(url.host(), Qt::CaseInsensitive) == 0 && portOf(server) == portOf(url)
            && pathBelow(url.path(), server.path())) {
            return account;
        }
    }
    return {};
}

QImage AsyncImageResponse::drawn(const QIcon &icon) const
{
    // Without a requested size an icon keeps its largest own size.
    QSize size = _requestedSize;
    // isEmpty also holds when just one side is 0 or less, so a request that names only a width
    // falls back to the icon's own size.
    if (size.isEmpty()) {
        const auto sizes = icon.availableSizes();
        size = sizes.isEmpty() ? icon.actualSize(QSize(256, 256)) : sizes.constLast();
    }
    return icon.pixmap(size).toImage();
}

void AsyncImageResponse::processNextCandidate()
{
    if (_index < 0 || _index >= _candidates.size()) {
        setImageAndFinish({});
        return;
    }
    const QString candidate = _candidates.at(_index);
    if (candidate.startsWith(resourcePrefix)) {
        setImageAndFinish(drawn(QIcon(candidate)));
        return;
    }
    if (candidate.startsWith(fileIconPrefix)) {
        setImageAndFinish(drawn(_fileIconProvider.icon(QFileInfo(candidate.mid(fileIconPrefix.size())))));
        return;
    }
    const QUrl url(candidate);
    const AccountPtr account = url.isValid() && !url.scheme().isEmpty() ? accountForUrl(url) : AccountPtr();
    if (!account) {
        setImageAndFinish({});
        return;
    }
    // Moved on before the request starts, so that handleBody can call processNextCandidate to try
    // the one after it.
    ++_index;
    // The request runs beside the account's access manager; its body comes back here. The call
    // waiting for that thread holds the account weakly: an account let go meanwhile, as when the
    // program quits, is not kept alive by it and sends nothing.
    auto *relay = new ImageRelay;
    connect(relay, &ImageRelay::delivered, this, [this](const QVariant &body) { handleBody(body.toByteArray()); });
    relay->moveToThread(account->networkAccessManager()->thread());
    QMetaObject::invokeMethod(relay, [relay, weakAccount = account.toWeakRef(), url] {
        const AccountPtr account = weakAccount.toStrongRef();
        if (!account) {
            relay->deliver({});
            return;
        }
        QNetworkReply *reply = account->sendRawRequest("GET", url, QNetworkRequest());
        QObject::connect(reply, &QNetworkReply::finished, relay, [relay, reply] {
            // Cuts the destroyed connection made below as well, so that deleting the finished
            // reply does not deliver a second, empty body.
            QObject::disconnect(reply, nullptr, relay, nullptr);
            relay->deliver(reply->readAll());
            reply->deleteLater();
        });
        // A reply deleted unfinished, with the access manager it belongs to, brings no body.
        QObject::connect(reply, &QObject::destroyed, relay, [relay] { relay->deliver({}); });
    });
}

void AsyncImageResponse::handleBody(const QByteArray &body)
{
    if (body.isEmpty() || body == "[]") {
        processNextCandidate();
        return;
    }
    const QMimeType mime = QMimeDatabase().mimeTypeForData(body);
    if (mime.isValid() && mime.inherits(QStringLiteral("image/svg+xml"))) {
        QSvgRenderer renderer(body);
        if (!renderer.isValid()) {
            processNextCandidate();
            return;
        }
        // Without a requested size the image keeps the SVG's own size.
        const QSize size = _requestedSize.isEmpty() ? renderer.defaultSize() : _requestedSize;
        QImage shape(size, QImage::Format_ARGB32);
        shape.fill(Qt::transparent);
        QPainter painter(&shape);
        renderer.render(&painter);
        painter.end();
        setImageAndFinish(_svgColor.isValid() ? recoloured(shape, _svgColor) : shape);
        return;
    }
    QImage image = QImage::fromData(body);
    if (!image.isNull() && !_requestedSize.isEmpty()) {
        // Stretches to exactly the requested size: a 200x100 picture asked for at 64x64 loses its
        // proportions. Data that cannot be decoded stays a null image and still ends the request.
        image = image.scaled(_requestedSize, Qt::IgnoreAspectRatio, Qt::FastTransformation);
    }
    setImageAndFinish(image);
}

} // namespace TDC
