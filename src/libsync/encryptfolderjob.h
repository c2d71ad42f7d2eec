#pragma once

#include "accountfwd.h"
#include "syncfileitem.h"
#include "syncjournalfilerecord.h"
#include "tandrelsynclib.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>

#include <memory>
#include <optional>

namespace TDC {

class EncryptedFolderMetadataHandler;
class SyncJournalDb;
class TandrelPropagator;

// Turns a server folder into an end-to-end encrypted folder: sets the server's encryption
// flag, marks the folder's journal record encrypted (creating it through the propagator
// when one is given with the item), and stores fresh metadata under the folder's lock.
// Reports once by finished; the caller deletes the job.
class TANDREL_SYNC_EXPORT EncryptFolderJob : public QObject
{
    Q_OBJECT

public:
    enum Status {
        Success = 0,
        Error,
    };
    Q_ENUM(Status)

    // path: the folder's path relative to the sync root (settings page), or its full server
    // path without the leading "/" (remote mkdir); pathNonEncrypted: the path used for the
    // journal and the metadata when not empty (the item's path in the sync folder).
    EncryptFolderJob(const AccountPtr &account, SyncJournalDb *journal, const QString &path,
                     const QString &pathNonEncrypted, const QString &remoteSyncRootPath, const QByteArray &fileId,
                     TandrelPropagator *propagator = nullptr, SyncFileItemPtr item = {}, QObject *parent = nullptr);
    ~EncryptFolderJob() override;

    void start();
    QString errorString() const { return _errorString; }

signals:
    void finished(int status, TDC::EncryptionStatusEnums::ItemEncryptionStatus encryptionStatus);

private slots:
    void slotSetEncryptionFlag();
    void slotEncryptionFlagSuccess(const QByteArray &folderId);
    void slotEncryptionFlagError(const QByteArray &folderId, int httpReturnCode, const QString &errorMessage);
    void slotUploadMetadataFinished(int statusCode, const QString &message);

private:
    // The journal path when there is one, else the folder path.
    QString effectivePath() const;
    // The folder's path relative to the sync root.
    QString relativePath() const;
    // The path of the top-level encrypted folder's record; none when the journal fails.
    std::optional<QString> topLevelFolderPath() const;
    void markJournalRecordEncrypted();
    void uploadMetadata();
    void fail(const QString &errorString);

    AccountPtr _account;
    // The folder's journal; gone when the folder is removed while the job runs.
    QPointer<SyncJournalDb> _journal;
    QString _path;
    QString _pathNonEncrypted;
    QString _remoteSyncRootPath;
    QByteArray _fileId;
    QString _errorString;
    TandrelPropagator *_propagator = nullptr;
    SyncFileItemPtr _item;
    std::unique_ptr<EncryptedFolderMetadataHandler> _encryptedFolderMetadataHandler;
};

} // namespace TDC
