#pragma once

#include "abstractnetworkjob.h"
#include "syncfileitem.h"
#include "syncjournalfilerecord.h"

#include <QPointer>
#include <QString>

namespace TDC {

class SyncJournalDb;

// Locks or unlocks one file on the server, records the lock the server reports in the
// journal row of the file, and makes the local file read-only when someone else (or an
// application) holds the lock.
class TANDREL_SYNC_EXPORT LockFileJob : public AbstractNetworkJob
{
    Q_OBJECT

public:
    // path is the file's server path; remoteSyncPathWithTrailingSlash the synced folder's.
    LockFileJob(const AccountPtr account, SyncJournalDb *const journal, const QString &path,
                const QString &remoteSyncPathWithTrailingSlash, const QString &localSyncPath, const QString &etag,
                SyncFileItemEnums::LockStatus requestedLockState, SyncFileItemEnums::LockOwnerType lockOwnerType,
                QObject *parent = nullptr);

    void start() override;

signals:
    void finishedWithError(int httpErrorCode, const QString &errorString, const QString &lockOwnerName);
    void finishedWithoutError();

private:
    // The journal row as updated from the reply (empty when none was updated) and the
    // journal's error when the update could not be stored.
    struct HandledReply
    {
        SyncJournalFileRecord record;
        QString journalError;
    };

    bool finished() override;
    HandledReply handleReply();
    void parseReplyBody(const QByteArray &body);
    bool isReplyUsable() const;
    QString relativePath() const;
    // Success, unless the journal could not store what the server said.
    void finishSuccessfully(const HandledReply &handled);

    // The folder's journal; gone when the folder is removed while the request runs.
    QPointer<SyncJournalDb> _journal;
    SyncFileItemEnums::LockStatus _requestedLockState = SyncFileItemEnums::LockStatus::LockedItem;
    SyncFileItemEnums::LockOwnerType _requestedLockOwnerType = SyncFileItemEnums::LockOwnerType::UserLock;

    int _lockStatus = 0;
    int _lockOwnerType = 0;
    QString _lockOwnerDisplayName;
    QString _editorName;
    QString _userId;
    QByteArray _etag;
    qint64 _lockTime = 0;
    qint64 _lockTimeout = 0;
    QString _lockToken;
    QString _remoteSyncPathWithTrailingSlash;
    QString _localSyncPath;
    QString _existingEtag;
};

} // namespace TDC
