#pragma once

#include "faultrule.h"
#include "handler.h"

#include <memory>
#include <optional>
#include <vector>

namespace TDC::TestServer {

class ServerState;

// Picks the handler of a request, checks the credentials and applies the fault rules.
class Router
{
public:
    explicit Router(ServerState &state);
    ~Router();

    // What to do with one request, decided as soon as its head has arrived.
    struct Plan
    {
        Handler *handler = nullptr;
        std::optional<HttpResponse> early; // answered without handling (bad path, no credentials)
        std::optional<FaultRule> fault;
    };

    Plan plan(HttpRequest &request);
    HttpResponse respond(HttpRequest &request, const Plan &plan);
    ServerState &state() { return _state; }

private:
    bool authenticate(HttpRequest &request) const;
    // Summaries a tree keeps between requests are dropped after any request that may
    // change it.
    void forgetSummariesAfter(const HttpRequest &request);
    HttpResponse unauthorized() const;

    ServerState &_state;
    std::vector<std::unique_ptr<Handler>> _handlers;
};

} // namespace TDC::TestServer
