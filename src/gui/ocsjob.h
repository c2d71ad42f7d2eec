#pragma once

#include "abstractnetworkjob.h"

#include <QByteArray>
#include <QJsonDocument>
#include <QList>
#include <QPair>
#include <QVector>

namespace TDC {

// A request to one of the server's OCS endpoints, answered in JSON. The OCS status code of
// the answer (the HTTP status for a body that is not JSON) decides between success and error.
class OcsJob : public AbstractNetworkJob
{
    Q_OBJECT

protected:
    OcsJob(const AccountPtr &account, const QString &path, QObject *parent = nullptr);

    void setVerb(const QByteArray &verb) { _verb = verb; }
    void addParam(const QString &name, const QString &value);
    // Status codes besides 100 that count as success.
    void addPassStatusCode(int code) { _passStatusCodes.append(code); }

public:
    void addRawHeader(const QByteArray &headerName, const QByteArray &value);

    // The OCS status code of a reply body, the HTTP status when the body holds none.
    static int ocsStatusCode(const QJsonDocument &json, int httpStatus);

signals:
    void jobFinished(const QJsonDocument &reply, int statusCode);
    void etagResponseHeaderReceived(const QByteArray &value, int statusCode);
    void ocsError(int statusCode, const QString &message);

protected:
    void start() override;
    bool finished() override;

private:
    QByteArray _verb = QByteArrayLiteral("GET");
    QList<QPair<QString, QString>> _params;
    QVector<int> _passStatusCodes;
    QList<QPair<QByteArray, QByteArray>> _rawHeaders;
};

} // namespace TDC
