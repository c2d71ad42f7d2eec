#pragma once

#include "handler.h"

namespace TDC::TestServer {

// The poll URLs of uploads completed asynchronously: /remote.php/dav/job-status/<user>/<id>.
class JobStatusHandler : public Handler
{
public:
    using Handler::Handler;

    bool accepts(const HttpRequest &request) const override;
    HttpResponse handle(HttpRequest &request) override;
};

} // namespace TDC::TestServer
