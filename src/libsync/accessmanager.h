#pragma once

#include "tandrelsynclib.h"

#include <QNetworkAccessManager>

namespace TDC {

// The network access manager of an account. Every request leaving through it carries
// the client's user agent, "Accept: */*" and a fresh "X-Request-ID", follows no
// redirect by itself and is traced by the HTTP logger. It keeps a strict transport
// security store and the account's cookie jar.
class TANDREL_SYNC_EXPORT AccessManager : public QNetworkAccessManager
{
    Q_OBJECT

public:
    explicit AccessManager(QObject *parent = nullptr);

    // A new UUID without braces: 36 lower-case hexadecimal characters and hyphens.
    static QByteArray generateRequestId();

protected:
    QNetworkReply *createRequest(QNetworkAccessManager::Operation op, const QNetworkRequest &request,
                                 QIODevice *outgoingData = nullptr) override;
};

} // namespace TDC
