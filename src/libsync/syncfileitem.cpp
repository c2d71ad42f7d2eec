#include "syncfileitem.h"

#include "checksums.h"
#include "filesystem.h"
#include "utility.h"
#include "vio/vorel_vio_local.h"

#include <QDateTime>
#include <QLoggingCategory>

#include <algorithm>
#include <chrono>

namespace TDC {

Q_LOGGING_CATEGORY(lcFileItem, "cirrane.sync.fileitem", QtInfoMsg)

namespace {

using EncryptionStatusEnums::ItemEncryptionStatus;
using EncryptionStatusEnums::JournalDbEncryptionStatus;

// A server date such as "Tue, 04 Nov 2025 10:00:00 GMT" in seconds since the
// epoch; 0 when it cannot be read or does not lie after the epoch.
qint64 parseLastModified(QString value)
{
    value.replace(QStringLiteral("GMT"), QStringLiteral("+0000"));
    const QDateTime date = QDateTime::fromString(value, Qt::RFC2822Date);
    const qint64 seconds = date.isValid() ? date.toSecsSinceEpoch() : 0;
    return seconds > 0 ? seconds : 0;
}

} // namespace

JournalDbEncryptionStatus journalEncryptionStatusFromItem(ItemEncryptionStatus status)
{
    switch (status) {
    case ItemEncryptionStatus::Encrypted:
        return JournalDbEncryptionStatus::Encrypted;
    case ItemEncryptionStatus::EncryptedMigratedV1_2:
        return JournalDbEncryptionStatus::EncryptedMigratedV1_2;
    case ItemEncryptionStatus::EncryptedMigratedV2_0:
        return JournalDbEncryptionStatus::EncryptedMigratedV2_0;
    case ItemEncryptionStatus::NotEncrypted:
        break;
    }
    return JournalDbEncryptionStatus::NotEncrypted;
}

ItemEncryptionStatus itemEncryptionStatusFromJournal(JournalDbEncryptionStatus status)
{
    switch (status) {
    case JournalDbEncryptionStatus::Encrypted:
    case JournalDbEncryptionStatus::EncryptedMigratedV1_2Invalid:
        return ItemEncryptionStatus::Encrypted;
    case JournalDbEncryptionStatus::EncryptedMigratedV1_2:
        return ItemEncryptionStatus::EncryptedMigratedV1_2;
    case JournalDbEncryptionStatus::EncryptedMigratedV2_0:
        return ItemEncryptionStatus::EncryptedMigratedV2_0;
    case JournalDbEncryptionStatus::NotEncrypted:
        break;
    }
    return ItemEncryptionStatus::NotEncrypted;
}

ItemEncryptionStatus itemEncryptionStatusFromApiVersion(double version)
{
    if (version >= 2.0) {
        return ItemEncryptionStatus::EncryptedMigratedV2_0;
    }
    if (version >= 1.2) {
        return ItemEncryptionStatus::EncryptedMigratedV1_2;
    }
    if (version >= 1.0) {
        return ItemEncryptionStatus::Encrypted;
    }
    return ItemEncryptionStatus::NotEncrypted;
}

QByteArray parseEtag(const char *header)
{
    return header ? Utility::normalizeEtag(QByteArray(header)) : QByteArray();
}

SyncFileItemPtr SyncFileItem::fromProperties(const QString &filePath, const QMap<QString, QString> &properties,
    RemotePermissions::MountedPermissionAlgorithm algorithm)
{
    auto item = SyncFileItemPtr::create();
    item->_file = filePath;
    item->_originalFile = filePath;

    const bool isDirectory = properties.value(QStringLiteral("resourcetype")).contains(QStringLiteral("collection"));
    item->_type = isDirectory ? VorelEnums::ItemTypeDirectory : VorelEnums::ItemTypeFile;
    // Read in 64 bits: files of 2 GiB and more are common.
    item->_size = isDirectory ? 0 : properties.value(QStringLiteral("size")).toLongLong();
    item->_fileId = properties.value(QStringLiteral("id")).toUtf8();

    if (properties.contains(QStringLiteral("permissions"))) {
        item->_remotePerm = RemotePermissions::fromServerString(
            properties.value(QStringLiteral("permissions")), algorithm, properties);
    }
    if (!properties.value(QStringLiteral("share-types")).isEmpty()) {
        item->_remotePerm.setPermission(RemotePermissions::PermShared);
    }
    item->_isShared = item->_remotePerm.hasPermission(RemotePermissions::PermShared);
    item->_lastShareStateFetchedTimestamp = QDateTime::currentMSecsSinceEpoch();

    if (properties.value(QStringLiteral("is-encrypted")) == QLatin1String("1")) {
        item->_e2eEncryptionStatus = ItemEncryptionStatus::EncryptedMigratedV2_0;
        item->_e2eEncryptionServerCapability = item->_e2eEncryptionStatus;
    }

    item->_locked = properties.value(QStringLiteral("lock")) == QLatin1String("1")
        ? SyncFileItemEnums::LockStatus::LockedItem
        : SyncFileItemEnums::LockStatus::UnlockedItem;
    item->_lockOwnerDisplayName = properties.value(QStringLiteral("lock-owner-displayname"));
    item->_lockOwnerId = properties.value(QStringLiteral("lock-owner"));
    item->_lockEditorApp = properties.value(QStringLiteral("lock-owner-editor"));
    item->_lockOwnerType = static_cast<SyncFileItemEnums::LockOwnerType>(
        properties.value(QStringLiteral("lock-owner-type")).toULongLong());
    item->_lockTime = static_cast<qint64>(properties.value(QStringLiteral("lock-time")).toULongLong());
    item->_lockTimeout = static_cast<qint64>(properties.value(QStringLiteral("lock-timeout")).toULongLong());
    item->_lockToken = properties.value(QStringLiteral("lock-token"));

    item->_modtime = parseLastModified(properties.value(QStringLiteral("getlastmodified")));

    if (properties.contains(QStringLiteral("getetag"))) {
        item->_etag = parseEtag(properties.value(QStringLiteral("getetag")).toUtf8().constData());
    }
    if (properties.contains(QStringLiteral("checksums"))) {
        item->_checksumHeader = findBestChecksum(properties.value(QStringLiteral("checksums")).toUtf8());
    }
    if (properties.contains(QStringLiteral("metadata-files-live-photo"))) {
        item->_isLivePhoto = true;
        item->_livePhotoFile = properties.value(QStringLiteral("metadata-files-live-photo"));
    }

    const QString quotaUsed = QStringLiteral("quota-used-bytes");
    const QString quotaAvailable = QStringLiteral("quota-available-bytes");
    if (isDirectory && properties.contains(quotaUsed) && properties.contains(quotaAvailable)) {
        item->_folderQuota.bytesUsed = properties.value(quotaUsed).toLongLong();
        item->_folderQuota.bytesAvailable = properties.value(quotaAvailable).toLongLong();
    }

    item->_direction = None;
    item->_instruction = VorelEnums::VOREL_INSTRUCTION_NONE;
    return item;
}

SyncFileItemPtr SyncFileItem::fromSyncJournalFileRecord(const SyncJournalFileRecord &record)
{
    auto item = SyncFileItemPtr::create();
    item->_file = record.path();
    item->_inode = record._inode;
    item->_localChangeTime = record._localChangeTime;
    item->_modtime = record._modtime;
    item->_type = record._type;
    item->_etag = record._etag;
    item->_fileId = record._fileId;
    item->_size = record._fileSize;
    item->_remotePerm = record._remotePerm;
    item->_serverHasIgnoredFiles = record._ignoredChildrenRemote;
    item->_checksumHeader = record._checksumHeader;
    item->_encryptedFileName = record.e2eMangledName();
    item->_e2eEncryptionStatus = itemEncryptionStatusFromJournal(record._e2eEncryptionStatus);
    item->_e2eEncryptionServerCapability = item->_e2eEncryptionStatus;
    item->updateLockStateFromDbRecord(record);
    item->_sharedByMe = record._sharedByMe;
    item->_isShared = record._isShared;
    item->_lastShareStateFetchedTimestamp = record._lastShareStateFetchedTimestamp;
    item->_isLivePhoto = record._isLivePhoto;
    item->_livePhotoFile = record._livePhotoFile;
    item->_folderQuota = record._folderQuota;
    return item;
}

SyncJournalFileRecord SyncFileItem::toSyncJournalFileRecordWithInode(const QString &localFileName) const
{
    SyncJournalFileRecord record;
    record._path = destination().toUtf8();
    record._modtime = _modtime;

    // Transitional types must never reach the journal: the next discovery would
    // act on them again.
    switch (_type) {
    case VorelEnums::ItemTypeVirtualFileDownload:
        record._type = VorelEnums::ItemTypeFile;
        qCInfo(lcFileItem) << "Changing item type from ItemTypeVirtualFileDownload to normal file to avoid wrong "
                              "record type in database"
                           << record._path;
        break;
    case VorelEnums::ItemTypeVirtualFileDehydration:
        record._type = VorelEnums::ItemTypeVirtualFile;
        break;
    default:
        record._type = _type;
        break;
    }

    record._etag = _etag;
    record._fileId = _fileId;
    record._fileSize = _size;
    record._remotePerm = _remotePerm;
    record._isShared = _isShared;
    record._sharedByMe = _sharedByMe;
    record._lastShareStateFetchedTimestamp = _lastShareStateFetchedTimestamp;
    record._ignoredChildrenRemote = _serverHasIgnoredFiles;
    record._checksumHeader = _checksumHeader;
    record._e2eMangledName = _encryptedFileName.toUtf8();
    record._e2eEncryptionStatus = journalEncryptionStatusFromItem(_e2eEncryptionStatus);

    record._lockstate._locked = _locked == SyncFileItemEnums::LockStatus::LockedItem;
    record._lockstate._lockOwnerDisplayName = _lockOwnerDisplayName;
    record._lockstate._lockOwnerId = _lockOwnerId;
    record._lockstate._lockOwnerType = static_cast<qint64>(_lockOwnerType);
    record._lockstate._lockOwnerEditor = _lockEditorApp;
    record._lockstate._lockTime = _lockTime;
    record._lockstate._lockTimeout = _lockTimeout;
    record._lockstate._lockToken = _lockToken;

    record._isLivePhoto = _isLivePhoto;
    record._livePhotoFile = _livePhotoFile;
    record._folderQuota = _folderQuota;

    record._inode = _inode;
    record._localChangeTime = _localChangeTime;
    vorel_file_stat_s stat;
    if (vorel_vio_local_stat(localFileName, &stat, false) != 0) {
        qCWarning(lcFileItem).nospace() << "Failed to query the 'inode' for file " << localFileName;
        return record;
    }
    record._inode = stat.inode;
    // A file this run wrote holds the content on record as of now, which leaves its record
    // unsettled: a write in the same tick of the file system's clock would leave every time
    // as it is, so the next run compares the content once. Any other keeps the change time
    // discovery found, or that of its record: a file moved along with its folder keeps its
    // inode change time, and any other file there is compared on the next run; so is a file
    // renamed here without either.
    const bool wroteContent = _direction != Up
        && (_instruction == VorelEnums::VOREL_INSTRUCTION_SYNC || _instruction == VorelEnums::VOREL_INSTRUCTION_NEW
            || _instruction == VorelEnums::VOREL_INSTRUCTION_CONFLICT
            || _instruction == VorelEnums::VOREL_INSTRUCTION_TYPE_CHANGE);
    if (wroteContent) {
        const qint64 now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                               std::chrono::system_clock::now().time_since_epoch())
                               .count();
        record._localChangeTime = SyncJournalFileRecord::changeTimeToRecord(stat.modtime_ns, stat.ctime_ns, now);
    } else if (record._localChangeTime == unknownChangeTime) {
        record._localChangeTime = unsettledChangeTime;
    }
    return record;
}

void SyncFileItem::updateLockStateFromDbRecord(const SyncJournalFileRecord &record)
{
    _locked = record._lockstate._locked ? SyncFileItemEnums::LockStatus::LockedItem
                                        : SyncFileItemEnums::LockStatus::UnlockedItem;
    _lockOwnerId = record._lockstate._lockOwnerId;
    _lockOwnerDisplayName = record._lockstate._lockOwnerDisplayName;
    _lockOwnerType
        = static_cast<SyncFileItemEnums::LockOwnerType>(static_cast<qint32>(record._lockstate._lockOwnerType));
    _lockEditorApp = record._lockstate._lockOwnerEditor;
    _lockTime = record._lockstate._lockTime;
    _lockTimeout = record._lockstate._lockTimeout;
    _lockToken = record._lockstate._lockToken;
}

bool operator<(const SyncFileItem &item1, const SyncFileItem &item2)
{
    const QString d1 = item1.destination();
    const QString d2 = item2.destination();
    const auto mismatch = std::mismatch(d1.cbegin(), d1.cend(), d2.cbegin(), d2.cend());
    const qsizetype p = mismatch.first - d1.cbegin();

    if (p == d2.size()) {
        return false; // d2 is a prefix of d1, or they are equal
    }
    if (p == d1.size() || d1.at(p) == QLatin1Char('/')) {
        return true;
    }
    if (d2.at(p) == QLatin1Char('/')) {
        return false;
    }
    return d1.at(p) < d2.at(p);
}

} // namespace TDC
