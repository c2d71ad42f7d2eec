#pragma once

#include "handler.h"

namespace TDC::TestServer {

// A usage-analytics collector: POST "/g/collect" and "/debug/g/collect" are answered 204
// without looking at them; the request list keeps them with their query. Other answers come
// through fault rules.
class CollectorHandler : public Handler
{
public:
    using Handler::Handler;

    bool accepts(const HttpRequest &request) const override;
    bool isPublic(const HttpRequest &) const override { return true; }
    HttpResponse handle(HttpRequest &request) override;
};

} // namespace TDC::TestServer
