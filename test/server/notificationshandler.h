#pragma once

#include "handler.h"

namespace TDC::TestServer {

// The notifications app: GET ".../apps/notifications/api/v2/notifications" answers the user's
// seeded notifications with an "ETag" made from them (304 to a matching "If-None-Match");
// DELETE ".../notifications/<id>" takes one out; any request below ".../notifications/<id>/"
// is one of its actions, answered in the XML envelope with the status the test chose, and a
// successful one takes the notification out too.
class NotificationsHandler : public Handler
{
public:
    using Handler::Handler;

    bool accepts(const HttpRequest &request) const override;
    HttpResponse handle(HttpRequest &request) override;

private:
    HttpResponse list(const HttpRequest &request) const;
    HttpResponse action(const HttpRequest &request, qint64 id) const;
};

} // namespace TDC::TestServer
