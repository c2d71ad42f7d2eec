#pragma once

#include "encryptedfoldermetadatahandler.h"
#include "tandrelpropagator.h"

#include <memory>

namespace TDC {

// Brings one encrypted folder's metadata up to date during a run: file-drop entries are
// moved into the file list, or an outdated format is written anew; the handler locks,
// uploads and unlocks. The folder is then listed again on the next run.
class TANDREL_SYNC_EXPORT UpdateE2eeFolderMetadataJob : public PropagatorJob
{
    Q_OBJECT

public:
    // path: relative to the sync root.
    UpdateE2eeFolderMetadataJob(TandrelPropagator *propagator, const SyncFileItemPtr &item, const QString &path);
    ~UpdateE2eeFolderMetadataJob() override;

    JobParallelism parallelism() const override { return WaitForFinished; }

    const SyncFileItemPtr &item() const { return _item; }
    // The folder's full server path without a leading "/".
    const QString &encryptedRemotePath() const { return _encryptedRemotePath; }

public slots:
    bool scheduleSelfOrChild() override;

signals:
    void fileDropMetadataParsedAndAdjusted(const TDC::FolderMetadata *metadata);

private slots:
    void start();
    void slotFetchMetadataJobFinished(int httpReturnCode, const QString &message);
    void slotUpdateMetadataFinished(int httpReturnCode, const QString &message);
    void unlockFolder(TDC::EncryptedFolderMetadataHandler::UnlockFolderWithResult result);

private:
    bool readRootRecord(SyncJournalFileRecord *record) const;
    void slotUnlocked(int httpStatus);

    SyncFileItemPtr _item;
    QString _encryptedRemotePath;
    std::unique_ptr<EncryptedFolderMetadataHandler> _metadataHandler;
};

} // namespace TDC
