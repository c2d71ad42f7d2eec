#pragma once

#include "handler.h"

#include <QDateTime>
#include <QJsonObject>
#include <QUrl>

namespace TDC::TestServer {

// The activity API: GET ".../apps/activity/api/v2/activity" pages through the activities
// seeded for the user (newest first, as seeded), starting after the one whose id is "since"
// (0 = from the first), at most "limit" of them; ".../activity/filter" picks those of one
// object by "object_type" and "object_id" and orders them by "sort" ("asc" oldest first).
// A seeded "age" (seconds) becomes the "datetime" at the moment of the answer; an "icon" and a
// preview's "source" written as server paths become absolute URLs of this server.
class ActivityHandler : public Handler
{
public:
    using Handler::Handler;

    bool accepts(const HttpRequest &request) const override;
    HttpResponse handle(HttpRequest &request) override;

    // A seeded object as answered: an "age" in seconds turns into the "datetime" of now less that age.
    static QJsonObject withDateTime(QJsonObject seeded, const QDateTime &now);
    // A link written as a server path becomes an absolute URL of this server.
    static QJsonValue absoluteLink(const QJsonValue &link, const QUrl &base);

private:
    HttpResponse page(const HttpRequest &request) const;
    HttpResponse filter(const HttpRequest &request) const;
};

} // namespace TDC::TestServer
