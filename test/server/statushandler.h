#pragma once

#include "handler.h"

namespace TDC::TestServer {

// What a client probes before it logs in: status.php, the cost-free /index.php/204,
// and the server's start page.
class StatusHandler : public Handler
{
public:
    using Handler::Handler;

    bool accepts(const HttpRequest &request) const override;
    bool isPublic(const HttpRequest &) const override { return true; }
    HttpResponse handle(HttpRequest &request) override;
};

} // namespace TDC::TestServer
