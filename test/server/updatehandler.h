#pragma once

#include "handler.h"

namespace TDC::TestServer {

// The update server of the client's updater, served without credentials:
// "GET /updates/client/" answers the update information the test set (per "channel" or for
// every channel; 404 when none is set) and records the query; "GET /updates/files/<name>"
// serves the installer bytes set under that name.
class UpdateHandler : public Handler
{
public:
    using Handler::Handler;

    bool accepts(const HttpRequest &request) const override;
    bool isPublic(const HttpRequest &) const override { return true; }
    HttpResponse handle(HttpRequest &request) override;
};

} // namespace TDC::TestServer
