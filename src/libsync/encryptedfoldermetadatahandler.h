#pragma once

#include "tandrelsynclib.h"

#include "accountfwd.h"
#include "foldermetadata.h"

#include <QByteArray>
#include <QObject>
#include <QSharedPointer>
#include <QString>

namespace TDC {

class SyncJournalDb;

// The one object through which the metadata of an encrypted folder is fetched from the
// server. Fetching is not built yet: every fetch ends with fetchFinished(-1, "Error
// fetching metadata.") and no metadata, so callers fail plainly instead of using keys
// they never read.
class TANDREL_SYNC_EXPORT EncryptedFolderMetadataHandler : public QObject
{
    Q_OBJECT
public:
    enum class FetchMode {
        NonEmptyMetadata = 0,
        AllowEmptyMetadata = 1,
    };
    Q_ENUM(FetchMode)

    EncryptedFolderMetadataHandler(const AccountPtr &account, const QString &folderFullRemotePath,
                                   const QString &remoteFolderRoot, SyncJournalDb *journal,
                                   const QString &rootEncryptedFolderPath, QObject *parent = nullptr);

    void fetchMetadata(FetchMode fetchMode = FetchMode::NonEmptyMetadata);
    void fetchMetadata(const RootEncryptedFolderInfo &rootEncryptedFolderInfo,
                       FetchMode fetchMode = FetchMode::NonEmptyMetadata);

    // Null until metadata was fetched.
    QSharedPointer<FolderMetadata> folderMetadata() const { return _folderMetadata; }

signals:
    void fetchFinished(int code, const QString &message = {});

private:
    QString _folderFullRemotePath;
    QSharedPointer<FolderMetadata> _folderMetadata;
};

} // namespace TDC
