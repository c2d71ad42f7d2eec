#pragma once

#include "handler.h"

#include <QJsonObject>

namespace TDC::TestServer {

// Bulk upload: one multipart/related POST to /remote.php/dav/bulk with a part per file,
// answered with one JSON object that reports on each file by its "X-File-Path".
class BulkUploadHandler : public Handler
{
public:
    using Handler::Handler;

    bool accepts(const HttpRequest &request) const override;
    HttpResponse handle(HttpRequest &request) override;

private:
    QJsonObject storeFile(const HttpRequest &request, const HttpHeaders &headers, const char *data, qint64 size);
};

} // namespace TDC::TestServer
