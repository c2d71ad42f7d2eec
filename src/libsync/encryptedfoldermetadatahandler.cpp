#include "encryptedfoldermetadatahandler.h"

#include "utility.h"

#include <QLoggingCategory>

namespace TDC {

Q_LOGGING_CATEGORY(lcFetchAndUploadE2eeFolderMetadataJob, "cirrane.sync.propagator.encryptedfoldermetadatahandler",
                   QtInfoMsg)

namespace {
    QString serverPath(const QString &path)
    {
        return Utility::noLeadingSlashPath(Utility::noTrailingSlashPath(path));
    }
} // namespace

EncryptedFolderMetadataHandler::EncryptedFolderMetadataHandler(const AccountPtr &account,
                                                               const QString &folderFullRemotePath,
                                                               const QString &remoteFolderRoot, SyncJournalDb *journal,
                                                               const QString &rootEncryptedFolderPath, QObject *parent)
    : QObject(parent)
    , _folderFullRemotePath(serverPath(folderFullRemotePath))
{
    Q_UNUSED(account)
    Q_UNUSED(remoteFolderRoot)
    Q_UNUSED(journal)
    Q_UNUSED(rootEncryptedFolderPath)
}

void EncryptedFolderMetadataHandler::fetchMetadata(FetchMode fetchMode)
{
    Q_UNUSED(fetchMode)
    qCWarning(lcFetchAndUploadE2eeFolderMetadataJob) << "Error fetching metadata for" << _folderFullRemotePath
                                                     << ": fetching encrypted-folder metadata is not available";
    emit fetchFinished(-1, tr("Error fetching metadata."));
}

void EncryptedFolderMetadataHandler::fetchMetadata(const RootEncryptedFolderInfo &rootEncryptedFolderInfo,
                                                   FetchMode fetchMode)
{
    Q_UNUSED(rootEncryptedFolderInfo)
    fetchMetadata(fetchMode);
}

} // namespace TDC
