#pragma once

#include "handler.h"

#include <QDateTime>
#include <QJsonObject>

namespace TDC::TestServer {

// The activity API: GET ".../apps/activity/api/v2/activity" pages through the activities
// seeded for the user (newest first, as seeded), starting after the one whose id is "since"
// (0 = from the first), at most "limit" of them; ".../activity/filter" picks those of one
// object by "object_type" and "object_id" and orders them by "sort" ("asc" oldest first).
// A seeded "age" (seconds) becomes the "datetime" at the moment of the answer.
class ActivityHandler : public Handler
{
public:
    using Handler::Handler;

    bool accepts(const HttpRequest &request) const override;
    HttpResponse handle(HttpRequest &request) override;

    // A seeded object as answered: an "age" in seconds turns into the "datetime" of now less that age.
    static QJsonObject withDateTime(QJsonObject seeded, const QDateTime &now);

private:
    HttpResponse page(const HttpRequest &request) const;
    HttpResponse filter(const HttpRequest &request) const;
};

} // namespace TDC::TestServer
