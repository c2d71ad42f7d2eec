#pragma once

#include "remotepermissions.h"
#include "vorelenums.h"
#include "vorelexport.h"

#include <QByteArray>
#include <QDateTime>
#include <QObject>
#include <QString>

#include <chrono>

namespace TDC {

// End-to-end encryption states: the one stored in the journal and the one the
// sync library's items carry. They are numbered differently.
namespace EncryptionStatusEnums {
Q_NAMESPACE_EXPORT(VOREL_EXPORT)

enum class JournalDbEncryptionStatus {
    NotEncrypted = 0,
    Encrypted = 1,
    EncryptedMigratedV1_2Invalid = 2,
    EncryptedMigratedV1_2 = 3,
    EncryptedMigratedV2_0 = 4,
};
Q_ENUM_NS(JournalDbEncryptionStatus)

enum class ItemEncryptionStatus {
    NotEncrypted = 0,
    Encrypted = 1,
    EncryptedMigratedV1_2 = 2,
    EncryptedMigratedV2_0 = 3,
};
Q_ENUM_NS(ItemEncryptionStatus)

} // namespace EncryptionStatusEnums

// The server-side lock of a file, as the journal keeps it.
struct SyncJournalFileLockInfo
{
    bool _locked = false;
    QString _lockOwnerDisplayName;
    QString _lockOwnerId;
    qint64 _lockOwnerType = 0;
    QString _lockOwnerEditor;
    qint64 _lockTime = 0;
    qint64 _lockTimeout = 0;
    QString _lockToken;
};

// Quota of a folder; -1 in a field means that no value is known.
struct FolderQuota
{
    // Whether an item has a server entry to take its folder's quota from.
    enum class ServerEntry {
        Invalid = 0,
        Valid = 1,
    };

    qint64 bytesUsed = -1;
    qint64 bytesAvailable = -1;
};

// The last synced state of one path of a sync folder: one row of the journal's
// metadata table. A record with an empty path is no record.
// The ETag of a directory's record whose server listing must be read again on the next
// sync; no server gives it.
inline const QByteArray invalidEtag = QByteArrayLiteral("_invalid_");

inline constexpr qint64 unknownChangeTime = 0;
inline constexpr qint64 unsettledChangeTime = -1;

class VOREL_EXPORT SyncJournalFileRecord
{
public:
    bool isValid() const { return !_path.isEmpty(); }

    QString path() const { return QString::fromUtf8(_path); }
    QString e2eMangledName() const { return QString::fromUtf8(_e2eMangledName); }
    QDateTime modDateTime() const;

    bool isDirectory() const
    {
        return _type == VorelEnums::ItemTypeDirectory || _type == VorelEnums::ItemTypeVirtualDirectory;
    }
    bool isFile() const
    {
        return _type == VorelEnums::ItemTypeFile || _type == VorelEnums::ItemTypeVirtualFileDehydration;
    }
    bool isVirtualFile() const
    {
        return _type == VorelEnums::ItemTypeVirtualFile || _type == VorelEnums::ItemTypeVirtualFileDownload;
    }
    bool isE2eEncrypted() const
    {
        return _e2eEncryptionStatus != EncryptionStatusEnums::JournalDbEncryptionStatus::NotEncrypted;
    }

    // The leading decimal digits of the file id.
    QByteArray numericFileId() const;

    // _localChangeTime of a record made from a file whose modification and inode change
    // times (nanoseconds since 1970) were read no later than examinedAt: the change time,
    // or unsettledChangeTime when either time lies so close to examinedAt (or after it)
    // that a later write could fall into the same tick of the file system's clock. That
    // holds for this program's own writes too: a write just after a download's leaves the
    // inode change time as the download left it.
    static qint64 changeTimeToRecord(qint64 modtimeNs, qint64 ctimeNs, qint64 examinedAt);
    // How close to examinedAt a time is too close: wider than any file system's time
    // granularity (FAT: 2 s) and than the lag of the kernel's coarse clock. Tests shorten it.
    static std::chrono::nanoseconds unsettledWindow;
    // Whether a file with this inode change time may still be what the record holds
    // without reading it: neither the record nor the file says otherwise.
    bool changeTimeSettles(qint64 localChangeTime) const;

    // UTF-8, "/"-separated, relative to the sync folder, no leading or trailing "/".
    QByteArray _path;
    quint64 _inode = 0;
    // Seconds since 1970-01-01 UTC.
    qint64 _modtime = 0;
    // The local file's inode change time, nanoseconds since 1970, when the content the
    // record holds was read from it or written to it; unknownChangeTime for records of
    // older versions, unsettledChangeTime when the file had changed too shortly before.
    qint64 _localChangeTime = 0;
    VorelEnums::ItemType _type = VorelEnums::ItemTypeSkip;
    // invalidEtag marks a directory whose server listing must be read again.
    QByteArray _etag;
    QByteArray _fileId;
    qint64 _fileSize = 0;
    RemotePermissions _remotePerm;
    bool _ignoredChildrenRemote = false;
    // Type, colon, checksum; empty when no checksum is known.
    QByteArray _checksumHeader;
    QByteArray _e2eMangledName;
    EncryptionStatusEnums::JournalDbEncryptionStatus _e2eEncryptionStatus =
        EncryptionStatusEnums::JournalDbEncryptionStatus::NotEncrypted;
    SyncJournalFileLockInfo _lockstate;
    bool _isShared = false;
    // Milliseconds since 1970-01-01 UTC.
    qint64 _lastShareStateFetchedTimestamp = 0;
    bool _sharedByMe = false;
    bool _isLivePhoto = false;
    QString _livePhotoFile;
    FolderQuota _folderQuota;
};

// Equal in path, inode, modtime, type, etag, file id, size, permissions, the
// ignored-children flag and the checksum; the other fields do not count.
VOREL_EXPORT bool operator==(const SyncJournalFileRecord &lhs, const SyncJournalFileRecord &rhs);

} // namespace TDC
