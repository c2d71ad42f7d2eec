#pragma once

#include "tandrelsynclib.h"

#include "remotepermissions.h"
#include "syncinstructions.h"
#include "syncjournalfilerecord.h"

#include <QByteArray>
#include <QMap>
#include <QMetaType>
#include <QSharedPointer>
#include <QString>
#include <QVector>

namespace TDC {

class SyncFileItem;

// The server-side lock of a file, as items and the journal carry it. Not
// registered with the meta-object system: the lower library includes this
// header and cannot link against the sync library.
namespace SyncFileItemEnums {

enum class LockStatus : qint32 {
    UnlockedItem = 0,
    LockedItem = 1,
};

enum class LockOwnerType : qint32 {
    UserLock = 0,
    AppLock = 1,
    TokenLock = 2,
};
} // namespace SyncFileItemEnums

// The kind of failure that travels with a finished item or an error report.
enum class ErrorCategory {
    NoError = 0,
    GenericError = 1,
    NetworkError = 2, // closed connection or temporary network failure
    InsufficientRemoteStorage = 3,
};

using SyncFileItemPtr = QSharedPointer<SyncFileItem>;
using SyncFileItemVector = QVector<SyncFileItemPtr>;

// The ETag of a header or property value, without the weak prefix "W/", any
// "-gzip" a proxy added and the surrounding double quotes. Null gives empty.
TANDREL_SYNC_EXPORT QByteArray parseEtag(const char *header);

// The item's encryption state for the journal's stored one.
TANDREL_SYNC_EXPORT EncryptionStatusEnums::ItemEncryptionStatus
itemEncryptionStatusFromJournal(EncryptionStatusEnums::JournalDbEncryptionStatus status);
// The journal's stored form of the item's encryption state.
TANDREL_SYNC_EXPORT EncryptionStatusEnums::JournalDbEncryptionStatus
journalEncryptionStatusFromItem(EncryptionStatusEnums::ItemEncryptionStatus status);
// The encryption state the server's end-to-end-encryption API version asks for.
TANDREL_SYNC_EXPORT EncryptionStatusEnums::ItemEncryptionStatus itemEncryptionStatusFromApiVersion(double version);

// One file or folder in one sync run: what must happen to it, what is known of
// its local, server and journal state, and how its propagation ended.
class TANDREL_SYNC_EXPORT SyncFileItem
{
    Q_GADGET
public:
    enum Direction {
        None = 0,
        Up = 1, // towards the server
        Down = 2, // towards the local disk
    };
    Q_ENUM(Direction)

    enum Status {
        NoStatus = 0,
        FatalError = 1, // the whole run has to stop
        NormalError = 2, // the item failed; it is retried in the next run
        SoftError = 3, // the item failed in a way the user need not see as an error
        Conflict = 4, // a conflict file was made
        FileIgnored = 5, // the item is excluded or otherwise not synced
        FileLocked = 6, // another program holds the file
        Restoration = 7, // a change that was not allowed was undone
        FileNameInvalid = 8, // the name cannot be used locally
        FileNameInvalidOnServer = 9,
        FileNameClash = 10, // the name differs from another one only in case
        DetailError = 11, // an error shown only in the item's details
        BlacklistedError = 12, // the item failed before and waits for its retry time
        Success = 13,
    };
    Q_ENUM(Status)

    enum class SynchronizationOptions {
        NormalSynchronization = 0,
        WantsPermanentDeletion = 1, // the server shall not keep the removed item in its trash bin
        MoveToClientTrashBin = 2, // the removed local file goes to the system trash
    };
    Q_ENUM(SynchronizationOptions)

    // An item for one entry of a PROPFIND reply; the map is keyed by the
    // properties' local names.
    static SyncFileItemPtr fromProperties(const QString &filePath, const QMap<QString, QString> &properties,
        RemotePermissions::MountedPermissionAlgorithm algorithm);
    static SyncFileItemPtr fromSyncJournalFileRecord(const SyncJournalFileRecord &record);

    // The journal record of this item. localFileName is the absolute local path,
    // used only to read the file's current inode.
    SyncJournalFileRecord toSyncJournalFileRecordWithInode(const QString &localFileName) const;
    void updateLockStateFromDbRecord(const SyncJournalFileRecord &record);

    // Where the item ends up: the rename target of a rename, otherwise _file.
    QString destination() const { return _renameTarget.isEmpty() ? _file : _renameTarget; }
    bool isEmpty() const { return _file.isEmpty(); }
    bool isDirectory() const
    {
        return _type == VorelEnums::ItemTypeDirectory || _type == VorelEnums::ItemTypeVirtualDirectory;
    }
    bool isEncrypted() const
    {
        return _e2eEncryptionStatus != EncryptionStatusEnums::ItemEncryptionStatus::NotEncrypted;
    }
    bool hasErrorStatus() const
    {
        return _status == FatalError || _status == NormalError || _status == SoftError || !_errorString.isEmpty();
    }
    bool showInIssuesTab() const { return hasErrorStatus() || _status == Conflict; }
    // A conflict that turned out to be none shows in neither list.
    bool showInProtocolTab() const
    {
        return (!showInIssuesTab() || _status == Restoration)
            && !(_instruction == VorelEnums::VOREL_INSTRUCTION_CONFLICT && _status == Success);
    }

    // Orders by destination so that a folder's contents come right after the
    // folder and before its siblings: foo, foo/bar, foo-bar.
    friend TANDREL_SYNC_EXPORT bool operator<(const SyncFileItem &item1, const SyncFileItem &item2);

    QString _file; // path relative to the sync folder; the source of a rename
    QString _renameTarget; // where a rename (or a renaming dehydration) ends up
    QString _originalFile; // the path as the journal knows it
    QString _encryptedFileName; // mangled server name of an end-to-end encrypted item

    VorelEnums::ItemType _type : 4 = VorelEnums::ItemTypeSkip;
    Direction _direction : 4 = None;
    bool _serverHasIgnoredFiles : 2 = false;
    bool _hasBlacklistEntry : 2 = false; // a failure turns into BlacklistedError
    bool _errorMayBeBlacklisted : 2 = false; // blacklist a failure even without an HTTP status
    Status _status : 5 = NoStatus;
    bool _isRestoration : 2 = false;
    bool _isSelectiveSync : 2 = false; // removed or ignored by selective sync, not by the user

    EncryptionStatusEnums::ItemEncryptionStatus _e2eEncryptionStatus
        = EncryptionStatusEnums::ItemEncryptionStatus::NotEncrypted;
    EncryptionStatusEnums::ItemEncryptionStatus _e2eEncryptionServerCapability
        = EncryptionStatusEnums::ItemEncryptionStatus::NotEncrypted;
    EncryptionStatusEnums::ItemEncryptionStatus _e2eEncryptionStatusRemote
        = EncryptionStatusEnums::ItemEncryptionStatus::NotEncrypted;

    quint16 _httpErrorCode = 0;
    RemotePermissions _remotePerm;
    QString _errorString; // user-visible; empty when the item did not fail
    QString _errorExceptionName; // the server's <s:exception>
    QString _errorExceptionMessage; // the server's <s:message>
    QByteArray _responseTimeStamp;
    QByteArray _requestId;
    qint32 _affectedItems = 1; // a folder job adds one for each child it carries

    VorelEnums::SyncInstructions _instruction = VorelEnums::VOREL_INSTRUCTION_NONE;
    qint64 _modtime = 0; // of the new side, seconds since the epoch
    QByteArray _etag; // without quotes
    qint64 _size = 0; // of the new side
    quint64 _inode = 0;
    // The record's _localChangeTime as discovery examined the local file; taken for the
    // record when this item does not write the file's content here.
    qint64 _localChangeTime = 0;
    QByteArray _fileId;
    QByteArray _checksumHeader; // of the new side
    qint64 _previousSize = 0; // of the file being overwritten
    qint64 _previousModtime = 0; // of the file being overwritten
    QString _directDownloadUrl;
    QString _directDownloadCookies;

    SyncFileItemEnums::LockStatus _locked = SyncFileItemEnums::LockStatus::UnlockedItem;
    QString _lockOwnerId;
    QString _lockOwnerDisplayName;
    SyncFileItemEnums::LockOwnerType _lockOwnerType = SyncFileItemEnums::LockOwnerType::UserLock;
    QString _lockEditorApp;
    qint64 _lockTime = 0; // seconds since the epoch
    qint64 _lockTimeout = 0; // seconds
    QString _lockToken;

    bool _isShared = false;
    qint64 _lastShareStateFetchedTimestamp = 0; // milliseconds since the epoch
    bool _sharedByMe = false;

    bool _isFileDropDetected = false;
    bool _isEncryptedMetadataNeedUpdate = false;
    bool _isAnyInvalidCharChild = false; // folders: a child ended FileNameInvalid
    bool _isAnyCaseClashChild = false; // folders: a child ended FileNameClash

    bool _isLivePhoto = false;
    QString _livePhotoFile; // the other half of the live photo

    bool _isPermissionsInvalid = false;
    QString _discoveryResult; // discovery's summary of the item's states, for logs

    SynchronizationOptions _synchronizationOptions = SynchronizationOptions::NormalSynchronization;

    FolderQuota _folderQuota; // folders: the quota the server reported
};

} // namespace TDC

Q_DECLARE_METATYPE(TDC::SyncFileItemPtr)
