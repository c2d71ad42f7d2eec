#pragma once

#include <QJsonObject>
#include <QObject>
#include <QSharedPointer>

namespace TDC {

class SocketListener;

// One asynchronous request of the socket API ("ASYNC_" words): its id, its JSON arguments and
// the connection to answer.
class SocketApiJob : public QObject
{
    Q_OBJECT
public:
    SocketApiJob(const QString &jobId, const QSharedPointer<SocketListener> &listener, const QJsonObject &arguments);

    const QJsonObject &arguments() const { return _arguments; }

    // "REJECT|<id>|<response>".
    void reject(const QString &response);

private:
    QString _jobId;
    QSharedPointer<SocketListener> _listener;
    QJsonObject _arguments;
};

} // namespace TDC

Q_DECLARE_METATYPE(QSharedPointer<TDC::SocketApiJob>)
