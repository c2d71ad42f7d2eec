#pragma once

#include "tandrelsynclib.h"

#include "accountfwd.h"
#include "encryptedfoldermetadatahandler.h"
#include "syncfileitem.h"

#include <QByteArray>
#include <QHash>
#include <QMutex>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QSharedPointer>
#include <QSslCertificate>
#include <QString>

#include <memory>
#include <optional>

namespace TDC {

class CirraneSslCertificate;
class Sharee;
class SyncJournalDb;

// Adds a user to an encrypted folder or removes one: the user's certificate comes from the
// keychain or the server, the top folder's metadata is changed and uploaded under the
// folder's lock, and the metadata of every encrypted folder below is then written again with
// the new keys, one sub-folder after the other, each by a sub-job of this class. The folder
// is unlocked once at the end. finished reports 200 only when every step succeeded;
// otherwise the first failure, after the unlock. A job that unlocked deletes itself.
class TANDREL_SYNC_EXPORT UpdateE2eeFolderUsersMetadataJob : public QObject
{
    Q_OBJECT
public:
    enum Operation {
        Invalid = -1,
        Add = 0,
        Remove = 1,
        ReEncrypt = 2,
    };

    // What the share management keeps with the job; the job never reads it.
    struct UserData
    {
        QSharedPointer<Sharee> sharee;
        int desiredPermissions = 0;
        QString password;
    };

    UpdateE2eeFolderUsersMetadataJob(const AccountPtr &account, SyncJournalDb *journal,
                                     const QString &syncFolderRemotePath, Operation operation,
                                     const QString &path = {}, const QString &folderUserId = {},
                                     const QString &folderUserDisplayName = {},
                                     const QSslCertificate &certificate = QSslCertificate{},
                                     QObject *parent = nullptr);
    ~UpdateE2eeFolderUsersMetadataJob() override;

    void unlockFolder(EncryptedFolderMetadataHandler::UnlockFolderWithResult result);
    // Only on a job that has a metadata handler.
    EncryptionStatusEnums::ItemEncryptionStatus encryptionStatus() const;
    QByteArray folderToken() const;
    const QString &path() const { return _path; }
    const UserData &userData() const { return _userData; }

public slots:
    void start(bool keepLock = false);
    void setUserData(const TDC::UpdateE2eeFolderUsersMetadataJob::UserData &userData);
    void setFolderToken(const QByteArray &folderToken);
    void setMetadataKeyForEncryption(const QByteArray &metadataKey);
    void setMetadataKeyForDecryption(const QByteArray &metadataKey);
    void setKeyChecksums(const QSet<QByteArray> &keyChecksums);
    void setSubJobSyncItems(const QHash<QString, TDC::SyncFileItemPtr> &subJobSyncItems);

signals:
    void certificateReady();
    void finished(int code, const QString &message = {});
    void folderUnlocked();

private slots:
    void slotStartE2eeMetadataJobs();
    void slotFetchMetadataJobFinished(int statusCode, const QString &message);
    void slotSubJobFinished(int code, const QString &message);
    void slotFolderUnlocked(const QByteArray &folderId, int httpStatus);
    void slotUpdateMetadataFinished(int code, const QString &message);
    void slotCertificatesFetchedFromServer(const QHash<QString, TDC::CirraneSslCertificate> &results);
    void slotCertificateFetchedFromKeychain(const QSslCertificate &certificate);

private:
    // False when the job already ended or unlocked because the metadata is unusable.
    bool scheduleSubJobs();
    void startUpdate();
    // Starts the next sub-job; when none is left, the job ends or unlocks.
    void continueWithSubJobs();
    QString pathInJournal() const;
    QString updateError() const;
    // Keeps the first failure, reported once the folder is unlocked.
    void unlockAfterFailure(int code, const QString &message);

    AccountPtr _account;
    QPointer<SyncJournalDb> _journal;
    QString _syncFolderRemotePath;
    Operation _operation = Invalid;
    QString _path;
    QString _folderUserId;
    QString _folderUserDisplayName;
    QSslCertificate _folderUserCertificate;
    QByteArray _folderToken;
    QByteArray _metadataKeyForEncryption;
    QByteArray _metadataKeyForDecryption;
    QSet<QByteArray> _keyChecksums;
    QSet<UpdateE2eeFolderUsersMetadataJob *> _subJobs;
    UserData _userData;
    QHash<QString, SyncFileItemPtr> _subJobSyncItems;
    QMutex _subJobSyncItemsMutex;
    std::unique_ptr<EncryptedFolderMetadataHandler> _encryptedFolderMetadataHandler;
    bool _keepLock = false;
    std::optional<std::pair<int, QString>> _failure;
};

} // namespace TDC

Q_DECLARE_METATYPE(TDC::UpdateE2eeFolderUsersMetadataJob::UserData)
