/*
 * Fetches a user's profile actions and then an SVG icon for each of them. fetchHovercard starts
 * the request, onHovercardFetched turns the reply into _currentHovercard and starts one icon job
 * per action, and an icon that arrives is rendered, cached and announced with iconLoaded. Icon
 * jobs know their action only by its index in _currentHovercard, so an index has a meaning only
 * for the card it was taken from. For that reason the old jobs are cut off before the card is
 * replaced.
 */
#include "ocsprofileconnector.h"

#include "account.h"
#include "iconjob.h"
#include "networkjobs.h"
#include "theme.h"

#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QMetaEnum>
#include <QPainter>
#include <QPixmapCache>
#include <QSvgRenderer>

namespace TDC {

Q_LOGGING_CATEGORY(lcOcsProfileConnector, "cirrane.gui.ocsprofileconnector", QtInfoMsg)

namespace {
    // A missing key and a value of another type both give the fallback; an empty string is kept as
    // it is.
    QString stringOr(const QJsonObject &object, const QString &key, const QString &fallback)
    {
        const QJsonValue value = object.value(key);
        return value.isString() ? value.toString() : fallback;
    }

    HovercardAction jsonToAction(const QJsonObject &object)
    {
        const QString iconUrl = stringOr(object, QStringLiteral("icon"), QStringLiteral("no-icon"));
        HovercardAction action(stringOr(object, QStringLiteral("title"), QStringLiteral("No title")),
                               QUrl(iconUrl, QUrl::TolerantMode),
                               QUrl(stringOr(object, QStringLiteral("hyperlink"), QStringLiteral("no-link")),
                                    QUrl::TolerantMode));
        QPixmap cached;
        // QPixmapCache is shared by the whole application, so an icon loaded for an earlier card
        // can show at once. A miss leaves _icon null until the icon's job delivers it.
        if (QPixmapCache::find(iconUrl, &cached)) {
            action._icon = cached;
        }
        return action;
    }

    Hovercard jsonToHovercard(const QJsonArray &actions)
    {
        Hovercard hovercard;
        for (const QJsonValue &element : actions) {
            // Elements that are not objects are skipped, so an action's index can differ from its
            // position in the reply: [object, 5, object] gives actions 0 and 1.
            if (element.isObject()) {
                hovercard._actions.push_back(jsonToAction(element.toObject()));
            }
        }
        return hovercard;
    }

    // An SVG icon rendered on a transparent square; null for anything else.
    QPixmap renderSvgIcon(const QByteArray &iconData)
    {
        // The data has to begin with the tag itself; an XML declaration or a space before it
        // already gives a null pixmap.
        if (!iconData.startsWith("<svg")) {
            return {};
        }
        QSvgRenderer renderer(iconData);
        if (!renderer.isValid()) {
            return {};
        }
        const int size = Theme::isHidpi() ? 32 : 16;
        QImage image(size, size, QImage::Format_ARGB32);
        // A new QImage holds uninitialised pixels, and the drawing does not have to cover them
        // all.
        image.fill(QColor(QStringLiteral("transparent")));
        QPainter painter(&image);
        renderer.render(&painter);
        painter.end();
        return QPixmap::fromImage(image);
    }
} // namespace

HovercardAction::HovercardAction(const QString &title, const QUrl &iconUrl, const QUrl &link)
    : _title(title)
    , _iconUrl(iconUrl)
    , _link(link)
{
}

OcsProfileConnector::OcsProfileConnector(AccountPtr account, QObject *parent)
    : QObject(parent)
    , _account(std::move(account))
{
}

void OcsProfileConnector::fetchHovercard(const QString &userId)
{
    if (_account->serverVersionInt() < Account::makeServerVersion(23, 0, 0)) {
        qCInfo(lcOcsProfileConnector) << "Server version" << _account->serverVersion()
                                      << "does not support profile page";
        emit error();
        return;
    }
    // The id is one path segment, whatever characters it holds; "." and ".." cannot be one.
    if (userId == QLatin1String(".") || userId == QLatin1String("..")) {
        qCWarning(lcOcsProfileConnector) << "No hovercard request for a user id that is not a path segment";
        return;
    }
    auto *job = new JsonApiJob(_account,
                               QStringLiteral("/ocs/v2.php/hovercard/v1/%1")
                                   .arg(QString::fromLatin1(QUrl::toPercentEncoding(userId))),
                               this);
    // The id was encoded above, for instance a/b to a%2Fb, so the job is told that the path is
    // already percent-encoded. Encoding it again would turn %2F into %252F.
    job->setPathPercentEncoded(true);
    connect(job, &JsonApiJob::jsonReceived, this, &OcsProfileConnector::onHovercardFetched);
    job->start();
}

void OcsProfileConnector::onHovercardFetched(const QJsonDocument &json, int statusCode)
{
    qCDebug(lcOcsProfileConnector) << "Hovercard fetched:" << json;
    if (statusCode != 200) {
        qCInfo(lcOcsProfileConnector) << "Fetching of hovercard finished with status code" << statusCode;
        return;
    }
    // A missing or differently typed level turns into an empty object or array, so such a reply
    // yields a card without actions, and hovercardFetched is still emitted.
    const QJsonArray actions = json.object()
                                   .value(QStringLiteral("ocs")).toObject()
                                   .value(QStringLiteral("data")).toObject()
                                   .value(QStringLiteral("actions")).toArray();
    // The icons still on their way belong to the card replaced here: none of them may land
    // on an action of the new card, nor enter the cache under one of its icon URLs.
    for (auto *job : findChildren<IconJob *>(QString(), Qt::FindDirectChildrenOnly)) {
        job->disconnect();
    }
    _currentHovercard = jsonToHovercard(actions);
    fetchIcons();
    emit hovercardFetched();
}

void OcsProfileConnector::fetchIcons()
{
    for (std::size_t index = 0; index < _currentHovercard._actions.size(); ++index) {
        startFetchIconJob(index);
    }
}

void OcsProfileConnector::startFetchIconJob(std::size_t hovercardActionIndex)
{
    const QUrl iconUrl = _currentHovercard._actions[hovercardActionIndex]._iconUrl;
    auto *job = new IconJob(_account, iconUrl, this);
    // The lambda keeps the index and not a reference to the action, because the vector is replaced
    // with the next card.
    connect(job, &IconJob::jobFinished, job, [this, hovercardActionIndex](const QByteArray &iconData) {
        loadHovercardActionIcon(hovercardActionIndex, iconData);
    });
    connect(job, &IconJob::error, this, [](QNetworkReply::NetworkError errorType) {
        qCWarning(lcOcsProfileConnector) << "Could not fetch icon:"
                                         << QMetaEnum::fromType<QNetworkReply::NetworkError>().valueToKey(errorType);
    });
}

void OcsProfileConnector::loadHovercardActionIcon(std::size_t hovercardActionIndex, const QByteArray &iconData)
{
    if (hovercardActionIndex >= _currentHovercard._actions.size()) {
        // No action of the current card (its jobs alone still report, see onHovercardFetched).
        return;
    }
    const QPixmap icon = renderSvgIcon(iconData);
    if (icon.isNull()) {
        qCWarning(lcOcsProfileConnector) << "Could not load Svg icon from data" << iconData;
        return;
    }
    setHovercardActionIcon(hovercardActionIndex, icon);
}

// The index is used unchecked here; loadHovercardActionIcon has tested it. The pixmap is stored
// before the signal, so a slot that reads hovercard() finds the icon in place.
void OcsProfileConnector::setHovercardActionIcon(std::size_t index, const QPixmap &pixmap)
{
    HovercardAction &action = _currentHovercard._actions[index];
    QPixmapCache::insert(action._iconUrl.toString(), pixmap);
    action._icon = pixmap;
    emit iconLoaded(index);
}

} // namespace TDC
