#pragma once

#include <QWebEngineUrlSchemeHandler>

namespace TDC {

// Catches the login callback "cr://…/server:…&user:…&password:…" that the server's login page
// ends with, and hands its three values on; the view never loads it.
class WebViewPageUrlSchemeHandler : public QWebEngineUrlSchemeHandler
{
    Q_OBJECT
public:
    struct Callback
    {
        QString user;
        QString password;
        QString server;
    };

    using QWebEngineUrlSchemeHandler::QWebEngineUrlSchemeHandler;

    void requestStarted(QWebEngineUrlRequestJob *request) override;

    // The values of a callback URL: missing parts stay empty, a server without a scheme gets
    // "https://".
    static Callback parse(const QUrl &url);

signals:
    void urlCatched(const QString &user, const QString &password, const QString &server);
};

} // namespace TDC
