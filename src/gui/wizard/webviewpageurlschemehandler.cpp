/*
 * Turns a request for the callback scheme into three strings: parse cuts them out of the URL's
 * path, and requestStarted passes them on as a signal. parse is static and touches no state, so it
 * can be used on a URL without a running engine.
 */
#include "webviewpageurlschemehandler.h"

#include "httplogger.h"

#include <QLoggingCategory>
#include <QUrl>
#include <QWebEngineUrlRequestJob>

namespace TDC {

Q_DECLARE_LOGGING_CATEGORY(lcWizardWebiew)

namespace {
    QString decoded(QString value)
    {
        value.replace(QLatin1Char('+'), QLatin1Char(' '));
        return QUrl::fromPercentEncoding(value.toUtf8());
    }
} // namespace

WebViewPageUrlSchemeHandler::Callback WebViewPageUrlSchemeHandler::parse(const QUrl &url)
{
    Callback callback;
    const QString path = url.path(QUrl::FullyDecoded).mid(1);
    // The parts may come in any order. Unknown ones are ignored, and of two with the same prefix
    // the later one wins.
    const QStringList parts = path.split(QLatin1Char('&'));
    for (const QString &part : parts) {
        if (part.startsWith(QLatin1String("server:"))) {
            // The offset is the length of the prefix, here 7 for "server:".
            callback.server = part.mid(7);
        } else if (part.startsWith(QLatin1String("user:"))) {
            callback.user = part.mid(5);
        } else if (part.startsWith(QLatin1String("password:"))) {
            callback.password = part.mid(9);
        }
    }
    qCDebug(lcWizardWebiew) << "Got raw user from request path: " << callback.user;
    callback.user = decoded(callback.user);
    callback.password = decoded(callback.password);
    if (!callback.server.startsWith(QLatin1String("http://")) && !callback.server.startsWith(QLatin1String("https://"))) {
        callback.server.prepend(QLatin1String("https://"));
    }
    return callback;
}

void WebViewPageUrlSchemeHandler::requestStarted(QWebEngineUrlRequestJob *request)
{
    const Callback callback = parse(request->requestUrl());
    // The password is deliberately absent from this line.
    qCInfo(lcWizardWebiew) << "Got user: " << callback.user
                           << ", server: " << HttpLogger::redactSecrets(callback.server);
    emit urlCatched(callback.user, callback.password, callback.server);
}

} // namespace TDC
