#pragma once

#include "remotepermissions.h"
#include "syncfileitem.h"
#include "syncjournalfilerecord.h"

#include <QByteArray>
#include <QString>

namespace TDC {

// One server entry as a directory listing reports it.
struct RemoteInfo
{
    QString name; // the entry's file name, no path; null until the listing sets it
    QByteArray etag; // normalised
    QByteArray fileId;
    QByteArray checksumHeader; // the best content checksum: type name, a colon, the checksum
    RemotePermissions remotePerm;
    qint64 modtime = 0; // seconds since the epoch
    qint64 size = 0;
    qint64 folderSize = 0;
    bool isDirectory = false;
    bool isE2eEncrypted = false;
    QString e2eMangledName; // the server-side path under the encrypted name
    bool sharedByMe = false;

    QString directDownloadUrl;
    QString directDownloadCookies;

    SyncFileItemEnums::LockStatus locked = SyncFileItemEnums::LockStatus::UnlockedItem;
    QString lockOwnerDisplayName;
    QString lockOwnerId;
    SyncFileItemEnums::LockOwnerType lockOwnerType = SyncFileItemEnums::LockOwnerType::UserLock;
    QString lockOwnerEditor;
    qint64 lockTime = 0; // seconds since the epoch
    qint64 lockTimeout = 0; // seconds
    QString lockToken;

    bool isLivePhoto = false;
    QString livePhotoFile;

    FolderQuota folderQuota; // both -1: not given

    bool isValid() const { return !name.isNull(); }
};

} // namespace TDC
