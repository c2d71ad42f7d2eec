#pragma once

#include "propagateupload.h"

#include <QList>
#include <QMap>
#include <QUrl>

namespace TDC {

// Uploads one large file through a transfer folder of the second chunking protocol: a
// MKCOL makes the folder under the server's uploads collection, the chunks "00001",
// "00002", ... follow one PUT at a time, and a MOVE of the folder's ".file" onto the
// file makes the server assemble them. The journal's upload record names the folder,
// so an interrupted transfer resumes with what the server lists there.
//
// The chunk size belongs to the run (TandrelPropagator::_chunkSize): every accepted
// chunk moves it half-way towards the size that would take the target duration.
class TANDREL_SYNC_EXPORT PropagateUploadFileNG : public PropagateUploadFileCommon
{
    Q_OBJECT

public:
    // A chunk file the server listed in the transfer folder.
    struct ServerChunkInfo
    {
        qint64 size = -1; // bytes; -1 when the listing gave no usable size
        QString originalName; // the name as listed, e.g. "00003"
    };

    // What a resume makes of the listed chunks.
    struct ResumePlan
    {
        qint64 sent = 0; // bytes of the chunks kept: the gap-free run 1, 2, 3, ...
        int nextChunk = 1;
        QList<ServerChunkInfo> toDelete; // every other listed chunk, by ascending number
        bool inconsistent = false; // the kept chunks hold more bytes than the file
    };

    PropagateUploadFileNG(TandrelPropagator *propagator, const SyncFileItemPtr &item);

    // Adds one listed entry of the transfer folder to chunks. Names that are not numbers
    // (".file") are skipped; a size that is missing, not a number or negative is kept as
    // unusable, so that the resume stops counting there.
    static void addListedChunk(
        QMap<qint64, ServerChunkInfo> &chunks, const QString &name, const QMap<QString, QString> &properties);
    // Counts the chunks from 1 on up to the first gap or unusable size; the rest is to
    // be deleted, since a chunk at a wrong offset would corrupt the assembled file.
    static ResumePlan planResume(const QMap<qint64, ServerChunkInfo> &chunks, qint64 fileSize);
    // The chunk size that would have taken targetMs, from a chunk of chunkSize bytes
    // that took elapsedMs (saturating, never dividing by 0).
    static qint64 predictedGoodChunkSize(qint64 chunkSize, qint64 elapsedMs, qint64 targetMs);
    // The run's chunk size after a chunk of chunkSize bytes took elapsedMs: half-way
    // towards the size that would take targetMs, then within [minSize, maxSize] (the
    // minimum wins when they cross). A target of 0 or less keeps the size.
    static qint64 nudgedChunkSize(
        qint64 runChunkSize, qint64 chunkSize, qint64 elapsedMs, qint64 targetMs, qint64 minSize, qint64 maxSize);
    // "00001" ... "99999", then "100000" and longer.
    static QString chunkName(qint64 chunk);

public slots:
    void abort(TDC::PropagatorJob::AbortType abortType) override;

protected:
    void doStartUpload() override;

private slots:
    void slotPropfindFinished();
    void slotPropfindFinishedWithError();
    void slotPropfindIterate(const QString &name, const QMap<QString, QString> &properties);
    void slotDeleteJobFinished();
    void slotMkColFinished();
    void slotPutFinished();
    void slotMoveJobFinished();
    void slotUploadProgress(qint64 sent, qint64 total);

private:
    // The transfer folder: <account URL>/remote.php/dav/uploads/<dav user>/<transfer id>.
    QUrl uploadDirectoryUrl() const;
    // The file's WebDAV URL, percent-encoded as sent.
    QByteArray destinationHeaderValue() const;
    // The run's chunk size; a size of 0 or less counts as the default.
    qint64 runChunkSize() const;

    void startNewUpload();
    void startNextChunk();
    void finishUpload();
    // Deletes the transfer folder without waiting for the answer.
    void deleteUploadDirectory();
    void removeFromActiveJobs();
    void setExceptionFromReply(QNetworkReply *reply);
    void settleMoveWithoutChunks(AbstractNetworkJob *job);
    void warnOnInvalidModTime() const;

    QMap<qint64, ServerChunkInfo> _serverChunks;
    qint64 _sent = 0; // bytes on the server or in flight; the offset of the next chunk
    quint32 _transferId = 0;
    int _currentChunk = 1;
    qint64 _currentChunkSize = 0;
    bool _removeJobError = false;
};

} // namespace TDC
