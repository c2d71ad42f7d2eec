#pragma once

#include "httpmessage.h"

namespace TDC::TestServer {

class ServerState;

// The server side of one protocol area (WebDAV files, uploads, OCS, probing...).
// Handlers are shared by all connection threads and keep their state in ServerState.
class Handler
{
public:
    explicit Handler(ServerState &state)
        : _state(state)
    {
    }
    virtual ~Handler() = default;

    virtual bool accepts(const HttpRequest &request) const = 0;
    // Public requests are answered without credentials.
    virtual bool isPublic(const HttpRequest &) const { return false; }
    virtual HttpResponse handle(HttpRequest &request) = 0;

protected:
    ServerState &_state;
};

} // namespace TDC::TestServer
