#pragma once

#include "tandrelpropagator.h"

#include <QJsonObject>
#include <QMap>
#include <QPointer>
#include <QSet>

#include <deque>
#include <vector>

namespace TDC {

class AbstractNetworkJob;
class PutMultiFileJob;

// Uploads a queue of small files in batches, one multipart POST per batch. Each file
// is checksummed and checked like a single upload; the server's JSON answer reports
// on every file, and the job completes each of its items itself, exactly once.
class TANDREL_SYNC_EXPORT BulkPropagatorJob : public PropagatorJob
{
    Q_OBJECT

public:
    struct UploadFileInfo
    {
        QString _file; // relative to the sync folder
        QString _path; // full local path
        qint64 _size = 0;
    };

    struct BulkUploadItem
    {
        AccountPtr _account;
        SyncFileItemPtr _item;
        UploadFileInfo _fileToUpload;
        QString _remotePath;
        QString _localPath;
        qint64 _fileSize = 0;
        QMap<QByteArray, QByteArray> _headers;
        // The request that carries the file right now; null while it waits to be sent.
        QPointer<PutMultiFileJob> _sentWith;
    };

    BulkPropagatorJob(TandrelPropagator *propagator, const std::deque<SyncFileItemPtr> &items);

    bool scheduleSelfOrChild() override;

    // The time-out of a request carrying batchBytes: three minutes per 10^9 bytes, at
    // most 30 minutes, never below the current one.
    static qint64 batchTimeout(qint64 currentTimeout, qint64 batchBytes);

private slots:
    void startUploadFile(TDC::SyncFileItemPtr item, TDC::BulkPropagatorJob::UploadFileInfo fileToUpload);
    void slotComputeTransmissionChecksum(TDC::SyncFileItemPtr item,
                                         TDC::BulkPropagatorJob::UploadFileInfo fileToUpload);
    void slotComputeMd5Checksum(TDC::SyncFileItemPtr item, TDC::BulkPropagatorJob::UploadFileInfo fileToUpload,
                                const QByteArray &transmissionChecksumType, const QByteArray &transmissionChecksum);
    void slotStartUpload(TDC::SyncFileItemPtr item, TDC::BulkPropagatorJob::UploadFileInfo fileToUpload,
                         const QByteArray &transmissionChecksumType, const QByteArray &transmissionChecksum,
                         const QByteArray &md5Checksum);
    void slotOnErrorStartFolderUnlock(TDC::SyncFileItemPtr item, TDC::SyncFileItem::Status status,
                                      const QString &errorString, TDC::ErrorCategory errorCategory);
    void slotPutFinished();
    void slotUploadProgress(TDC::SyncFileItemPtr item, qint64 sent, qint64 total);
    void slotJobDestroyed(QObject *job);

private:
    void doStartUpload(SyncFileItemPtr item, UploadFileInfo fileToUpload, const QByteArray &transmissionChecksumHeader,
                       const QByteArray &md5Checksum);
    QMap<QByteArray, QByteArray> fileHeaders(const SyncFileItemPtr &item) const;
    void triggerUpload();
    // Batch-list entries already completed with an error and not on their way.
    void dropCompletedFiles();
    void slotPutFinishedOneFile(const BulkUploadItem &singleFile, PutMultiFileJob *job,
                                const QJsonObject &fileReply);
    void finalize(const QJsonObject &fullReply);
    void finalizeOneFile(const BulkUploadItem &oneFile);
    void done(const SyncFileItemPtr &item, SyncFileItem::Status status, const QString &errorString,
              ErrorCategory category);
    void abortAndFail(const SyncFileItemPtr &item, SyncFileItem::Status status, const QString &errorString);
    void handleJobDoneErrors(const SyncFileItemPtr &item, SyncFileItem::Status status);
    bool handleBatchSize();
    void checkPropagationIsDone();
    void checkResettingErrors(const SyncFileItemPtr &item) const;
    void computeFileId(const SyncFileItemPtr &item, const QJsonObject &fileReply) const;
    bool ensureFileExists(const SyncFileItemPtr &item, bool finished, const QString &fullFilePath);
    bool ensureFileUnchanged(const SyncFileItemPtr &item, bool finished, const QString &fullFilePath);
    // Sets a modification time of 0 or less to now; false when that failed.
    bool repairModTime(const SyncFileItemPtr &item, const QString &fullFilePath);
    // Sends the batch once no file of it is pending any more; checks whether the job is
    // done when there is nothing to send.
    void pendingFileLeft();
    // The failure of a file before it joined the batch list.
    void failBeforeBatch(const SyncFileItemPtr &item, const QString &pendingFile, SyncFileItem::Status status,
                         const QString &errorString);

    std::deque<SyncFileItemPtr> _items;
    QList<AbstractNetworkJob *> _jobs;
    QSet<QString> _pendingChecksumFiles;
    std::vector<BulkUploadItem> _filesToUpload;
    qint64 _sentTotal = 0;
    SyncFileItem::Status _finalStatus = SyncFileItem::NoStatus;
    int _currentBatchSize = 0;
    // Items already reported: the first outcome of an item is the one that counts.
    QSet<const SyncFileItem *> _completedItems;
    bool _takingBatch = false;
};

// The new ETag of a file of a bulk answer: "TD-ETag", else "ETag", else "etag".
TANDREL_SYNC_EXPORT QByteArray getEtagFromJsonReply(const QJsonObject &reply);

} // namespace TDC
