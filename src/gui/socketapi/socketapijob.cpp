/*
 * Answers an asynchronous request with a refusal that carries the stored job id, so the client can
 * match it to its request.
 */
#include "socketapijob.h"

#include "socketlistener.h"

namespace TDC {

SocketApiJob::SocketApiJob(const QString &jobId, const QSharedPointer<SocketListener> &listener, const QJsonObject &arguments)
    : _jobId(jobId)
    , _listener(listener)
    , _arguments(arguments)
{
}

void SocketApiJob::reject(const QString &response)
{
    _listener->sendMessage(QStringLiteral("REJECT|") + _jobId + u'|' + response);
}

} // namespace TDC
