#pragma once

#include "tandrelsynclib.h"

#include "account.h"

#include <QByteArray>
#include <QNetworkReply>
#include <QObject>
#include <QUrl>

namespace TDC {

// Downloads one icon, usually from a URL the server named, and hands over its bytes.
// The request is sent by the constructor; the job deletes itself when it is answered.
// Credentials go only to the account's own origin, and redirects never lead from
// https to http.
class TANDREL_SYNC_EXPORT IconJob : public QObject
{
    Q_OBJECT

public:
    IconJob(const AccountPtr &account, const QUrl &url, QObject *parent = nullptr);

signals:
    void jobFinished(const QByteArray &iconData);
    void error(QNetworkReply::NetworkError errorType);

private slots:
    void finished();

private:
    void send(const QUrl &url);

    AccountPtr _account;
    int _redirectCount = 0;
};

} // namespace TDC
