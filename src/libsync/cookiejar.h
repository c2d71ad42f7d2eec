#pragma once

#include "tandrelsynclib.h"

#include <QNetworkCookie>
#include <QNetworkCookieJar>

namespace TDC {

// The cookie store of an account's access manager. It announces newly accepted cookies
// and keeps the persistent ones in a file across runs (only the owner may read it).
class TANDREL_SYNC_EXPORT CookieJar : public QNetworkCookieJar
{
    Q_OBJECT

public:
    explicit CookieJar(QObject *parent = nullptr);

    QList<QNetworkCookie> cookiesForUrl(const QUrl &url) const override;
    bool setCookiesFromUrl(const QList<QNetworkCookie> &cookieList, const QUrl &url) override;

    // Writes the persistent, unexpired cookies; creates missing folders.
    bool save(const QString &fileName);
    // Replaces the jar's cookies by the persistent, unexpired ones of the file. False
    // when the file is missing or unreadable (the jar is then unchanged).
    bool restore(const QString &fileName);
    // Drops every session cookie and every expired one.
    void clearSessionCookies();

signals:
    void newCookiesForUrl(const QList<QNetworkCookie> &cookieList, const QUrl &url);

private:
    friend class Account; // empties the jar

    QList<QNetworkCookie> removeExpired(const QList<QNetworkCookie> &cookies);
};

} // namespace TDC
