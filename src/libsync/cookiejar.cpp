#include "cookiejar.h"

#include <QDataStream>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QNetworkCookie>

namespace TDC {

Q_LOGGING_CATEGORY(lcCookieJar, "cirrane.sync.cookiejar", QtInfoMsg)

namespace {
    constexpr qint32 cookieFileVersion = 23;

    QDataStream &operator<<(QDataStream &stream, const QList<QNetworkCookie> &cookies)
    {
        stream << cookieFileVersion;
        stream << qint32(cookies.size());
        for (const QNetworkCookie &cookie : cookies) {
            stream << cookie.toRawForm(QNetworkCookie::Full);
        }
        return stream;
    }

    QList<QNetworkCookie> readCookies(QDataStream &stream)
    {
        QList<QNetworkCookie> cookies;
        qint32 version = 0;
        stream >> version;
        if (version != cookieFileVersion) {
            return cookies;
        }
        quint32 count = 0;
        stream >> count;
        for (quint32 i = 0; i < count && !stream.atEnd(); ++i) {
            QByteArray rawCookie;
            stream >> rawCookie;
            if (stream.status() != QDataStream::Ok) {
                break; // a record cut short by the end of the file
            }
            const QList<QNetworkCookie> parsed = QNetworkCookie::parseCookies(rawCookie);
            if (parsed.isEmpty() && !rawCookie.isEmpty()) {
                qCWarning(lcCookieJar) << "CookieJar: Unable to parse saved cookie:" << rawCookie;
            }
            cookies.append(parsed);
        }
        return cookies;
    }
} // namespace

CookieJar::CookieJar(QObject *parent)
    : QNetworkCookieJar(parent)
{
}

QList<QNetworkCookie> CookieJar::cookiesForUrl(const QUrl &url) const
{
    return QNetworkCookieJar::cookiesForUrl(url);
}

bool CookieJar::setCookiesFromUrl(const QList<QNetworkCookie> &cookieList, const QUrl &url)
{
    if (!QNetworkCookieJar::setCookiesFromUrl(cookieList, url)) {
        return false;
    }
    emit newCookiesForUrl(cookieList, url);
    return true;
}

bool CookieJar::save(const QString &fileName)
{
    const QFileInfo info(fileName);
    if (!info.dir().exists()) {
        info.dir().mkpath(QStringLiteral("."));
    }

    qCDebug(lcCookieJar) << fileName;
    // The file holds the server's authenticating cookies: owner only, also when it
    // existed before with wider permissions.
    constexpr QFileDevice::Permissions ownerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
    QFile file(fileName);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate, ownerOnly)) {
        return false;
    }
    if (!file.setPermissions(ownerOnly)) {
        qCWarning(lcCookieJar) << "Unable to restrict the permissions of" << fileName;
        return false;
    }
    QDataStream stream(&file);
    stream << removeExpired(allCookies());
    file.close();
    return file.error() == QFileDevice::NoError; // a full disk is not a saved jar
}

bool CookieJar::restore(const QString &fileName)
{
    QFile file(fileName);
    if (!file.exists() || !file.open(QIODevice::ReadOnly)) {
        return false;
    }
    QDataStream stream(&file);
    setAllCookies(removeExpired(readCookies(stream)));
    file.close();
    return true;
}

void CookieJar::clearSessionCookies()
{
    setAllCookies(removeExpired(allCookies()));
}

QList<QNetworkCookie> CookieJar::removeExpired(const QList<QNetworkCookie> &cookies)
{
    const QDateTime now = QDateTime::currentDateTimeUtc();
    QList<QNetworkCookie> result;
    for (const QNetworkCookie &cookie : cookies) {
        if (!cookie.isSessionCookie() && cookie.expirationDate().toUTC() > now) {
            result.append(cookie);
        }
    }
    return result;
}

} // namespace TDC
