#pragma once

#include "handler.h"

#include <QJsonValue>

namespace TDC::TestServer {

// The OCS API under /ocs/v1.php and /ocs/v2.php: capabilities, the user endpoint,
// app passwords, the terms of service, the navigation apps and direct editing. Answers JSON (compact, "meta" before "data") when the request asks
// for it with format=json or an Accept header, else XML.
class OcsHandler : public Handler
{
public:
    using Handler::Handler;

    bool accepts(const HttpRequest &request) const override;
    bool isPublic(const HttpRequest &request) const override;
    HttpResponse handle(HttpRequest &request) override;

    // The OCS envelope around data; ocsStatus 0 means success (100 in v1, 200 in v2).
    static HttpResponse reply(const HttpRequest &request, const QJsonValue &data, int ocsStatus = 0,
        const QString &message = QStringLiteral("OK"));

private:
    HttpResponse capabilities(const HttpRequest &request) const;
    HttpResponse currentUser(const HttpRequest &request) const;
    HttpResponse deleteAppPassword(const HttpRequest &request) const;
    HttpResponse newAppPassword(const HttpRequest &request) const;
    // Records the path and the editor and answers the URL of the editing page.
    HttpResponse openDirectEditing(HttpRequest &request) const;
    HttpResponse termsOfService(const HttpRequest &request) const;
    // The check of a local-editing token for the user and the "path" query item.
    HttpResponse openLocalEditor(const HttpRequest &request, const QString &token) const;
    // With an ETag of the apps; 304 to a matching "If-None-Match".
    HttpResponse navigationApps(const HttpRequest &request) const;
};

} // namespace TDC::TestServer
