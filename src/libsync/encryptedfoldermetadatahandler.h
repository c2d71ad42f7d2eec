#pragma once

#include "tandrelsynclib.h"

#include "accountfwd.h"
#include "foldermetadata.h"

#include <QByteArray>
#include <QJsonDocument>
#include <QObject>
#include <QPointer>
#include <QSharedPointer>
#include <QString>
#include <QStringList>

class QNetworkReply;

namespace TDC {

class SyncJournalDb;

// The one object through which the metadata of an encrypted folder is read and written
// on the server: it finds the folder's file id, fetches and decrypts the metadata, locks
// the folder (with the metadata counter from API 2.0 on), stores or updates the metadata
// with its signature under the lock token, and unlocks. Every outcome is a signal: one
// fetchFinished per fetch, one uploadFinished per upload, one folderUnlocked per unlock
// that is not refused as a second call. Nothing is released when the handler is destroyed.
class TANDREL_SYNC_EXPORT EncryptedFolderMetadataHandler : public QObject
{
    Q_OBJECT
public:
    enum class FetchMode {
        NonEmptyMetadata = 0,
        AllowEmptyMetadata = 1, // a folder without metadata (404) gets new, empty metadata
    };
    Q_ENUM(FetchMode)

    enum class UploadMode {
        DoNotKeepLock = 0,
        KeepLock = 1,
    };
    Q_ENUM(UploadMode)

    enum class UnlockFolderWithResult {
        Success = 0,
        Failure = 1,
    };
    Q_ENUM(UnlockFolderWithResult)

    // What the server does with the metadata stored under the lock when it is released.
    enum class MetadataChange {
        Keep = 0,
        RollBack = 1, // the unlock carries "abort=true": the server restores the metadata as it was at the lock
    };
    Q_ENUM(MetadataChange)

    // rootEncryptedFolderPath: the path of the top-level encrypted folder's journal record.
    EncryptedFolderMetadataHandler(const AccountPtr &account, const QString &folderFullRemotePath,
                                   const QString &remoteFolderRoot, SyncJournalDb *journal,
                                   const QString &rootEncryptedFolderPath, QObject *parent = nullptr);
    // A lock still held is left to the next sync run to release.
    ~EncryptedFolderMetadataHandler() override;

    void fetchMetadata(FetchMode fetchMode = FetchMode::NonEmptyMetadata);
    void fetchMetadata(const RootEncryptedFolderInfo &rootEncryptedFolderInfo,
                       FetchMode fetchMode = FetchMode::NonEmptyMetadata);
    // Locks first unless a token is already held.
    void uploadMetadata(UploadMode uploadMode = UploadMode::DoNotKeepLock);
    void unlockFolder(UnlockFolderWithResult result = UnlockFolderWithResult::Success,
                      MetadataChange change = MetadataChange::Keep);

    // Metadata the caller built itself, with the folder's id, for an upload without a fetch.
    void setPrefetchedMetadataAndId(const QSharedPointer<FolderMetadata> &metadata, const QByteArray &id);

    const QByteArray &folderId() const { return _folderId; }
    const QByteArray &folderToken() const { return _folderToken; }
    // A lock taken elsewhere; the locked flag stays as it is.
    void setFolderToken(const QByteArray &token) { _folderToken = token; }
    // Null until metadata was fetched or handed over.
    QSharedPointer<FolderMetadata> folderMetadata() const { return _folderMetadata; }
    bool isFolderLocked() const { return _isFolderLocked; }
    bool isUnlockRunning() const { return _isUnlockRunning; }

signals:
    void fetchFinished(int code, const QString &message = {});
    void uploadFinished(int code, const QString &message = {});
    void folderUnlocked(const QByteArray &folderId, int httpStatus);

private slots:
    void slotFolderEncryptedIdReceived(const QStringList &list);
    void slotFolderEncryptedIdError(QNetworkReply *reply);
    void slotMetadataReceived(const QJsonDocument &json, int statusCode);
    void slotMetadataReceivedError(const QByteArray &folderId, int httpReturnCode);
    void slotFolderLockedSuccessfully(const QByteArray &folderId, const QByteArray &token);
    void slotFolderLockedError(const QByteArray &folderId, int httpErrorCode);
    void slotUploadMetadataSuccess(const QByteArray &folderId);
    void slotUploadMetadataError(const QByteArray &folderId, int httpReturnCode);
    void slotEmitUploadSuccess();
    void slotEmitUploadError();

private:
    void fetchFolderEncryptedId();
    void startFetchMetadata();
    bool validateBeforeLock();
    void lockFolder();
    void startUploadMetadata();
    // Tells the journal whether this handler holds the folder's lock.
    void markLockHeld(bool held);

    AccountPtr _account;
    QPointer<SyncJournalDb> _journal;
    QString _folderFullRemotePath;
    QString _remoteFolderRoot;
    QByteArray _folderId;
    QByteArray _folderToken;
    QSharedPointer<FolderMetadata> _folderMetadata;
    RootEncryptedFolderInfo _rootEncryptedFolderInfo;
    int _uploadErrorCode = 200;
    FetchMode _fetchMode = FetchMode::NonEmptyMetadata;
    bool _isFolderLocked = false;
    bool _isUnlockRunning = false;
    bool _isNewMetadataCreated = false;
    UploadMode _uploadMode = UploadMode::DoNotKeepLock;
};

} // namespace TDC
