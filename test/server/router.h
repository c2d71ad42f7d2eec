#pragma once

#include "faultrule.h"
#include "handler.h"

#include <memory>
#include <optional>
#include <vector>

namespace TDC::TestServer {

class ServerState;
class FileTree;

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
    // The user's file tree when the request may change it (any method but the reading
    // ones), else null: summaries the tree keeps between requests must not outlive it.
    FileTree *treeChangedBy(const HttpRequest &request);
    HttpResponse unauthorized() const;

    ServerState &_state;
    std::vector<std::unique_ptr<Handler>> _handlers;
};

} // namespace TDC::TestServer
