/*
 * Answers polls for an upload job from the server state: "started" while polls are left, then the
 * job's stored result.
 */
#include "jobstatushandler.h"

#include "davxml.h"
#include "serverstate.h"

#include <QJsonDocument>

namespace TDC::TestServer {

namespace {
const QStringList jobPrefix { QStringLiteral("remote.php"), QStringLiteral("dav"), QStringLiteral("job-status") };
}

bool JobStatusHandler::accepts(const HttpRequest &request) const
{
    // Exactly two segments must follow the prefix, the user and the job id, as in
    // "/remote.php/dav/job-status/alice/42".
    return request.hasPrefix(jobPrefix) && request.segments.size() == jobPrefix.size() + 2;
}

HttpResponse JobStatusHandler::handle(HttpRequest &request)
{
    if (request.method != "GET") {
        return davError(405, QStringLiteral("MethodNotAllowed"), QStringLiteral("Poll with GET"));
    }
    const QString user = request.segments.value(jobPrefix.size());
    // Another user's job gets the same 404 as an unknown id, and the state is not asked for it.
    const auto job = user == request.user ? _state.pollUploadJob(request.segments.last(), user) : std::nullopt;
    if (!job) {
        return davError(404, QStringLiteral("NotFound"), QStringLiteral("No such upload job"));
    }
    const QJsonObject status
        = job->pollsLeft > 0 ? QJsonObject { { QStringLiteral("status"), QStringLiteral("started") } } : job->result;
    return HttpResponse::json(200, QJsonDocument(status).toJson(QJsonDocument::Compact));
}

} // namespace TDC::TestServer
