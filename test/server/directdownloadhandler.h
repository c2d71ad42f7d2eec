#pragma once

#include "handler.h"

namespace TDC::TestServer {

// Direct download URLs, "/direct/<token>": a file served without the account's
// credentials (a request that carries any is refused) to a client that sends the
// cookie handed out with the URL. Register one with ServerState::addDirectDownload.
class DirectDownloadHandler : public Handler
{
public:
    using Handler::Handler;

    bool accepts(const HttpRequest &request) const override;
    bool isPublic(const HttpRequest &) const override { return true; }
    HttpResponse handle(HttpRequest &request) override;
};

} // namespace TDC::TestServer
