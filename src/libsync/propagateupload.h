#pragma once

#include "abstractnetworkjob.h"
#include "encryptedfoldermetadatahandler.h"
#include "filesystem.h"
#include "tandrelpropagator.h"

#include <QElapsedTimer>
#include <QFile>
#include <QIODevice>
#include <QMap>
#include <QPair>
#include <QPointer>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>

namespace TDC {

class BandwidthManager;
class PropagateUploadEncrypted;

// The body of one upload request: a read-only view of a byte range of a local file,
// read at the pace its bandwidth manager allows. The file is opened shared, so that
// other programs may go on writing or deleting it.
class TANDREL_SYNC_EXPORT UploadDevice : public QIODevice
{
    Q_OBJECT

public:
    // The manager must be given; the device registers with it at once.
    UploadDevice(const QString &fileName, qint64 start, qint64 size, BandwidthManager *bwm);
    ~UploadDevice() override;

    // Read modes only; the range is clamped to the file as it is on disk now.
    bool open(QIODevice::OpenMode mode) override;
    void close() override;
    bool seek(qint64 pos) override;
    bool atEnd() const override;
    qint64 bytesAvailable() const override;
    qint64 size() const override { return _size; }
    bool isSequential() const override { return false; }

    // Bytes the device may deliver until the next grant; ignored once all is read.
    void giveBandwidthQuota(qint64 bwq);
    void setBandwidthLimited(bool limited);
    void setChoked(bool choked);

    // The file must still be in this state when the device opens and when it hands out the
    // last bytes of its range; otherwise opening fails, or the read does, so that the request
    // is cut off before the server has the whole body.
    void expectContent(const FileSystem::ContentStamp &stamp) { _expected = stamp; }
    // Whether opening or reading failed because the file had changed.
    bool sawFileChange() const { return _sawFileChange; }

    bool isBandwidthLimited() const { return _bandwidthLimited; }
    bool isChoked() const { return _choked; }
    qint64 bandwidthQuota() const { return _bandwidthQuota; }

public slots:
    // The owning request's progress; reading does not depend on it.
    void slotJobUploadProgress(qint64 sent, qint64 total);

protected:
    qint64 readData(char *data, qint64 maxlen) override;
    qint64 writeData(const char *data, qint64 len) override;

private:
    // Lets the network layer ask for data again.
    void announceReadyRead();
    void unregisterFromManager();
    // False (and the error set) when the file is no longer in the expected state.
    bool checkUnchanged();
    void reportFileChange();

    const QString _fileName; // the file opened by descriptor has no name of its own
    QFile _file;
    FileSystem::ContentStamp _expected;
    bool _sawFileChange = false;
    qint64 _start = 0;
    qint64 _size = 0;
    qint64 _read = 0;
    QPointer<BandwidthManager> _bandwidthManager;
    qint64 _bandwidthQuota = 0;
    bool _bandwidthLimited = false;
    bool _choked = false;
};

// One PUT whose body is read from a device the job owns, with the headers the upload
// prepared. Ends with one finishedSignal.
class TANDREL_SYNC_EXPORT PUTFileJob : public AbstractNetworkJob
{
    Q_OBJECT

public:
    PUTFileJob(const AccountPtr &account, const QString &path, std::unique_ptr<QIODevice> device,
               const QMap<QByteArray, QByteArray> &headers, int chunk, QObject *parent = nullptr);
    // Sends to url instead of a path below the account's WebDAV root.
    PUTFileJob(const AccountPtr &account, const QUrl &url, std::unique_ptr<QIODevice> device,
               const QMap<QByteArray, QByteArray> &headers, int chunk, QObject *parent = nullptr);
    ~PUTFileJob() override;

    void start() override;
    QString errorString() const override;

    QIODevice *device() const { return _device; }
    int chunk() const { return _chunk; }
    // Milliseconds since start().
    qint64 elapsedSinceStart() const { return _requestTimer.elapsed(); }

signals:
    void finishedSignal();
    void uploadProgress(qint64 sent, qint64 total);

protected:
    bool finished() override;

private:
    QIODevice *_device; // owned (a child of the job)
    QMap<QByteArray, QByteArray> _headers;
    QUrl _url;
    QElapsedTimer _requestTimer;
    int _chunk = 0;
};

// Asks the server whether an upload it answered with 202 has been assembled, and
// stores the outcome in the item and the journal's poll record.
class TANDREL_SYNC_EXPORT PollJob : public AbstractNetworkJob
{
    Q_OBJECT

public:
    PollJob(const AccountPtr &account, const QString &path, const SyncFileItemPtr &item, SyncJournalDb *journal,
            const QString &localPath, QObject *parent);

    // Wait before asking again while the server is still assembling ("init", "started").
    static std::chrono::milliseconds pendingRetryInterval;
    // Wait before asking again after a network error without an HTTP error status.
    static std::chrono::milliseconds networkErrorRetryInterval;
    // How often such a network error is retried before the poll ends with its record kept.
    static int maxNetworkErrorRetries;
    // The time-out of one poll request; restarted while data flows.
    static std::chrono::milliseconds requestTimeout;

    void start() override;

    SyncFileItemPtr _item; // shared with the receiver of finishedSignal

signals:
    void finishedSignal();

protected:
    bool finished() override;

private:
    bool handleNetworkError(QNetworkReply *reply);
    bool handleReplyDocument(QNetworkReply *reply);
    void removePollInfo();

    SyncJournalDb *_journal;
    QString _localPath;
    int _networkErrorRetries = 0;
};

// The server's exception name and message of a 400, 403 or 415 reply's body;
// two empty values otherwise. The body is peeked, not consumed.
TANDREL_SYNC_EXPORT QPair<QByteArray, QByteArray> getExceptionFromReply(QNetworkReply *reply);

// Uploads one file: everything the upload protocols share. The pre-checks, the
// checksums, the checks right before sending, the common headers, the reaction to a
// failed request, polling and the final record; the protocol subclasses send the
// bytes in doStartUpload.
class TANDREL_SYNC_EXPORT PropagateUploadFileCommon : public PropagateItemJob
{
    Q_OBJECT

public:
    // What is actually sent: normally the item's own file.
    struct UploadFileInfo
    {
        QString _file; // relative to the sync root, as sent to the server
        QString _path; // the full local path of the file read
        qint64 _size = 0;
    };

    PropagateUploadFileCommon(TandrelPropagator *propagator, const SyncFileItemPtr &item);

    // A server item of another type at the destination is deleted first.
    void setDeleteExisting(bool enabled) { _deleteExisting = enabled; }
    bool deleteExisting() const { return _deleteExisting; }

    bool isLikelyFinishedQuickly() override { return _item->_size < propagator()->smallFileSize(); }
    void done(TDC::SyncFileItem::Status status, const QString &errorString, TDC::ErrorCategory category) override;

    // The pre-checks and the delete step, then the checksums.
    void startUploadFile();
    // The encrypted file the encrypted-upload object produced becomes the file to upload.
    void setupEncryptedFile(const QString &path, const QString &filename, quint64 size);

    // The headers every upload request carries, in key order: the ETag the run saw as
    // "If-Match", or "If-None-Match: *" when it saw no file there (see expectsNoServerFile).
    QMap<QByteArray, QByteArray> headers();
    // The run saw no file at the destination (a new file, a type change whose old entry
    // the upload deletes first, no ETag on record): the upload must not replace one.
    bool expectsNoServerFile() const;

    // At least three minutes per 10^9 bytes of fileSize, at most 30 minutes.
    static void stretchTimeoutForSize(AbstractNetworkJob *job, qint64 fileSize);

    const UploadFileInfo &fileToUpload() const { return _fileToUpload; }
    const QByteArray &transmissionChecksumHeader() const { return _transmissionChecksumHeader; }

public slots:
    void start() override;

protected slots:
    void slotComputeContentChecksum();
    void slotComputeTransmissionChecksum(const QByteArray &contentChecksumType, const QByteArray &contentChecksum);
    void slotStartUpload(const QByteArray &transmissionChecksumType, const QByteArray &transmissionChecksum);
    void slotFolderUnlocked(const QByteArray &folderId, int httpReturnCode);
    void slotOnErrorStartFolderUnlock(TDC::SyncFileItem::Status status, const QString &errorString);
    void slotJobDestroyed(QObject *job);
    void slotPollFinished();

protected:
    AccountPtr account() const { return propagator()->account(); }

    // Sends the file by the protocol of the subclass.
    virtual void doStartUpload() = 0;

    // The server refused an upload that expected no file there: schedules the folder's
    // listing for the next run and gives the item's error text.
    QString takenDestinationError();
    // Ends the item after a 412 where the run saw no file, by what the server holds at the
    // name: done when it is this content, kept for the next run when it is another entry,
    // failed as the server's refusal when there is none.
    void settleRefusedNewFile();
    // Looks the upload's name up on the server. When the server holds this very content there
    // (an earlier attempt of the request worked, and only its answer was lost), the item takes
    // the entry's ETag and file id and the upload is done; otherwise notHeld runs with the
    // lookup's HTTP status (207: another entry, 404: nothing there).
    void finalizeIfServerHoldsFile(const std::function<void(int httpStatus)> &notHeld);
    // The reaction to a failed upload request; the item already holds the reply's status.
    void commonErrorHandling(AbstractNetworkJob *job);
    // Counts errors that reset a chunked upload; after more than three it starts over.
    void checkResettingErrors();
    // The server holds the complete file and the item its new ETag and file id.
    void finalize();
    void startPollJob(const QString &path);
    // Aborts the running requests mayAbortJob allows.
    void abortRunningJobs(TDC::PropagatorJob::AbortType abortType,
                          const std::function<bool(AbstractNetworkJob *)> &mayAbortJob);
    // Aborts and ends the job, unless it is aborting already.
    void abortAndFail(SyncFileItem::Status status, const QString &error);
    // The "If" value that presents the item's lock token for the file uploaded to;
    // empty when the item holds no token that applies to this upload.
    QByteArray lockTokenIfHeader() const;
    // The body of one request: length bytes of the file to upload from start on. Null when
    // it cannot be read, or the file changed since its checksum was taken; the job has then
    // failed.
    std::unique_ptr<UploadDevice> openUploadDevice(qint64 start, qint64 length);
    // Whether the file to upload differs from the one whose checksum was taken.
    bool fileChangedSinceChecksum() const;
    // Ends the job when the request failed because its device saw the file change.
    bool failedByFileChange(PUTFileJob *job);
    void failAsChangedDuringSync();

    // Requests of this upload in flight (not owned).
    QList<AbstractNetworkJob *> _jobs;
    // The server has the whole file, or the job is done: later replies are ignored.
    bool _finished = false;
    bool _deleteExisting = false;
    bool _aborting = false;
    // The file to upload as it was when its checksum was taken: what goes up must be that.
    FileSystem::ContentStamp _contentStamp;
    UploadFileInfo _fileToUpload;
    QByteArray _transmissionChecksumHeader;
    PropagateUploadEncrypted *_uploadEncryptedHelper = nullptr; // a child, for encrypted folders only
    bool _uploadingEncrypted = false;

    // The outcome held back while an encrypted folder is unlocked.
    struct UploadStatus
    {
        SyncFileItem::Status status = SyncFileItem::NoStatus;
        QString message;
    };
    UploadStatus _uploadStatus;

private:
    void startEncryptedUpload(const QString &remoteParentPath);
    void unlockEncryptedFolder(EncryptedFolderMetadataHandler::MetadataChange change);
};

} // namespace TDC
