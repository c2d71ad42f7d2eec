#include "networkjobs.h"

namespace TDC {

SimpleNetworkJob::SimpleNetworkJob(const AccountPtr &account, QObject *parent)
    : AbstractNetworkJob(account, QString(), parent)
{
}

QNetworkReply *SimpleNetworkJob::startRequest(const QByteArray &verb, const QUrl &url, QNetworkRequest request,
                                              QIODevice *requestBody)
{
    QNetworkReply *reply = sendRequest(verb, url, request, requestBody);
    start();
    return reply;
}

bool SimpleNetworkJob::finished()
{
    emit finishedSignal(reply());
    return true;
}

JsonApiJob::JsonApiJob(const AccountPtr &account, const QString &path, QObject *parent)
    : AbstractNetworkJob(account, path, parent)
{
}

void JsonApiJob::start()
{
    emit jsonReceived(QJsonDocument(), 0);
}

bool JsonApiJob::finished()
{
    return true;
}

} // namespace TDC
