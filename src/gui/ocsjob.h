#pragma once

#include "abstractnetworkjob.h"

#include <QByteArray>
#include <QHash>
#include <QJsonDocument>
#include <QList>
#include <QNetworkRequest>
#include <QVector>

namespace TDC {

// A request to one of the server's OCS endpoints, answered in JSON. The OCS status code of
// the answer (the HTTP status for a body that is not JSON) decides between success and error.
// GET sends its parameters as query items, POST and PUT as a form body, other verbs not at all.
class OcsJob : public AbstractNetworkJob
{
    Q_OBJECT

protected:
    OcsJob(const AccountPtr &account, const QString &path, QObject *parent = nullptr);

    void setVerb(const QByteArray &verb) { _verb = verb; }
    // A name already present gets the new value.
    void addParam(const QString &name, const QString &value);
    // Status codes besides 100, 200 and 304 that count as success.
    void addPassStatusCode(int code) { _passStatusCodes.append(code); }
    // Appends "/" and the segment to the job's path.
    void appendPath(const QString &segment);
    // The same operations under the names the share jobs use.
    void setParameter(const QString &name, const QString &value) { addParam(name, value); }
    void acceptStatusCode(int code) { addPassStatusCode(code); }
    void addPathSegment(const QString &segment) { appendPath(segment); }

public:
    void addRawHeader(const QByteArray &headerName, const QByteArray &value);

    // The OCS status code of a reply body (0 when it holds none) and its message.
    static int jsonStatusCode(const QJsonDocument &json, QString &message);

signals:
    void jobFinished(const QJsonDocument &reply, int statusCode);
    void etagResponseHeaderReceived(const QByteArray &value, int statusCode);
    void ocsError(int statusCode, const QString &message);

protected:
    void start() override;
    bool finished() override;

private:
    QByteArray encodedParams() const;
    // What the warnings name: the URL without its user info, the parameters without their values.
    QString loggedRequest() const;

    QByteArray _verb = QByteArrayLiteral("GET");
    QHash<QString, QString> _params;
    QVector<int> _passStatusCodes { 100, 200, 304 };
    QNetworkRequest _request;
};

} // namespace TDC
