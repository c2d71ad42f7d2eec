#pragma once

#include "handler.h"

namespace TDC::TestServer {

// The OCS services beside the files: user status, hovercards, the diagnostics report,
// task processing and the assistant's task list; and the icons under /icons/, served
// without credentials. Request bodies are in the recorded requests.
class AccountServicesHandler : public Handler
{
public:
    using Handler::Handler;

    bool accepts(const HttpRequest &request) const override;
    bool isPublic(const HttpRequest &request) const override;
    HttpResponse handle(HttpRequest &request) override;

    // The bytes of the icons the server serves: "/icons/action.svg" and "/icons/action.png".
    static QByteArray svgIcon();
    static QByteArray pngIcon();

private:
    HttpResponse userStatus(HttpRequest &request, const QStringList &route);
    HttpResponse hovercard(const HttpRequest &request, const QString &userId) const;
    HttpResponse taskProcessing(const HttpRequest &request, const QStringList &route) const;
    HttpResponse icon(const HttpRequest &request) const;
};

} // namespace TDC::TestServer
