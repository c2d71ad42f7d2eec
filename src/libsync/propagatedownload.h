#pragma once

#include "abstractnetworkjob.h"
#include "checksumcalculator.h"
#include "checksums.h"
#include "clientsideencryption.h"
#include "confinedfolder.h"
#include "conflictrecord.h"
#include "foldermetadata.h"
#include "tandrelpropagator.h"

#include <QElapsedTimer>
#include <QFile>
#include <QMap>
#include <QPointer>
#include <QUrl>

#include <filesystem>
#include <memory>

namespace TDC {

class BandwidthManager;
class PropagateDownloadEncrypted;

// The GET request of one download: checks ETag, length and range before it writes a
// byte, writes the body in small blocks metered by a bandwidth manager, and ends with
// one finishedSignal. The device belongs to the caller and is opened by it.
class TANDREL_SYNC_EXPORT GETFileJob : public AbstractNetworkJob
{
    Q_OBJECT

public:
    GETFileJob(const AccountPtr &account, const QString &path, QIODevice *device,
               const QMap<QByteArray, QByteArray> &headers, const QByteArray &expectedEtagForResume,
               qint64 resumeStart, QObject *parent = nullptr);
    // A direct download URL: sent without credentials, the server's ETag is not checked.
    GETFileJob(const AccountPtr &account, const QUrl &url, QIODevice *device,
               const QMap<QByteArray, QByteArray> &headers, const QByteArray &expectedEtagForResume,
               qint64 resumeStart, QObject *parent = nullptr);
    ~GETFileJob() override;

    void start() override;
    QString errorString() const override;
    void cancel();

    void setBandwidthManager(BandwidthManager *manager);
    // Bytes the job may read until the next grant.
    void giveBandwidthQuota(qint64 quota);
    void setBandwidthLimited(bool limited);
    void setChoked(bool choked);

    bool isBandwidthLimited() const { return _bandwidthLimited; }
    bool isChoked() const { return _bandwidthChoked; }
    qint64 bandwidthQuota() const { return _bandwidthQuota; }

    qint64 resumeStart() const { return _resumeStart; }
    const QByteArray &etag() const { return _etag; }
    qint64 lastModified() const { return _lastModified; }
    qint64 contentLength() const { return _contentLength; }
    qint64 expectedContentLength() const { return _expectedContentLength; }
    void setExpectedContentLength(qint64 size) { _expectedContentLength = size; }
    SyncFileItem::Status errorStatus() const { return _errorStatus; }
    void setErrorStatus(SyncFileItem::Status status) { _errorStatus = status; }
    void setErrorString(const QString &error) { _errorString = error; }
    qint64 decompressionThresholdBase() const { return _decompressionThresholdBase; }
    void setDecompressionThresholdBase(qint64 base) { _decompressionThresholdBase = base; }
    qint64 currentDownloadPosition() const;
    // Hashes the body with this checksum type while it is written, so that the file need not
    // be read again; only a download written from its first byte is hashed.
    void setStreamedChecksumType(const QByteArray &checksumType);
    // The type and checksum of what the job wrote, both empty unless the job wrote exactly the
    // device's whole content (deviceSize bytes) through the hash. Call once, after finishedSignal.
    std::pair<QByteArray, QByteArray> takeStreamedChecksum(qint64 deviceSize);

signals:
    void finishedSignal();
    void downloadProgress(qint64 received, qint64 total);

protected:
    void newReplyHook(QNetworkReply *reply) override;
    bool finished() override;
    void onTimedOut() override;
    // The reply's read buffer: small under a bandwidth limit, large otherwise.
    qint64 readBufferSize() const;
    // Writes received bytes; returns what was written: fewer than given (or -1) on failure.
    virtual qint64 writeToDevice(const QByteArray &data);
    // Writes all of data to the device, going on after a short write: a file system that
    // runs full takes part of a block, and only the next write tells why. Returns the bytes
    // written, fewer than data holds on failure.
    qint64 writeFully(const QByteArray &data);
    // Whether the reply must announce its length (a decrypted stream ends with its tag).
    virtual bool needsContentLength() const { return false; }
    // A failure of the header checks: the reply is aborted and nothing is written.
    void failHeaderCheck(const QString &error);
    // The values of "Content-Encoding" the network stack decodes, in lower case.
    static const QList<QByteArray> &decodedEncodings();

    QIODevice *_device = nullptr;
    QMap<QByteArray, QByteArray> _headers;
    QString _errorString;
    QByteArray _expectedEtag;
    qint64 _expectedContentLength = -1;
    qint64 _resumeStart = 0;
    SyncFileItem::Status _errorStatus = SyncFileItem::NoStatus;
    QUrl _directDownloadUrl;
    QByteArray _etag;
    bool _bandwidthLimited = false;
    bool _bandwidthChoked = false;
    qint64 _bandwidthQuota = 0;
    QPointer<BandwidthManager> _bandwidthManager;
    bool _finishedEmitted = false;
    qint64 _lastModified = 0;
    bool _saveBodyToFile = false;
    qint64 _decompressionThresholdBase = 0;
    qint64 _contentLength = -1;
    QByteArray _streamedChecksumType;
    std::unique_ptr<ChecksumCalculator> _streamedChecksum;
    qint64 _streamedBytes = 0;

private slots:
    void slotReadyRead();
    void slotMetaDataChanged();

private:
    // False (and the reply failed) when bytes of an earlier reply cannot be removed.
    bool dropBytesOfEarlierReply();
    // What a failed write says: that the local disk is full, or the device's own text.
    QString writeErrorString() const;
    void unregisterFromBandwidthManager();
    void emitFinishedOnce();
};

// The download of a file in an end-to-end-encrypted folder: the device only ever
// receives plaintext.
class TANDREL_SYNC_EXPORT GETEncryptedFileJob : public GETFileJob
{
    Q_OBJECT

public:
    GETEncryptedFileJob(const AccountPtr &account, const QString &path, QIODevice *device,
                        const QMap<QByteArray, QByteArray> &headers, const QByteArray &expectedEtagForResume,
                        qint64 resumeStart, const FolderMetadata::EncryptedFile &encryptedInfo,
                        QObject *parent = nullptr);
    GETEncryptedFileJob(const AccountPtr &account, const QUrl &url, QIODevice *device,
                        const QMap<QByteArray, QByteArray> &headers, const QByteArray &expectedEtagForResume,
                        qint64 resumeStart, const FolderMetadata::EncryptedFile &encryptedInfo,
                        QObject *parent = nullptr);
    ~GETEncryptedFileJob() override;

protected:
    qint64 writeToDevice(const QByteArray &data) override;
    bool needsContentLength() const override { return true; }

private:
    qint64 decryptAndWrite(const QByteArray &data, qint64 reportedLength);

    std::shared_ptr<EncryptionHelper::StreamingDecryptor> _decryptor;
    FolderMetadata::EncryptedFile _encryptedFile;
    QByteArray _heldBackBytes;
    qint64 _bytesProcessed = 0;
};

// The hidden temporary file beside the target that receives a download:
// "dir/.name.~" and eight lower-case hexadecimal digits, the name cut so that the
// whole stays within 253 characters.
TANDREL_SYNC_EXPORT QString createDownloadTmpFileName(const QString &previous);

// Brings one server file into the local folder: downloads into a hidden temporary
// file that the journal remembers for resuming, validates it and only then replaces
// the target.
class TANDREL_SYNC_EXPORT PropagateDownloadFile : public PropagateItemJob
{
    Q_OBJECT

public:
    PropagateDownloadFile(TandrelPropagator *propagator, const SyncFileItemPtr &item);

    // A folder of the same name is removed first.
    void setDeleteExistingFolder(bool enabled) { _deleteExistingFolder = enabled; }
    bool deleteExistingFolder() const { return _deleteExistingFolder; }

    bool isLikelyFinishedQuickly() override { return _item->_size < propagator()->smallFileSize(); }
    qint64 committedDiskSpace() const override;
    void done(TDC::SyncFileItem::Status status, const QString &errorString, TDC::ErrorCategory category) override;

public slots:
    void start() override;
    void abort(TDC::PropagatorJob::AbortType abortType) override;

private slots:
    void conflictChecksumComputed(const QByteArray &checksumType, const QByteArray &checksum);
    void startDownload();
    void slotGetFinished();
    void transmissionChecksumValidated(const QByteArray &checksumType, const QByteArray &checksum);
    void contentChecksumComputed(const QByteArray &checksumType, const QByteArray &checksum);
    void localFileContentChecksumComputed(const QByteArray &checksumType, const QByteArray &checksum);
    void finalizeDownload();
    void downloadFinished();
    void updateMetadata(bool isConflict);
    void slotDownloadProgress(qint64 received, qint64 total);
    void slotChecksumFail(const QString &errorMsg, const QByteArray &calculatedChecksumType,
                          const QByteArray &calculatedChecksum, TDC::ValidateChecksumHeader::FailureReason reason);
    void processChecksumRecalculate(QNetworkReply *reply, const QByteArray &expectedHeader, const QString &errorMsg);
    void checksumValidateFailedAbortDownload(const QString &errorMsg);

private:
    void startAfterIsEncryptedIsChecked();
    void dehydrate(Vfs *vfs);
    void createPlaceholder(Vfs *vfs);
    void removeExistingFolder();
    void forgetRemovedFolder();
    // The local file still is as the discovery saw it: its size and time, and the content its
    // record vouches for where the record is of that size and time (an edit keeping both
    // shows in its inode, inode change time or content).
    bool localFileUnchangedSinceDiscovery(const QString &fileName) const;
    void makeParentFolderModifiable(const QString &path);
    void restoreParentFolder();
    void startRequest(const QByteArray &expectedEtag);
    // The direct download URL when it is safe to use, else an empty one.
    QUrl usableDirectDownloadUrl() const;
    bool bodySizeChecksPassed(QNetworkReply *reply);
    // False, and the item failed, when the body is not the size the listing gave.
    bool sizeMatchesListing();
    // The answer is of another version than the discovery listed: another device changed the
    // file meanwhile.
    bool changedSinceDiscovery(const GETFileJob &job) const;
    void readConflictRecord(QNetworkReply *reply);
    // The temporary file at relativePath: its name, its inode not known yet.
    void useTemporaryFile(const QString &relativePath);
    // A new temporary file, made exclusively; false, and the item failed, when it cannot be.
    bool createTemporaryFile();
    enum class Reopened { Yes, No, Failed };
    // The recorded temporary file, opened to append when it is still the file this client
    // made: No when it is gone, Failed (the item failed) when it cannot be used.
    Reopened reopenTemporaryFile(const SyncJournalDb::DownloadInfo &info);
    // Fails the item for what became of its temporary file: a soft error when it, or a folder
    // above it, is gone, as after the user moved or removed the folder during the download.
    void failWithTemporaryFile(const FileSystem::ConfinedFolder &folder);
    bool temporaryFileRemoved() const;
    void closeTemporaryFile();
    void removeTemporaryFile();
    // Asks for the rest of a body the connection cut after a good status line, by range
    // from what came, into the temporary file reopened only when it is still this client's;
    // false when nothing came this time or the tries are used up, true when the request is
    // sent or the item failed because the temporary file is no longer its own.
    bool resumeCutBody(const GETFileJob &job, QNetworkReply::NetworkError error);
    void discardTemporaryFile();
    // Clears the item's download record and removes the temporary file it names.
    void forgetDownloadRecord();
    void failWithInvalidModTime();
    void applyReadOnlyState(const QString &path, bool lockedForUser);
    bool isLockedForThisUser(bool tokenLocksCount) const;
    bool moveSuffixPlaceholderAway();

    qint64 _resumeStart = 0;
    qint64 _receivedBytes = 0;
    // The content's type and checksum computed while the last request wrote it; empty when
    // the file must be read to know it.
    std::pair<QByteArray, QByteArray> _streamedChecksum;
    QPointer<GETFileJob> _job;
    QFile _tmpFile;
    QString _tmpFilePath;
    quint64 _tmpFileInode = 0;
    bool _deleteExistingFolder = false;
    bool _folderKeptAside = false; // what changed in the replaced folder went to its conflicted copy
    bool _isEncrypted = false;
    ConflictRecord _conflictRecord;
    QElapsedTimer _transferTimer;
    PropagateDownloadEncrypted *_encryptedDownload = nullptr;
    std::filesystem::path _parentFolderPath;
    bool _parentFolderMadeWritable = false;
    bool _directDownloadTried = false;
    int _cutBodyResumes = 0;
};

} // namespace TDC
