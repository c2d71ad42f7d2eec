#pragma once

#include "syncfileitem.h"
#include "tandrelsynclib.h"

#include <QNetworkReply>
#include <QObject>
#include <QString>

namespace TDC {

class TandrelPropagator;

// Deletes an item of an end-to-end encrypted folder: fetch and lock the folder's
// metadata, DELETE with the folder token, update the metadata, unlock. Encrypted
// folders are not built yet: start ends in finished(false) with a text saying so, and
// nothing is deleted on the server.
class TANDREL_SYNC_EXPORT BasePropagateRemoteDeleteEncrypted : public QObject
{
    Q_OBJECT

public:
    BasePropagateRemoteDeleteEncrypted(TandrelPropagator *propagator, const SyncFileItemPtr &item,
                                       QObject *parent);

    virtual void start();

    // The network error of the failed step; NoError when no request failed.
    QNetworkReply::NetworkError networkError() const { return _networkError; }
    QString errorString() const { return _errorString; }

signals:
    void finished(bool success);

protected:
    TandrelPropagator *_propagator;
    SyncFileItemPtr _item;
    QNetworkReply::NetworkError _networkError = QNetworkReply::NoError;
    QString _errorString;
};

} // namespace TDC
