#pragma once

#include "networkjobs.h"

#include <QMap>
#include <QUrl>

namespace TDC {

// A WebDAV DELETE of one server path (below the WebDAV root) or of a full URL. The
// extra headers go out as given, in key order. Completion: finishedSignal, after which
// the job deletes itself.
class TANDREL_SYNC_EXPORT DeleteJob : public SimpleFileJob
{
    Q_OBJECT

public:
    DeleteJob(const AccountPtr &account, const QString &path, const QMap<QByteArray, QByteArray> &headers,
              QObject *parent = nullptr);
    DeleteJob(const AccountPtr &account, const QUrl &url, const QMap<QByteArray, QByteArray> &headers,
              QObject *parent = nullptr);

    void start() override;

private:
    QMap<QByteArray, QByteArray> _headers;
    QUrl _url;
};

} // namespace TDC
