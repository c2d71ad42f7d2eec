#pragma once

#include "handler.h"
#include "sharingstate.h"

#include <QJsonObject>

namespace TDC::TestServer {

// The sharing API under "ocs/v{1,2}.php/apps/files_sharing/api/v1": the shares of the user's
// items (list, create, update one attribute, delete) and the search for recipients. The rules
// follow the "files_sharing" capabilities the server announces.
class SharesHandler : public Handler
{
public:
    using Handler::Handler;

    bool accepts(const HttpRequest &request) const override;
    HttpResponse handle(HttpRequest &request) override;

    // The share as the API answers it: passwords only as a marker.
    static QJsonObject shareObject(const ServerShare &share, const QString &baseUrl);

private:
    HttpResponse list(const HttpRequest &request);
    HttpResponse create(const HttpRequest &request);
    HttpResponse update(const HttpRequest &request, int id);
    HttpResponse remove(const HttpRequest &request, int id);
    HttpResponse sharees(const HttpRequest &request);
    QJsonValue sharing(const QStringList &keys) const;
    QString checkExpiry(const QDate &date) const; // an error message, empty when allowed
};

} // namespace TDC::TestServer
