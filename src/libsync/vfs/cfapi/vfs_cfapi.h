#pragma once

#include "platform/cfapi/cfapi.h"
#include "vfs.h"

#include <QList>
#include <QObject>
#include <QTemporaryDir>

#include <memory>
#include <mutex>

namespace TDC {

class HydrationJob;
class SyncJournalFileRecord;

// The Windows Cloud Files mode: online-only files are Cloud Files placeholders that the system
// asks the client to fill on first access. The system's callbacks reach this object from their
// own threads only through the queued hydration calls and its three signals.
class VfsCfApi : public Vfs
{
    Q_OBJECT

public:
    explicit VfsCfApi(QObject *parent = nullptr);
    ~VfsCfApi() override;

    // Waits of a hydration, in milliseconds: for the answer to a request, for each socket
    // connection, between two reads of the data, for finalizing; and how long a job waits
    // for its data connection.
    struct HydrationTimeouts
    {
        int requestMs = 60000;
        int connectMs = 30000;
        int readMs = 60000;
        int finalizeMs = 60000;
        int jobConnectionMs = 60000;
    };
    void setHydrationTimeouts(const HydrationTimeouts &timeouts) { _timeouts = timeouts; }
    // Read by the callback threads; set before the folder starts.
    HydrationTimeouts hydrationTimeouts() const { return _timeouts; }
    // The private folder holding the hydration sockets; fixed for the object's life, so any
    // thread may read it.
    QString hydrationSocketDirectory() const { return _socketDirectory; }

    // Whether a callback context is a live object of this mode; the callback threads hold this
    // lock while they post to it, and the destructor takes it.
    static bool isLive(const VfsCfApi *vfs);
    static std::mutex &liveLock();

    Mode mode() const override;
    QString fileSuffix() const override;

    void stop() override;
    void unregisterFolder() override;

    bool socketApiPinStateActionsShown() const override;
    bool isHydrating() const override;

    Result<ConvertToPlaceholderResult, QString> updateMetadata(const SyncFileItem &syncItem, const QString &filePath,
                                                               const QString &replacesFile) override;
    Result<ConvertToPlaceholderResult, QString> updatePlaceholderMarkInSync(const QString &filePath,
                                                                            const SyncFileItem &syncItem) override;
    bool isPlaceHolderInSync(const QString &filePath) const override;

    Result<void, QString> createPlaceholder(const SyncFileItem &item) override;
    Result<void, QString> createPlaceholders(const QList<QSharedPointer<SyncFileItem>> &items) override;
    Result<void, QString> dehydratePlaceholder(const SyncFileItem &item) override;
    bool needsMetadataUpdate(const SyncFileItem &item) override;
    Result<ConvertToPlaceholderResult, QString> convertToPlaceholder(const QString &filename,
                                                                     const SyncFileItem &syncItem,
                                                                     const QString &replacesFile,
                                                                     UpdateMetadataTypes updateType) override;

    bool isDehydratedPlaceholder(const QString &filePath) override;
    bool statTypeVirtualFile(vorel_file_stat_s *stat, void *stat_data) override;

    bool setPinState(const QString &folderPath, PinState state) override;
    Optional<PinState> pinState(const QString &folderPath) override;
    Result<VfsItemAvailability, AvailabilityError> availability(const QString &folderPath,
                                                                AvailabilityRecursivity recursive) override;

    void scheduleHydrationJob(const QString &requestId, const QString &folderPath,
                              const SyncJournalFileRecord &record);
    // The job's status, Error for an unknown id; an unfinished job is cancelled first.
    int finalizeHydrationJob(const QString &requestId);
    HydrationJob *jobForRequest(const QString &requestId) const;

signals:
    void hydrationRequestReady(const QString &requestId);
    void hydrationRequestFailed(const QString &requestId);
    void hydrationRequestFinished(const QString &requestId);

public slots:
    void fileStatusChanged(const QString &systemFileName, TDC::SyncFileStatus fileStatus) override;
    void requestHydration(const QString &requestId, const QString &path);
    void cancelHydration(const QString &requestId, const QString &path);

protected:
    void startImpl(const VfsSetupParams &params) override;

private:
    void onHydrationJobFinished(HydrationJob *job);
    QString fullPath(const QString &folderPath) const;
    // Pin, has hydrated, has dehydrated.
    struct ScanState
    {
        Optional<PinState> pin;
        bool hasHydrated = false;
        bool hasDehydrated = false;
    };
    ScanState scanHydrationAndPinStates(const QString &folderPath, const Optional<PinState> &inherited);

    QList<HydrationJob *> _activeJobs;
    Platform::CF_CONNECTION_KEY _connectionKey {};
    HydrationTimeouts _timeouts;
    std::unique_ptr<QTemporaryDir> _socketFolder;
    QString _socketDirectory;
};

} // namespace TDC
