#pragma once

#include "handler.h"

namespace TDC::TestServer {

// The remote-wipe endpoints, "POST /index.php/core/wipe/check" and ".../success", with the
// device's app password as the form field "token" and no credentials: the check answers
// {"wipe": true} for a token with a wipe ordered, the success confirms it; an unknown token
// gets 404 with an empty JSON object, as on a real server.
class RemoteWipeHandler : public Handler
{
public:
    using Handler::Handler;

    bool accepts(const HttpRequest &request) const override;
    bool isPublic(const HttpRequest &) const override { return true; }
    HttpResponse handle(HttpRequest &request) override;
};

} // namespace TDC::TestServer
