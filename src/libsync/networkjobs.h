#pragma once

#include "abstractnetworkjob.h"

#include <QJsonDocument>

namespace TDC {

// One arbitrary request given by the caller; reports the finished reply.
class TANDREL_SYNC_EXPORT SimpleNetworkJob : public AbstractNetworkJob
{
    Q_OBJECT

public:
    explicit SimpleNetworkJob(const AccountPtr &account, QObject *parent = nullptr);

    // Sends the request and starts the job.
    QNetworkReply *startRequest(const QByteArray &verb, const QUrl &url, QNetworkRequest request = QNetworkRequest(),
                                QIODevice *requestBody = nullptr);

signals:
    void finishedSignal(QNetworkReply *reply);

protected:
    bool finished() override;
};

// An OCS request answered in JSON. Until the OCS and JSON jobs are built it sends
// nothing: start() reports an empty document with the status code 0, which every
// receiver treats as a failed request.
class TANDREL_SYNC_EXPORT JsonApiJob : public AbstractNetworkJob
{
    Q_OBJECT

public:
    JsonApiJob(const AccountPtr &account, const QString &path, QObject *parent = nullptr);

public slots:
    void start() override;

signals:
    void jsonReceived(const QJsonDocument &json, int statusCode);

protected:
    bool finished() override;
};

} // namespace TDC
