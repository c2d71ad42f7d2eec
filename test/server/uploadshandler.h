#pragma once

#include "davhandler.h"

namespace TDC::TestServer {

// The upload folders of the second chunking protocol under /remote.php/dav/uploads/<user>/:
// plain WebDAV for the transfer folder and its numbered chunks, and the MOVE of ".file"
// that assembles the chunks at the destination.
class UploadsHandler : public DavHandler
{
public:
    explicit UploadsHandler(ServerState &state)
        : DavHandler(state, Uploads)
    {
    }

protected:
    HttpResponse move(HttpRequest &request, const Location &source) override;

private:
    HttpResponse assemble(HttpRequest &request, const Location &source);
};

} // namespace TDC::TestServer
