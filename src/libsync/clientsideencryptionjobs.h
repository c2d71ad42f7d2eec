#pragma once

#include "tandrelsynclib.h"

#include "abstractnetworkjob.h"

#include <QByteArray>
#include <QJsonDocument>

namespace TDC {

class SyncJournalDb;

// Fetches the metadata of an end-to-end encrypted folder by the folder's file id.
// Reading encrypted metadata is not built yet: every request ends in error() with the
// status 0, so that callers never proceed as if metadata had arrived.
class TANDREL_SYNC_EXPORT GetMetadataApiJob : public AbstractNetworkJob
{
    Q_OBJECT
public:
    GetMetadataApiJob(const AccountPtr &account, const QByteArray &fileId, QObject *parent = nullptr)
        : AbstractNetworkJob(account, QString(), parent)
        , _fileId(fileId)
    {
    }

    void start() override { emit error(_fileId, 0); }

    // The metadata signature the server sent; empty when none.
    QByteArray signature() const { return _signature; }

signals:
    // Only for HTTP status 200.
    void jsonReceived(const QJsonDocument &json, int statusCode);
    void error(const QByteArray &fileId, int httpReturnCode);

private:
    bool finished() override { return true; }

    QByteArray _fileId;
    QByteArray _signature;
};

// Unlocks an end-to-end encrypted folder on the server. The encryption API comes with
// its own change; until then every unlock ends in error() with the status 0 and the
// folder stays locked.
class TANDREL_SYNC_EXPORT UnlockEncryptFolderApiJob : public AbstractNetworkJob
{
    Q_OBJECT
public:
    UnlockEncryptFolderApiJob(const AccountPtr &account, const QByteArray &fileId, const QByteArray &token,
                              SyncJournalDb *journal, QObject *parent = nullptr)
        : AbstractNetworkJob(account, QString(), parent)
        , _fileId(fileId)
        , _token(token)
        , _journal(journal)
    {
    }

    void setShouldRollbackMetadataChanges(bool shouldRollback) { _shouldRollbackMetadataChanges = shouldRollback; }

    void start() override
    {
        emit error(_fileId, 0);
        deleteLater();
    }

signals:
    void success(const QByteArray &fileId);
    void error(const QByteArray &fileId, int httpReturnCode);

private:
    bool finished() override { return true; }

    QByteArray _fileId;
    QByteArray _token;
    SyncJournalDb *_journal;
    bool _shouldRollbackMetadataChanges = false;
};

} // namespace TDC
