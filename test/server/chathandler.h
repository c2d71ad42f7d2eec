#pragma once

#include "handler.h"

namespace TDC::TestServer {

// The chat app ("brisal"): POST ".../apps/brisal/api/v1/chat/<token>" keeps the "message"
// (a reply to "replyTo") in the conversation and answers it back; GET ".../api/v4/call/<token>"
// (servers from 22 on) and ".../api/v1/call/<token>" list the users in the conversation's call
// by "actorId" and by "userId"; a POST there has the user join the call, as the user's other
// devices do. Unknown tokens answer 404.
class ChatHandler : public Handler
{
public:
    using Handler::Handler;

    bool accepts(const HttpRequest &request) const override;
    HttpResponse handle(HttpRequest &request) override;

private:
    HttpResponse postMessage(HttpRequest &request, const QString &token) const;
    HttpResponse participants(const HttpRequest &request, const QString &api, const QString &token) const;
};

} // namespace TDC::TestServer
